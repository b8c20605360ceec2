/*
 * Reads and writes single pixel values in a surface's raw encoding, and zeroes destination pixels
 * where a source matches a colour key. row_pixel decodes one pixel of a row, surface_pixel finds
 * the row through the pitch, put_pixel encodes the other way for formats of one to four bytes a
 * pixel, and clear_keyed_pixels compares through surface_pixel while SurfaceLocks hold both
 * surfaces.
 */
#include "surface_pixels.h"

#include <algorithm>
#include <cstring>

Uint32 row_pixel(const SDL_PixelFormat* f, const Uint8* row, int x) {
    switch (f->BitsPerPixel) {
        case 1:
        case 2:
        case 4: {
            // Packed palette indices, leftmost pixel in the most significant bits.
            int bits = f->BitsPerPixel;
            int bit = x * bits;
            // Example at 2 bits a pixel: x = 5 gives bit 10, so byte 1, shift 8 - 2 - 2 = 4, and
            // bits 5..4 of row[1] under mask 3.
            int shift = 8 - bits - bit % 8;
            return (row[bit / 8] >> shift) & ((1u << bits) - 1);
        }
        default:
            break;
    }
    const Uint8* p = row + size_t(x) * f->BytesPerPixel;
    switch (f->BytesPerPixel) {
        case 1:
            return *p;
        case 2: {
            Uint16 v;
            // memcpy reads the two bytes in host order without assuming the address is aligned.
            memcpy(&v, p, 2);
            return v;
        }
        case 3:
            // Built by host byte order: on a little-endian host the bytes 0x11, 0x22, 0x33 give
            // 0x332211.
            if (SDL_BYTEORDER == SDL_LIL_ENDIAN) return p[0] | p[1] << 8 | Uint32(p[2]) << 16;
            return Uint32(p[0]) << 16 | p[1] << 8 | p[2];
        default: {
            Uint32 v;
            memcpy(&v, p, 4);
            return v;
        }
    }
}

Uint32 surface_pixel(const SDL_Surface* surface, int x, int y) {
    return row_pixel(surface->format,
                     static_cast<const Uint8*>(surface->pixels) + size_t(y) * surface->pitch, x);
}

void put_pixel(SDL_Surface* surface, int x, int y, Uint32 pixel) {
    if (x < 0 || y < 0 || x >= surface->w || y >= surface->h) return;
    const int bytes = surface->format->BytesPerPixel;
    Uint8* p = static_cast<Uint8*>(surface->pixels) + size_t(y) * surface->pitch + x * bytes;
    switch (bytes) {
        case 1:
            *p = Uint8(pixel);
            break;
        case 2: {
            Uint16 v = Uint16(pixel);
            memcpy(p, &v, sizeof v);
            break;
        }
        case 3:
            // The bytes lie as SDL reads a 3-byte pixel on this host.
            if (SDL_BYTEORDER == SDL_LIL_ENDIAN) {
                p[0] = Uint8(pixel);
                p[1] = Uint8(pixel >> 8);
                p[2] = Uint8(pixel >> 16);
            } else {
                p[0] = Uint8(pixel >> 16);
                p[1] = Uint8(pixel >> 8);
                p[2] = Uint8(pixel);
            }
            break;
        case 4:
            // Stored in host byte order, the same way row_pixel reads a four-byte pixel back.
            memcpy(p, &pixel, sizeof pixel);
            break;
        // Widths other than one to four bytes store nothing.
        default:
            break;
    }
}

void clear_keyed_pixels(SDL_Surface* src, const SDL_Rect& src_rect, Uint32 key, SDL_Surface* dst,
                        int dst_x, int dst_y) {
    SurfaceLock src_lock(src), dst_lock(dst);
    // With a surface that has no pixels or could not be locked, nothing is changed.
    if (!src_lock.ok() || !dst_lock.ok()) return;
    // Clipped to the source: x = -3 with w = 10 on a 5-wide surface scans columns 0 to 4.
    const int x0 = std::max(0, int(src_rect.x)), y0 = std::max(0, int(src_rect.y));
    const int x1 = std::min(src->w, src_rect.x + int(src_rect.w));
    const int y1 = std::min(src->h, src_rect.y + int(src_rect.h));
    const int bytes = dst->format->BytesPerPixel;
    for (int sy = y0; sy < y1; ++sy) {
        // The offset from src_rect is kept, so clipping does not shift pixels: source row y0 lands
        // on dst_y + y0 - src_rect.y.
        const int dy = dst_y + sy - src_rect.y;
        if (dy < 0 || dy >= dst->h) continue;
        for (int sx = x0; sx < x1; ++sx) {
            const int dx = dst_x + sx - src_rect.x;
            // Only exact key matches are cleared; every other destination pixel keeps its value.
            if (dx < 0 || dx >= dst->w || surface_pixel(src, sx, sy) != key) continue;
            // Zeroing every byte of the pixel needs no colour mapping, whatever the destination's
            // width.
            memset(static_cast<Uint8*>(dst->pixels) + size_t(dy) * dst->pitch + size_t(dx) * bytes,
                   0, bytes);
        }
    }
}

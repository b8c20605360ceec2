/*
 * Creates SDL surfaces of chosen depths and masks from Image pixels, so tests can feed known
 * pixels through every format. store_pixel is the single writer for every depth;
 * surface_from_image and palette_surface_from_image map colours to format values or palette
 * indices and then call it. asymmetric_image and layouts_of_every_depth provide the inputs, and
 * sdl_video_start_error probes SDL in a child process.
 */
#include "surfaces.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "process.h"

void store_pixel(SDL_Surface* surface, int x, int y, Uint32 value) {
    Uint8* row = static_cast<Uint8*>(surface->pixels) + y * surface->pitch;
    int bits = surface->format->BitsPerPixel;
    // Sub-byte pixels are packed from the most significant bit; with 4 bits at x=3, bit is 12, so
    // byte 1 is written with shift 0, which is its low nibble.
    if (bits < 8) {
        int bit = x * bits, shift = 8 - bits - bit % 8;
        Uint8 mask = Uint8(((1u << bits) - 1) << shift);
        // Only the pixel's own bits change; neighbours sharing the byte keep their values because
        // of the mask.
        row[bit / 8] = Uint8((row[bit / 8] & ~mask) | ((value << shift) & mask));
        return;
    }
    Uint8* p = row + x * surface->format->BytesPerPixel;
    switch (surface->format->BytesPerPixel) {
        case 1:
            *p = Uint8(value);
            break;
        case 2: {
            Uint16 v = Uint16(value);
            memcpy(p, &v, 2);
            break;
        }
        case 3:
            // 24-bit pixels are written byte by byte in the machine's byte order, since there is
            // no 3-byte integer to memcpy.
            if (SDL_BYTEORDER == SDL_LIL_ENDIAN) {
                p[0] = Uint8(value), p[1] = Uint8(value >> 8), p[2] = Uint8(value >> 16);
            } else {
                p[0] = Uint8(value >> 16), p[1] = Uint8(value >> 8), p[2] = Uint8(value);
            }
            break;
        default:
            // Four-byte pixels copy the value in native byte order, matching how SDL reads the
            // masks.
            memcpy(p, &value, 4);
    }
}

SurfacePtr surface_from_image(const Image& image, int depth, Uint32 rmask, Uint32 gmask,
                              Uint32 bmask, Uint32 amask) {
    SurfacePtr s(
        SDL_CreateRGBSurface(0, image.width, image.height, depth, rmask, gmask, bmask, amask));
    // SDL's own error text is passed on in the exception.
    if (!s) throw std::runtime_error(SDL_GetError());
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const Rgba& c = image.at(x, y);
            store_pixel(s.get(), x, y, SDL_MapRGBA(s->format, c.r, c.g, c.b, c.a));
        }
    return s;
}

SurfacePtr palette_surface_from_image(const Image& image, int depth) {
    SurfacePtr s(SDL_CreateRGBSurface(0, image.width, image.height, depth, 0, 0, 0, 0));
    // A surface without a palette cannot take indices, so it is refused rather than filled
    // wrongly.
    if (!s || !s->format->palette) throw std::runtime_error("no paletted surface");
    std::vector<SDL_Color> colours;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const Rgba& c = image.at(x, y);
            size_t i = 0;
            // Colours are matched by red, green and blue only, so pixels that differ only in alpha
            // share one palette index.
            while (i < colours.size() &&
                   !(colours[i].r == c.r && colours[i].g == c.g && colours[i].b == c.b))
                ++i;
            if (i == colours.size()) {
                // Running out of palette slots (for example a third colour at depth 1) throws
                // instead of reusing an index.
                if (int(i) >= s->format->palette->ncolors)
                    throw std::runtime_error("too many colours for the palette");
                colours.push_back({c.r, c.g, c.b, 0});
            }
            store_pixel(s.get(), x, y, Uint32(i));
        }
    // The palette is set after all indices are stored; the indices already refer to positions in
    // this list.
    SDL_SetColors(s.get(), colours.data(), 0, int(colours.size()));
    return s;
}

Image asymmetric_image(int width, int height, bool with_alpha) {
    Image image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int i = y * width + x;
            image.at(x, y) = {Uint8(16 * ((3 * i + 1) % 16)), Uint8(16 * ((5 * i + 7) % 16)),
                              Uint8(16 * ((7 * i + 3) % 16)),
                              Uint8(with_alpha ? 16 * (15 - i % 16) : 255)};
        }
    return image;
}

const std::vector<SurfaceLayout>& layouts_of_every_depth() {
    // The two 24-bit entries swap red and blue masks to cover both byte orders.
    static const std::vector<SurfaceLayout> layouts{
        {8, 0, 0, 0, 0},
        {16, 0xF800, 0x07E0, 0x001F, 0},
        {24, 0x0000FF, 0x00FF00, 0xFF0000, 0},
        {24, 0xFF0000, 0x00FF00, 0x0000FF, 0},
        {32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000},
    };
    return layouts;
}

std::string sdl_video_start_error(const std::string& driver) {
    // Asked in a child process, so that this process's SDL stays as it was.
    RunResult r = run_function([&] {
        setenv("SDL_VIDEODRIVER", driver.c_str(), 1);
        // An exit status of 1 means SDL started, which the caller treats as an error; 0 means
        // start-up failed and the message was written to stderr.
        if (SDL_Init(SDL_INIT_VIDEO) == 0) return 1;
        fputs(SDL_GetError(), stderr);
        return 0;
    });
    if (r.status != 0) throw std::runtime_error("SDL started with video driver " + driver);
    // The child's error output is returned as the start-up message.
    return r.err;
}

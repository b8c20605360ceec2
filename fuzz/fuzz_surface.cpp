/*
 * Builds SDL 1.2 surfaces from fuzz bytes over pixel memory that ends right against a no-access
 * page, so a read or write past the last pixel byte faults at once. make_fuzz_surface takes its
 * bytes in a fixed order (layout, sides, masks, alpha flag, padding, palette colours, colour key,
 * alpha value, then pixel rows), so one input always makes the same surface. A probe surface gives
 * SDL's pitch before the real surface is made over a GuardedPixels block that the FuzzSurface
 * keeps beside it. shape_as_loaded turns packed surfaces into 8-bit ones over fresh guarded
 * memory.
 */
#include "fuzz_surface.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "image_loading.h"

namespace {

struct Layout {
    int depth;
    bool palette;
};

// Every depth SDL 1.2 accepts: 8 bits with masks has a palette SDL builds from the masks.
constexpr Layout kLayouts[] = {{1, true},   {2, true},   {4, true},   {8, true},  {8, false},
                               {15, false}, {16, false}, {24, false}, {32, false}};

// A channel mask of up to 8 contiguous bits somewhere inside `depth` bits; 0 for no channel.
Uint32 fuzz_mask(FuzzBytes& in, int depth) {
    // Zero bits means no channel; otherwise bits are clamped to the depth and the shift keeps the
    // mask inside it: depth 4 with 3 bits allows shift 0 or 1.
    int bits = in.u8() % 9;
    if (bits == 0) return 0;
    if (bits > depth) bits = depth;
    int shift = in.u8() % (depth - bits + 1);
    return ((Uint32{1} << bits) - 1) << shift;
}

}  // namespace

GuardedPixels::GuardedPixels(size_t n) : size(n) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    // Pages for the data plus one guard page; with 4096-byte pages and n 100 the mapping is 8192
    // bytes and bytes starts at 3996.
    const size_t data_pages = (n + page - 1) / page;
    mapping_size = (data_pages + 1) * page;
    mapping =
        mmap(nullptr, mapping_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) abort();
    uint8_t* guard = static_cast<uint8_t*>(mapping) + data_pages * page;
    if (mprotect(guard, page, PROT_NONE) != 0) abort();
    bytes = guard - n;
}

GuardedPixels::~GuardedPixels() {
    munmap(mapping, mapping_size);
}

std::string make_scratch_dir(const char* name) {
    // The exit handler reads this at exit, so it names the directory made last; rmdir removes that
    // directory only when it is empty.
    static std::string made;
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name + ".XXXXXX";
    if (!mkdtemp(pattern.data())) abort();
    made = pattern;
    atexit([] { rmdir(made.c_str()); });
    return made;
}

size_t surface_row_bytes(const SDL_Surface* surface) {
    const SDL_PixelFormat* f = surface->format;
    // Packed rows round up to whole bytes: width 5 at 2 bits is 10 bits, so 2 bytes.
    if (f->BitsPerPixel < 8) return (size_t(surface->w) * f->BitsPerPixel + 7) / 8;
    return size_t(surface->w) * f->BytesPerPixel;
}

FuzzSurface make_fuzz_surface(FuzzBytes& in, int max_side, bool own_pitch, bool raw_pixels) {
    FuzzSurface out;
    const Layout layout = kLayouts[in.u8() % (sizeof kLayouts / sizeof kLayouts[0])];
    const int w = 1 + in.u8() % max_side, h = 1 + in.u8() % max_side;
    Uint32 masks[4] = {0, 0, 0, 0};
    if (!layout.palette) {
        // Either a common layout or masks of the fuzzer's choosing.
        static const Uint32 kCommon[][4] = {
            {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000},
            {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000},
            {0x00FF0000, 0x0000FF00, 0x000000FF, 0},
            {0x000000FF, 0x0000FF00, 0x00FF0000, 0},
            {0xF800, 0x07E0, 0x001F, 0},
            {0x0F00, 0x00F0, 0x000F, 0xF000},
            {0xE0, 0x1C, 0x03, 0},
        };
        const uint8_t pick = in.u8();
        const auto& common = kCommon[pick % (sizeof kCommon / sizeof kCommon[0])];
        // A 15-bit surface stores 16 bits a pixel; a common layout fits only when no mask has bits
        // above the depth, so 0xF800 is refused at 8 bits.
        const int bits = layout.depth == 15 ? 16 : layout.depth;
        bool fits = true;
        for (Uint32 m : common) fits = fits && (bits == 32 || m < (Uint32{1} << bits));
        for (int i = 0; i < 4; ++i)
            masks[i] = (pick & 0x80) && fits ? common[i] : fuzz_mask(in, layout.depth);
        // SDL treats all-zero colour masks as "the default layout" (a palette at 8 bits).
        if (!masks[0] && !masks[1] && !masks[2]) masks[2] = 1;
    }

    // Read now to keep the byte order fixed; the alpha itself is applied only after the colour
    // key.
    const Uint32 flags = (in.u8() & 1) ? SDL_SRCALPHA : 0;
    // SDL's own pitch for this width; the surface itself is made over guarded memory.
    SurfacePtr probe(
        SDL_CreateRGBSurface(0, w, 1, layout.depth, masks[0], masks[1], masks[2], masks[3]));
    if (!probe) return out;
    // Own pitch is the row's bytes plus 0 to 7 bytes of padding, so rows need not fill their
    // pitch.
    const size_t pitch = own_pitch ? surface_row_bytes(probe.get()) + in.u8() % 8 : probe->pitch;
    // Exactly pitch * h bytes, so the last row, padding included, ends at the guard page.
    out.pixels = std::make_unique<GuardedPixels>(pitch * h);
    out.surface.reset(SDL_CreateRGBSurfaceFrom(out.pixels->bytes, w, h, layout.depth, int(pitch),
                                               masks[0], masks[1], masks[2], masks[3]));
    SDL_Surface* s = out.surface.get();
    if (!s) return out;

    // Three input bytes per palette entry; 8 bits with masks is not a palette layout here, so
    // SDL's mask-built palette is left as it is.
    if (layout.palette && s->format->palette) {
        SDL_Palette* p = s->format->palette;
        for (int i = 0; i < p->ncolors; ++i) {
            p->colors[i].r = in.u8();
            p->colors[i].g = in.u8();
            p->colors[i].b = in.u8();
        }
    }
    if (in.u8() & 1) {
        SDL_SetColorKey(s, SDL_SRCCOLORKEY,
                        in.u32() & ((s->format->BitsPerPixel == 32)
                                        ? 0xFFFFFFFF
                                        : (Uint32{1} << s->format->BitsPerPixel) - 1));
        out.keyed = true;
    }
    if (flags) SDL_SetAlpha(s, SDL_SRCALPHA, in.u8());

    if (!raw_pixels) return out;
    Uint8* pixels = static_cast<Uint8*>(s->pixels);
    const size_t row = surface_row_bytes(s);
    for (int y = 0; y < h; ++y) {
        // Once the input runs out, rows take fewer bytes or none, and the rest stays as the
        // anonymous mapping gave it: zero.
        const size_t n = row < in.size ? row : in.size;
        if (n) memcpy(pixels + size_t(y) * s->pitch, in.data, n);
        in.data += n;
        in.size -= n;
    }
    return out;
}

namespace {

// The palette, colour key and alpha flag of `from` on `to`, both 8-bit paletted.
void copy_palette_and_flags(const SDL_Surface* from, SDL_Surface* to) {
    const SDL_Palette* palette = from->format->palette;
    SDL_SetColors(to, palette->colors, 0, palette->ncolors);
    // The count is set to the source's, so the copy shows only the source's entries.
    to->format->palette->ncolors = palette->ncolors;
    if (from->flags & SDL_SRCCOLORKEY) SDL_SetColorKey(to, SDL_SRCCOLORKEY, from->format->colorkey);
    SDL_SetAlpha(to, from->flags & SDL_SRCALPHA, from->format->alpha);
}

}  // namespace

bool shape_as_loaded(FuzzSurface& fs) {
    // Surfaces of 8 bits or more are already in the loaded shape.
    if (fs.surface->format->BitsPerPixel >= 8) return true;
    if (!unpack_packed_pixels(fs.surface)) return false;
    // Back into guarded memory, so that what the tools do with it stays watched.
    SDL_Surface* u = fs.surface.get();
    auto pixels = std::make_unique<GuardedPixels>(size_t(u->pitch) * u->h);
    // Copies pitch * h bytes, row padding included.
    memcpy(pixels->bytes, u->pixels, pixels->size);
    SurfacePtr guarded(
        SDL_CreateRGBSurfaceFrom(pixels->bytes, u->w, u->h, 8, u->pitch, 0, 0, 0, 0));
    if (!guarded) return false;
    copy_palette_and_flags(u, guarded.get());
    // The surface is swapped before the pixel block, so no surface is left pointing at a freed
    // block.
    fs.surface = std::move(guarded);
    fs.pixels = std::move(pixels);
    return true;
}

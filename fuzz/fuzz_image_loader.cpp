// The image loader on arbitrary bytes, as the tools meet files: the first byte picks the name
// (a ".tga" one, or one without a format in it), the rest is the file. Every input ends in
// bounded time with either a surface of 8 bits a pixel or more, or a reason naming the file;
// a file the check finds cut short or damaged never reaches a decoder. The surface is then
// cut with a blit from inside it, as the tools cut glyphs and atlas entries.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "image_check.h"
#include "image_loading.h"
#include "surface_ptr.h"

namespace {

// Pictures larger than this are skipped: the decoders would fill memory for them, which is no
// fault here, and would slow the search down.
constexpr uint64_t kMaxPixels = uint64_t(1) << 20;

[[noreturn]] void fail(const char* what, const std::string& detail = {}) {
    fprintf(stderr, "image loader fuzz: %s %s\n", what, detail.c_str());
    abort();
}

bool starts_with(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const char* name = (data[0] & 1) ? "fuzz.tga" : "fuzz.image";
    ++data;
    --size;
    const ImageCheck check = check_image(data, size, name);
    // Formats the loader hands on unchecked are the decoders' own business.
    if (check.format == ImageFormat::kOther) return 0;
    if (check.integrity == ImageIntegrity::kWhole &&
        uint64_t(check.width) * check.height > kMaxPixels)
        return 0;

    LoadedImage loaded = load_image_from_memory(data, size, name);
    if (check.integrity != ImageIntegrity::kWhole) {
        const std::string want =
            std::string(name) +
            (check.integrity == ImageIntegrity::kCutShort ? " is cut short: " : " is damaged: ");
        if (loaded.surface) fail("a damaged file was decoded");
        if (!starts_with(loaded.error, want + check.problem)) fail("wrong reason", loaded.error);
        return 0;
    }
    if (!loaded.surface) {
        if (loaded.error.empty()) fail("no surface and no reason");
        return 0;
    }
    if (!loaded.error.empty()) fail("a surface and a reason", loaded.error);
    SDL_Surface* s = loaded.surface.get();
    if (s->format->BitsPerPixel < 8) fail("a surface of fewer than 8 bits a pixel");
    if (check.format == ImageFormat::kPng &&
        (uint32_t(s->w) != check.width || uint32_t(s->h) != check.height))
        fail("the surface is not the size the header gives");

    // The right part of the lower half, into the glyph pixel format, as the tools cut.
    SDL_SetAlpha(s, 0, 0);
    SDL_SetColorKey(s, 0, 0);
    SDL_Rect part{Sint16(s->w / 2), Sint16(s->h / 2), Uint16(s->w - s->w / 2),
                  Uint16(s->h - s->h / 2)};
    SurfacePtr out(SDL_CreateRGBSurface(0, part.w, part.h, 32, 0x00FF0000, 0x0000FF00, 0x000000FF,
                                        0xFF000000));
    if (out && SDL_BlitSurface(s, &part, out.get(), nullptr) != 0)
        fail("a blit from a loaded image failed", SDL_GetError());
    return 0;
}

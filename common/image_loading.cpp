#include "image_loading.h"

#include <SDL_image.h>
#include <strings.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "font_sheet.h"
#include "image_check.h"
#include "surface_pixels.h"
#include "whole_file.h"

namespace {

// The image library reads memory through a length of type int.
constexpr size_t kMaxImageBytes = INT_MAX;

std::string too_large(const char* name) {
    return std::string(name) + " is larger than " + std::to_string(kMaxImageBytes) +
           " bytes, more than the image library reads";
}

// A grey PNG with a transparent level comes from SDL_image as two bytes a pixel, grey then
// alpha, with no palette. SDL 1.2 gives that surface 8-8-8 channel masks; a compatibility
// layer over SDL 2 gives it 5-6-5 ones, so the file, not the masks, says what it holds.
bool is_grey_alpha(const SDL_Surface* s, const ImageCheck& check) {
    return check.grey_with_transparent_level && s->format->BitsPerPixel == 16 &&
           s->format->BytesPerPixel == 2 && !s->format->palette;
}

// The grey-and-alpha pixels of `s` as a new RGBA surface in the glyph pixel format, grey in
// red, green and blue; null when it cannot be made.
SDL_Surface* grey_alpha_to_rgba(SDL_Surface* s) {
    SurfacePtr out(SDL_CreateRGBSurface(0, s->w, s->h, 32, kGlyphRmask, kGlyphGmask, kGlyphBmask,
                                        kGlyphAmask));
    if (!out) return nullptr;
    SurfaceLock lock(s);
    if (!lock.ok()) return nullptr;
    for (int y = 0; y < s->h; ++y) {
        const Uint8* in = static_cast<const Uint8*>(s->pixels) + size_t(y) * s->pitch;
        Uint32* row =
            reinterpret_cast<Uint32*>(static_cast<Uint8*>(out->pixels) + size_t(y) * out->pitch);
        for (int x = 0; x < s->w; ++x, in += 2)
            row[x] = SDL_MapRGBA(out->format, in[0], in[0], in[0], in[1]);
    }
    return out.release();
}

// Why the tools cannot use what the image library decoded, or "" when they can. A damaged
// header can make a decoder build a surface of a depth no image has, whose rows hold no bytes.
std::string surface_problem(const SDL_Surface* s) {
    const SDL_PixelFormat* f = s->format;
    const int bits = f->BitsPerPixel;
    const bool known = bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 15 ||
                       bits == 16 || bits == 24 || bits == 32;
    if (!known || f->BytesPerPixel != (bits + 7) / 8)
        return "it decodes to " + std::to_string(bits) + " bits a pixel";
    if (s->w <= 0 || s->h <= 0 || !s->pixels || s->pitch < (size_t(s->w) * bits + 7) / 8)
        return "it decodes to an image without room for its pixels";
    return "";
}

// Why the colours of `s` cannot be read, or "" when they can: a palette where the pixels are
// indices (its masks then go unused: SDL_image gives grey images 8-bit masks that reach past
// 8 bits), channel masks inside the pixel's bits elsewhere. Not for SDL_image's
// grey-and-alpha surfaces, whose masks reach past their 16 bits.
std::string colour_problem(const SDL_Surface* s) {
    const SDL_PixelFormat* f = s->format;
    const int bits = f->BitsPerPixel;
    const Uint32 masks = f->Rmask | f->Gmask | f->Bmask | f->Amask;
    if (bits <= 8 ? !f->palette : bits < 32 && masks >> bits != 0)
        return "it decodes to " + std::to_string(bits) +
               " bits a pixel with colour channels that do not fit in them";
    return "";
}

// Decodes the image in `rw` (and frees `rw`) as IMG_LoadTyped_RW does. A PNG file the PNG
// decoder reads may be decoded on several threads at once: that decoder keeps no state between
// calls once the library has set it up, which is done once here. Other decoders (GIF's, for
// one) keep state of their own, and decode one image at a time.
SDL_Surface* decode(SDL_RWops* rw, std::string& extension, ImageFormat format) {
    static std::once_flag png_ready;
    std::call_once(png_ready, [] { IMG_Init(IMG_INIT_PNG); });
    const bool tga = strcasecmp(extension.c_str(), "tga") == 0;
    if (format == ImageFormat::kPng && !tga) return IMG_LoadTyped_RW(rw, 1, extension.data());
    static std::mutex other_decoders;
    const std::lock_guard<std::mutex> one_at_a_time(other_decoders);
    return IMG_LoadTyped_RW(rw, 1, extension.data());
}

std::string sdl_reason() {
    const char* e = SDL_GetError();
    return e && *e ? e : "the image library could not decode it";
}

}  // namespace

bool unpack_packed_pixels(SurfacePtr& surface) {
    SDL_Surface* s = surface.get();
    const SDL_PixelFormat* f = s->format;
    if (f->BitsPerPixel >= 8) return true;
    SurfacePtr out(SDL_CreateRGBSurface(0, s->w, s->h, 8, 0, 0, 0, 0));
    if (!out) return false;
    if (f->palette && out->format->palette) {
        const int n = f->palette->ncolors < 256 ? f->palette->ncolors : 256;
        SDL_SetColors(out.get(), f->palette->colors, 0, n);
        out->format->palette->ncolors = n;
    }
    {
        SurfaceLock lock(s);
        if (!lock.ok()) {
            SDL_SetError("Could not lock a surface of %d bits a pixel", f->BitsPerPixel);
            return false;
        }
        for (int y = 0; y < s->h; ++y) {
            const Uint8* in = static_cast<const Uint8*>(s->pixels) + size_t(y) * s->pitch;
            Uint8* row = static_cast<Uint8*>(out->pixels) + size_t(y) * out->pitch;
            for (int x = 0; x < s->w; ++x) row[x] = Uint8(row_pixel(f, in, x));
        }
    }
    if (s->flags & SDL_SRCCOLORKEY) SDL_SetColorKey(out.get(), SDL_SRCCOLORKEY, f->colorkey);
    SDL_SetAlpha(out.get(), s->flags & SDL_SRCALPHA, f->alpha);
    surface = std::move(out);
    return true;
}

// The largest picture SDL 1.2 makes a surface for.
constexpr uint32_t kMaxImageWidth = 16383, kMaxImageHeight = 65535;

bool image_library_holds(uint32_t w, uint32_t h) {
    return w <= kMaxImageWidth && h <= kMaxImageHeight;
}

LoadedImage load_image_from_memory(const void* data, size_t size, const char* name) {
    LoadedImage result;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (size > kMaxImageBytes) {
        result.error = too_large(name);
        return result;
    }
    const ImageCheck check = check_image(bytes, size, name);
    if (check.integrity == ImageIntegrity::kCutShort) {
        result.error = std::string(name) + " is cut short: " + check.problem;
        return result;
    }
    if (check.integrity == ImageIntegrity::kDamaged) {
        result.error = std::string(name) + " is damaged: " + check.problem;
        return result;
    }
    if (size == 0) {  // no format to tell; the image library has nothing to say of it either
        result.error = std::string(name) + " is empty";
        return result;
    }

    // SDL 1.2 holds no surface 16384 or more pixels wide or 65536 or more high. Its decoders
    // report such a picture as "Out of memory", and the GIF decoder writes through the surface
    // it did not get: say what it is before decoding. (A TGA header has no signature to show
    // that it is one: the decoder judges it first.)
    if (check.format != ImageFormat::kTga && !image_library_holds(check.width, check.height)) {
        result.error = std::string(name) + " is " + std::to_string(check.width) + "x" +
                       std::to_string(check.height) + " pixels; the image library holds at most " +
                       std::to_string(kMaxImageWidth) + " pixels a row and " +
                       std::to_string(kMaxImageHeight) + " rows";
        return result;
    }

    SDL_RWops* rw = SDL_RWFromConstMem(bytes, int(size));
    if (!rw) {
        result.error = sdl_reason();
        return result;
    }
    // IMG_LoadTyped_RW frees `rw`; the extension picks TGA as IMG_Load would.
    std::string extension = image_name_extension(name);
    SDL_ClearError();
    SurfacePtr image(decode(rw, extension, check.format));
    if (!image) {
        result.error = sdl_reason();
        return result;
    }
    std::string problem = surface_problem(image.get());
    if (is_grey_alpha(image.get(), check) && problem.empty()) {
        image.reset(grey_alpha_to_rgba(image.get()));
        if (!image) {
            result.error = std::string("Could not convert the grey image ") + name +
                           " to RGBA: " + sdl_reason();
            return result;
        }
    }
    if (problem.empty()) problem = colour_problem(image.get());
    if (!problem.empty()) {
        result.error = std::string(name) + " is damaged: " + problem;
        return result;
    }
    if (!unpack_packed_pixels(image)) {
        result.error = std::string("Could not unpack the pixels of ") + name + ": " + sdl_reason();
        return result;
    }
    result.surface = std::move(image);
    return result;
}

LoadedImage load_image(const char* path) {
    unsigned long long device, inode;
    return load_image(path, device, inode);
}

LoadedImage load_image_file(const FileRead& file, const char* path) {
    if (file.ok()) return load_image_from_memory(file.text.data(), file.text.size(), path);
    LoadedImage result;
    switch (file.outcome) {
        case FileRead::Outcome::kCannotOpen:
            result.error = std::string("Couldn't open ") + path + ": " + file.reason;
            break;
        case FileRead::Outcome::kTooLarge:
            result.error = too_large(path);
            break;
        default:
            result.error = std::string("Couldn't read ") + path + ": " + file.reason;
            break;
    }
    return result;
}

FileRead read_image_file(const char* path) {
    return read_file(path, kMaxImageBytes, true);
}

LoadedImage load_image(const char* path, unsigned long long& device, unsigned long long& inode) {
    const FileRead file = read_image_file(path);
    device = file.device;
    inode = file.inode;
    return load_image_file(file, path);
}

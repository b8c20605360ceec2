#include "png_writer.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include "pending_file.h"
#include "surface_pixels.h"

namespace {

// How the rows of a surface reach libpng.
struct PixelLayout {
    int colour_type = PNG_COLOR_TYPE_RGB;
    bool direct = false;  // rows go to libpng straight from the surface's memory
    bool bgr = false;     // direct rows whose colour bytes are blue, green, red
    int filler = -1;      // direct 4-byte rows without alpha: where the unused byte is
    bool keyed = false;   // pixels equal to the colour key are written fully transparent
};

// The byte (in memory order) that an 8-bit channel mask selects in a pixel of `bytes` bytes,
// or -1 when the mask is not one whole byte.
int mask_byte(Uint32 mask, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        int shift = (SDL_BYTEORDER == SDL_LIL_ENDIAN) ? 8 * i : 8 * (bytes - 1 - i);
        if (mask == (Uint32{0xFF} << shift)) return i;
    }
    return -1;
}

PixelLayout choose_layout(const SDL_Surface* surface) {
    const SDL_PixelFormat* f = surface->format;
    PixelLayout layout;
    layout.keyed = (surface->flags & SDL_SRCCOLORKEY) && f->Amask == 0;
    bool alpha = f->Amask != 0 || layout.keyed;
    layout.colour_type = alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    if (f->palette || layout.keyed) return layout;

    int bytes = f->BytesPerPixel;
    int r = mask_byte(f->Rmask, bytes), g = mask_byte(f->Gmask, bytes);
    int b = mask_byte(f->Bmask, bytes), a = mask_byte(f->Amask, bytes);
    if (bytes == 3 && f->Amask == 0 && r == 0 && g == 1 && b == 2) {
        layout.direct = true;
    } else if (bytes == 4 && a == 3 && g == 1 && ((r == 0 && b == 2) || (r == 2 && b == 0))) {
        layout.direct = true;
        layout.bgr = (r == 2);
    } else if (bytes == 4 && f->Amask == 0 &&
               ((g == 1 && ((r == 0 && b == 2) || (r == 2 && b == 0))) ||
                (g == 2 && ((r == 1 && b == 3) || (r == 3 && b == 1))))) {
        // Colour in three whole bytes and one byte unused: libpng drops the unused byte itself.
        layout.direct = true;
        layout.bgr = r > b;
        layout.filler = g == 1 ? PNG_FILLER_AFTER : PNG_FILLER_BEFORE;
    }
    return layout;
}

// Bytes that one row of pixels occupies, without padding.
size_t row_bytes(const SDL_Surface* surface) {
    const SDL_PixelFormat* f = surface->format;
    if (f->BitsPerPixel < 8) return (size_t(surface->w) * f->BitsPerPixel + 7) / 8;
    return size_t(surface->w) * f->BytesPerPixel;
}

// Converts one surface row into 8-bit RGB or RGBA samples, with the colours SDL_GetRGBA
// reports. Keyed pixels become transparent black; palette indices past the palette's end opaque
// black.
void convert_row(const SDL_Surface* surface, const PixelLayout& layout, const Uint8* row,
                 png_bytep out) {
    SDL_PixelFormat* f = surface->format;
    bool alpha = layout.colour_type == PNG_COLOR_TYPE_RGB_ALPHA;
    for (int x = 0; x < surface->w; ++x) {
        Uint32 pixel = row_pixel(f, row, x);
        Uint8 r = 0, g = 0, b = 0, a = SDL_ALPHA_OPAQUE;
        if (layout.keyed && pixel == f->colorkey) {
            a = SDL_ALPHA_TRANSPARENT;
        } else if (!f->palette || int(pixel) < f->palette->ncolors) {
            SDL_GetRGBA(pixel, f, &r, &g, &b, &a);
        }
        *out++ = r;
        *out++ = g;
        *out++ = b;
        if (alpha) *out++ = a;
    }
}

// Everything the libpng pass works on. It lives in the caller, so that what the pass allocates
// is released after a libpng error has jumped out of it.
struct WriteJob {
    const char* path;
    SDL_Surface* surface = nullptr;
    const PngPicture* picture = nullptr;
    PixelLayout layout;
    FILE* stream = nullptr;
    std::vector<uint8_t>* memory = nullptr;  // in place of `stream`: the file's bytes go here
    std::string* warnings = nullptr;         // when set, libpng's warnings are kept here
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_voidp rows = nullptr;  // row table or conversion buffer, from libpng's allocator
    int write_errno = 0;       // why a write failed, when one did
    char error[256] = "";      // libpng's message for the error that ended the pass

    WriteJob(const char* p, SDL_Surface* s) : path(p), surface(s), layout(choose_layout(s)) {}
    WriteJob(const char* p, const PngPicture* picture) : path(p), picture(picture) {}
    WriteJob(const WriteJob&) = delete;
    WriteJob& operator=(const WriteJob&) = delete;
    ~WriteJob() {
        if (rows) png_free(png, rows);
        png_destroy_write_struct(&png, info ? &info : nullptr);
    }
    // Why the pass failed: the system's reason for a failed write, otherwise libpng's message.
    std::string failure() const { return write_errno ? strerror(write_errno) : error; }
};

// libpng's error callback: keeps the message for the result and jumps straight to the writer's
// recovery point (returning would have libpng print the message through its default handler).
void keep_error(png_structp png, png_const_charp message) {
    WriteJob* job = static_cast<WriteJob*>(png_get_error_ptr(png));
    snprintf(job->error, sizeof job->error, "%s", message);
    png_longjmp(png, 1);
}

// libpng's warning callback: writing goes on.
void print_warning(png_structp png, png_const_charp message) {
    const WriteJob* job = static_cast<const WriteJob*>(png_get_error_ptr(png));
    const std::string line = std::string("libpng: warning: ") + job->path + ": " + message + "\n";
    if (job->warnings)
        *job->warnings += line;
    else
        fputs(line.c_str(), stderr);
}

// Hands a failed write to libpng's error path, keeping the system's reason.
void write_failed(png_structp png) {
    WriteJob* job = static_cast<WriteJob*>(png_get_error_ptr(png));
    job->write_errno = errno != 0 ? errno : EIO;
    png_error(png, "Write Error");
}

void write_to_stream(png_structp png, png_bytep data, png_size_t length) {
    errno = 0;
    if (fwrite(data, 1, length, static_cast<FILE*>(png_get_io_ptr(png))) != length)
        write_failed(png);
}

void flush_stream(png_structp png) {
    errno = 0;
    if (fflush(static_cast<FILE*>(png_get_io_ptr(png))) != 0) write_failed(png);
}

void write_to_memory(png_structp png, png_bytep data, png_size_t length) {
    auto* bytes = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    bool stored = true;
    try {
        bytes->insert(bytes->end(), data, data + length);
    } catch (const std::bad_alloc&) {
        stored = false;
    }
    // libpng's error path leaves by longjmp, which must not cross the handler above.
    if (!stored) png_error(png, "Insufficient memory for the encoded image");
}

void flush_memory(png_structp) {}

// Samples a pixel of each PNG colour type holds.
int channels_of(int colour_type) {
    switch (colour_type) {
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            return 2;
        case PNG_COLOR_TYPE_RGB:
            return 3;
        case PNG_COLOR_TYPE_RGB_ALPHA:
            return 4;
        default:
            return 1;
    }
}

// Why `picture` cannot be written in its form, or null when it can.
const char* picture_problem(const PngPicture& p) {
    const int depth = p.colour_type == PNG_COLOR_TYPE_PALETTE ? p.bit_depth : 8;
    if (p.bit_depth != depth || (depth != 1 && depth != 2 && depth != 4 && depth != 8))
        return "the bit depth does not suit the colour type";
    if (p.colour_type != PNG_COLOR_TYPE_GRAY && p.colour_type != PNG_COLOR_TYPE_GRAY_ALPHA &&
        p.colour_type != PNG_COLOR_TYPE_RGB && p.colour_type != PNG_COLOR_TYPE_RGB_ALPHA &&
        p.colour_type != PNG_COLOR_TYPE_PALETTE)
        return "the colour type is not one PNG has";
    if (!p.rows &&
        p.samples.size() != size_t(p.width) * size_t(p.height) * channels_of(p.colour_type))
        return "the samples do not fill the picture";
    if (p.colour_type == PNG_COLOR_TYPE_PALETTE) {
        if (p.palette.empty() || p.palette.size() > (size_t(1) << depth) ||
            p.palette_alpha.size() > p.palette.size())
            return "the palette does not suit the bit depth";
        for (uint8_t index : p.samples)  // rows handed over one at a time are the caller's
            if (index >= p.palette.size()) return "a pixel names a colour past the palette";
    }
    if (p.has_key && p.colour_type != PNG_COLOR_TYPE_GRAY && p.colour_type != PNG_COLOR_TYPE_RGB)
        return "only grey and RGB pictures have a transparent colour";
    return nullptr;
}

// Writes a picture's header, palette, transparency and rows (within write_png_stream's frame).
void write_picture(WriteJob* job, const PngPicture& p) {
    png_structp png = job->png;
    png_infop info = job->info;
    png_set_IHDR(png, info, p.width, p.height, p.bit_depth, p.colour_type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (p.colour_type == PNG_COLOR_TYPE_PALETTE) {
        static_assert(sizeof(png_color) == sizeof(PngPicture::Colour));
        png_set_PLTE(png, info, reinterpret_cast<png_const_colorp>(p.palette.data()),
                     int(p.palette.size()));
        if (!p.palette_alpha.empty())
            png_set_tRNS(png, info, p.palette_alpha.data(), int(p.palette_alpha.size()), nullptr);
    } else if (p.has_key) {
        png_color_16 key{};
        key.red = key.gray = p.key.r;
        key.green = p.key.g;
        key.blue = p.key.b;
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    png_write_info(png, info);
    png_set_packing(png);
    const size_t row = size_t(p.width) * channels_of(p.colour_type);
    if (p.rows) {
        // The buffer belongs to the job, which frees it however the pass ends.
        job->rows = png_malloc_warn(png, row);
        if (!job->rows) png_error(png, "Insufficient memory for the row buffer");
        png_bytep out = static_cast<png_bytep>(job->rows);
        for (int y = 0; y < p.height; ++y) {
            if (!p.rows(y, out)) png_error(png, "a row of the picture could not be made");
            png_write_row(png, out);
        }
    } else {
        for (int y = 0; y < p.height; ++y)
            png_write_row(png, const_cast<png_bytep>(p.samples.data() + size_t(y) * row));
    }
    png_write_end(png, info);
    if (!job->memory) flush_stream(png);
}

// Runs libpng over the job: 0 when the image and its end went out, -1 after a libpng error.
// libpng's error path longjmps into this frame, so it holds no object with a destructor.
int write_png_stream(WriteJob* job) {
    if (setjmp(*png_set_longjmp_fn(job->png, longjmp, sizeof(jmp_buf)))) return -1;

    png_structp png = job->png;
    if (job->memory)
        png_set_write_fn(png, job->memory, write_to_memory, flush_memory);
    else
        png_set_write_fn(png, job->stream, write_to_stream, flush_stream);
    if (job->picture) {
        write_picture(job, *job->picture);
        return 0;
    }
    SDL_Surface* s = job->surface;
    png_set_IHDR(png, job->info, s->w, s->h, 8, job->layout.colour_type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, job->info);
    png_set_packing(png);
    if (job->layout.bgr) png_set_bgr(png);
    if (job->layout.filler >= 0) png_set_filler(png, 0, job->layout.filler);

    const Uint8* pixels = static_cast<const Uint8*>(s->pixels);
    if (job->layout.direct) {
        job->rows = png_malloc_warn(png, sizeof(png_bytep) * size_t(s->h));
        if (!job->rows) png_error(png, "Insufficient memory for the row table");
        png_bytepp table = static_cast<png_bytepp>(job->rows);
        for (int i = 0; i < s->h; ++i) table[i] = const_cast<Uint8*>(pixels) + size_t(i) * s->pitch;
        png_write_image(png, table);
    } else {
        size_t channels = job->layout.colour_type == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 3;
        job->rows = png_malloc_warn(png, channels * size_t(s->w));
        if (!job->rows) png_error(png, "Insufficient memory for the row buffer");
        png_bytep out = static_cast<png_bytep>(job->rows);
        for (int i = 0; i < s->h; ++i) {
            convert_row(s, job->layout, pixels + size_t(i) * s->pitch, out);
            png_write_row(png, out);
        }
    }
    png_write_end(png, job->info);
    if (!job->memory) flush_stream(png);
    return 0;
}

}  // namespace

WriteResult png_size_check(int w, int h) {
    if (w > 0 && h > 0) return {};
    return {WriteOutcome::kNotWritable, "the image is " + std::to_string(w) + "x" +
                                            std::to_string(h) +
                                            " pixels, a PNG needs at least 1x1"};
}

namespace {

// Sets libpng up for `job`; kWritten when it could start.
WriteResult start_job(WriteJob& job) {
    job.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &job, keep_error, print_warning);
    if (job.png) job.info = png_create_info_struct(job.png);
    if (!job.info)
        return {WriteOutcome::kNotWritable,
                "libpng could not start (out of memory, or not the libpng built against)"};
    return {};
}

// Sets libpng up for `job`, then writes the file through a pending file.
WriteResult run_job(WriteJob& job) {
    // libpng is set up before the file is touched, so that a failure there changes nothing.
    if (WriteResult started = start_job(job); !started.written()) return started;

    PendingFile file;
    if (!file.open(job.path)) return WriteResult::from_errno(WriteOutcome::kNotOpened, errno);
    job.stream = file.stream;
    if (write_png_stream(&job) != 0) return {WriteOutcome::kFailed, job.failure()};
    if (!file.close_stream() || !file.commit())
        return WriteResult::from_errno(WriteOutcome::kFailed, errno);
    return {};
}

}  // namespace

namespace {

// Why the surface cannot be written, as a result that is not kWritten; kWritten when it can.
WriteResult surface_problem(SDL_Surface* surface, const SurfaceLock& lock) {
    if (!lock.ok() || surface->pitch < row_bytes(surface))
        return {WriteOutcome::kNotWritable, "the image's pixels cannot be read"};
    return {};
}

}  // namespace

WriteResult png_save_surface(const char* path, SDL_Surface* surface) {
    if (WriteResult size = png_size_check(surface->w, surface->h); !size.written()) return size;
    SurfaceLock lock(surface);
    if (WriteResult problem = surface_problem(surface, lock); !problem.written()) return problem;
    WriteJob job(path, surface);
    return run_job(job);
}

EncodedPng png_encode_surface(const char* path, SDL_Surface* surface) {
    EncodedPng encoded;
    encoded.result = png_size_check(surface->w, surface->h);
    if (!encoded.result.written()) return encoded;
    SurfaceLock lock(surface);
    encoded.result = surface_problem(surface, lock);
    if (!encoded.result.written()) return encoded;
    WriteJob job(path, surface);
    job.memory = &encoded.bytes;
    job.warnings = &encoded.warnings;
    encoded.result = start_job(job);
    if (!encoded.result.written()) return encoded;
    // A libpng error here comes after the file would have been begun: it fails the write part
    // way, as it does in png_save_surface.
    if (write_png_stream(&job) != 0) {
        encoded.result = {WriteOutcome::kFailed, job.failure()};
        encoded.bytes.clear();
    }
    return encoded;
}

WriteResult png_write_encoded(const char* path, const EncodedPng& encoded) {
    if (!encoded.result.written()) return encoded.result;
    return write_whole_file(path, encoded.bytes.data(), encoded.bytes.size());
}

WriteResult png_save_picture(const char* path, const PngPicture& picture) {
    if (WriteResult size = png_size_check(picture.width, picture.height); !size.written())
        return size;
    if (const char* problem = picture_problem(picture))
        return {WriteOutcome::kNotWritable, problem};
    WriteJob job(path, &picture);
    return run_job(job);
}

// png_pixels: a small helper for the sample run (scripts/run_examples.sh), which has neither a
// painting program nor an image library's command line to rely on. It reads and writes PNG files
// with libpng alone, so what it reports does not depend on the tools it checks.
//
//   png_pixels paint <png> <x> <y> <w> <h> <#rrggbbaa>   fill a rectangle, write the file back
//   png_pixels pixel <png> <x> <y>                      print one pixel as #rrggbbaa
//   png_pixels diff <png> <png>                         count the pixels that differ
//
// Pixels are compared as 8-bit RGBA: palette, grey and transparency chunks expanded, 16-bit
// samples cut to 8, no gamma correction. Exit status: 0 on success (diff: no pixel differs),
// 1 when diff finds differing pixels, 2 for bad arguments or a file that cannot be read or
// written.
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Picture {
    int width = 0, height = 0;
    bool has_alpha = false;     // the file carried transparency (alpha channel or tRNS)
    std::vector<uint8_t> rgba;  // 4 bytes a pixel, rows top to bottom
    uint8_t* at(int x, int y) { return rgba.data() + (size_t(y) * width + x) * 4; }
    const uint8_t* at(int x, int y) const { return rgba.data() + (size_t(y) * width + x) * 4; }
};

// Owns a stdio stream.
struct File {
    FILE* f;
    File(const char* path, const char* mode) : f(fopen(path, mode)) {}
    ~File() {
        if (f) fclose(f);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    // Closes the stream, reporting whether everything written reached the file.
    bool close() {
        const bool ok = fclose(f) == 0;
        f = nullptr;
        return ok;
    }
};

// Decodes through libpng into `out`, whose buffers are sized before any row is read. Nothing
// here has a destructor, since libpng leaves this function by longjmp on a damaged file.
bool decode(FILE* f, Picture* out, std::vector<png_bytep>* rows) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    const int colour_type = png_get_color_type(png, info);
    out->has_alpha =
        (colour_type & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    out->width = int(png_get_image_width(png, info));
    out->height = int(png_get_image_height(png, info));
    out->rgba.resize(size_t(out->width) * out->height * 4);
    rows->resize(size_t(out->height));
    for (int y = 0; y < out->height; ++y) (*rows)[y] = out->at(0, y);
    png_read_image(png, rows->data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

bool read_png(const char* path, Picture& picture) {
    File file(path, "rb");
    if (!file.f) {
        fprintf(stderr, "png_pixels: cannot open %s: %s\n", path, strerror(errno));
        return false;
    }
    std::vector<png_bytep> rows;
    if (!decode(file.f, &picture, &rows)) {
        fprintf(stderr, "png_pixels: %s is no PNG file libpng can read\n", path);
        return false;
    }
    return true;
}

// Encodes `rows` (3 or 4 bytes a pixel) through libpng; no destructors, as in decode.
bool encode(FILE* f, int width, int height, bool alpha, std::vector<png_bytep>* rows) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows->data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// Writes the picture as 8-bit RGBA, or RGB when it had no transparency and every pixel is
// opaque, the way a painting program keeps a file's form.
bool write_png(const char* path, const Picture& picture) {
    bool opaque = true;
    for (size_t i = 3; i < picture.rgba.size(); i += 4) opaque = opaque && picture.rgba[i] == 255;
    const bool alpha = picture.has_alpha || !opaque;
    const int channels = alpha ? 4 : 3;
    std::vector<uint8_t> samples(size_t(picture.width) * picture.height * channels);
    for (size_t p = 0, n = size_t(picture.width) * picture.height; p < n; ++p)
        memcpy(&samples[p * channels], &picture.rgba[p * 4], size_t(channels));
    std::vector<png_bytep> rows(size_t(picture.height));
    for (int y = 0; y < picture.height; ++y)
        rows[y] = samples.data() + size_t(y) * picture.width * channels;
    File file(path, "wb");
    if (!file.f) {
        fprintf(stderr, "png_pixels: cannot create %s: %s\n", path, strerror(errno));
        return false;
    }
    if (!encode(file.f, picture.width, picture.height, alpha, &rows) || !file.close()) {
        fprintf(stderr, "png_pixels: could not write %s\n", path);
        return false;
    }
    return true;
}

bool parse_int(const char* text, int& value) {
    char* end = nullptr;
    errno = 0;
    const long v = strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || v < -1000000 || v > 1000000) return false;
    value = int(v);
    return true;
}

// "#rrggbbaa" into four bytes.
bool parse_colour(const char* text, uint8_t colour[4]) {
    if (strlen(text) != 9 || text[0] != '#') return false;
    for (int i = 0; i < 4; ++i) {
        char byte[3] = {text[1 + 2 * i], text[2 + 2 * i], '\0'};
        char* end = nullptr;
        const unsigned long v = strtoul(byte, &end, 16);
        if (end != byte + 2) return false;
        colour[i] = uint8_t(v);
    }
    return true;
}

void print_colour(const uint8_t* p) {
    printf("#%02x%02x%02x%02x\n", p[0], p[1], p[2], p[3]);
}

int usage() {
    fprintf(stderr,
            "Usage: png_pixels paint <png> <x> <y> <w> <h> <#rrggbbaa>\n"
            "       png_pixels pixel <png> <x> <y>\n"
            "       png_pixels diff <png> <png>\n");
    return 2;
}

int paint(char** args) {
    int x, y, w, h;
    uint8_t colour[4];
    if (!parse_int(args[1], x) || !parse_int(args[2], y) || !parse_int(args[3], w) ||
        !parse_int(args[4], h) || !parse_colour(args[5], colour))
        return usage();
    Picture picture;
    if (!read_png(args[0], picture)) return 2;
    if (x < 0 || y < 0 || w < 1 || h < 1 || x + w > picture.width || y + h > picture.height) {
        fprintf(stderr, "png_pixels: the rectangle %dx%d at (%d, %d) leaves the %dx%d image %s\n",
                w, h, x, y, picture.width, picture.height, args[0]);
        return 2;
    }
    for (int j = y; j < y + h; ++j)
        for (int i = x; i < x + w; ++i) memcpy(picture.at(i, j), colour, 4);
    return write_png(args[0], picture) ? 0 : 2;
}

int pixel(char** args) {
    int x, y;
    if (!parse_int(args[1], x) || !parse_int(args[2], y)) return usage();
    Picture picture;
    if (!read_png(args[0], picture)) return 2;
    if (x < 0 || y < 0 || x >= picture.width || y >= picture.height) {
        fprintf(stderr, "png_pixels: (%d, %d) lies outside the %dx%d image %s\n", x, y,
                picture.width, picture.height, args[0]);
        return 2;
    }
    print_colour(picture.at(x, y));
    return 0;
}

// Prints how many pixels differ and the smallest rectangle that holds them all.
int diff(char** args) {
    Picture a, b;
    if (!read_png(args[0], a) || !read_png(args[1], b)) return 2;
    if (a.width != b.width || a.height != b.height) {
        printf("the sizes differ: %dx%d and %dx%d\n", a.width, a.height, b.width, b.height);
        return 1;
    }
    long count = 0;
    int x0 = a.width, y0 = a.height, x1 = -1, y1 = -1;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            if (memcmp(a.at(x, y), b.at(x, y), 4) == 0) continue;
            ++count;
            if (x < x0) x0 = x;
            if (x > x1) x1 = x;
            if (y < y0) y0 = y;
            if (y > y1) y1 = y;
        }
    if (count == 0) {
        printf("no pixel differs\n");
        return 0;
    }
    printf("%ld of %ld pixels differ, all within %dx%d at (%d, %d)\n", count,
           long(a.width) * a.height, x1 - x0 + 1, y1 - y0 + 1, x0, y0);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string command = argv[1];
    if (command == "paint" && argc == 8) return paint(argv + 2);
    if (command == "pixel" && argc == 5) return pixel(argv + 2);
    if (command == "diff" && argc == 4) return diff(argv + 2);
    return usage();
}

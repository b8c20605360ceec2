/*
 * Builds and reads PNG files for tests through libpng alone. The writers lay an in-memory Image,
 * or raw samples or indices, out as rows of bytes in the chosen colour type. They hand these to
 * the shared write helper, which sets the header, palette and tRNS chunks. read_png decodes any
 * PNG into 8-bit RGBA through decode, keeping the header fields and transparency data as the file
 * stated them. Writers report failure by throwing std::runtime_error, while read_png reports it in
 * DecodedPng::error with ok left false.
 */
#include "png_io.h"

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <stdexcept>

std::ostream& operator<<(std::ostream& os, const Rgba& c) {
    return os << "(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << "," << int(c.a) << ")";
}

std::ostream& operator<<(std::ostream& os, const Image& image) {
    os << image.width << "x" << image.height << " {";
    for (size_t i = 0; i < image.pixels.size() && i < 64; ++i) {
        // A " / " is printed before each row after the first. A 3-wide image prints p0 p1 p2 / p3
        // ..., up to 64 pixels in all.
        if (i % image.width == 0) os << (i ? " / " : "");
        os << image.pixels[i];
    }
    return os << (image.pixels.size() > 64 ? " ...}" : "}");
}

Image opaque(Image image) {
    for (Rgba& c : image.pixels) c.a = 255;
    return image;
}

// Nothing is bounds-checked here: the rectangle must lie inside the image, with x0 + w <= width
// and y0 + h <= height.
Image Image::crop(int x0, int y0, int w, int h) const {
    Image out(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) out.at(x, y) = at(x0 + x, y0 + y);
    return out;
}

namespace {

// Closes its stream when it leaves scope, including during a throw. f is null when fopen failed,
// and callers test for that.
struct File {
    FILE* f;
    explicit File(const std::string& path, const char* mode) : f(fopen(path.c_str(), mode)) {}
    ~File() {
        if (f) fclose(f);
    }
};

// Reads through libpng into `out`; kept free of destructors because libpng longjmps out of it.
bool decode(FILE* f, DecodedPng* out, std::vector<uint8_t>* buffer, std::vector<png_bytep>* rows) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    // A null read struct leaves info null too, so the single test below covers both failed
    // creations.
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) return false;
    // libpng jumps back here on any decoding error. The structs are freed and false is returned,
    // while fields of `out` already filled stay as set.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    // These fields are read before any transform is requested, so they describe the file rather
    // than the RGBA output.
    out->colour_type = png_get_color_type(png, info);
    out->bit_depth = png_get_bit_depth(png, info);
    out->interlace = png_get_interlace_type(png, info);
    png_colorp plte = nullptr;
    int plte_size = 0;
    if (png_get_PLTE(png, info, &plte, &plte_size) != 0)
        for (int i = 0; i < plte_size; ++i)
            out->palette.push_back({plte[i].red, plte[i].green, plte[i].blue, 255});
    png_bytep trns = nullptr;
    int trns_size = 0;
    png_color_16p trns_colour = nullptr;
    if (png_get_tRNS(png, info, &trns, &trns_size, &trns_colour) != 0) {
        // Alpha is applied only to palette entries that exist. Entries past the end of tRNS keep
        // the 255 they were given above.
        if (out->colour_type == PNG_COLOR_TYPE_PALETTE) {
            out->palette_alpha_count = size_t(trns_size);
            for (int i = 0; i < trns_size && i < plte_size; ++i) out->palette[i].a = trns[i];
        } else if (out->colour_type == PNG_COLOR_TYPE_GRAY) {
            out->key = {trns_colour->gray};
        } else {
            out->key = {trns_colour->red, trns_colour->green, trns_colour->blue};
        }
    }
    // Together these turn every colour type into 8-bit RGBA. Palette and low-depth grey are
    // expanded and tRNS becomes alpha. 16-bit samples are cut to 8, grey is copied into RGB, and
    // an 0xFF alpha is added after the colour where the file has none. Interlace handling makes
    // png_read_image return the whole image.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    // Updating the info applies the transforms, so the width, height and row size read below are
    // those of the RGBA output.
    png_read_update_info(png, info);
    int w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    // The buffer and row pointers belong to the caller, so a longjmp from libpng frees nothing
    // that would leak. Each row is w * 4 bytes.
    buffer->resize(size_t(w) * h * 4);
    rows->resize(h);
    for (int y = 0; y < h; ++y) (*rows)[y] = buffer->data() + size_t(y) * w * 4;
    png_read_image(png, rows->data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    out->image.width = w;
    out->image.height = h;
    return true;
}

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what);
}

// Writes rows of `channels` bytes a pixel (one byte a sample below 8 bits, packed by libpng);
// `key`, when given, is the transparent colour of a grey or RGB image.
void write(const std::string& path, int w, int h, int colour_type, int channels,
           const std::vector<uint8_t>& data, const std::vector<png_color>& palette = {},
           const std::vector<uint8_t>& trns = {}, int bit_depth = 8,
           const png_color_16* key = nullptr) {
    // The File object closes the stream on return and also when fail throws, including from the
    // setjmp branch below.
    File file(path, "wb");
    if (!file.f) fail("cannot create " + path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows(h);
    // Row pointers are set up before setjmp so the jump target never sees them half made. `data`
    // must hold h rows of w * channels bytes. libpng only reads them, hence the const_cast.
    for (int y = 0; y < h; ++y)
        rows[y] = const_cast<uint8_t*>(data.data()) + size_t(y) * w * channels;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fail("libpng failed writing " + path);
    }
    png_init_io(png, file.f);
    png_set_IHDR(png, info, w, h, bit_depth, colour_type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), int(palette.size()));
    if (!trns.empty()) png_set_tRNS(png, info, trns.data(), int(trns.size()), nullptr);
    // The colour key form of tRNS, meant for grey or RGB images; the byte list above is for
    // palettes.
    if (key) png_set_tRNS(png, info, nullptr, 0, key);
    png_write_info(png, info);
    // Packing is requested only below 8 bits and only after the header is written. libpng then
    // squeezes the one-byte samples into the file's bit width, for example eight 1-bit samples to
    // a byte.
    if (bit_depth < 8) png_set_packing(png);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
}

}  // namespace

DecodedPng read_png(const std::string& path) {
    DecodedPng out;
    File file(path, "rb");
    if (!file.f) {
        out.error = "cannot open " + path;
        return out;
    }
    std::vector<uint8_t> buffer;
    std::vector<png_bytep> rows;
    if (!decode(file.f, &out, &buffer, &rows)) {
        out.error = "libpng could not decode " + path;
        return out;
    }
    out.image.pixels.resize(size_t(out.image.width) * out.image.height);
    // Decoded bytes are taken four at a time; for example, pixel 2 takes buffer[8] to buffer[11].
    for (size_t i = 0; i < out.image.pixels.size(); ++i)
        out.image.pixels[i] = {buffer[4 * i], buffer[4 * i + 1], buffer[4 * i + 2],
                               buffer[4 * i + 3]};
    out.ok = true;
    return out;
}

void write_png_grey(const std::string& path, int w, int h, int bit_depth,
                    const std::vector<uint16_t>& samples, int transparent_level) {
    // One byte a sample (packed by libpng below 8 bits), two big-endian bytes at 16.
    const int bytes = bit_depth == 16 ? 2 : 1;
    std::vector<uint8_t> data;
    for (uint16_t v : samples) {
        // 16-bit samples are stored high byte first, as PNG orders them: 0x1234 becomes 0x12,
        // 0x34. Below 16 bits only the low byte is kept, so samples must already fit the depth.
        if (bytes == 2) data.push_back(uint8_t(v >> 8));
        data.push_back(uint8_t(v));
    }
    png_color_16 key{};
    // The key is always filled in, but it is passed only when transparent_level is not negative.
    key.gray = png_uint_16(transparent_level);
    write(path, w, h, PNG_COLOR_TYPE_GRAY, bytes, data, {}, {}, bit_depth,
          transparent_level >= 0 ? &key : nullptr);
}

void write_png_grey_alpha(const std::string& path, const Image& image) {
    std::vector<uint8_t> data;
    // Grey comes from the red channel; the other colour channels are not used.
    for (const Rgba& c : image.pixels) data.insert(data.end(), {c.r, c.a});
    write(path, image.width, image.height, PNG_COLOR_TYPE_GRAY_ALPHA, 2, data);
}

void write_png_rgb_key(const std::string& path, const Image& image, Rgba key) {
    std::vector<uint8_t> data;
    for (const Rgba& c : image.pixels) data.insert(data.end(), {c.r, c.g, c.b});
    png_color_16 colour{};
    colour.red = key.r;
    colour.green = key.g;
    colour.blue = key.b;
    write(path, image.width, image.height, PNG_COLOR_TYPE_RGB, 3, data, {}, {}, 8, &colour);
}

void write_png_rgba(const std::string& path, const Image& image) {
    std::vector<uint8_t> data;
    for (const Rgba& c : image.pixels) data.insert(data.end(), {c.r, c.g, c.b, c.a});
    write(path, image.width, image.height, PNG_COLOR_TYPE_RGB_ALPHA, 4, data);
}

void write_png_rgb(const std::string& path, const Image& image) {
    std::vector<uint8_t> data;
    for (const Rgba& c : image.pixels) data.insert(data.end(), {c.r, c.g, c.b});
    write(path, image.width, image.height, PNG_COLOR_TYPE_RGB, 3, data);
}

void write_png_palette(const std::string& path, int width, int height,
                       const std::vector<uint8_t>& indices, const std::vector<Rgba>& palette,
                       const std::vector<uint8_t>& alpha, int bit_depth) {
    std::vector<png_color> plte;
    // Palette alpha is dropped here. Only `alpha` reaches the file, as its tRNS chunk.
    for (const Rgba& c : palette) plte.push_back({c.r, c.g, c.b});
    write(path, width, height, PNG_COLOR_TYPE_PALETTE, 1, indices, plte, alpha, bit_depth);
}

void write_png_indexed(const std::string& path, const Image& image) {
    std::map<uint32_t, uint8_t> index_of;
    std::vector<Rgba> palette;
    std::vector<uint8_t> indices;
    for (const Rgba& c : image.pixels) {
        // Colours are keyed by r, g and b only; for example, (1,2,3) gives 0x010203. Pixels that
        // differ only in alpha share the first one's entry. No tRNS is written, so the file is
        // fully opaque.
        uint32_t key = uint32_t(c.r) << 16 | c.g << 8 | c.b;
        auto it = index_of.find(key);
        if (it == index_of.end()) {
            // The limit is checked only when a new colour is about to be added, so exactly 256
            // distinct colours still fit in 8-bit indices.
            if (palette.size() == 256) fail("more than 256 colours for " + path);
            it = index_of.emplace(key, uint8_t(palette.size())).first;
            palette.push_back(c);
        }
        indices.push_back(it->second);
    }
    write_png_palette(path, image.width, image.height, indices, palette);
}

void write_png_keyed(const std::string& path, const Image& image, Rgba hidden) {
    std::map<uint32_t, uint8_t> index_of;
    // Index 0 is kept for `hidden` and never enters index_of, so a visible pixel of the same
    // colour gets its own opaque entry. The one-byte tRNS makes only index 0 transparent.
    std::vector<Rgba> palette{hidden};
    std::vector<uint8_t> indices;
    for (const Rgba& c : image.pixels) {
        if (c.a == 0) {
            indices.push_back(0);
            continue;
        }
        uint32_t key = uint32_t(c.r) << 16 | c.g << 8 | c.b;
        auto it = index_of.find(key);
        if (it == index_of.end()) {
            // With index 0 taken, at most 255 visible colours fit.
            if (palette.size() == 256) fail("more than 255 colours for " + path);
            it = index_of.emplace(key, uint8_t(palette.size())).first;
            palette.push_back(c);
        }
        indices.push_back(it->second);
    }
    write_png_palette(path, image.width, image.height, indices, palette, {0});
}

const char* png_form_name(PngForm form) {
    switch (form) {
        case PngForm::kRgba:
            return "RGBA";
        case PngForm::kRgb:
            return "RGB";
        case PngForm::kPalette:
            return "Palette";
        case PngForm::kKeyedPalette:
            return "KeyedPalette";
    }
    return "";
}

void write_png_as(const std::string& path, const Image& image, PngForm form, Rgba hidden) {
    // Each form maps to one writer; `hidden` matters only for the keyed palette.
    switch (form) {
        case PngForm::kRgba:
            return write_png_rgba(path, image);
        case PngForm::kRgb:
            return write_png_rgb(path, image);
        case PngForm::kPalette:
            return write_png_indexed(path, image);
        case PngForm::kKeyedPalette:
            return write_png_keyed(path, image, hidden);
    }
}

std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    // Copies the whole stream buffer, so binary content comes back unchanged.
    ss << in.rdbuf();
    return ss.str();
}

void write_bytes(const std::string& path, const std::string& bytes) {
    // The file is truncated first and then holds exactly `bytes`.
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

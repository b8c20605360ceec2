/*
 * Builds small image files byte by byte in memory for the loader's tests: PNG, baseline JPEG, GIF,
 * BMP and TGA, each held as a std::string of the file's bytes. Small writers append integers big-
 * or little-endian. png_chunk and png_head frame PNG data with zlib's crc32, and png_file deflates
 * raw rows with zlib's compress. damaged_files starts from these files and cuts them short, flips
 * a bit or overwrites header bytes, and pairs each result with the words the loader should report.
 */
#include "image_files.h"

#include <zlib.h>

#include <cstdint>

namespace {

// Most significant byte first, the order of PNG lengths and CRCs.
void put_be32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += char(v >> shift);
}
// Least significant byte first, as GIF, BMP and TGA store fields; bits of v above 16 are dropped.
void put_le16(std::string& out, unsigned v) {
    out += char(v & 0xFF);
    out += char(v >> 8 & 0xFF);
}
void put_le32(std::string& out, uint32_t v) {
    put_le16(out, v & 0xFFFF);
    put_le16(out, v >> 16);
}

// A JPEG marker segment: the marker, its length and its data.
std::string segment(uint8_t marker, const std::string& data) {
    std::string out = {char(0xFF), char(marker)};
    // The length counts its own two bytes but not the marker: 65 bytes of table data give a length
    // of 67.
    out += char((data.size() + 2) >> 8);
    out += char((data.size() + 2) & 0xFF);
    return out + data;
}

}  // namespace

std::string png_chunk(const std::string& type, const std::string& data) {
    std::string out;
    // The length covers the data alone, while the CRC below covers the type and the data.
    put_be32(out, uint32_t(data.size()));
    const std::string body = type + data;
    out += body;
    put_be32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
    return out;
}

std::string png_head(int w, int h, int depth, int colour_type) {
    std::string ihdr;
    put_be32(ihdr, uint32_t(w));
    put_be32(ihdr, uint32_t(h));
    // Compression, filter and interlace methods are 0, so IHDR holds 13 bytes of data and the head
    // is 8 + 12 + 13 = 33 bytes.
    ihdr += {char(depth), char(colour_type), 0, 0, 0};
    return "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", ihdr);
}

std::string png_file(const Image& image, const std::string& extra) {
    std::string raw;
    for (int y = 0; y < image.height; ++y) {
        raw += '\0';  // no filter
        for (int x = 0; x < image.width; ++x) {
            const Rgba& c = image.at(x, y);
            raw += {char(c.r), char(c.g), char(c.b), char(c.a)};
        }
    }
    // compressBound leaves room for the worst case; compress then sets size to the bytes it used,
    // and the buffer is cut to that.
    uLongf size = compressBound(raw.size());
    std::string idat(size, '\0');
    compress(reinterpret_cast<Bytef*>(idat.data()), &size,
             reinterpret_cast<const Bytef*>(raw.data()), raw.size());
    idat.resize(size);
    return png_head(image.width, image.height, 8, 6) + extra + png_chunk("IDAT", idat) +
           png_chunk("IEND", "");
}

std::string jpeg_file(int w, int h) {
    // One quantisation table of ones; Huffman tables of one code each: DC difference 0 and
    // end of block. Every 8x8 block is then the two bits "00": all mid-grey.
    std::string out = "\xFF\xD8";
    out += segment(0xDB, std::string(1, '\0') + std::string(64, '\1'));
    std::string frame = {8, char(h >> 8), char(h & 0xFF), char(w >> 8), char(w & 0xFF), 1, 1, 0x11,
                         0};
    out += segment(0xC0, frame);
    // Sixteen counts of codes by length (one code of 1 bit, none longer), then the single symbol
    // 0.
    std::string one_code = std::string(1, '\1') + std::string(15, '\0') + std::string(1, '\0');
    // 0x00 is the DC table 0 and 0x10 the AC table 0; symbol 0 means a DC difference of 0 and, in
    // the AC table, end of block.
    out += segment(0xC4, std::string(1, '\x00') + one_code);
    out += segment(0xC4, std::string(1, '\x10') + one_code);
    out += segment(0xDA, std::string{1, 1, 0, 0, 63, 0});
    // A 64x64 image has 64 blocks, 128 bits, so exactly 16 zero bytes and no padding byte.
    const int blocks = w / 8 * (h / 8), bits = 2 * blocks;
    out += std::string(size_t(bits / 8), '\0');
    // With 2 bits left over, 0xFF >> 2 is 0x3F: the two zero bits, then six ones.
    if (bits % 8) out += char(0xFF >> (bits % 8));  // padded with one bits
    return out + "\xFF\xD9";
}

std::string gif_file(int w, int h, const std::vector<int>& indices,
                     const std::vector<Rgba>& colours) {
    std::string out = "GIF89a";
    put_le16(out, unsigned(w));
    put_le16(out, unsigned(h));
    // Flag bit set with size field 1, a table of 2^(1+1) = 4 entries, then background index 0 and
    // no aspect ratio.
    out += {char(0x81), 0, 0};  // a global table of 4 colours
    for (int i = 0; i < 4; ++i) out += {char(colours[i].r), char(colours[i].g), char(colours[i].b)};
    out += ',';
    put_le16(out, 0);
    put_le16(out, 0);
    put_le16(out, unsigned(w));
    put_le16(out, unsigned(h));
    out += '\0';
    out += '\2';  // LZW minimum code size: codes of 3 bits, clear 4, end 5
    // A clear code before every two pixels keeps the codes at 3 bits.
    std::string lzw;
    uint32_t acc = 0;
    int nbits = 0;
    auto emit = [&](int code) {
        acc |= uint32_t(code) << nbits;
        nbits += 3;
        while (nbits >= 8) {
            lzw += char(acc & 0xFF);
            acc >>= 8;
            nbits -= 8;
        }
    };
    for (size_t i = 0; i < indices.size(); ++i) {
        // After a clear the table holds entries 0 to 5; the second code of a pair adds entry 6,
        // and the width would only grow once entry 7 is added, which the next clear prevents.
        if (i % 2 == 0) emit(4);
        emit(indices[i]);
    }
    emit(5);
    if (nbits) lzw += char(acc & 0xFF);
    // Sub-blocks of at most 255 bytes, each led by its size: 600 bytes go out as 255, 255 and 90.
    for (size_t at = 0; at < lzw.size(); at += 255) {
        const std::string block = lzw.substr(at, 255);
        out += char(block.size());
        out += block;
    }
    out += '\0';
    return out + ';';
}

std::string wide_gif() {
    std::string gif = gif_file(4, 1, {0, 1, 2, 3},
                               {{0, 0, 0, 255}, {1, 1, 1, 255}, {2, 2, 2, 255}, {3, 3, 3, 255}});
    // The header and logical screen take 13 bytes and the colour table 12; the descriptor's
    // separator and two origins come next, so its width sits at 30 and 31.
    gif[13 + 12 + 5] = 0;  // the image descriptor's width, after header and colour table
    gif[13 + 12 + 6] = 0x40;
    return gif;
}

std::string bmp_file(const Image& image) {
    // Rows are padded to a multiple of 4 bytes: a width of 3 gives 9 bytes of pixels in a row of
    // 12.
    const int row = (image.width * 3 + 3) / 4 * 4;
    std::string pixels;
    for (int y = image.height - 1; y >= 0; --y) {
        std::string line;
        for (int x = 0; x < image.width; ++x) {
            const Rgba& c = image.at(x, y);
            line += {char(c.b), char(c.g), char(c.r)};
        }
        line.resize(size_t(row), '\0');
        pixels += line;
    }
    std::string out = "BM";
    // File size: the 14-byte file header and 40-byte info header make the 54 before the pixels.
    put_le32(out, uint32_t(54 + pixels.size()));
    put_le32(out, 0);
    put_le32(out, 54);
    put_le32(out, 40);
    put_le32(out, uint32_t(image.width));
    put_le32(out, uint32_t(image.height));
    put_le16(out, 1);
    put_le16(out, 24);
    for (int i = 0; i < 6; ++i) put_le32(out, 0);  // no compression; sizes and colours unset
    return out + pixels;
}

std::string tga_file(const Image& image, bool rle) {
    std::string out = {0, 0, char(rle ? 10 : 2), 0, 0, 0, 0, 0};
    put_le16(out, 0);
    put_le16(out, 0);
    put_le16(out, unsigned(image.width));
    put_le16(out, unsigned(image.height));
    out += {32, 0x28};  // 8 bits of alpha, top row first
    for (int y = 0; y < image.height; ++y) {
        if (rle) out += char(image.width - 1);  // one packet of the row's pixels as they are
        for (int x = 0; x < image.width; ++x) {
            const Rgba& c = image.at(x, y);
            out += {char(c.b), char(c.g), char(c.r), char(c.a)};
        }
    }
    return out;
}

std::string cut(const std::string& bytes, long n) {
    // Any negative n takes half, rounded down; an n past the end keeps the whole string, as substr
    // stops there.
    return bytes.substr(0, n < 0 ? bytes.size() / 2 : size_t(n));
}

std::vector<DamagedFile> damaged_files() {
    Image picture(8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            picture.at(x, y) = {uint8_t(x * 30), uint8_t(y * 30), uint8_t(100 + x), 255};
    const std::string png = png_file(picture);
    std::string idat_flipped = png;
    // png.size() - 12 is where IEND starts and 4 bytes before that the IDAT CRC; this byte lies
    // among the last four data bytes, zlib's Adler-32 checksum, so the chunk CRC no longer
    // matches.
    idat_flipped[png.size() - 12 - 6] ^= 0x01;  // a bit inside the IDAT data
    const std::string jpeg = jpeg_file(64, 64);

    std::string trns = png_head(1, 1, 8, 0);  // a 1x1 grey picture: 33 bytes
    // It claims 770 bytes of data, but only 2 follow, so the file ends inside the chunk.
    put_be32(trns, 770);
    trns += "tRNS";
    trns += std::string(2, '\0');
    std::string gama = png_head(8, 8, 8, 6);
    put_be32(gama, 4);
    gama += "gAMA";  // the file ends where the chunk's data would begin
    std::string text = png_head(8, 8, 8, 6);
    // It claims 40 bytes; the 18 of keyword, zero byte and text that follow leave it 22 short.
    put_be32(text, 40);
    text += "tEXt";
    text += std::string("Comment\0written by", 18);
    std::string tga_header = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    put_le16(tga_header, 4000);
    put_le16(tga_header, 4000);
    tga_header += {32, 0x28};
    std::string bmp12 = "BM";
    put_le32(bmp12, 2970);
    put_le32(bmp12, 0);
    put_le16(bmp12, 54);

    std::string bmp_no_bits = bmp_file(picture);
    // Bytes 14 to 17 give the info header size, 18 to 25 width and height, 26 and 27 the planes,
    // so bits a pixel start at 28.
    bmp_no_bits[28] = 0;  // the header's bits a pixel
    std::string bmp_odd_bits = bmp_file(picture);
    bmp_odd_bits[28] = 8;  // 2056 bits a pixel: once decoded without the palette 8 bits need
    bmp_odd_bits[29] = 8;

    std::vector<Rgba> colours = {
        {0, 0, 0, 255}, {255, 0, 255, 255}, {0, 255, 0, 255}, {9, 9, 9, 255}};
    std::vector<int> indices;
    for (int i = 0; i < 64 * 16; ++i) indices.push_back(i * 7 % 4);
    const std::string gif = gif_file(64, 16, indices, colours);
    std::string wide_codes = gif_file(4, 4, std::vector<int>(16, 1), colours);
    // Byte 35 is the LZW minimum code size, just after the descriptor at 25 to 34; 14 makes the
    // first codes 15 bits wide.
    wide_codes[13 + 12 + 10] = 14;  // after the header, the colour table and the descriptor
    Image big(40, 40);
    // uint8_t(i) wraps every 256 pixels; as a TGA this is 18 + 40 * 40 * 4 = 6418 bytes, as a BMP
    // 54 + 40 * 120 = 4854, the sizes the words quote.
    for (int i = 0; i < 1600; ++i) big.pixels[size_t(i)] = {uint8_t(i), uint8_t(i / 7), 3, 255};

    return {
        {"PNG whose tRNS chunk claims 770 bytes", "x.png", trns,
         "cut short: it ends inside its tRNS chunk"},
        {"PNG with its gAMA chunk cut short", "x.png", gama,
         "cut short: it ends inside its gAMA chunk"},
        {"PNG with its tEXt chunk cut short", "x.png", text,
         "cut short: it ends inside its tEXt chunk"},
        {"PNG without IEND", "x.png", cut(png, long(png.size()) - 12),
         "cut short: it ends before its IEND chunk"},
        {"JPEG cut inside its scan data", "x.jpg", cut(jpeg, long(jpeg.size()) - 10),
         "cut short: it ends before its end-of-image marker"},
        {"GIF cut in half", "x.gif", cut(gif), "cut short: it ends before its trailer"},
        {"TGA cut in half", "x.tga", cut(tga_file(big)),
         "cut short: it holds 3209 bytes, its header describes 6418"},
        {"BMP of 12 bytes", "x.bmp", bmp12, "cut short: it ends inside its headers"},
        {"TGA header claiming 4000x4000 pixels", "x.tga", tga_header,
         "cut short: it holds 18 bytes, its header describes 64000018"},
        {"PNG with a flipped bit in its pixel data", "x.png", idat_flipped,
         "damaged: the checksum (CRC) of its IDAT chunk does not match"},
        {"run-length coded TGA cut short", "x.tga", cut(tga_file(big, true), 3000),
         "cut short: it ends before the end of its run-length coded pixels"},
        {"BMP cut inside its pixels", "x.bmp", cut(bmp_file(big), 1000),
         "cut short: it holds 1000 bytes, its header describes 4854"},
        {"BMP of 0 bits a pixel", "x.bmp", bmp_no_bits, "damaged: its header gives 0 bits a pixel"},
        {"BMP of 2056 bits a pixel", "x.bmp", bmp_odd_bits,
         "damaged: its header gives 2056 bits a pixel, which BMP does not have"},
        {"GIF whose image has no rows", "x.gif", gif_file(4, 0, {}, colours),
         "damaged: its first image is 4x0 pixels"},
        // Extensions and stray bytes, then the trailer: the decoder used to search forever.
        {"GIF without an image", "x.gif",
         std::string("GIF89a\0\0\0\0&mm!\xfe\0!!\0'3\0'\0\0\0;", 27),
         "damaged: it has no image before its trailer"},
        // An empty graphic control extension: the decoder reads on past its end.
        {"GIF with an empty graphic control extension", "x.gif",
         std::string("GIF89a\0\0\0\0&mm!\xf9\0!!\0'3\0'\0\0\0;", 27),
         "damaged: its graphic control extension is empty"},
        {"GIF with LZW codes of 15 bits", "x.gif", wide_codes,
         "damaged: an image gives LZW codes of 15 bits, GIF has at most 12"},
        // Codes that name undefined table entries sent the decoder round in circles.
        {"GIF whose LZW data names a code not yet defined", "x.gif",
         gif_file(4, 1, {0, 7, 2, 3}, colours),
         "damaged: its LZW data names code 7 before it is defined"},
    };
}

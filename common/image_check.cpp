#include "image_check.h"

#include <SDL_image.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace {

uint32_t be16(const uint8_t* p) {
    return uint32_t(p[0]) << 8 | p[1];
}
uint32_t be32(const uint8_t* p) {
    return be16(p) << 16 | be16(p + 2);
}
uint32_t le16(const uint8_t* p) {
    return uint32_t(p[1]) << 8 | p[0];
}
uint32_t le32(const uint8_t* p) {
    return le16(p + 2) << 16 | le16(p);
}

ImageCheck cut_short(ImageCheck c, std::string problem) {
    c.integrity = ImageIntegrity::kCutShort;
    c.problem = std::move(problem);
    return c;
}

ImageCheck damaged(ImageCheck c, std::string problem) {
    c.integrity = ImageIntegrity::kDamaged;
    c.problem = std::move(problem);
    return c;
}

// "it holds N bytes, its header describes M": for formats whose header fixes the data size.
std::string size_problem(size_t size, uint64_t needed) {
    return "it holds " + std::to_string(size) + " bytes, its header describes " +
           std::to_string(needed);
}

// ---- PNG: the chunks from the signature to IEND, with the CRCs of the critical ones.

bool is_letter(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Why the IHDR fields cannot describe a picture, or "" when they can.
std::string ihdr_problem(const uint8_t* d) {
    const uint32_t w = be32(d), h = be32(d + 4);
    const int depth = d[8], colour = d[9];
    if (w == 0 || w > 0x7FFFFFFFu || h == 0 || h > 0x7FFFFFFFu)
        return "its IHDR chunk gives a size of " + std::to_string(w) + "x" + std::to_string(h) +
               " pixels";
    bool valid = false;
    switch (colour) {
        case 0:
            valid = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
            break;
        case 3:
            valid = depth == 1 || depth == 2 || depth == 4 || depth == 8;
            break;
        case 2:
        case 4:
        case 6:
            valid = depth == 8 || depth == 16;
            break;
        default:
            return "its IHDR chunk gives colour type " + std::to_string(colour) +
                   ", which PNG does not have";
    }
    if (!valid)
        return "its IHDR chunk gives a bit depth of " + std::to_string(depth) +
               " for colour type " + std::to_string(colour);
    if (d[10] != 0 || d[11] != 0 || d[12] > 1)
        return "its IHDR chunk gives a compression, filter or interlace method PNG does not have";
    return "";
}

ImageCheck check_png(const uint8_t* data, size_t size) {
    ImageCheck c;
    c.format = ImageFormat::kPng;
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size < 8) return cut_short(c, "it ends inside its PNG signature");
    // The first four bytes are what made it a PNG; a line-end conversion changes the rest.
    if (memcmp(data, kSignature, 8) != 0)
        return damaged(c,
                       "its PNG signature is wrong (a text-mode transfer changes its line ends)");
    size_t at = 8;
    bool seen_plte = false, seen_idat = false;
    for (int index = 0;; ++index) {
        if (size - at < 8) return cut_short(c, "it ends before its IEND chunk");
        const uint32_t length = be32(data + at);
        const uint8_t* type = data + at + 4;
        const std::string name(reinterpret_cast<const char*>(type), 4);
        if (!is_letter(type[0]) || !is_letter(type[1]) || !is_letter(type[2]) ||
            !is_letter(type[3]))
            return damaged(c, "a chunk at byte " + std::to_string(at) +
                                  " has a type that is not four letters");
        if (length > 0x7FFFFFFFu)
            return damaged(c, "its " + name + " chunk gives a length of " + std::to_string(length) +
                                  " bytes, beyond what PNG allows");
        if (size - at - 8 < uint64_t(length) + 4)
            return cut_short(c, "it ends inside its " + name + " chunk");
        const uint8_t* body = data + at + 8;
        const bool critical = !(type[0] & 0x20);
        if (critical) {
            const uLong crc = crc32(crc32(0, nullptr, 0), type, 4 + length);
            if (crc != be32(body + length))
                return damaged(c, "the checksum (CRC) of its " + name + " chunk does not match");
        }
        if (index == 0) {
            if (name != "IHDR") return damaged(c, "its first chunk is " + name + ", not IHDR");
            if (length != 13)
                return damaged(
                    c, "its IHDR chunk holds " + std::to_string(length) + " bytes instead of 13");
            std::string problem = ihdr_problem(body);
            if (!problem.empty()) return damaged(c, problem);
            c.width = be32(body);
            c.height = be32(body + 4);
        } else if (name == "IHDR") {
            return damaged(c, "it holds a second IHDR chunk");
        } else if (name == "PLTE") {
            seen_plte = true;
        } else if (name == "tRNS") {
            c.grey_with_transparent_level = data[8 + 8 + 9] == 0;  // IHDR's colour type
        } else if (name == "IDAT") {
            if (data[8 + 8 + 9] == 3 && !seen_plte)
                return damaged(c, "it is a palette image without a PLTE chunk before its pixels");
            seen_idat = true;
        } else if (name == "IEND") {
            if (!seen_idat) return damaged(c, "it has no IDAT chunk: no pixels");
            return c;
        }
        at += 12 + size_t(length);
    }
}

// ---- JPEG: the marker segments and the scans up to the end-of-image marker.

ImageCheck check_jpeg(const uint8_t* data, size_t size) {
    ImageCheck c;
    c.format = ImageFormat::kJpeg;
    const char* kEnd = "it ends before its end-of-image marker";
    size_t at = 2;  // after the start-of-image marker
    while (true) {
        // A marker is 0xFF, maybe more 0xFF bytes of fill, then its code. The decoder skips
        // stray bytes before a marker with a warning, and so does this walk.
        while (at < size && data[at] != 0xFF) ++at;
        while (at < size && data[at] == 0xFF) ++at;
        if (at >= size) return cut_short(c, kEnd);
        const uint8_t code = data[at++];
        if (code == 0xD9) return c;                                    // end of image
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD8)) continue;  // no segment
        if (size - at < 2) return cut_short(c, kEnd);
        const uint32_t length = be16(data + at);
        if (length < 2)
            return damaged(c, "a marker segment at byte " + std::to_string(at - 2) +
                                  " gives a length below 2");
        if (size - at < length) return cut_short(c, kEnd);
        const bool frame =
            code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
        if (frame && length >= 7 && c.width == 0) {
            c.height = be16(data + at + 3);
            c.width = be16(data + at + 5);
        }
        at += length;
        if (code != 0xDA) continue;
        // Entropy-coded data follows a start of scan up to the next marker: 0xFF 0x00 is a
        // data byte and 0xFF 0xD0..0xD7 a restart marker inside the scan.
        while (true) {
            while (at < size && data[at] != 0xFF) ++at;
            if (size - at < 2) return cut_short(c, kEnd);
            const uint8_t next = data[at + 1];
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                at += 2;
            } else if (next == 0xFF) {
                ++at;
            } else {
                break;  // the marker after the scan
            }
        }
    }
}

// ---- GIF: the blocks from the screen descriptor to the trailer.

// Skips data sub-blocks (a length byte, that many bytes) up to the empty one that ends them.
bool skip_sub_blocks(const uint8_t* data, size_t size, size_t& at) {
    while (at < size) {
        const size_t n = data[at++];
        if (n == 0) return true;
        if (size - at < n) return false;
        at += n;
    }
    return false;
}

// Why the LZW codes of an image's data, in the sub-blocks from `at`, break GIF's rule that a code
// names a table entry already defined (or the one being defined), or "" when they keep it (also
// when the data ends early, which the block walk reports). A decoder that trusts such codes
// follows its table round in circles: SDL_image's then writes past its stack without end.
std::string lzw_problem(const uint8_t* data, size_t size, size_t at, int min_code_size) {
    const int clear = 1 << min_code_size, end = clear + 1;
    int code_size = min_code_size + 1, next = clear + 2;
    bool after_clear = true;  // no previous code to extend: only a root code may follow
    uint32_t bits = 0;
    int bit_count = 0;
    size_t block_left = 0;
    for (;;) {
        while (bit_count < code_size) {
            if (block_left == 0) {
                if (at >= size || data[at] == 0) return "";  // the data ends without an end code
                block_left = data[at++];
            }
            if (at >= size) return "";
            bits |= uint32_t(data[at++]) << bit_count;
            bit_count += 8;
            --block_left;
        }
        const int code = int(bits & ((1u << code_size) - 1));
        bits >>= code_size;
        bit_count -= code_size;
        if (code == clear) {
            code_size = min_code_size + 1;
            next = clear + 2;
            after_clear = true;
            continue;
        }
        if (code == end) return "";
        if (after_clear ? code >= clear : code > next)
            return "its LZW data names code " + std::to_string(code) + " before it is defined";
        if (!after_clear && next < 4096) {
            ++next;
            if (next == (1 << code_size) && code_size < 12) ++code_size;
        }
        after_clear = false;
    }
}

ImageCheck check_gif(const uint8_t* data, size_t size) {
    ImageCheck c;
    c.format = ImageFormat::kGif;
    const char* kEnd = "it ends before its trailer";
    if (size < 13) return cut_short(c, kEnd);
    size_t at = 13;
    if (data[10] & 0x80) at += 3u << ((data[10] & 7) + 1);  // global colour table
    bool seen_image = false;
    while (true) {
        if (at >= size) return cut_short(c, kEnd);
        const uint8_t block = data[at++];
        if (block == 0x3B) {  // trailer
            // Without an image the decoder searches for one without end.
            if (!seen_image) return damaged(c, "it has no image before its trailer");
            return c;
        }
        if (block == 0x21) {  // extension: its label, then sub-blocks
            if (at >= size) return cut_short(c, kEnd);
            const uint8_t label = data[at++];
            // The decoder reads a graphic control extension's first block whatever its length,
            // then the blocks up to an empty one: an empty first block makes it read on past
            // where GIF's rule ends the extension, into what this walk takes for the next block.
            if (label == 0xF9 && at < size && data[at] == 0)
                return damaged(c, "its graphic control extension is empty");
            if (!skip_sub_blocks(data, size, at)) return cut_short(c, kEnd);
        } else if (block == 0x2C) {  // image: descriptor, colour table, code size, sub-blocks
            if (size - at < 9) return cut_short(c, kEnd);
            if (!seen_image) {
                // The decoder reads the first image only, and cannot make one of no pixels.
                seen_image = true;
                c.width = le16(data + at + 4);
                c.height = le16(data + at + 6);
                if (c.width == 0 || c.height == 0)
                    return damaged(c, "its first image is " + std::to_string(c.width) + "x" +
                                          std::to_string(c.height) + " pixels");
            }
            const uint8_t flags = data[at + 8];
            at += 9;
            if (flags & 0x80) {
                const size_t table = 3u << ((flags & 7) + 1);
                if (size - at < table) return cut_short(c, kEnd);
                at += table;
            }
            if (at >= size) return cut_short(c, kEnd);
            // LZW codes have at most 12 bits; the decoder's tables hold no more.
            if (data[at] > 11)
                return damaged(c, "an image gives LZW codes of " + std::to_string(data[at] + 1) +
                                      " bits, GIF has at most 12");
            if (const std::string problem = lzw_problem(data, size, at + 1, data[at]);
                !problem.empty())
                return damaged(c, problem);
            ++at;
            if (!skip_sub_blocks(data, size, at)) return cut_short(c, kEnd);
        }
        // Any other byte the decoder skips with a warning; so does this walk.
    }
}

// ---- BMP: the headers, and the pixel data they describe.

// Walks run-length coded BMP pixels from `at` to their end-of-bitmap code; `nibbles` for RLE4.
bool rle_bmp_whole(const uint8_t* data, size_t size, size_t at, bool nibbles) {
    while (true) {
        if (size - at < 2) return false;
        const uint8_t count = data[at], value = data[at + 1];
        at += 2;
        if (count != 0) continue;  // a run of `count` pixels of one value
        if (value == 1) return true;
        if (value == 0) continue;  // end of line
        if (value == 2) {          // move right and down
            if (size - at < 2) return false;
            at += 2;
            continue;
        }
        // `value` pixels given one by one, padded to a whole 16-bit word.
        size_t bytes = nibbles ? (size_t(value) + 1) / 2 : value;
        bytes += bytes & 1;
        if (size - at < bytes) return false;
        at += bytes;
    }
}

ImageCheck check_bmp(const uint8_t* data, size_t size) {
    ImageCheck c;
    c.format = ImageFormat::kBmp;
    if (size < 18) return cut_short(c, "it ends inside its headers");
    const uint32_t offset = le32(data + 10), header = le32(data + 14);
    const bool core = header == 12;  // the oldest header: 16-bit sizes, 3-byte palette entries
    // The decoder reads any other header as one of at least 40 bytes, taking the pixels for
    // header fields.
    if (!core && header < 40)
        return damaged(c, "its header gives a header size of " + std::to_string(header) +
                              " bytes, which BMP does not have");
    if (size - 14 < header) return cut_short(c, "it ends inside its headers");
    const uint8_t* h = data + 14;
    const int64_t width = core ? int64_t(le16(h + 4)) : int32_t(le32(h + 4));
    const int64_t height = core ? int64_t(le16(h + 6)) : int32_t(le32(h + 8));
    const uint32_t bits = core ? le16(h + 10) : le16(h + 14);
    const uint32_t compression = core ? 0 : le32(h + 16);
    if (width <= 0 || height == 0) return c;
    // Without a JPEG or PNG inside, the decoder makes a surface of no bits a pixel.
    if (bits == 0 && compression != 4 && compression != 5)
        return damaged(c, "its header gives 0 bits a pixel");
    const uint64_t rows = uint64_t(height < 0 ? -height : height);
    c.width = uint32_t(width);
    c.height = uint32_t(rows);
    // 2 and 64 bits are real, if rare, and the decoder says it does not read them; any other
    // number makes it build a surface whose pixels and colours do not agree.
    if (bits == 2 || bits == 64) return c;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return damaged(c, "its header gives " + std::to_string(bits) +
                              " bits a pixel, which BMP does not have");

    // Where the pixels begin: the file header says, or else they follow the colour table.
    uint64_t start = offset;
    if (start == 0) {
        uint64_t colours = core ? 0 : le32(h + 32);
        if (colours == 0 && bits <= 8) colours = uint64_t(1) << bits;
        start = 14 + uint64_t(header) + colours * (core ? 3 : 4);
        if (compression == 3 && header == 40) start += 12;  // the three channel masks
    }
    if (compression == 1 || compression == 2) {
        if (start > size || !rle_bmp_whole(data, size, size_t(start), compression == 2))
            return cut_short(c, "it ends before the end of its run-length coded pixels");
        return c;
    }
    if (compression != 0 && compression != 3) return c;
    const uint64_t row = (uint64_t(width) * bits + 31) / 32 * 4;
    if (row != 0 && rows > (UINT64_MAX - start) / row)
        return cut_short(c, "its header describes more pixel data than any file holds");
    const uint64_t needed = start + row * rows;
    if (needed > size) return cut_short(c, size_problem(size, needed));
    return c;
}

// ---- TGA: the header, and the pixel data it describes.

ImageCheck check_tga(const uint8_t* data, size_t size) {
    ImageCheck c;
    c.format = ImageFormat::kTga;
    if (size < 18) return cut_short(c, "it ends inside its 18-byte header");
    const uint32_t type = data[2];
    c.width = le16(data + 12);
    c.height = le16(data + 14);
    const uint64_t colour_map = data[1] ? uint64_t(le16(data + 5)) * ((data[7] + 7u) / 8) : 0;
    const uint64_t start = 18 + uint64_t(data[0]) + colour_map;
    const uint64_t pixel_bytes = (data[16] + 7u) / 8;
    const uint64_t pixels = uint64_t(c.width) * c.height;
    if (type == 1 || type == 2 || type == 3) {
        const uint64_t needed = start + pixels * pixel_bytes;
        if (needed > size) return cut_short(c, size_problem(size, needed));
    } else if (type == 9 || type == 10 || type == 11) {
        // Packets: a count byte, then one pixel repeated or that many pixels given.
        uint64_t at = start, done = 0;
        while (done < pixels) {
            if (at >= size)
                return cut_short(c, "it ends before the end of its run-length coded pixels");
            const uint8_t count = data[at++];
            const uint64_t n = (count & 0x7Fu) + 1;
            at += (count & 0x80) ? pixel_bytes : n * pixel_bytes;
            done += n;
        }
        if (at > size) return cut_short(c, "it ends before the end of its run-length coded pixels");
    }
    return c;
}

// Whether the image library's test `is` recognises `data`.
bool library_says(int (*is)(SDL_RWops*), const uint8_t* data, size_t size) {
    static const uint8_t kNothing = 0;
    std::unique_ptr<SDL_RWops, void (*)(SDL_RWops*)> rw(
        SDL_RWFromConstMem(size ? data : &kNothing, int(size)), SDL_FreeRW);
    return rw && is(rw.get());
}

}  // namespace

std::string image_name_extension(const char* name) {
    const char* dot = strrchr(name, '.');
    return dot ? dot + 1 : "";
}

ImageCheck check_image(const uint8_t* data, size_t size, const char* name) {
    // The image library's order: TGA by name first, then by content ICO and CUR, BMP, GIF,
    // JPEG, LBM, PCX, PNG, and the rest.
    const std::string extension = image_name_extension(name);
    if (strcasecmp(extension.c_str(), "tga") == 0) return check_tga(data, size);
    if (library_says(IMG_isCUR, data, size) || library_says(IMG_isICO, data, size)) return {};
    if (library_says(IMG_isBMP, data, size)) return check_bmp(data, size);
    if (library_says(IMG_isGIF, data, size)) return check_gif(data, size);
    if (library_says(IMG_isJPG, data, size)) return check_jpeg(data, size);
    if (library_says(IMG_isLBM, data, size) || library_says(IMG_isPCX, data, size)) return {};
    if (library_says(IMG_isPNG, data, size)) return check_png(data, size);
    return {};
}

/*
 * Checks the PNG signature, then walks the chunks after it, each a 4-byte big-endian length, a
 * 4-byte type, the body and a 4-byte CRC. It fills a PngHeader from IHDR, PLTE and tRNS until
 * image data or the end. A tRNS body is read by the colour type that an earlier IHDR gave.
 */
#include "png_header.h"

#include <cstring>

namespace {

const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

bool is_png(const uint8_t* data, size_t size) {
    return size >= sizeof kSignature && memcmp(data, kSignature, sizeof kSignature) == 0;
}

bool read_png_header(const uint8_t* data, size_t size, PngHeader& header) {
    if (!is_png(data, size)) return false;
    header = PngHeader();
    bool seen_header = false;
    // Each chunk needs 12 bytes for its length, type and CRC. `at` never passes `size`, since each
    // step adds only a length already checked to fit.
    for (size_t at = sizeof kSignature; size - at >= 12;) {
        const uint32_t length = be32(data + at);
        const uint8_t* type = data + at + 4;
        const uint8_t* body = data + at + 8;
        // Compared against what remains, so a huge length cannot wrap a sum. With 20 bytes left,
        // any length above 8 is refused.
        if (length > size - at - 12) return false;
        if (memcmp(type, "IHDR", 4) == 0) {
            if (length < 13) return false;
            header.bit_depth = body[8];
            header.colour_type = body[9];
            seen_header = true;
        } else if (memcmp(type, "PLTE", 4) == 0) {
            for (uint32_t i = 0; i + 3 <= length; i += 3)
                header.palette.push_back({body[i], body[i + 1], body[i + 2]});
        } else if (memcmp(type, "tRNS", 4) == 0) {
            if (header.colour_type == 3) {
                header.palette_alpha.assign(body, body + length);
            } else if (header.colour_type == 0 && length >= 2) {
                header.has_key = true;
                header.key[0] = uint16_t(body[0] << 8 | body[1]);
            } else if (header.colour_type == 2 && length >= 6) {
                header.has_key = true;
                for (int i = 0; i < 3; ++i)
                    header.key[i] = uint16_t(body[2 * i] << 8 | body[2 * i + 1]);
            }
        } else if (memcmp(type, "IDAT", 4) == 0 || memcmp(type, "IEND", 4) == 0) {
            break;  // PLTE and tRNS come before the image data
        }
        at += 12 + size_t(length);
    }
    // A transparent colour beyond the bit depth matches no pixel; decoders ignore it.
    if (header.has_key && header.bit_depth < 16)
        for (uint16_t k : header.key)
            if (k >= (1u << header.bit_depth)) header.has_key = false;
    // Whole chunks without any IHDR still fail.
    return seen_header;
}

// What a PNG file says of its own form: the header, the palette and the transparency chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct PngHeader {
    int colour_type = 0;  // as in IHDR: 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA
    int bit_depth = 0;
    struct Colour {
        uint8_t r, g, b;
    };
    std::vector<Colour> palette;         // PLTE
    std::vector<uint8_t> palette_alpha;  // tRNS of a palette image
    bool has_key = false;                // tRNS of a grey or RGB image
    uint16_t key[3] = {0, 0, 0};         // that colour at the file's bit depth (grey in key[0])
};

// True when `data` begins with the PNG signature.
bool is_png(const uint8_t* data, size_t size);

// Reads the header, palette and transparency of the PNG in `data`; false when it is no PNG or
// its chunks cannot be followed to IHDR and past them.
bool read_png_header(const uint8_t* data, size_t size, PngHeader& header);

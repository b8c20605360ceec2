// The one PNG writer shared by all the tools.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "write_result.h"

// Writes `surface` to `path` as an 8-bit truecolour PNG (with alpha when the surface carries
// transparency) and prints nothing. kWritten: the file is in place, complete. kNotWritable: the
// surface cannot be written (no pixels, or libpng could not start); kNotOpened: the file could
// not be created, or exists and may not be written (the system's reason); in both nothing was
// created or replaced. kFailed: libpng or the write failed after the file was begun (libpng's
// message, or the system's reason for a failed write); whatever was at `path` is as it was, and
// nothing is left. libpng's warnings go to standard error as "libpng: warning: <path>: ...".
WriteResult png_save_surface(const char* path, SDL_Surface* surface);

// A surface encoded as the PNG file png_save_surface would write for it, held in memory until
// it is written; encoding touches no file and prints nothing, so that it may run on any thread
// for a surface no other thread uses.
struct EncodedPng {
    // kWritten when `bytes` holds the file; otherwise what png_save_surface would have
    // returned for the surface (kNotWritable, or kFailed for a libpng error), with no bytes.
    WriteResult result;
    std::vector<uint8_t> bytes;
    // libpng's warnings, as png_save_surface prints them: "libpng: warning: <path>: ...\n".
    std::string warnings;
};
EncodedPng png_encode_surface(const char* path, SDL_Surface* surface);

// Writes an encoded surface to `path` by the rules and with the results of png_save_surface
// (an encoding that failed gives its own result, and touches nothing). Prints nothing: the
// warnings are the caller's to print.
WriteResult png_write_encoded(const char* path, const EncodedPng& encoded);

// kNotWritable, with the reason, when a picture of w x h pixels cannot be a PNG (either side
// below 1); kWritten otherwise. png_save_surface checks this first; a caller that would make a
// surface of that size asks beforehand.
WriteResult png_size_check(int w, int h);

// A picture in one of the PNG forms, one byte a sample: palette indices, grey, grey and alpha,
// RGB or RGBA (as PNG_COLOR_TYPE_*), rows top to bottom without padding.
struct PngPicture {
    int width = 0, height = 0;
    int colour_type = 6;  // PNG_COLOR_TYPE_RGB_ALPHA
    int bit_depth = 8;    // below 8 only for palette indices, which then must fit
    std::vector<uint8_t> samples;
    // When set, gives row `y` (width times the colour type's samples) in place of `samples`, so
    // that a large picture need not be held whole; called once for each row, top to bottom. A
    // row it cannot give (false) fails the write part way, leaving the old file.
    std::function<bool(int y, uint8_t* row)> rows;
    struct Colour {
        uint8_t r, g, b;
    };
    std::vector<Colour> palette;         // palette pictures: the colours
    std::vector<uint8_t> palette_alpha;  // palette pictures: alpha of the first entries (tRNS)
    bool has_key = false;                // grey or RGB pictures: one colour is transparent (tRNS)
    Colour key{0, 0, 0};                 // that colour (grey in r)
};

// Writes `picture` to `path` in its form, by the rules and with the results of
// png_save_surface. kNotWritable when the picture does not hold what its form needs.
WriteResult png_save_picture(const char* path, const PngPicture& picture);

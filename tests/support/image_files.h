// Small image files of each format the loader checks, made byte by byte in code, whole and
// damaged in the ways real files get damaged (cut short by a failed copy, a bit flipped).
#pragma once

#include <string>
#include <vector>

#include "png_io.h"

// A PNG chunk: its length, type, data and CRC.
std::string png_chunk(const std::string& type, const std::string& data);
// The PNG signature and the IHDR chunk of a w x h image of `colour_type` at `depth` bits.
std::string png_head(int w, int h, int depth, int colour_type);
// An 8-bit RGBA PNG of `image`, with `extra` chunks (whole ones) between IHDR and IDAT.
std::string png_file(const Image& image, const std::string& extra = "");

// A baseline JPEG of w x h mid-grey pixels (w and h multiples of 8), one 8x8 block after another.
std::string jpeg_file(int w, int h);
// A GIF of `indices` (each 0..3) into a four-colour global table.
std::string gif_file(int w, int h, const std::vector<int>& indices,
                     const std::vector<Rgba>& colours);
// A GIF whose image is 16384 pixels wide, one more than SDL 1.2 holds, with too few pixels.
std::string wide_gif();
// An uncompressed 24-bit BMP of `image`, bottom row first.
std::string bmp_file(const Image& image);
// An uncompressed 32-bit TGA of `image` (BGRA, top row first); `rle` codes it as runs.
std::string tga_file(const Image& image, bool rle = false);

// The first `n` bytes of `bytes`; the first half when n is -1.
std::string cut(const std::string& bytes, long n = -1);

// Damaged files, with the file name (its extension matters for TGA) and the problem the loader
// reports after "<path> is cut short: " or "<path> is damaged: ".
struct DamagedFile {
    std::string what;  // for test traces
    std::string name;  // e.g. "x.png"
    std::string bytes;
    std::string words;  // "cut short: it ends inside its tRNS chunk", ...
};
// The damaged files every tool must refuse in bounded time, a user's cases first.
std::vector<DamagedFile> damaged_files();

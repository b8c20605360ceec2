// Turning fuzzer bytes into SDL surfaces of every pixel layout the tools can meet.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "surface_ptr.h"

// Reads numbers off the front of the fuzzer's bytes; zeros once they run out.
struct FuzzBytes {
    const uint8_t* data;
    size_t size;
    uint8_t u8() {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | u8();
        return v;
    }
};

// Pixel memory that ends where a page ends, with a page that may not be touched right after
// it: a read or write past the last byte faults at once, every time, where a heap buffer
// might only be read past quietly.
struct GuardedPixels {
    uint8_t* bytes = nullptr;  // `size` bytes, ending at the guard page
    size_t size = 0;
    void* mapping = nullptr;
    size_t mapping_size = 0;
    explicit GuardedPixels(size_t n);
    ~GuardedPixels();
    GuardedPixels(const GuardedPixels&) = delete;
    GuardedPixels& operator=(const GuardedPixels&) = delete;
};

// A surface made from the bytes: its depth (1, 2, 4 or 8 bits with a palette, or 8 to 32 bits
// with channel masks), masks, size up to `max_side` on each side, row padding, palette, colour
// key and alpha flag, then (with `raw_pixels`) its pixels; without, the pixels are left zero
// for the caller to draw. The pixels live in `pixels`, guarded; with `own_pitch` the pitch can
// be any value of at least one row's bytes, otherwise it is the one SDL would choose.
struct FuzzSurface {
    std::unique_ptr<GuardedPixels> pixels;  // outlives `surface`, which points into it
    SurfacePtr surface;
    bool keyed = false;
};
FuzzSurface make_fuzz_surface(FuzzBytes& in, int max_side, bool own_pitch, bool raw_pixels);

// Gives `fs` the shape the tools' loader gives every image (a surface of 1, 2 or 4 bits a pixel
// becomes 8 bits, same palette, key and pixel values), still in guarded memory. Returns false
// when the copy cannot be made.
bool shape_as_loaded(FuzzSurface& fs);

// A new empty directory under $TMPDIR (or /tmp) named after `name`, removed at exit if empty.
std::string make_scratch_dir(const char* name);

// Bytes that one row of `surface` occupies, without padding.
size_t surface_row_bytes(const SDL_Surface* surface);

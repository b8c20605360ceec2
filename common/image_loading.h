// Loading the images the tools read: the file is read once into memory, checked to be whole
// (image_check.h), then decoded from memory with SDL_image, and handed over in a shape every
// tool can cut with SDL blits.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "surface_ptr.h"
#include "whole_file.h"

struct LoadedImage {
    SurfacePtr surface;  // null when the image could not be loaded
    // Why not: "<path> is cut short: ...", "<path> is damaged: ...", "Couldn't open <path>:
    // <system reason>", "Couldn't read <path>: <system reason>", or the image library's reason
    // ("Unsupported image format", ...).
    std::string error;
    explicit operator bool() const { return bool(surface); }
};

// Loads the image file at `path`. The format is chosen as SDL_image's IMG_Load chooses it: by
// content, and by the name's extension for TGA, which has no signature. Only a regular file is
// read (see read_file): a FIFO or a device is refused at once ("Couldn't open <path>: not a
// regular file"), never waited on.
LoadedImage load_image(const char* path);

// Loads the image of a file already read with read_file (its messages as load_image gives them);
// for a caller that needs the file's bytes besides.
LoadedImage load_image_file(const FileRead& file, const char* path);

// The same, also giving the device and inode of the file read (0 when it could not be read).
LoadedImage load_image(const char* path, unsigned long long& device, unsigned long long& inode);

// Whether the image library makes a surface of w x h pixels (SDL 1.2 holds at most 16383 pixels
// a row and 65535 rows); load_image refuses larger pictures before decoding them.
bool image_library_holds(uint32_t w, uint32_t h);

// Reads an image file whole, as load_image does, for load_image_file: only a regular file, and
// no more bytes than the image library reads.
FileRead read_image_file(const char* path);

// Loads an image held in memory; `name` stands for its path in messages and gives the
// extension that selects TGA.
LoadedImage load_image_from_memory(const void* data, size_t size, const char* name);

// Makes `surface` one the tools can cut with SDL blits: a surface of 1, 2 or 4 bits a pixel
// becomes an 8-bit copy with the same palette, colour key, alpha flag and pixel values. SDL
// 1.2's blitter addresses such surfaces a byte a pixel, reading past their rows. Other
// surfaces stay as they are. False, with SDL's error set, when the copy cannot be made.
bool unpack_packed_pixels(SurfacePtr& surface);

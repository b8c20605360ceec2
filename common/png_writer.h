// The one PNG writer shared by all the tools.
#pragma once

#include <SDL.h>

#include "write_result.h"

// Writes `surface` to `path` as an 8-bit truecolour PNG (with alpha when the surface carries
// transparency) and prints nothing. kWritten: the file is in place, complete. kNotWritable: the
// surface cannot be written (no pixels, or libpng could not start); kNotOpened: the file could
// not be created, or exists and may not be written (the system's reason); in both nothing was
// created or replaced. kFailed: libpng or the write failed after the file was begun (libpng's
// message, or the system's reason for a failed write); whatever was at `path` is as it was, and
// nothing is left. libpng's warnings go to standard error as "libpng: warning: <path>: ...".
WriteResult png_save_surface(const char* path, SDL_Surface* surface);

// kNotWritable, with the reason, when a picture of w x h pixels cannot be a PNG (either side
// below 1); kWritten otherwise. png_save_surface checks this first; a caller that would make a
// surface of that size asks beforehand.
WriteResult png_size_check(int w, int h);

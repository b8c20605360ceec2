// Splitting a font sheet into one glyph file per character.
#pragma once

#include <SDL.h>

#include "font_sheet.h"

struct ExplodeResult {
    SheetScan scan;        // what the scan found; when its status is not kScanned, nothing was cut
    int failures = 0;      // glyph cells that could not be cut or created
    bool stopped = false;  // a glyph file failed part way, and cutting stopped there
};

// Scans a loaded sheet and writes each glyph it finds to its glyph file in `output_dir`, named
// after the last path component of `font_file`. Prints the progress lines on standard output
// ("Reading character at X Y...width W", "Saving PATH") and, for each glyph that cannot be cut,
// a message on standard error; the writer reports files it cannot write.
ExplodeResult explode_sheet(SDL_Surface* sheet, const char* font_file, const char* output_dir);

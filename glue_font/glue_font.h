// Assembling a directory of glyph files into one font sheet.
#pragma once

#include <SDL.h>

// Loads the glyph files of codes 33 to 254 from `glyph_dir` in order, up to the end of the set,
// lays them out on a new sheet, checks that the sheet reads back as those glyphs and writes it to
// `font_file`. Prints progress on standard output and each failure on standard error. Returns
// the exit status: 0 when the sheet was written or there was no glyph to glue, 1 when a glyph
// file is missing before later ones, cannot be loaded or placed, does not fit, would not read
// back as glued, or the sheet could not be created (no sheet is written then); 255 when writing
// the sheet failed part way (an existing sheet stays as it was).
int create_font(const char* font_file, const char* glyph_dir);

// Copies `glyph` onto `canvas` at (x, y) unblended, alpha included; pixels that match the glyph
// image's colour key land as transparent black. False, with SDL's error set, when the blit fails.
bool place_glyph(SDL_Surface* canvas, SDL_Surface* glyph, int x, int y);

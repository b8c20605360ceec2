// The font sheet format, shared by the two font tools: the key colours, the character codes a
// sheet holds, the glyph pixel format, how glyph files are named, the scan that finds the glyph
// cells on a sheet and the layout that draws glyphs onto a new sheet.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <string>
#include <vector>

struct KeyColour {
    Uint8 r, g, b;
};

// Ends a glyph to its right (on the row top line) and below it (in its left column).
constexpr KeyColour kMarkerColour{255, 0, 255};
// The line below each row of glyphs; also ends a glyph's height.
constexpr KeyColour kRowLineColour{0, 255, 0};

// The code of the first glyph on a sheet; the others follow in reading order.
constexpr int kFirstCharCode = 33;
// The last code explode_font writes a glyph file for.
constexpr int kLastExplodeCode = 255;
// The last code glue_font reads a glyph file for.
constexpr int kLastGlueCode = 254;

// The largest coordinate a glyph rectangle (an SDL_Rect) can address.
constexpr int kMaxSheetSide = 32767;

// The size of every sheet glue_font writes.
constexpr int kSheetWidth = 1024;
constexpr int kSheetHeight = 512;

// Glyph files: directory, font file name (its last path component), character code.
constexpr const char* kGlyphFileFormat = "%s/%s_%03d.png";

// Every path the tools compose fits a buffer of this many bytes, terminating zero included.
constexpr size_t kPathBufferSize = 4096;

// The glyph pixel format: 32 bits whose bytes lie in memory as blue, green, red, alpha.
#if SDL_BYTEORDER == SDL_BIG_ENDIAN
constexpr Uint32 kGlyphRmask = 0x0000FF00, kGlyphGmask = 0x00FF0000, kGlyphBmask = 0xFF000000,
                 kGlyphAmask = 0x000000FF;
#else
constexpr Uint32 kGlyphRmask = 0x00FF0000, kGlyphGmask = 0x0000FF00, kGlyphBmask = 0x000000FF,
                 kGlyphAmask = 0xFF000000;
#endif

// Formats the glyph file path for `code` into `buffer` from the directory and the last path
// component of `font_file`; false, with `buffer` holding an empty string, when it does not fit.
bool format_glyph_path(char (&buffer)[kPathBufferSize], const char* directory,
                       const char* font_file, int code);

// ---- Reading a sheet ----

// One glyph start the scan met on a row top line, in scan order.
struct GlyphCell {
    int code;        // the code of the glyph; for a dropped cell, the code the next glyph takes
    int x, y, w, h;  // h is 0 for a dropped cell
    bool dropped;    // no marker to its right before the sheet's edge: no glyph, the row ends
};

enum class SheetScanStatus {
    kScanned,
    kTooLarge,    // wider or taller than kMaxSheetSide
    kCannotLock,  // SDL refused direct access to the pixels (`error` says why)
};

// Why a scan found no glyph at all.
enum class NoGlyphReason {
    kNone,               // glyphs were found
    kNoMarkerOnTopLine,  // the sheet's first line holds no marker pixel
    kOnlyMarkers,        // the row top lines hold nothing but marker pixels
    kNoRightMarker,      // every glyph start runs to the sheet's right edge without a marker
};

struct SheetScan {
    SheetScanStatus status = SheetScanStatus::kScanned;
    std::string error;
    std::vector<GlyphCell> cells;  // every glyph start, dropped ones included
    int glyph_count = 0;           // cells not dropped, codes 33 up to 32 + glyph_count
    NoGlyphReason no_glyph = NoGlyphReason::kNone;
};

// Finds the glyphs of `sheet` row by row, codes 33 to 255, as explode_font cuts them. Only fully
// opaque pixels of the two key colours count: a pixel with alpha below 255, a palette entry that
// only looks like a key colour because a colour key hides it, or any pixel equal to the surface's
// colour key is glyph content. Reads the surface (locking it where SDL requires) and changes
// nothing; writes and prints nothing.
SheetScan scan_sheet(SDL_Surface* sheet);

// What to tell the user about `reason`, after "no glyph was found on <file>: ".
const char* describe_no_glyph(NoGlyphReason reason);

// A pixel inside a glyph rectangle that the scan would read as a key colour: an opaque marker
// pixel on the glyph's top line, or an opaque marker or row line pixel in its left column.
struct KeyPixel {
    bool found = false;
    int x = 0, y = 0;  // relative to the glyph's top-left corner
    KeyColour colour{};
    const char* what = "";  // "the marker colour" or "the row line colour"
};

// The first such pixel of the w x h glyph at (x, y) on `sheet`, in the order the scan reads
// them: the top line left to right, then the left column top to bottom.
KeyPixel first_key_pixel(SDL_Surface* sheet, int x, int y, int w, int h);

// ---- Drawing a sheet ----

// Where the next glyph goes on a sheet being laid out: glyphs hang from the row's top line y,
// left to right, one marker column between neighbours.
struct LayoutCursor {
    int x = 0, y = 0;
    int row_height = 0;  // of the tallest glyph in the current row
};

// Makes room for a w x h glyph at the cursor: when its right marker would fall off the canvas,
// paints the rest of the row's top line in the marker colour and closes the row. Returns false
// when the glyph does not fit on the canvas at all (nothing is drawn for it then).
bool layout_make_room(SDL_Surface* canvas, LayoutCursor& cursor, int w, int h);

// Draws the right and bottom markers of the w x h glyph just placed at the cursor and moves the
// cursor past it, closing the row when the cursor reaches the right edge.
void layout_finish_glyph(SDL_Surface* canvas, LayoutCursor& cursor, int w, int h);

// Moves the cursor past a glyph `w` pixels wide. When the cursor reaches the right edge, closes
// the row: x goes back to 0, y moves down by the row height and a row line is drawn there, the
// row starts again below it with row height 0.
void advance_cursor(SDL_Surface* canvas, int w, LayoutCursor& cursor);

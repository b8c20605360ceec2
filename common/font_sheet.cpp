#include "font_sheet.h"

#include <libgen.h>

#include <cstdio>
#include <string>

#include "surface_pixels.h"

bool format_glyph_path(char (&buffer)[kPathBufferSize], const char* directory,
                       const char* font_file, int code) {
    // POSIX basename may write into its argument, so it gets a copy.
    std::string copy(font_file);
    int length =
        snprintf(buffer, sizeof buffer, kGlyphFileFormat, directory, basename(&copy[0]), code);
    if (length < 0 || size_t(length) >= sizeof buffer) {
        buffer[0] = '\0';
        return false;
    }
    return true;
}

namespace {

// Tells the pixels of one key colour (marker or row line). In a paletted sheet that is every
// index whose palette entry is exactly that colour: the nearest entry SDL_MapRGB would pick
// for a palette without it is some other colour. Elsewhere it is the colour's pixel value,
// opaque where the format has alpha. A pixel equal to the surface's colour key is transparent,
// whatever colour hides behind it, and so never a key colour.
struct ColourMatch {
    const SDL_Palette* palette;
    KeyColour colour;
    Uint32 value;
    bool keyed;
    Uint32 key;

    ColourMatch(const SDL_Surface* s, KeyColour c)
        : palette(s->format->palette),
          colour(c),
          value(SDL_MapRGB(s->format, c.r, c.g, c.b)),
          keyed((s->flags & SDL_SRCCOLORKEY) != 0),
          key(s->format->colorkey) {}
    bool matches(Uint32 pixel) const {
        if (keyed && pixel == key) return false;
        if (!palette) return pixel == value;
        if (pixel >= Uint32(palette->ncolors)) return false;
        const SDL_Color& p = palette->colors[pixel];
        return p.r == colour.r && p.g == colour.g && p.b == colour.b;
    }
};

}  // namespace

SheetScan scan_sheet(SDL_Surface* sheet) {
    SheetScan scan;
    const int w = sheet->w, h = sheet->h;
    if (w > kMaxSheetSide || h > kMaxSheetSide) {
        scan.status = SheetScanStatus::kTooLarge;
        return scan;
    }
    SurfaceLock lock(sheet);
    if (!lock.ok()) {
        scan.status = SheetScanStatus::kCannotLock;
        scan.error = SDL_GetError();
        return scan;
    }
    const ColourMatch marker(sheet, kMarkerColour);
    const ColourMatch row_line(sheet, kRowLineColour);
    auto is_marker = [&](int x, int y) { return marker.matches(surface_pixel(sheet, x, y)); };

    int code = kFirstCharCode;
    int y = 0;
    if (w > 0 && h > 0) do {
            int row_height = 1;
            int x = 0;
            while (x < w - 1 && code <= kLastExplodeCode) {
                if (is_marker(x, y)) {
                    ++x;
                    continue;
                }
                int x2 = x;
                while (x2 < w && !is_marker(x2, y)) ++x2;
                if (x2 == w) {  // no right marker: the glyph is dropped and ends the row
                    scan.cells.push_back({code, x, y, x2 - x, 0, true});
                    break;
                }
                int y2 = y;
                while (y2 < h && !is_marker(x, y2) &&
                       !row_line.matches(surface_pixel(sheet, x, y2)))
                    ++y2;
                scan.cells.push_back({code, x, y, x2 - x, y2 - y, false});
                if (y2 - y > row_height) row_height = y2 - y;
                ++code;
                x = x2;
            }
            y += row_height + 1;
        } while (y < h && code <= kLastExplodeCode);

    scan.glyph_count = code - kFirstCharCode;
    if (scan.glyph_count == 0) {
        bool marker_on_top_line = false;
        for (int x = 0; x < w && h > 0 && !marker_on_top_line; ++x)
            marker_on_top_line = is_marker(x, 0);
        scan.no_glyph = !marker_on_top_line  ? NoGlyphReason::kNoMarkerOnTopLine
                        : scan.cells.empty() ? NoGlyphReason::kOnlyMarkers
                                             : NoGlyphReason::kNoRightMarker;
    }
    return scan;
}

const char* describe_no_glyph(NoGlyphReason reason) {
    switch (reason) {
        case NoGlyphReason::kNoMarkerOnTopLine:
            return "its top line holds no marker pixel (opaque 255,0,255); it does not look "
                   "like a font sheet";
        case NoGlyphReason::kOnlyMarkers:
            return "its row top lines hold nothing but marker pixels";
        case NoGlyphReason::kNoRightMarker:
            return "no glyph on its row top lines is followed by a marker pixel before the "
                   "right edge";
        case NoGlyphReason::kNone:
            break;
    }
    return "";
}

KeyPixel first_key_pixel(SDL_Surface* sheet, int x, int y, int w, int h) {
    KeyPixel found;
    SurfaceLock lock(sheet);
    if (!lock.ok()) return found;
    const ColourMatch marker(sheet, kMarkerColour);
    const ColourMatch row_line(sheet, kRowLineColour);
    auto inside = [&](int px, int py) {
        return px >= 0 && py >= 0 && px < sheet->w && py < sheet->h;
    };
    auto take = [&](int gx, int gy, KeyColour colour, const char* what) {
        found = {true, gx, gy, colour, what};
    };
    for (int gx = 0; gx < w && inside(x + gx, y); ++gx)
        if (marker.matches(surface_pixel(sheet, x + gx, y))) {
            take(gx, 0, kMarkerColour, "the marker colour");
            return found;
        }
    for (int gy = 0; gy < h && inside(x, y + gy); ++gy) {
        const Uint32 pixel = surface_pixel(sheet, x, y + gy);
        if (marker.matches(pixel)) {
            take(0, gy, kMarkerColour, "the marker colour");
            return found;
        }
        if (row_line.matches(pixel)) {
            take(0, gy, kRowLineColour, "the row line colour");
            return found;
        }
    }
    return found;
}

void advance_cursor(SDL_Surface* canvas, int w, LayoutCursor& cursor) {
    const Uint32 row_line = SDL_MapRGBA(canvas->format, kRowLineColour.r, kRowLineColour.g,
                                        kRowLineColour.b, SDL_ALPHA_OPAQUE);
    cursor.x += w + 1;
    if (cursor.x < canvas->w) return;
    cursor.x = 0;
    cursor.y += cursor.row_height;
    cursor.row_height = 0;
    for (int column = 0; column < canvas->w; ++column)
        put_pixel(canvas, column, cursor.y, row_line);
    ++cursor.y;
}

namespace {

Uint32 marker_value(SDL_Surface* canvas) {
    return SDL_MapRGBA(canvas->format, kMarkerColour.r, kMarkerColour.g, kMarkerColour.b,
                       SDL_ALPHA_OPAQUE);
}

}  // namespace

bool layout_make_room(SDL_Surface* canvas, LayoutCursor& cursor, int w, int h) {
    if (cursor.x + w >= canvas->w) {
        // Close the row: the rest of its top line takes markers, then the row line.
        const Uint32 marker = marker_value(canvas);
        for (int column = cursor.x; column < canvas->w; ++column)
            put_pixel(canvas, column, cursor.y, marker);
        advance_cursor(canvas, w, cursor);
    }
    // The right marker must lie on the canvas, and the glyph's last line above its bottom.
    return cursor.x + w <= canvas->w - 1 && cursor.y + h <= canvas->h;
}

void layout_finish_glyph(SDL_Surface* canvas, LayoutCursor& cursor, int w, int h) {
    const Uint32 marker = marker_value(canvas);
    put_pixel(canvas, cursor.x + w, cursor.y, marker);
    put_pixel(canvas, cursor.x, cursor.y + h, marker);
    if (h > cursor.row_height) cursor.row_height = h;
    advance_cursor(canvas, w, cursor);
}

#include "glue_font.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "font_sheet.h"
#include "image_loading.h"
#include "png_writer.h"
#include "surface_pixels.h"
#include "surface_ptr.h"

namespace {

// True when something is at `path`, even if it cannot be loaded as an image; false only when
// nothing is there (or a directory on the way is missing).
bool glyph_file_present(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

// How many glyph files of the codes after `code`, up to the last code glued, are there. Only
// looked up, never opened.
int later_glyph_files(const char* font_file, const char* glyph_dir, int code) {
    int present = 0;
    for (int later = code + 1; later <= kLastGlueCode; ++later) {
        char path[kPathBufferSize];
        format_glyph_path(path, glyph_dir, font_file, later);  // checked once by the caller
        if (glyph_file_present(path)) ++present;
    }
    return present;
}

// A glyph as it went onto the canvas.
struct PlacedGlyph {
    int code, x, y, w, h;
    std::string path;
};

// "65 (A)" for a printable character, "200" otherwise.
std::string character_name(int code) {
    std::string name = std::to_string(code);
    if (code > 32 && code < 127) name += std::string(" (") + char(code) + ")";
    return name;
}

// Scans the laid-out canvas as explode_font will scan the written sheet and compares each code's
// rectangle with the place its glyph was given. explode_font copies a cell's rectangle as it lies
// on the sheet, so the same rectangles mean the same pixels. On the first difference, says which
// character, glyph file, pixel and colour is to blame and returns false.
bool sheet_reads_back(SDL_Surface* canvas, const std::vector<PlacedGlyph>& placed) {
    const SheetScan scan = scan_sheet(canvas);
    if (scan.status != SheetScanStatus::kScanned) {
        fprintf(stderr, "Could not read the laid-out sheet back: %s; no sheet was written\n",
                scan.error.c_str());
        return false;
    }
    std::vector<GlyphCell> cut;
    for (const GlyphCell& cell : scan.cells)
        if (!cell.dropped) cut.push_back(cell);
    for (size_t i = 0; i < placed.size(); ++i) {
        const PlacedGlyph& g = placed[i];
        if (i < cut.size() && cut[i].x == g.x && cut[i].y == g.y && cut[i].w == g.w &&
            cut[i].h == g.h)
            continue;
        const KeyPixel key = first_key_pixel(canvas, g.x, g.y, g.w, g.h);
        if (key.found) {
            fprintf(stderr,
                    "Character %s in %s would not read back from the sheet: its pixel %d,%d is %s "
                    "(%d,%d,%d, opaque), which ends a glyph %s; every later code would shift. "
                    "No sheet was written\n",
                    character_name(g.code).c_str(), g.path.c_str(), key.x, key.y, key.what,
                    key.colour.r, key.colour.g, key.colour.b,
                    key.y == 0 && key.colour.r == kMarkerColour.r ? "on its top line"
                                                                  : "in its left column");
        } else {
            fprintf(stderr,
                    "Character %s in %s would not read back from the sheet: it is %dx%d at %d,%d "
                    "but would read back as %s. No sheet was written\n",
                    character_name(g.code).c_str(), g.path.c_str(), g.w, g.h, g.x, g.y,
                    i < cut.size()
                        ? (std::to_string(cut[i].w) + "x" + std::to_string(cut[i].h) + " at " +
                           std::to_string(cut[i].x) + "," + std::to_string(cut[i].y))
                              .c_str()
                        : "nothing");
        }
        return false;
    }
    if (cut.size() > placed.size()) {
        const GlyphCell& extra = cut[placed.size()];
        fprintf(stderr,
                "The sheet would read back a glyph for character %s at %d,%d that was not glued. "
                "No sheet was written\n",
                character_name(extra.code).c_str(), extra.x, extra.y);
        return false;
    }
    return true;
}

}  // namespace

bool place_glyph(SDL_Surface* canvas, SDL_Surface* glyph, int x, int y) {
    const bool keyed = glyph->flags & SDL_SRCCOLORKEY;
    const Uint32 key = glyph->format->colorkey;
    SDL_SetAlpha(glyph, 0, SDL_ALPHA_OPAQUE);
    SDL_SetColorKey(glyph, 0, 0);
    SDL_Rect place{Sint16(x), Sint16(y), 0, 0};
    if (SDL_UpperBlit(glyph, nullptr, canvas, &place) != 0) return false;
    if (keyed) {
        SDL_Rect whole{0, 0, Uint16(glyph->w), Uint16(glyph->h)};
        clear_keyed_pixels(glyph, whole, key, canvas, x, y);
    }
    return true;
}

int create_font(const char* font_file, const char* glyph_dir) {
    SurfacePtr canvas(SDL_CreateRGBSurface(0, kSheetWidth, kSheetHeight, 32, kGlyphRmask,
                                           kGlyphGmask, kGlyphBmask, kGlyphAmask));
    if (!canvas) {
        fprintf(stderr, "Could not create a %dx%d sheet for %s: %s\n", kSheetWidth, kSheetHeight,
                font_file, SDL_GetError());
        return 1;
    }
    LayoutCursor cursor;
    std::vector<PlacedGlyph> placed;

    for (int code = kFirstCharCode; code <= kLastGlueCode; ++code) {
        char path[kPathBufferSize];
        format_glyph_path(path, glyph_dir, font_file, code);  // checked once by the caller
        LoadedImage loaded = load_image(path);
        if (!loaded) {
            // One that is there but unreadable would silently cut the sheet short.
            if (glyph_file_present(path)) {
                fprintf(stderr, "Could not load %s: %s\n", path, loaded.error.c_str());
                fprintf(stderr,
                        "Glyph file %s is there but could not be loaded; no sheet was written\n",
                        path);
                return 1;
            }
            // A missing file ends the set, unless later files show it is a gap in the set.
            const int later = later_glyph_files(font_file, glyph_dir, code);
            if (later > 0) {
                fprintf(stderr,
                        "Glyph file %s is missing, but %d later glyph file%s up to code %d %s "
                        "there and would be left out; no sheet was written\n",
                        path, later, later == 1 ? "" : "s", kLastGlueCode,
                        later == 1 ? "is" : "are");
                return 1;
            }
            fprintf(stderr, "Could not load %s: %s\n", path, loaded.error.c_str());
            break;
        }
        SurfacePtr glyph = std::move(loaded.surface);
        const int w = glyph->w, h = glyph->h;
        if (!layout_make_room(canvas.get(), cursor, w, h)) {
            fprintf(stderr,
                    "The sheet is full: character %d (%dx%d pixels) does not fit on the %dx%d "
                    "sheet; no sheet was written\n",
                    code, w, h, kSheetWidth, kSheetHeight);
            return 1;
        }
        if (!place_glyph(canvas.get(), glyph.get(), cursor.x, cursor.y)) {
            fprintf(stderr, "Could not place %s on the sheet: %s; no sheet was written\n", path,
                    SDL_GetError());
            return 1;
        }
        placed.push_back({code, cursor.x, cursor.y, w, h, path});
        layout_finish_glyph(canvas.get(), cursor, w, h);
    }

    // Code 255 is never glued: a sheet holds at most 222 glyphs. Its file is only looked up.
    char path_255[kPathBufferSize];
    format_glyph_path(path_255, glyph_dir, font_file, kLastGlueCode + 1);
    if (glyph_file_present(path_255))
        fprintf(stderr, "Glyph file %s was not glued: a sheet holds the codes %d to %d only\n",
                path_255, kFirstCharCode, kLastGlueCode);

    if (placed.empty()) {
        puts("No characters were glued, therefore no output was produced.");
        return 0;
    }
    if (!sheet_reads_back(canvas.get(), placed)) return 1;
    printf("Glued %zu characters\n", placed.size());
    const WriteResult result = png_save_surface(font_file, canvas.get());
    if (result.written()) return 0;
    fprintf(stderr, "%s\n", write_failure_message(result, font_file).c_str());
    return result.failed_part_way() ? kStatusWriteFailed : 1;
}

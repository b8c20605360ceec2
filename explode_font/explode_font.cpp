#include "explode_font.h"

#include <cstdio>

#include "png_writer.h"
#include "surface_pixels.h"
#include "surface_ptr.h"

namespace {

// The sheet's colour key, which cutting turns off so that blits copy every pixel.
struct SheetKey {
    bool present;
    Uint32 value;
};

// How one glyph cell ended.
enum class GlyphOutcome { kWritten, kNotWritten, kFailedPartWay };

// Cuts the cell out of the sheet into a glyph surface and writes it as the glyph file of its
// code; a glyph that could not be cut or written is reported on standard error, naming its file.
// Pixels matching the sheet's colour key come out transparent black.
GlyphOutcome save_glyph(SDL_Surface* sheet, const GlyphCell& cell, SheetKey key,
                        const char* font_file, const char* output_dir) {
    char path[kPathBufferSize];
    if (!format_glyph_path(path, output_dir, font_file, cell.code)) {
        fprintf(stderr, "Glyph file path for character %d is longer than %zu bytes\n", cell.code,
                kPathBufferSize - 1);
        return GlyphOutcome::kNotWritten;
    }
    // A cell of no height (a key pixel right below its top line) has nothing to cut.
    if (const WriteResult size = png_size_check(cell.w, cell.h); !size.written()) {
        fprintf(stderr, "%s\n", write_failure_message(size, path).c_str());
        return GlyphOutcome::kNotWritten;
    }
    SurfacePtr glyph(SDL_CreateRGBSurface(0, cell.w, cell.h, 32, kGlyphRmask, kGlyphGmask,
                                          kGlyphBmask, kGlyphAmask));
    if (!glyph) {
        fprintf(stderr, "Could not create a %dx%d surface for %s: %s\n", cell.w, cell.h, path,
                SDL_GetError());
        return GlyphOutcome::kNotWritten;
    }
    SDL_Rect rect{Sint16(cell.x), Sint16(cell.y), Uint16(cell.w), Uint16(cell.h)};
    if (SDL_UpperBlit(sheet, &rect, glyph.get(), nullptr) != 0) {
        fprintf(stderr, "Could not cut character %d at %d %d out of the sheet for %s: %s\n",
                cell.code, cell.x, cell.y, path, SDL_GetError());
        return GlyphOutcome::kNotWritten;
    }
    if (key.present) clear_keyed_pixels(sheet, rect, key.value, glyph.get(), 0, 0);

    printf("Saving %s\n", path);
    const WriteResult written = png_save_surface(path, glyph.get());
    if (written.written()) return GlyphOutcome::kWritten;
    fprintf(stderr, "%s\n", write_failure_message(written, path).c_str());
    return written.failed_part_way() ? GlyphOutcome::kFailedPartWay : GlyphOutcome::kNotWritten;
}

}  // namespace

ExplodeResult explode_sheet(SDL_Surface* sheet, const char* font_file, const char* output_dir) {
    ExplodeResult result;
    result.scan = scan_sheet(sheet);
    if (result.scan.status != SheetScanStatus::kScanned) return result;

    // Blits then copy sheet pixels unchanged: no blending, no colour key.
    const SheetKey key{(sheet->flags & SDL_SRCCOLORKEY) != 0, sheet->format->colorkey};
    SDL_SetAlpha(sheet, 0, SDL_ALPHA_OPAQUE);
    SDL_SetColorKey(sheet, 0, 0);

    for (const GlyphCell& cell : result.scan.cells) {
        printf("Reading character at %d %d...width %d\n", cell.x, cell.y, cell.w);
        if (cell.dropped) continue;
        const GlyphOutcome outcome = save_glyph(sheet, cell, key, font_file, output_dir);
        if (outcome == GlyphOutcome::kFailedPartWay) {
            // Nothing more is written once the disk (or a limit) has refused data.
            result.stopped = true;
            break;
        }
        if (outcome == GlyphOutcome::kNotWritten) ++result.failures;
    }
    return result;
}

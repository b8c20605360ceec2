// explode_font: writes every glyph of a font sheet to a PNG file of its own.

#include <cstdio>

#include "command_line.h"
#include "directories.h"
#include "explode_font.h"
#include "font_sheet.h"
#include "image_loading.h"
#include "process_setup.h"
#include "sdl_startup.h"
#include "surface_ptr.h"
#include "write_result.h"

namespace {

// main reads these positionally: argv[1] is the sheet and argv[2] the output directory.
constexpr ToolArgument kArguments[] = {
    {"<font_file>",
     "the font sheet to read: PNG, BMP, GIF, JPEG or another format SDL_image recognises"},
    {"<output_path>", "the existing directory the glyph files are written to"},
};
// The 2 is the number of entries in kArguments, and matches main's requirement of exactly two
// arguments (argc == 3).
constexpr ToolDescription kTool{
    "explode_font", "Writes every glyph of a font sheet to a PNG file of its own.", kArguments, 2};

// Loads the sheet and writes its glyph files; the exit status.
int explode(const char* font_file, const char* output_dir) {
    printf("Exploding font %s into %s\n", font_file, output_dir);
    // Checked before loading, so a missing or unusable directory fails without decoding the sheet.
    if (!check_directory("Output directory", output_dir)) return 1;

    const LoadedImage loaded = load_image(font_file);
    SDL_Surface* sheet = loaded.surface.get();
    if (!sheet) {
        fprintf(stderr, "Loading font \"%s\":%s\n", font_file, loaded.error.c_str());
        return 1;
    }

    // A part-way write failure returns kStatusWriteFailed before the scan status is looked at,
    // since explode_sheet stopped cutting at that glyph.
    const ExplodeResult result = explode_sheet(sheet, font_file, output_dir);
    if (result.stopped) return kStatusWriteFailed;
    // Any status other than kScanned means no cell was cut, and each such status ends the run with
    // status 1.
    switch (result.scan.status) {
        case SheetScanStatus::kScanned:
            break;
        case SheetScanStatus::kTooLarge:
            fprintf(stderr,
                    "Cannot explode %s: the sheet is %dx%d pixels, more than %d in one direction\n",
                    font_file, sheet->w, sheet->h, kMaxSheetSide);
            return 1;
        case SheetScanStatus::kCannotLock:
            fprintf(stderr, "Cannot explode %s: its pixels could not be read: %s\n", font_file,
                    result.scan.error.c_str());
            return 1;
    }
    // Reached only for a scanned sheet; finding no glyph at all is an error even though no write
    // failed.
    if (result.scan.glyph_count == 0) {
        fprintf(stderr, "No glyph was found on %s: %s\n", font_file,
                describe_no_glyph(result.scan.no_glyph));
        return 1;
    }
    // Counts cells not written, such as those whose surface or file could not be created; for
    // example, 1 prints "1 glyph file could not be written" and 2 prints "files".
    if (result.failures > 0) {
        fprintf(stderr, "%d glyph file%s could not be written\n", result.failures,
                result.failures == 1 ? "" : "s");
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    prepare_process();
    if (int status; answered_help_or_version(kTool, argc, argv, status)) return status;
    if (argc != 3) {
        print_usage_line(stderr, kTool, argv[0]);
        return 1;
    }
    const char* font_file = argv[1];
    const char* output_dir = argv[2];

    // Every glyph path has the same length (three-digit codes), so one check covers them all.
    char path[kPathBufferSize];
    // A failure here stops the run before the output directory is checked or SDL is started.
    if (!format_glyph_path(path, output_dir, font_file, kFirstCharCode)) {
        fprintf(stderr, "Glyph file paths in the output directory would be longer than %zu bytes\n",
                kPathBufferSize - 1);
        return 1;
    }

    // Progress lines then appear in order with the messages on standard error.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // SDL starts only after the argument checks, so usage and path errors do not depend on it.
    const SdlStart sdl = start_sdl_headless();
    if (!sdl.ok) {
        fprintf(stderr, "Couldn't initialize SDL: %s\n", sdl.error.c_str());
        return 1;
    }
    // explode returns 0, 1 or kStatusWriteFailed, and finish_run's result becomes the exit status.
    return finish_run(kTool, explode(font_file, output_dir));
}

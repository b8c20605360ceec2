// glue_font: assembles a directory of glyph files into one font sheet.
#include <cstdio>

#include "command_line.h"
#include "directories.h"
#include "font_sheet.h"
#include "glue_font.h"
#include "process_setup.h"
#include "sdl_startup.h"

namespace {

constexpr ToolArgument kArguments[] = {
    {"<font_file>", "the font sheet to write, a 1024x512 PNG"},
    {"<input_path>",
     "the directory of glyph files <name>_033.png to <name>_254.png, <name> being the last "
     "component of font_file"},
};
constexpr ToolDescription kTool{
    "glue_font", "Assembles a directory of glyph files into one font sheet.", kArguments, 2};

}  // namespace

int main(int argc, char** argv) {
    prepare_process();
    if (int status; answered_help_or_version(kTool, argc, argv, status)) return status;
    if (argc != 3) {
        print_usage_line(stderr, kTool, argv[0]);
        return 1;
    }
    const char* font_file = argv[1];
    const char* glyph_dir = argv[2];

    // Every glyph path has the same length (three-digit codes), so one check covers them all.
    char path[kPathBufferSize];
    if (!format_glyph_path(path, glyph_dir, font_file, kFirstCharCode)) {
        fprintf(stderr, "Glyph file paths in the input directory would be longer than %zu bytes\n",
                kPathBufferSize - 1);
        return 1;
    }

    // Progress lines then appear in order with the messages on standard error.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const SdlStart sdl = start_sdl_headless();
    if (!sdl.ok) {
        fprintf(stderr, "Couldn't initialize SDL: %s\n", sdl.error.c_str());
        return 1;
    }
    printf("Gluing characters in %s to create font %s\n", glyph_dir, font_file);
    if (!check_directory("Input directory", glyph_dir)) return finish_run(kTool, 1);
    return finish_run(kTool, create_font(font_file, glyph_dir));
}

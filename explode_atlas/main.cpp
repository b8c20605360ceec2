// explode_atlas: cuts every entry of an atlas index out of its atlas image into a PNG file of
// its own, with an offset file beside it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "atlas_index.h"
#include "command_line.h"
#include "directories.h"
#include "explode_atlas.h"
#include "process_setup.h"
#include "progress_line.h"
#include "write_result.h"

namespace {

constexpr ToolArgument kArguments[] = {
    {"<atlas_file>", "the atlas index: image header lines and entry lines"},
    {"<atlas_directory>", "the directory the atlas images named in the index are read from"},
    {"<output_directory>", "the existing directory the PNG and offset files are written to"},
};
constexpr ToolDescription kTool{
    "explode_atlas", "Cuts every entry of an atlas index out of its atlas image into a PNG file.",
    kArguments, 3};

}  // namespace

int main(int argc, char** argv) {
    prepare_process();
    if (int status; answered_help_or_version(kTool, argc, argv, status)) return status;
    if (argc < 4) {
        print_usage_line(stderr, kTool, argv[0]);
        return 1;
    }
    AtlasRun run;
    run.index_path = argv[1];
    if (!format_prefix(run.atlas_prefix, argv[2]) || !format_prefix(run.output_prefix, argv[3])) {
        fprintf(stderr, "Directory paths must be shorter than %zu bytes\n", kPathBufferSize - 1);
        return 1;
    }
    if (!check_directory("Atlas directory", argv[2]) ||
        !check_directory("Output directory", argv[3]))
        return 1;

    const FileRead index = read_index_file(run.index_path, false);
    if (!index.ok()) {
        fprintf(stderr, "%s\n", index_read_failure(index, run.index_path).c_str());
        return 1;
    }
    // Every input is known before the first entry is written, so that none can be replaced.
    protect_inputs(run, list_image_headers(index.text));

    // On a terminal, one line on standard error shows how far the run is.
    ProgressLine progress("explode_atlas");
    const long total_entries = progress.active() ? count_entry_lines(index.text) : 0;
    long entries_done = 0;
    std::string image_name;

    AtlasImage image;
    WrittenFiles written;
    bool image_failed = false;
    bool write_failed = false;  // a file failed part way: nothing more is written
    int failed_entries = 0;
    const int bad_lines = walk_index(index.text, run.index_path,
                                     {[&](const ImageHeader& header) {
                                          if (write_failed) return false;
                                          image_name = std::string(header.image);
                                          image_failed = !open_atlas_image(run, header, image);
                                          return !image_failed;
                                      },
                                      [&](const IndexEntry& entry) {
                                          if (write_failed) return;
                                          progress.update(entries_done++, total_entries,
                                                          "entries, cutting " + image_name);
                                          switch (explode_entry(run, image, entry, written)) {
                                              case EntryOutcome::kWritten:
                                                  break;
                                              case EntryOutcome::kNotWritten:
                                                  ++failed_entries;
                                                  break;
                                              case EntryOutcome::kWriteFailed:
                                                  write_failed = true;
                                                  break;
                                          }
                                      },
                                      [&] { image.surface.reset(); },
                                      {}});
    if (write_failed) return kStatusWriteFailed;

    if (image_failed) return 1;
    if (failed_entries > 0)
        fprintf(stderr, "%d entr%s of %s could not be written\n", failed_entries,
                failed_entries == 1 ? "y" : "ies", run.index_path);
    return bad_lines > 0 || failed_entries > 0 ? 1 : 0;
}

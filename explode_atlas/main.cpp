// explode_atlas: cuts every entry of an atlas index out of its atlas image into a PNG file of
// its own, with an offset file beside it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "atlas_index.h"
#include "command_line.h"
#include "directories.h"
#include "explode_atlas.h"
#include "ordered_work.h"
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
    "explode_atlas",   "Cuts every entry of an atlas index out of its atlas image into a PNG file.",
    kArguments,        3,
    "progress output", "encode entries on N threads (0: one for each core; default 1)"};

}  // namespace

int main(int argc, char** argv) {
    prepare_process();
    if (int status; answered_help_or_version(kTool, argc, argv, status)) return status;
    const JobsOption jobs = read_jobs_option(kTool, argc, argv);
    if (!jobs.error.empty()) fprintf(stderr, "%s\n", jobs.error.c_str());
    // The tool's own arguments, with argv[0] before them.
    char** args = argv + jobs.first_argument - 1;
    if (!jobs.error.empty() || argc - jobs.first_argument < 3) {
        print_usage_line(stderr, kTool, argv[0]);
        return 1;
    }
    AtlasRun run;
    run.index_path = args[1];
    run.helpers = helpers_for_jobs(jobs.jobs);
    if (!format_prefix(run.atlas_prefix, args[2]) || !format_prefix(run.output_prefix, args[3])) {
        fprintf(stderr, "Directory paths must be shorter than %zu bytes\n", kPathBufferSize - 1);
        return 1;
    }
    if (!check_directory("Atlas directory", args[2]) ||
        !check_directory("Output directory", args[3]))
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

    // The walk cuts each entry out of its atlas image; helpers encode it; each entry's files are
    // written, and every message printed, when its turn comes in index order. Without helpers
    // each entry is done before the walk goes on.
    OrderedWork work(run.helpers);
    AtlasImage image;
    WrittenFiles written;
    bool image_failed = false;
    // A file failed part way: nothing more is written, and the messages stop where a run on one
    // thread stops walking, at the next image header line.
    bool write_failed = false, stopped = false;
    int failed_entries = 0;
    const auto say = [&](std::string text) {
        work.add(0, {}, [&, text = std::move(text)] {
            if (!stopped) fputs(text.c_str(), stderr);
        });
    };
    std::string image_name;
    IndexVisitor visitor;
    visitor.open_image = [&](const ImageHeader& header) {
        if (write_failed) return false;
        image_name = std::string(header.image);
        std::string messages;
        image_failed = !open_atlas_image(run, header, image, messages);
        work.add(0, {}, [&, messages = std::move(messages)] {
            stopped = stopped || write_failed;
            if (!stopped) fputs(messages.c_str(), stderr);
        });
        return !image_failed;
    };
    visitor.process_entry = [&](const IndexEntry& entry) {
        if (write_failed) return;
        auto cut = std::make_shared<EntryCut>();
        cut_entry(run, image, entry, *cut);
        const std::string what = progress.active() ? "entries, cutting " + image_name : "";
        work.add(
            cut->bytes(), [cut] { encode_entry(*cut); },
            [&, cut, what] {
                if (write_failed) return;
                progress.update(entries_done++, total_entries, what);
                switch (finish_entry(run, *cut, written)) {
                    case EntryOutcome::kWritten:
                        break;
                    case EntryOutcome::kNotWritten:
                        ++failed_entries;
                        break;
                    case EntryOutcome::kWriteFailed:
                        write_failed = true;
                        break;
                }
            });
    };
    visitor.release_image = [&] { image.surface.reset(); };
    visitor.report = say;
    const int bad_lines = walk_index(index.text, run.index_path, visitor);
    work.finish();
    if (write_failed) return kStatusWriteFailed;

    if (image_failed) return 1;
    if (failed_entries > 0)
        fprintf(stderr, "%d entr%s of %s could not be written\n", failed_entries,
                failed_entries == 1 ? "y" : "ies", run.index_path);
    return bad_lines > 0 || failed_entries > 0 ? 1 : 0;
}

// glue_atlas: pastes the entry files that explode_atlas wrote, edited or not, back into their
// atlas images, and takes the offsets of their offset files into the index.
#include <cstdio>
#include <map>
#include <string>

#include "atlas_files.h"
#include "atlas_index.h"
#include "command_line.h"
#include "directories.h"
#include "glue_atlas.h"
#include "ordered_work.h"
#include "process_setup.h"
#include "progress_line.h"
#include "write_result.h"

namespace {

constexpr ToolArgument kArguments[] = {
    {"<atlas_file>", "the atlas index: image header lines and entry lines"},
    {"<atlas_directory>", "the directory of the atlas images named in the index, written back"},
    {"<input_directory>", "the directory of the entry files and offset files to glue"},
};
constexpr ToolDescription kTool{
    "glue_atlas",
    "Pastes the entry files of an atlas index back into their atlas images, offsets included.",
    kArguments,
    3,
    "result lines",
    "read entry files on N threads (0: one for each core; default 1)"};

constexpr WriteWords kIndexWords{"Could not update the index", "Could not update the index"};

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
    GlueRun run;
    run.index_path = args[1];
    run.helpers = helpers_for_jobs(jobs.jobs);
    if (!format_prefix(run.atlas_prefix, args[2]) || !format_prefix(run.input_prefix, args[3])) {
        fprintf(stderr, "Directory paths must be shorter than %zu bytes\n", kPathBufferSize - 1);
        return 1;
    }
    if (!check_directory("Atlas directory", args[2]) ||
        !check_directory("Input directory", args[3]))
        return 1;

    const FileRead index = read_index_file(run.index_path, true);
    if (!index.ok()) {
        fprintf(stderr, "%s\n", index_read_failure(index, run.index_path).c_str());
        return 1;
    }
    // No entry file or offset file may be one of the files this run writes.
    add_atlas_inputs(run.inputs, run.index_path, run.atlas_prefix, list_image_headers(index.text));

    // Every atlas image is glued once, with the entries of every header line that names it.
    int bad_lines = 0;
    const std::vector<AtlasGroup> groups = group_atlas_images(run, index.text, bad_lines);

    ProgressLine progress("glue_atlas");
    long total_entries = 0, entries_done = 0;
    for (const AtlasGroup& group : groups) total_entries += long(group.entries.size());

    int refused = 0;
    std::map<int, std::pair<int, int>> new_offsets;
    for (const AtlasGroup& group : groups) {
        const std::string what = "entries, gluing " + group.path;
        const GlueResult result = glue_atlas_image(run, group, [&](const IndexEntry&) {
            progress.update(entries_done++, total_entries, what);
        });
        progress.clear();
        if (result.outcome == GlueOutcome::kGlued)
            printf("Glued %d entries into %s\n", int(group.entries.size()), group.path.c_str());
        if (result.outcome == GlueOutcome::kUnchanged) printf("%s unchanged\n", group.path.c_str());
        switch (result.outcome) {
            case GlueOutcome::kGlued:
                // The new file is still the atlas image: no later entry may read it.
                run.inputs.add(group.path, "the atlas image");
                [[fallthrough]];
            case GlueOutcome::kUnchanged:
                new_offsets.insert(result.offsets.begin(), result.offsets.end());
                break;
            case GlueOutcome::kRefused:
                ++refused;
                break;
            case GlueOutcome::kWriteFailed:
                return kStatusWriteFailed;
        }
    }

    // The offsets of the offset files go into the index, every other byte of it kept.
    bool index_failed = false;
    const IndexRewrite rewrite = set_entry_offsets(index.text, new_offsets);
    progress.clear();
    if (rewrite.changed) {
        const WriteResult written = write_text_file(run.index_path, rewrite.text);
        if (written.failed_part_way()) {
            fprintf(stderr, "%s\n",
                    write_failure_message(written, run.index_path, kIndexWords).c_str());
            return kStatusWriteFailed;
        }
        index_failed = !written.written();
        if (index_failed)
            fprintf(stderr, "%s; the offsets of %zu entr%s were not taken into it\n",
                    write_failure_message(written, run.index_path, kIndexWords).c_str(),
                    rewrite.changes.size(), rewrite.changes.size() == 1 ? "y" : "ies");
        else
            for (const OffsetChange& c : rewrite.changes)
                printf("%s:%d: offsets of %s changed from %d %d to %d %d\n", run.index_path, c.line,
                       c.name.c_str(), c.old_x, c.old_y, c.new_x, c.new_y);
    }

    if (refused > 0)
        fprintf(stderr, "%d atlas image%s of %s not written\n", refused, refused == 1 ? "" : "s",
                run.index_path);
    return finish_run(kTool, bad_lines > 0 || refused > 0 || index_failed ? 1 : 0);
}

// Pasting edited entries back into their atlas images: the way back from explode_atlas over the
// same index.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "atlas_files.h"
#include "atlas_index.h"

// Where a glue run reads and writes.
struct GlueRun {
    const char* index_path;
    char atlas_prefix[kPathBufferSize];  // atlas directory and "/"
    char input_prefix[kPathBufferSize];  // input directory and "/"
    InputFiles inputs;                   // the index and its atlas images
    int helpers = 0;                     // threads that read entry files besides the main one
};

// One atlas image with the entries of every header line that names it, in index order.
struct AtlasGroup {
    std::string path;  // the atlas prefix and the image name of its first header line
    int line = 0;      // that header line
    bool path_too_long = false;
    std::vector<ImageHeader> headers;  // every header line that names it
    std::vector<IndexEntry> entries;   // names point into the index text
    std::vector<int> skipped_lines;    // entry lines under it that the walk reported and skipped
    // Entry lines whose entry file, or offset file, a later entry line of the index names too
    // (explode_atlas wrote that later line's entry there), with that later line.
    std::map<int, int> file_taken_by, offsets_taken_by;
};

// Walks the index (reporting the lines it skips) and gathers its entries by atlas image: header
// lines that name one file, however spelt, make one group. Groups come in the order of their
// first header line. `reported` receives the number of lines the walk reported.
std::vector<AtlasGroup> group_atlas_images(const GlueRun& run, std::string_view text,
                                           int& reported);

enum class GlueOutcome {
    kGlued,        // written with the entries pasted in
    kUnchanged,    // no pixel differs: the file was not touched
    kRefused,      // a problem was reported: the file was not touched
    kWriteFailed,  // the write failed part way (reported): the old file is intact
};

struct GlueResult {
    GlueOutcome outcome = GlueOutcome::kRefused;
    // Entry lines whose offset files hold offsets other than the index's, and those offsets;
    // only when the atlas image was glued or is unchanged.
    std::map<int, std::pair<int, int>> offsets;
};

// Called before each entry file is loaded, for showing progress.
using EntryStarted = std::function<void(const IndexEntry&)>;

// Glues the entries of `group` into its atlas image. Problems and warnings are reported on
// standard error, each with the index path and line; nothing is printed on standard output.
GlueResult glue_atlas_image(const GlueRun& run, const AtlasGroup& group,
                            const EntryStarted& started = {});

// Cutting the entries of an atlas index out of their atlas images.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "atlas_files.h"
#include "atlas_index.h"
#include "font_sheet.h"
#include "surface_ptr.h"

// An atlas image while its entries are cut, with the colour key it was loaded with (turned off
// on the surface itself, so that blits copy every pixel).
struct AtlasImage {
    SurfacePtr surface;
    bool keyed = false;
    Uint32 key = 0;
};

// Where an atlas run reads and writes.
struct AtlasRun {
    const char* index_path;
    char atlas_prefix[kPathBufferSize];   // atlas directory and "/"
    char output_prefix[kPathBufferSize];  // output directory and "/"
    InputFiles inputs;                    // the index and its atlas images
};

// Records the index and the atlas image of every header in `headers` in `run.inputs`.
void protect_inputs(AtlasRun& run, const std::vector<ImageHeader>& headers);

// The files the run has written so far, by their path within the output directory in a normal
// form (no empty or "." components), with the line of the entry that wrote each; so that an
// entry that replaces another's file is noticed however its name is spelt.
using WrittenFiles = std::unordered_map<std::string, int>;

// Loads the atlas image of `header` (messages on standard error name it); false when it cannot
// be loaded or its path does not fit. Warns when the header's size differs from the image's.
bool open_atlas_image(const AtlasRun& run, const ImageHeader& header, AtlasImage& image);

// What became of an entry's files.
enum class EntryOutcome {
    kWritten,
    kNotWritten,   // the entry was refused, or a file of it could not be created
    kWriteFailed,  // a file of it failed part way: the run stops
};

// Writes the entry's PNG file and its offset file, reporting on standard error (with the index
// path and line) each one that was not written; after a PNG file that failed part way the offset
// file is not attempted. An entry whose files would replace one of the run's inputs writes
// neither. Warns when a file replaces one an earlier entry of the run wrote (recorded in
// `written`).
EntryOutcome explode_entry(const AtlasRun& run, const AtlasImage& image, const IndexEntry& entry,
                           WrittenFiles& written);

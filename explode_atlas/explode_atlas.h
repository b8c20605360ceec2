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
#include "png_writer.h"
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
    int helpers = 0;                      // threads that encode entries besides the main one
};

// Records the index and the atlas image of every header in `headers` in `run.inputs`.
void protect_inputs(AtlasRun& run, const std::vector<ImageHeader>& headers);

// The files the run has written so far, by their path within the output directory in a normal
// form (no empty or "." components), with the line of the entry that wrote each; so that an
// entry that replaces another's file is noticed however its name is spelt.
using WrittenFiles = std::unordered_map<std::string, int>;

// Loads the atlas image of `header`; false when it cannot be loaded or its path does not fit.
// The messages that name it (why not, or a warning when the header's size differs from the
// image's) are added to `messages`, each ended by "\n", for the caller to print in its turn.
bool open_atlas_image(const AtlasRun& run, const ImageHeader& header, AtlasImage& image,
                      std::string& messages);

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

// explode_entry in three steps, so that the encoding can run on another thread while the entries
// are cut and written in index order on the thread that walks the index.
struct EntryCut {
    IndexEntry entry;
    std::string refusal;  // why the entry is not written (message without a line end), if so
    char png_path[kPathBufferSize] = "", offset_path[kPathBufferSize] = "";
    SurfacePtr surface;  // the entry's pixels until they are encoded
    EncodedPng png;      // the PNG file, once encoded
    // Bytes the entry holds while it waits for its turn, about.
    size_t bytes() const;
};

// Checks the entry and cuts its pixels out of the atlas image into `cut` (a fresh one): on the
// thread that walks the
// index, since a blit changes state kept in the atlas surface. Prints nothing.
void cut_entry(const AtlasRun& run, const AtlasImage& image, const IndexEntry& entry,
               EntryCut& cut);

// Encodes the cut pixels and frees them: on any thread, for a cut no other thread touches.
void encode_entry(EntryCut& cut);

// Writes the entry's files and prints its messages, as explode_entry does; on the thread that
// walks the index, in index order.
EntryOutcome finish_entry(const AtlasRun& run, EntryCut& cut, WrittenFiles& written);

// The atlas index: a text of image header lines ("* <image> size <w> <h>") and, below each, the
// entry lines ("<name> <x> <y> <w> <h> off <offset x> <offset y>") to cut from that image.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "whole_file.h"  // read_file, which reads an index whole

// An image header line as the walk hands it on.
struct ImageHeader {
    std::string_view image;  // the image name, relative to the atlas directory
    int line;                // 1-based line number in the index
    bool has_size;           // the line gave "size" and two numbers
    int width, height;       // those numbers, when it did
};

// An entry line, with the six entry numbers as they stand after it: x, y, w and h from its own
// line, the offsets from the last entry line that gave them (0 before any did).
struct IndexEntry {
    std::string_view name;  // the PNG file's name, relative to the output directory
    int line;
    int x, y, w, h;
    int offset_x, offset_y;
};

// What the walk calls, in index order.
struct IndexVisitor {
    std::function<bool(const ImageHeader&)> open_image;  // false ends the walk there
    std::function<void(const IndexEntry&)> process_entry;
    std::function<void()> release_image;       // once for every image that opened
    std::function<void(int line)> skip_entry;  // an entry line reported and skipped
    // The walk ends at a zero byte while an image is open, on the zero byte's line: the lines
    // it does not read may hold more of that image's entries. Called before release_image.
    std::function<void(int line)> cut_short_in_image = {};
    // Takes each line the walk reports, ended by "\n", in place of standard error: for a caller
    // that prints the reports in order with messages of its own made later.
    std::function<void(const std::string& message)> report = {};
};

// Walks the index text line by line in time linear in its length. A line ends at a line feed,
// at a carriage return that no line feed follows, or at the end of the text; CR LF is one line
// end. A UTF-8 byte-order mark at the very start is skipped. Whitespace-only lines are skipped.
//
// An entry line is reported on standard error (or to the visitor's `report`) with `index_path` and its line number, and
// skipped, when it lacks x, y, w or h on its line, holds a number beyond 32 bits, holds text
// after its rectangle that is neither "off" with its offsets nor the end of the line, or names
// a file with a ".." path component (which could lead outside the output directory). Text after
// the two offsets is ignored; offsets a line does not give keep their last values.
//
// The walk ends early, reporting the line, where text is left that it cannot read: a first line
// that is no image header line, a header without an image name, or a zero byte. Returns the
// number of lines reported.
int walk_index(std::string_view text, const char* index_path, const IndexVisitor& visitor);

// Why explode_atlas cannot cut the entry's rectangle (x or y beyond 16 signed bits, w or h
// outside 1..65535), as "x 1, y 2, w 0, h 5 (x and y must lie in ..., w and h in ...)"; empty
// when it can.
std::string entry_rectangle_problem(const IndexEntry& entry);

// An entry line whose offsets a rewrite changed.
struct OffsetChange {
    int line;
    std::string name;
    int old_x, old_y, new_x, new_y;
};

// The index text with some entries' offsets changed.
struct IndexRewrite {
    bool changed = false;
    std::string text;  // the new text, when changed
    std::vector<OffsetChange> changes;
    // Lines whose offsets stay, but that now give them explicitly: they used to inherit them
    // from a line above that changed.
    std::vector<int> made_explicit;
};

// Rewrites the index so that the walk reads, for each entry line in `wanted` (by line number),
// the offsets given there, and for every other entry line the offsets it reads now. Only the
// offsets of lines that need it are touched; every other byte stays (spacing, line ends, text
// after the offsets, lines the walk skips or never reaches). A line that gives no offsets and
// must read others gets " off <x> <y>" after its rectangle; so does a line that inherited
// offsets a line above it no longer hands down.
IndexRewrite set_entry_offsets(std::string_view text,
                               const std::map<int, std::pair<int, int>>& wanted);

// The image header lines of the index that carry an image name, in index order, as the walk
// would meet them if it read the whole text. Reports nothing.
std::vector<ImageHeader> list_image_headers(std::string_view text);

// How many entry lines the index holds (lines below an image header line that are neither
// blank nor header lines), whether or not the walk will take each: for showing progress.
long count_entry_lines(std::string_view text);

// The part of an entry name that its offset file is named after: the name cut before the first
// ".png" in it (matched in case), or the whole name without one. The offset file is that
// followed by ".offset": "hero.png" and "hero.png.bak" give "hero.offset", "hero" too.
std::string_view offset_file_stem(std::string_view name);

// True when `name`, split at "/", has a ".." component.
bool has_parent_component(std::string_view name);

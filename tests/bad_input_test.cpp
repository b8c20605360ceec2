// Bad input and faults for all four programs, as one table: each row sets up a scratch
// directory, runs a program and checks its status, the key words of its message, the files
// left afterwards, and that every file there before is still there byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/image_files.h"
#include "support/png_io.h"
#include "support/process.h"
#include "support/sheet.h"

namespace {

using namespace std::string_literals;

// What a row puts at a path in its scratch directory.
enum class Put {
    kEmpty,         // an empty file
    kText,          // a short text file
    kTruncatedPng,  // the first 60 bytes of a valid PNG
    kHugePng,       // a PNG whose header claims 100000 x 100000 pixels
    kDirectory,     // an empty directory
    kPrevious,      // an earlier result, which must survive
    kSheet,         // a valid font sheet of two glyphs, the first 24x24
    kGlyph,         // a valid 24x24 glyph file
    kAtlas,         // a valid 32x32 RGBA atlas image
    kBytes,         // the bytes given with it
};

// One file or directory a row creates before its run; the test makes the parent directories first,
// so a path such as "g/f.png_033.png" needs no separate directory entry.
struct Placed {
    std::string path;  // relative to the scratch directory
    Put what;
    // Read only by place() when `what` is Put::kBytes; every other kind makes its own content and
    // ignores this.
    std::string bytes = {};  // for Put::kBytes
};

// One row. In `args` and `err_words`, "$D" stands for the scratch directory and "$LONG" for a
// path of 5000 characters inside it.
struct BadInput {
    std::string name;
    // The full path of the program binary; the test's trace shows only its file name.
    std::string program;
    std::vector<Placed> files;
    std::string index;  // written as "index.txt" when not empty
    std::vector<std::string> args;
    // Compared exactly with the exit status: the rows use 1 for refused input and 255 where a
    // write fails part way through.
    int status;
    std::vector<std::string> err_words;  // each must appear in standard error
    // Compared for equality with list_tree's result, directories included, so the rows must give
    // the names in the order list_tree returns them.
    std::vector<std::string> after;      // everything under the scratch directory afterwards
    // Passed unchanged to RunOptions; rows that expect "File too large" set it to 300, so any
    // larger write the program makes fails.
    long file_size_limit = -1;
    unsigned timeout_seconds = 60;  // then SIGKILL: a hang fails the row
};

// The four programs' paths come from macros the build defines; `table` pairs each row with one of
// them.
const std::string kExplodeFont = EXPLODE_FONT_BIN;
const std::string kGlueFont = GLUE_FONT_BIN;
const std::string kExplodeAtlas = EXPLODE_ATLAS_BIN;
const std::string kGlueAtlas = GLUE_ATLAS_BIN;

// Replaces every "$LONG" and "$D" in `s`, searching again from the start after each replacement,
// so a string with several placeholders comes back fully expanded.
std::string expand(std::string s, const std::string& dir) {
    // The long path is the scratch directory, a slash, and enough 'a's to total 5000 characters; a
    // 20-character directory gets 20 + 1 + 4979 = 5000.
    const std::string long_path = dir + "/" + std::string(5000 - dir.size() - 1, 'a');
    // "$LONG" is done first, so the directory it holds is spliced in already expanded.
    for (auto [key, value] : {std::pair<std::string, std::string>{"$LONG", long_path}, {"$D", dir}})
        for (size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, key.size(), value);
    return s;
}

// PNG stores integers big-endian, so the most significant byte goes out first: 100000 gives the
// bytes 00 01 86 A0.
void put_be32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += char(v >> shift);
}

// Appends a PNG chunk: the data length, the four-letter type, the data, then a CRC-32 from zlib.
void put_chunk(std::string& out, const char* type, const std::string& data) {
    put_be32(out, uint32_t(data.size()));
    // The CRC covers the type and the data but not the length, which is why `body` is built before
    // the length is left behind.
    const std::string body = type + data;
    out += body;
    put_be32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

// A well-formed PNG header for 100000 x 100000 RGBA pixels, followed by a few bytes of image data.
std::string huge_png() {
    std::string ihdr;
    put_be32(ihdr, 100000);
    put_be32(ihdr, 100000);
    // The five one-byte fields that complete the 13-byte IHDR after the width and height.
    ihdr += std::string("\x08\x06\x00\x00\x00", 5);
    std::string png = "\x89PNG\r\n\x1a\n";
    put_chunk(png, "IHDR", ihdr);
    // compressBound gives the largest output compress can produce, so the buffer cannot run short;
    // compress then sets `size` to the real length, which the resize keeps.
    uLongf size = compressBound(4000);
    std::string idat(size, '\0');
    // Only 4000 zero bytes are compressed, far less than 100000 rows would need, so the file stays
    // small while its header claims a huge image.
    const std::string zeros(4000, '\0');
    compress(reinterpret_cast<Bytef*>(idat.data()), &size,
             reinterpret_cast<const Bytef*>(zeros.data()), zeros.size());
    idat.resize(size);
    put_chunk(png, "IDAT", idat);
    put_chunk(png, "IEND", "");
    return png;
}

// Makes the filesystem object that `what` asks for at `path`; the caller has already created the
// parent directory.
void place(const std::string& path, Put what, const std::string& bytes) {
    switch (what) {
        case Put::kBytes:
            write_bytes(path, bytes);
            break;
        case Put::kEmpty:
            write_bytes(path, "");
            break;
        case Put::kText:
            write_bytes(path, "not a picture\n");
            break;
        // The whole PNG is written beside the target and its first 60 bytes copied out; removing
        // the scratch copy matters because list_tree is compared afterwards, and a leftover
        // ".whole" file would fail the row.
        case Put::kTruncatedPng: {
            const std::string scratch = path + ".whole";
            write_png_rgba(scratch, test_glyph(24, 24, 1, true));
            write_bytes(path, read_bytes(scratch).substr(0, 60));
            std::filesystem::remove(scratch);
            break;
        }
        case Put::kHugePng:
            write_bytes(path, huge_png());
            break;
        case Put::kDirectory:
            // A directory where a file is expected, so the program's open or read fails with "Is a
            // directory".
            std::filesystem::create_directories(path);
            break;
        case Put::kPrevious:
            write_bytes(path, "an earlier result, to be kept\n");
            break;
        // Two glyphs, 24x24 and 3x2, laid out by build_sheet; only the sheet's image is written,
        // as RGBA.
        case Put::kSheet:
            write_png_rgba(
                path,
                build_sheet({{test_glyph(24, 24, 1, true), test_glyph(3, 2, 2, true)}}).image);
            break;
        case Put::kGlyph:
            write_png_rgba(path, test_glyph(24, 24, 3, true));
            break;
        case Put::kAtlas:
            write_png_rgba(path, test_glyph(32, 32, 4, true));
            break;
    }
}

// The bytes of every regular file under `root`, by relative path.
std::map<std::string, std::string> contents(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const std::string& name : list_tree(root))
        if (std::filesystem::is_regular_file(root + "/" + name))
            files[name] = read_bytes(root + "/" + name);
    return files;
}

const std::string kIndex = "* a.png size 32 32\ne.png 0 0 24 24 off 1 2\n";
// "$D" is expanded per row, so these arguments name files inside each row's own scratch directory.
const std::vector<std::string> kAtlasArgs = {"$D/index.txt", "$D/img", "$D/out"};
const std::vector<std::string> kGlueArgs = {"$D/index.txt", "$D/img", "$D/in"};
// Everything under the scratch directory when an atlas run is refused before writing anything to
// "out".
const std::vector<std::string> kAtlasInputs = {"img", "img/a.png", "index.txt", "out"};
// The glyph directory and its two files, as they stand when glue_font writes no sheet.
const std::vector<std::string> kGlyphs = {"g", "g/f.png_033.png", "g/f.png_034.png"};

// An image file that does not load, in the place of a font sheet, a glyph file and an atlas.
// In `reason`, "$P" stands for the file's path.
struct Unloadable {
    // Named in the row names, after the kind of file that fails to load.
    std::string what;
    Put put;
    std::string bytes;
    // Sets the names of the sheet, the atlas image and the entry file, so a format chosen by
    // extension, such as ".gif", is the one tried.
    std::string extension;  // of the sheet and the atlas image; a glyph file's is ".png"
    // `reason` is the text expected after the path prefix, with "$P" replaced by the file's path;
    // a non-empty `glyph_reason` takes its place in the glue_font row only.
    std::string reason, glyph_reason;
    // The damaged-file cases and the wide GIF lower it to 5 seconds.
    unsigned timeout_seconds = 60;
};

// Lists each way an image can fail to load, with the message expected; `table` turns every case
// into five rows, one for each place an image is read.
std::vector<Unloadable> unloadable() {
    std::vector<Unloadable> files = {
        {"empty file", Put::kEmpty, "", ".png", "$P is empty", ""},
        {"text file", Put::kText, "", ".png", "Unsupported image format", ""},
        {"PNG cut after 60 bytes", Put::kTruncatedPng, "", ".png",
         "$P is cut short: it ends inside its IDAT chunk", ""},
        {"directory", Put::kDirectory, "", ".png", "Couldn't read $P: Is a directory", ""},
        {"PNG of 100000x100000 pixels", Put::kHugePng, "", ".png",
         "$P is 100000x100000 pixels; the image library holds at most 16383 pixels a row", ""},
        {"GIF 16384 pixels wide", Put::kBytes, wide_gif(), ".gif",
         "$P is 16384x1 pixels; the image library holds at most 16383 pixels a row", "", 5},
    };
    // Damaged files end in bounded time: a few seconds, then the row fails.
    for (const DamagedFile& f : damaged_files()) {
        // The extension runs from the last '.', so "x.tga" gives ".tga".
        const std::string extension = f.name.substr(f.name.rfind('.'));
        // A glyph file's name ends in ".png", and TGA, which has no signature, is read only
        // under a ".tga" name.
        files.push_back({f.what, Put::kBytes, f.bytes, extension, "$P is " + f.words,
                         extension == ".tga" ? "Unsupported image format" : "", 5});
    }
    // The six fixed cases come first, then one case for each damaged file.
    return files;
}

// Replaces every "$P" in `reason` with `path`.
std::string with_path(std::string reason, const std::string& path) {
    for (size_t at; (at = reason.find("$P")) != std::string::npos;) reason.replace(at, 2, path);
    return reason;
}

// Builds every row: five from each unloadable image, then the fixed rows of `others`.
std::vector<BadInput> table() {
    std::vector<BadInput> rows;
    for (const Unloadable& u : unloadable()) {
        // Both names take the case's extension, so the GIF case loads "sheet.gif" and "a.gif".
        const std::string sheet = "sheet" + u.extension, atlas = "a" + u.extension;
        // An empty glyph_reason means a glyph file fails for the same reason as the others.
        const std::string glyph_reason = u.glyph_reason.empty() ? u.reason : u.glyph_reason;
        // explode_font with a sheet that does not load: `after` holds only "out" and the sheet, so
        // not one glyph file may appear.
        rows.push_back({"font sheet that does not load: " + u.what,
                        kExplodeFont,
                        {{sheet, u.put, u.bytes}, {"out", Put::kDirectory}},
                        "",
                        {"$D/" + sheet, "$D/out"},
                        1,
                        {"Loading font \"$D/" + sheet + "\":" + with_path(u.reason, "$D/" + sheet)},
                        {"out", sheet},
                        -1,
                        u.timeout_seconds});
        // glue_font with the first glyph damaged and the second good; `after` equals kGlyphs, so
        // no sheet f.png may be written.
        rows.push_back(
            {"glyph file that does not load: " + u.what,
             kGlueFont,
             {{"g/f.png_033.png", u.put, u.bytes}, {"g/f.png_034.png", Put::kGlyph}},
             "",
             {"$D/f.png", "$D/g"},
             1,
             {"Could not load $D/g/f.png_033.png: " + with_path(glyph_reason, "$D/g/f.png_033.png"),
              "Glyph file $D/g/f.png_033.png is there but could not be loaded; no sheet "
              "was written"},
             kGlyphs,
             -1,
             u.timeout_seconds});
        // explode_atlas with the index naming the unloadable image; "out" must stay empty.
        rows.push_back({"atlas image that does not load: " + u.what,
                        kExplodeAtlas,
                        {{"img/" + atlas, u.put, u.bytes}, {"out", Put::kDirectory}},
                        "* " + atlas + " size 32 32\ne.png 0 0 24 24 off 1 2\n",
                        kAtlasArgs,
                        1,
                        {"Could not load atlas image: $D/img/" + atlas + ": " +
                         with_path(u.reason, "$D/img/" + atlas)},
                        {"img", "img/" + atlas, "index.txt", "out"},
                        -1,
                        u.timeout_seconds});
        rows.push_back({"atlas image to glue into that does not load: " + u.what,
                        kGlueAtlas,
                        {{"img/" + atlas, u.put, u.bytes}, {"in/e.png", Put::kGlyph}},
                        "* " + atlas + " size 32 32\ne.png 0 0 24 24 off 1 2\n",
                        kGlueArgs,
                        1,
                        {"Could not load atlas image: $D/img/" + atlas + ": " +
                             with_path(u.reason, "$D/img/" + atlas),
                         "($D/index.txt:1)", "1 atlas image of $D/index.txt not written"},
                        {"img", "img/" + atlas, "in", "in/e.png", "index.txt"},
                        -1,
                        u.timeout_seconds});
        // An entry file is named with the extension that selects its format.
        const std::string entry = "e" + u.extension;
        rows.push_back({"entry file to glue that does not load: " + u.what,
                        kGlueAtlas,
                        {{"img/a.png", Put::kAtlas}, {"in/" + entry, u.put, u.bytes}},
                        "* a.png size 32 32\n" + entry + " 0 0 24 24 off 1 2\n",
                        kGlueArgs,
                        1,
                        {"$D/index.txt:2: entry " + entry + ": could not load $D/in/" + entry +
                             ": " + with_path(u.reason, "$D/in/" + entry),
                         "$D/index.txt:1: atlas image $D/img/a.png not written: 1 problem with "
                         "its entries"},
                        {"img", "img/a.png", "in", "in/" + entry, "index.txt"},
                        -1,
                        u.timeout_seconds});
    }

    // Single rows for each program, grouped under the program's name; rows that omit the last
    // fields keep the defaults of -1 for the size limit and 60 seconds.
    const std::vector<BadInput> others = {
        // explode_font
        {"sheet output directory missing",
         kExplodeFont,
         {{"sheet.png", Put::kSheet}},
         "",
         {"$D/sheet.png", "$D/missing"},
         1,
         {"Output directory $D/missing: No such file or directory"},
         {"sheet.png"}},
        {"sheet output directory is a file",
         kExplodeFont,
         {{"sheet.png", Put::kSheet}, {"out", Put::kText}},
         "",
         {"$D/sheet.png", "$D/out"},
         1,
         {"Output directory $D/out: Not a directory"},
         {"out", "sheet.png"}},
        {"glyph file cannot be completed",
         kExplodeFont,
         {{"sheet.png", Put::kSheet},
          {"out", Put::kDirectory},
          {"out/sheet.png_033.png", Put::kPrevious}},
         "",
         {"$D/sheet.png", "$D/out"},
         255,
         {"Write error: $D/out/sheet.png_033.png: File too large"},
         {"out", "out/sheet.png_033.png", "sheet.png"},
         300},
        {"new glyph file cannot be completed",
         kExplodeFont,
         {{"sheet.png", Put::kSheet}, {"out", Put::kDirectory}},
         "",
         {"$D/sheet.png", "$D/out"},
         255,
         {"Write error: $D/out/sheet.png_033.png: File too large"},
         {"out", "sheet.png"},
         300},
        {"sheet path of 5000 characters",
         kExplodeFont,
         {{"out", Put::kDirectory}},
         "",
         {"$LONG", "$D/out"},
         1,
         {"Glyph file paths in the output directory would be longer than 4095 bytes"},
         {"out"}},
        {"output directory of 5000 characters",
         kExplodeFont,
         {{"sheet.png", Put::kSheet}},
         "",
         {"$D/sheet.png", "$LONG"},
         1,
         {"Glyph file paths in the output directory would be longer than 4095 bytes"},
         {"sheet.png"}},

        // glue_font
        {"glyph directory is a file",
         kGlueFont,
         {{"g", Put::kText}},
         "",
         {"$D/f.png", "$D/g"},
         1,
         {"Input directory $D/g: Not a directory"},
         {"g"}},
        {"glyph directory missing",
         kGlueFont,
         {},
         "",
         {"$D/f.png", "$D/g"},
         1,
         {"Input directory $D/g: No such file or directory"},
         {}},
        {"sheet goes to a missing directory",
         kGlueFont,
         {{"g/f.png_033.png", Put::kGlyph}, {"g/f.png_034.png", Put::kGlyph}},
         "",
         {"$D/missing/f.png", "$D/g"},
         1,
         {"fopen error: $D/missing/f.png: No such file or directory"},
         kGlyphs},
        {"sheet path is a directory",
         kGlueFont,
         {{"g/f.png_033.png", Put::kGlyph},
          {"g/f.png_034.png", Put::kGlyph},
          {"f.png", Put::kDirectory}},
         "",
         {"$D/f.png", "$D/g"},
         1,
         {"fopen error: $D/f.png: Is a directory"},
         {"f.png", "g", "g/f.png_033.png", "g/f.png_034.png"}},
        {"sheet cannot be completed",
         kGlueFont,
         {{"g/f.png_033.png", Put::kGlyph},
          {"g/f.png_034.png", Put::kGlyph},
          {"f.png", Put::kPrevious}},
         "",
         {"$D/f.png", "$D/g"},
         255,
         {"Write error: $D/f.png: File too large"},
         {"f.png", "g", "g/f.png_033.png", "g/f.png_034.png"},
         300},
        {"sheet path of 5000 characters",
         kGlueFont,
         {{"g/f.png_033.png", Put::kGlyph}, {"g/f.png_034.png", Put::kGlyph}},
         "",
         {"$LONG", "$D/g"},
         1,
         {"Glyph file paths in the input directory would be longer than 4095 bytes"},
         kGlyphs},
        {"glyph directory of 5000 characters",
         kGlueFont,
         {},
         "",
         {"$D/f.png", "$LONG"},
         1,
         {"Glyph file paths in the input directory would be longer than 4095 bytes"},
         {}},

        // explode_atlas
        {"index is a directory",
         kExplodeAtlas,
         {{"img/a.png", Put::kAtlas}, {"out", Put::kDirectory}, {"index.txt", Put::kDirectory}},
         "",
         kAtlasArgs,
         1,
         {"Could not read file: $D/index.txt"},
         kAtlasInputs},
        {"index missing",
         kExplodeAtlas,
         {{"img/a.png", Put::kAtlas}, {"out", Put::kDirectory}},
         "",
         kAtlasArgs,
         1,
         {"Could not open file: $D/index.txt"},
         {"img", "img/a.png", "out"}},
        {"index is a truncated PNG",
         kExplodeAtlas,
         {{"img/a.png", Put::kAtlas}, {"out", Put::kDirectory}, {"index.txt", Put::kTruncatedPng}},
         "",
         kAtlasArgs,
         1,
         {"$D/index.txt:1: expected an image header line"},
         kAtlasInputs},
        {"atlas directory is a file",
         kExplodeAtlas,
         {{"img", Put::kText}, {"out", Put::kDirectory}},
         kIndex,
         kAtlasArgs,
         1,
         {"Atlas directory $D/img: Not a directory"},
         {"img", "index.txt", "out"}},
        {"atlas output directory missing",
         kExplodeAtlas,
         {{"img/a.png", Put::kAtlas}},
         kIndex,
         {"$D/index.txt", "$D/img", "$D/missing"},
         1,
         {"Output directory $D/missing: No such file or directory"},
         {"img", "img/a.png", "index.txt"}},
        {"atlas output directory is a file",
         kExplodeAtlas,
         {{"img/a.png", Put::kAtlas}, {"out", Put::kEmpty}},
         kIndex,
         kAtlasArgs,
         1,
         {"Output directory $D/out: Not a directory"},
         kAtlasInputs},
        {"entry file cannot be completed",
         kExplodeAtlas,
         {{"img/a.png", Put::kAtlas},
          {"out/e.png", Put::kPrevious},
          {"out/e.offset", Put::kPrevious}},
         kIndex,
         kAtlasArgs,
         255,
         {"Write error: $D/out/e.png: File too large ($D/index.txt:2, entry e.png)"},
         {"img", "img/a.png", "index.txt", "out", "out/e.offset", "out/e.png"},
         300},
        {"new entry file cannot be completed",
         kExplodeAtlas,
         {{"img/a.png", Put::kAtlas}, {"out", Put::kDirectory}},
         kIndex,
         kAtlasArgs,
         255,
         {"Write error: $D/out/e.png: File too large ($D/index.txt:2, entry e.png)"},
         kAtlasInputs,
         300},
        {"entry name of 1 MB",
         kExplodeAtlas,
         {{"img/a.png", Put::kAtlas}, {"out", Put::kDirectory}},
         "* a.png size 32 32\n" + std::string(1 << 20, 'n') + " 0 0 2 2\nok.png 0 0 1 1\n",
         kAtlasArgs,
         1,
         {"$D/index.txt:2: entry nnnn", "not written: its file paths are longer than 4095 bytes",
          "1 entry of $D/index.txt could not be written"},
         {"img", "img/a.png", "index.txt", "out", "out/ok.offset", "out/ok.png"}},
        {"entry name of 5000 characters",
         kExplodeAtlas,
         {{"img/a.png", Put::kAtlas}, {"out", Put::kDirectory}},
         "* a.png size 32 32\n" + std::string(5000, 'n') + " 0 0 2 2\n",
         kAtlasArgs,
         1,
         {"$D/index.txt:2: entry nnnn", "not written: its file paths are longer than 4095 bytes"},
         kAtlasInputs},
        {"blank line of 1 MB and numbers beyond 32 bits",
         kExplodeAtlas,
         {{"img/a.png", Put::kAtlas}, {"out", Put::kDirectory}},
         "* a.png size 32 32\n" + std::string(1 << 20, ' ') +
             "\nwide.png 0 0 4294967297 1\nlow.png -2147483649 0 1 1\n"
             "far.png 0 0 1 1 off 99999999999999999999 0\nok.png 0 0 1 1\n",
         kAtlasArgs,
         1,
         {"$D/index.txt:3: skipped entry wide.png: a number on it does not fit in 32 bits",
          "$D/index.txt:4: skipped entry low.png: a number on it does not fit in 32 bits",
          "$D/index.txt:5: skipped entry far.png: a number on it does not fit in 32 bits"},
         {"img", "img/a.png", "index.txt", "out", "out/ok.offset", "out/ok.png"}},
        {"zero bytes inside the index",
         kExplodeAtlas,
         {{"img/a.png", Put::kAtlas}, {"out", Put::kDirectory}},
         "* a.png size 32 32\nok.png 0 0 1 1\nlost.png 0 0\0 1 1\nafter.png 0 0 1 1\n"s,
         kAtlasArgs,
         1,
         {"$D/index.txt:3: skipped entry lost.png: it needs x, y, w and h on its line",
          "$D/index.txt:3: the index holds a zero byte; the rest of the index was not read"},
         {"img", "img/a.png", "index.txt", "out", "out/ok.offset", "out/ok.png"}},
        {"index is a device that never ends",
         kExplodeAtlas,
         {{"img/a.png", Put::kAtlas}, {"out", Put::kDirectory}},
         "",
         {"/dev/zero", "$D/img", "$D/out"},
         1,
         {"Could not read file: /dev/zero: it holds more than 256 MiB, more than any atlas index"},
         {"img", "img/a.png", "out"}},
        {"index path of 5000 characters",
         kExplodeAtlas,
         {{"img/a.png", Put::kAtlas}, {"out", Put::kDirectory}},
         "",
         {"$LONG", "$D/img", "$D/out"},
         1,
         {"Could not open file: $D/aaaa"},
         {"img", "img/a.png", "out"}},
        {"atlas directory of 5000 characters",
         kExplodeAtlas,
         {{"out", Put::kDirectory}},
         kIndex,
         {"$D/index.txt", "$LONG", "$D/out"},
         1,
         {"Directory paths must be shorter than 4095 bytes"},
         {"index.txt", "out"}},
        {"output directory of 5000 characters",
         kExplodeAtlas,
         {{"img/a.png", Put::kAtlas}},
         kIndex,
         {"$D/index.txt", "$D/img", "$LONG"},
         1,
         {"Directory paths must be shorter than 4095 bytes"},
         {"img", "img/a.png", "index.txt"}},

        // glue_atlas
        {"atlas to glue into cannot be completed",
         kGlueAtlas,
         {{"img/a.png", Put::kAtlas}, {"in/e.png", Put::kGlyph}},
         kIndex,
         kGlueArgs,
         255,
         {"Write error: $D/img/a.png: File too large ($D/index.txt:1)"},
         {"img", "img/a.png", "in", "in/e.png", "index.txt"},
         300},
        {"index to glue with is a device",
         kGlueAtlas,
         {{"img/a.png", Put::kAtlas}, {"in", Put::kDirectory}},
         "",
         {"/dev/zero", "$D/img", "$D/in"},
         1,
         {"Could not open file: /dev/zero: not a regular file"},
         {"img", "img/a.png", "in"}},
        {"glue input directory missing",
         kGlueAtlas,
         {{"img/a.png", Put::kAtlas}},
         kIndex,
         kGlueArgs,
         1,
         {"Input directory $D/in: No such file or directory"},
         {"img", "img/a.png", "index.txt"}},
        {"entry to glue is a directory",
         kGlueAtlas,
         {{"img/a.png", Put::kAtlas}, {"in/e.png", Put::kDirectory}},
         kIndex,
         kGlueArgs,
         1,
         {"$D/index.txt:2: entry e.png: could not load $D/in/e.png: Couldn't read $D/in/e.png: "
          "Is a directory"},
         {"img", "img/a.png", "in", "in/e.png", "index.txt"}},
    };
    // The fixed rows follow the generated ones; the test runs them in this order.
    rows.insert(rows.end(), others.begin(), others.end());
    return rows;
}

// Runs each row of `table` in turn, in a fresh scratch directory; a failure names the program and
// the row through SCOPED_TRACE.
TEST(BadInput, EveryProgramRefusesClearlyAndKeepsWhatWasThere) {
    for (const BadInput& row : table()) {
        // Only the file name is kept, so traces do not depend on where the build puts the
        // binaries.
        const std::string program = std::filesystem::path(row.program).filename();
        SCOPED_TRACE(program + ": " + row.name);
        // A fresh scratch directory per row, so no row sees another row's files.
        TempDir dir;
        for (const Placed& f : row.files) {
            // The parent is created first, so a path such as "in/e.png" needs no separate
            // directory entry in the row.
            std::filesystem::create_directories(std::filesystem::path(dir / f.path).parent_path());
            place(dir / f.path, f.what, f.bytes);
        }
        // A row that leaves `index` empty may still place its own "index.txt", such as a directory
        // or a cut-off PNG.
        if (!row.index.empty()) write_bytes(dir / "index.txt", row.index);
        // The snapshot is taken after setup and before the run, so every file the row placed must
        // survive byte for byte.
        const auto before = contents(dir.path);

        std::vector<std::string> argv{row.program};
        for (const std::string& a : row.args) argv.push_back(expand(a, dir.path));
        RunOptions options;
        options.file_size_limit = row.file_size_limit;
        // Rows with a size limit expect status 255 and "File too large" in the message, which a
        // process killed by the signal would not produce.
        options.sigxfsz_default = true;  // the programs themselves turn it off
        options.timeout_seconds = row.timeout_seconds;
        // 4 << 20 is 4194304 bytes; a program whose output reaches this cap fails the row through
        // output_capped.
        options.output_cap = size_t(4) << 20;
        const RunResult r = run_program(argv, options);

        EXPECT_FALSE(r.timed_out);
        EXPECT_FALSE(r.output_capped);
        // On a wrong status, the first 2000 bytes of standard error are printed to explain it.
        EXPECT_EQ(r.status, row.status) << r.err.substr(0, 2000);
        // Each phrase only has to appear somewhere in standard error; their order and any other
        // text are not checked.
        for (const std::string& words : row.err_words)
            EXPECT_NE(r.err.find(expand(words, dir.path)), std::string::npos)
                << "missing \"" << expand(words, dir.path).substr(0, 200) << "\" in:\n"
                << r.err.substr(0, 2000);
        // The exact listing: a stray output file, or an input that has gone, fails the row.
        EXPECT_EQ(list_tree(dir.path), row.after);
        const auto now = contents(dir.path);
        // New files are checked only by the listing above; this loop proves every earlier file is
        // still there with the same bytes.
        for (const auto& [name, bytes] : before) {
            auto it = now.find(name);
            EXPECT_TRUE(it != now.end() && it->second == bytes) << name << " changed or went";
        }
    }
}

}  // namespace

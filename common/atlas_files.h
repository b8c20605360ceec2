// The files an atlas run reads and writes besides the images: path prefixes, offset files, and
// the guard that keeps a run from writing over its own inputs.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "atlas_index.h"
#include "font_sheet.h"  // kPathBufferSize
#include "whole_file.h"
#include "write_result.h"

// snprintf into a path buffer; false when the result does not fit.
template <typename... Args>
bool format_path(char (&buffer)[kPathBufferSize], const char* format, Args... args) {
    const int length = snprintf(buffer, sizeof buffer, format, args...);
    return length >= 0 && size_t(length) < sizeof buffer;
}

// `directory` followed by "/" in `prefix`; false when that does not fit.
bool format_prefix(char (&prefix)[kPathBufferSize], const char* directory);

// The offset file of the entry whose PNG file is `name` under `prefix`: the prefix, the name's
// offset file stem (the prefix is never cut), then ".offset". False when it does not fit.
bool format_offset_name(char (&path)[kPathBufferSize], const char* prefix, std::string_view name);

// `path` (relative to a directory) without empty or "." components, so that spellings of one
// file ("a//b", "./a/b", "/a/b") give one form. Meant for names without ".." components.
std::string normal_form(std::string_view path);

// Writes `text` to `path` by the rules of every output: an existing file is replaced only once
// the new one is complete, and only where it may be written.
WriteResult write_text_file(const char* path, std::string_view text);

// Writes "OffsetX=<x>\nOffsetY=<y>\n" to `path`, as write_text_file does.
WriteResult write_offset_file(const char* path, int offset_x, int offset_y);

// Reads the atlas index at `path` whole. An index of more than 256 MiB (a million entry lines
// take some 40 MB) is refused as too large, so that a device such as /dev/zero or a stream that
// never ends is given up early instead of filling memory. With `regular_only`, for a tool that
// writes the index back, anything but a regular file is refused at once as "not a regular
// file"; otherwise pipes are read to their end.
FileRead read_index_file(const char* path, bool regular_only);

// The message for an index that could not be read: "Could not open file: <path>: <reason>" or
// "Could not read file: <path>: <reason>".
std::string index_read_failure(const FileRead& index, const char* path);

// An offset file as read back.
struct OffsetFileRead {
    enum class Outcome {
        kRead,
        kMissing,     // no file of that name
        kUnreadable,  // it exists but cannot be read (reason holds the system's reason)
        kMalformed,   // it does not hold the two lines (reason says what is wrong)
    };
    Outcome outcome = Outcome::kRead;
    std::string reason;
    int offset_x = 0, offset_y = 0;
    unsigned long long device = 0, inode = 0;  // the file read, when it was
};

// Reads an offset file: the line "OffsetX=<x>", then "OffsetY=<y>", each a signed decimal
// number that fits in 32 bits. Blanks around a line, CR LF or CR line ends and a UTF-8 byte-order
// mark (an editor's doing) are accepted, and so are blank lines after the two; anything else is
// kMalformed. Anything but a regular file is kUnreadable.
OffsetFileRead read_offset_file(const char* path);

// The files a run reads, which it may not write: files that exist by device and inode (however
// they are spelt, hard links included), files that do not exist yet by their directory's device
// and inode and their name there.
class InputFiles {
  public:
    // Records the file at `path` as `role` ("the index", "the atlas image").
    void add(const std::string& path, const char* role);
    // The description ("the atlas image img/a.png") of the input that `path` names, or null when
    // it names none.
    const std::string* input_at(const char* path) const;
    // The same for a file known by its device and inode, as read.
    const std::string* input_with(unsigned long long device, unsigned long long inode) const;

  private:
    using FileId = std::pair<dev_t, ino_t>;
    using NameInDirectory = std::tuple<dev_t, ino_t, std::string>;
    std::map<FileId, std::string> existing_;
    std::map<NameInDirectory, std::string> missing_;
};

// Records the index at `index_path` and the atlas image of every header in `headers` (under
// `atlas_prefix`) in `inputs`.
void add_atlas_inputs(InputFiles& inputs, const char* index_path, const char* atlas_prefix,
                      const std::vector<ImageHeader>& headers);

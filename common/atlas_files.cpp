/*
 * Builds and normalizes the paths a run uses, writes text and offset files through
 * write_whole_file, and reads index and offset files whole under a size cap, turning each failure
 * into a message or an outcome. Offset files are split into lines here and each line is parsed by
 * read_setting. InputFiles records every file the run reads, so that an output path can be checked
 * against them before anything is written. add_atlas_inputs fills it from the index and from each
 * header's image, and it has to run before input_at or input_with are asked.
 */
#include "atlas_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "pending_file.h"
#include "whole_file.h"

bool format_prefix(char (&prefix)[kPathBufferSize], const char* directory) {
    return format_path(prefix, "%s/", directory);
}

bool format_offset_name(char (&path)[kPathBufferSize], const char* prefix, std::string_view name) {
    const std::string_view stem = offset_file_stem(name);
    // The stem is passed as a precision because a string_view need not end in a zero byte: prefix
    // "out/" and name "hero.png" give "out/hero.offset".
    return format_path(path, "%s%.*s.offset", prefix, int(stem.size()), stem.data());
}

std::string normal_form(std::string_view path) {
    std::string out;
    // The bound is inclusive so that the last part, after the final slash, is also taken:
    // "./a//b/" splits into ".", "a", "", "b", "" and gives "a/b", and "/a/b" loses its leading
    // slash.
    for (size_t start = 0; start <= path.size();) {
        size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        std::string_view part = path.substr(start, slash - start);
        if (!part.empty() && part != ".") {
            if (!out.empty()) out += '/';
            out += part;
        }
        start = slash + 1;
    }
    return out;
}

WriteResult write_text_file(const char* path, std::string_view text) {
    return write_whole_file(path, text.data(), text.size());
}

WriteResult write_offset_file(const char* path, int offset_x, int offset_y) {
    return write_text_file(path, "OffsetX=" + std::to_string(offset_x) +
                                     "\nOffsetY=" + std::to_string(offset_y) + "\n");
}

namespace {

// 256 << 20 bytes is 256 MiB.
constexpr size_t kMaxIndexBytes = size_t(256) << 20;

}  // namespace

FileRead read_index_file(const char* path, bool regular_only) {
    return read_file(path, kMaxIndexBytes, regular_only);
}

std::string index_read_failure(const FileRead& index, const char* path) {
    // A too-large read is named by the cap itself, shifted down to MiB (256), and not by the
    // reason read_file gives.
    const std::string reason = index.outcome == FileRead::Outcome::kTooLarge
                                   ? "it holds more than " + std::to_string(kMaxIndexBytes >> 20) +
                                         " MiB, more than any atlas index"
                                   : index.reason;
    return std::string("Could not ") +
           (index.outcome == FileRead::Outcome::kCannotOpen ? "open" : "read") + " file: " + path +
           ": " + reason;
}

namespace {

// An offset file is two short lines; anything much longer is not one.
constexpr size_t kMaxOffsetFileBytes = 4096;

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// `line` as "<key>=<signed decimal>" with a value that fits in 32 bits.
bool read_setting(std::string_view line, std::string_view key, int& value) {
    line = trimmed(line);
    // The key has to start the trimmed line exactly. "OffsetXY=1" passes this test but then fails
    // the '=' test, because "Y" follows the key.
    if (line.substr(0, key.size()) != key) return false;
    line = trimmed(line.substr(key.size()));
    if (line.empty() || line[0] != '=') return false;
    line = trimmed(line.substr(1));
    bool negative = false;
    if (!line.empty() && (line[0] == '-' || line[0] == '+')) {
        negative = line[0] == '-';
        line.remove_prefix(1);
    }
    if (line.empty()) return false;
    long long magnitude = 0;
    for (char c : line) {
        if (c < '0' || c > '9') return false;
        magnitude = magnitude * 10 + (c - '0');
        // The cap is INT_MAX + 1, so that "-2147483648" still parses, and the long long can never
        // overflow however many digits follow.
        if (magnitude > 1LL + INT_MAX) return false;
    }
    const long long v = negative ? -magnitude : magnitude;
    if (v > INT_MAX || v < INT_MIN) return false;
    value = int(v);
    return true;
}

}  // namespace

OffsetFileRead read_offset_file(const char* path) {
    OffsetFileRead result;
    const FileRead file = read_file(path, kMaxOffsetFileBytes, true);
    // Only a failed open with ENOENT counts as missing; any other open failure, such as a refused
    // permission, becomes kUnreadable below.
    if (file.outcome == FileRead::Outcome::kCannotOpen && file.error_number == ENOENT) {
        result.outcome = OffsetFileRead::Outcome::kMissing;
        return result;
    }
    if (file.outcome == FileRead::Outcome::kTooLarge) {
        result.outcome = OffsetFileRead::Outcome::kMalformed;
        result.reason = "it is larger than " + std::to_string(kMaxOffsetFileBytes) +
                        " bytes, too large for an offset file";
        return result;
    }
    if (!file.ok()) {
        result.outcome = OffsetFileRead::Outcome::kUnreadable;
        result.reason = file.reason;
        return result;
    }
    result.device = file.device;
    result.inode = file.inode;
    std::vector<std::string_view> lines;
    std::string_view text = file.text;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // an editor's byte-order mark
    while (!text.empty()) {
        // Lines end at a line feed, or at a carriage return that no line feed follows.
        size_t end = text.find_first_of("\r\n");
        // For CR LF the line ends at the LF and keeps its CR, which trimmed later drops.
        // "OffsetX=1\r\nOffsetY=2" gives the lines "OffsetX=1\r" and "OffsetY=2".
        if (end != std::string_view::npos && text[end] == '\r' && end + 1 < text.size() &&
            text[end + 1] == '\n')
            end = text.find('\n', end);
        lines.push_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    while (!lines.empty() && trimmed(lines.back()).empty()) lines.pop_back();
    if (lines.size() != 2 || !read_setting(lines[0], "OffsetX", result.offset_x) ||
        !read_setting(lines[1], "OffsetY", result.offset_y)) {
        result.outcome = OffsetFileRead::Outcome::kMalformed;
        result.reason =
            "it does not hold the two lines \"OffsetX=<number>\" and \"OffsetY=<number>\" (whole "
            "numbers of at most 32 bits)";
    }
    return result;
}

void InputFiles::add(const std::string& path, const char* role) {
    const std::string description = std::string(role) + " " + path;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        // try_emplace keeps the first role given for a file, so adding the same file again, even
        // under another path, changes nothing.
        existing_.try_emplace({st.st_dev, st.st_ino}, description);
        return;
    }
    // A file that does not exist yet is known by its directory and its name there, so that no
    // output creates it before the run reads it.
    const size_t slash = path.rfind('/');
    // The directory keeps its trailing slash ("img/"), which stat accepts. A path ending in '/'
    // has an empty name and is not recorded.
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!name.empty() && stat(dir.c_str(), &st) == 0)
        missing_.try_emplace({st.st_dev, st.st_ino, name}, description);
}

const std::string* InputFiles::input_at(const char* path) const {
    struct stat st;
    if (stat(path, &st) == 0) {
        auto it = existing_.find({st.st_dev, st.st_ino});
        return it == existing_.end() ? nullptr : &it->second;
    }
    // When lstat succeeds, something exists at the path even though stat failed, such as a
    // dangling symbolic link, and it is not matched by name.
    if (missing_.empty() || lstat(path, &st) == 0) return nullptr;
    const char* slash = strrchr(path, '/');
    const std::string dir = slash ? std::string(path, slash + 1) : ".";
    if (stat(dir.c_str(), &st) != 0) return nullptr;
    auto it = missing_.find({st.st_dev, st.st_ino, slash ? slash + 1 : path});
    return it == missing_.end() ? nullptr : &it->second;
}

const std::string* InputFiles::input_with(unsigned long long device,
                                          unsigned long long inode) const {
    // The values come back as unsigned long long, as OffsetFileRead stores them, and are cast back
    // to the system types the keys were built from.
    auto it = existing_.find({dev_t(device), ino_t(inode)});
    return it == existing_.end() ? nullptr : &it->second;
}

void add_atlas_inputs(InputFiles& inputs, const char* index_path, const char* atlas_prefix,
                      const std::vector<ImageHeader>& headers) {
    inputs.add(index_path, "the index");
    char path[kPathBufferSize];
    for (const ImageHeader& header : headers)
        if (format_path(path, "%s%.*s", atlas_prefix, int(header.image.size()),
                        header.image.data()))
            inputs.add(path, "the atlas image");
}

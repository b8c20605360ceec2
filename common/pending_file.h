// Writing a file without ever leaving a half-written one in its place.
#pragma once

#include <cstdio>
#include <string>

#include "write_result.h"

struct stat;

// A file being written that appears at its path complete or not at all. Where the system offers
// unnamed files (O_TMPFILE, named later through /proc/self/fd), it is written unnamed in the
// target's directory: a new file is then linked in under its name once complete, and an
// existing one is replaced by linking the finished file to a fresh hidden name and renaming
// that over the target at once, with every signal that can be held back held until the rename
// is done, so that a process stopped at any moment leaves the target as it was or complete.
// Only SIGKILL in the instant between link and rename can leave the hidden name behind (a
// complete file); the next replacement in that directory removes such leftovers of processes
// that are gone. Elsewhere the file is written under a hidden name of its
// own beside the target and renamed over it. A device, FIFO or the like is written in place.
// An unfinished file is removed when the PendingFile goes out of scope.
struct PendingFile {
    FILE* stream = nullptr;

    PendingFile() = default;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile();

    // Opens the stream; false with errno set when no file could be created, or when the target
    // exists and this process may not write to it (EACCES, as a plain open would say): the
    // rename must not replace what the user could not overwrite.
    bool open(const char* path);
    // Closes the stream; false with errno set when buffered data could not be written.
    bool close_stream() {
        FILE* s = stream;
        stream = nullptr;
        return fclose(s) == 0;
    }
    // Puts the finished file in place of the target; false with errno set when it could not
    // be, and then nothing is left of it.
    bool commit();
    // Closes and removes an unfinished file.
    void discard();

  private:
    int dir_fd = -1;
    std::string dir_path;     // the target's directory, ending in "/"
    std::string target_name;  // within the directory
    std::string temp_name;    // a hidden name of the file while it has one
    int unnamed_fd = -1;      // the unnamed file, kept open to give it its name
    bool replacing = false;   // the target existed when the file was opened

    bool open_dir();
    bool open_unnamed(const struct stat* existing);
    bool open_temp(const struct stat* existing);
    bool link_unnamed();
    bool rename_over_target();
};

// Writes `size` bytes at `data` to `path` through a PendingFile: kNotOpened when the file could
// not be created or may not be replaced, kFailed (the old file intact) when the write failed.
WriteResult write_whole_file(const char* path, const void* data, size_t size);

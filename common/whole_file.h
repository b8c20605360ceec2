// Reading an input file whole into memory: the atlas index, and every image before it is
// checked and decoded.
#pragma once

#include <cstddef>
#include <string>

// A whole file read into memory, or why it could not be.
struct FileRead {
    enum class Outcome { kRead, kCannotOpen, kCannotRead, kTooLarge };
    Outcome outcome = Outcome::kRead;
    std::string reason;  // when not read: the system's reason, for example "Is a directory"
    int error_number = 0;
    // When read: the file's device and inode (0 when the system would not say), so that a
    // caller can tell which file it was, however its path was spelt.
    unsigned long long device = 0,
                       inode = 0;  // when not read: the errno behind `reason`; 0 for kTooLarge
    std::string text;              // when read: every byte of the file, zero bytes included
    bool ok() const { return outcome == Outcome::kRead; }
};

// Reads the whole file at `path`, to its end: pipes and other streams that cannot seek work
// too. A file of more than `max_bytes` bytes is kTooLarge.
//
// With `regular_only`, anything but a regular file or a directory (a FIFO, a device, a socket)
// is kCannotOpen with the reason "not a regular file", and opening it never waits: a FIFO
// without a writer would otherwise hold the caller for ever, and a device like /dev/zero never
// ends.
FileRead read_file(const char* path, size_t max_bytes = std::string::npos,
                   bool regular_only = false);

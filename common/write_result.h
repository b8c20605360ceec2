// How writing one output file ended, and the one message that reports it.
#pragma once

#include <string>

// The exit status of a run that stopped because an output failed part way.
constexpr int kStatusWriteFailed = 255;

enum class WriteOutcome {
    kWritten,      // the file is in place and complete
    kNotOpened,    // refused: the file could not be created, or may not be replaced
    kNotWritable,  // refused: what was to be written cannot be written as a file of this kind
    kFailed,       // failed part way: whatever was at the path is as it was, and nothing is left
};

struct WriteResult {
    WriteOutcome outcome = WriteOutcome::kWritten;
    std::string reason;  // the system's error text or libpng's message; empty when written

    bool written() const { return outcome == WriteOutcome::kWritten; }
    bool failed_part_way() const { return outcome == WriteOutcome::kFailed; }

    // A result that is not kWritten, with the system's text for `error_number` as its reason.
    static WriteResult from_errno(WriteOutcome outcome, int error_number);
};

// The first words of the messages about one kind of output file.
struct WriteWords {
    const char* not_opened;  // followed by ": <path>: <reason>"
    const char* failed;      // followed by ": <path>: <reason>"
};

// Image files: "fopen error: out/a.png: Is a directory", "Write error: out/a.png: No space left
// on device".
constexpr WriteWords kImageFileWords{"fopen error", "Write error"};

// Offset files: "Cannot create offset file: out/a.offset: Permission denied", "Cannot write
// offset file: out/a.offset: No space left on device".
constexpr WriteWords kOffsetFileWords{"Cannot create offset file", "Cannot write offset file"};

// The message for a result that is not kWritten, naming `path` and giving the reason, without a
// line end. A refusal of what was to be written reads "Cannot write <path>: <reason>".
std::string write_failure_message(const WriteResult& result, const std::string& path,
                                  const WriteWords& words = kImageFileWords);

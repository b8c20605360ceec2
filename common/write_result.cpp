/*
 * Builds a failure result from an errno value, and the one-line message for each outcome that is
 * not kWritten.
 */
#include "write_result.h"

#include <cstring>

WriteResult WriteResult::from_errno(WriteOutcome outcome, int error_number) {
    return {outcome, strerror(error_number)};
}

std::string write_failure_message(const WriteResult& result, const std::string& path,
                                  const WriteWords& words) {
    switch (result.outcome) {
        case WriteOutcome::kWritten:
            return "";
        case WriteOutcome::kNotOpened:
            return std::string(words.not_opened) + ": " + path + ": " + result.reason;
        case WriteOutcome::kNotWritable:
            return "Cannot write " + path + ": " + result.reason;
        case WriteOutcome::kFailed:
            break;
    }
    // kFailed, and any value outside the enum, takes the words' failed prefix.
    return std::string(words.failed) + ": " + path + ": " + result.reason;
}

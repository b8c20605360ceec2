#include "whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace {

// Closes the descriptor when the read ends, however it ends.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
};

FileRead failed(FileRead::Outcome outcome, int error_number) {
    FileRead result;
    result.outcome = outcome;
    result.error_number = error_number;
    if (error_number != 0) result.reason = strerror(error_number);
    return result;
}

}  // namespace

FileRead read_file(const char* path, size_t max_bytes, bool regular_only) {
    Descriptor file{open(path, O_RDONLY | O_CLOEXEC | (regular_only ? O_NONBLOCK : 0))};
    if (file.fd < 0) return failed(FileRead::Outcome::kCannotOpen, errno);
    // A regular file's size is known up front; anything else (a pipe, a terminal) is read to
    // its end, the buffer growing as it fills. A directory fails at the first read.
    struct stat st;
    const bool known = fstat(file.fd, &st) == 0;
    const bool regular = known && S_ISREG(st.st_mode);
    if (regular_only && !regular && !(known && S_ISDIR(st.st_mode))) {
        FileRead refused = failed(FileRead::Outcome::kCannotOpen, 0);
        refused.reason = "not a regular file";
        return refused;
    }
    if (regular && size_t(st.st_size) > max_bytes) return failed(FileRead::Outcome::kTooLarge, 0);
    FileRead result;
    try {
        result.text.resize(regular ? size_t(st.st_size) + 1 : size_t(1) << 16);
        size_t length = 0;
        for (;;) {
            if (length == result.text.size()) result.text.resize(result.text.size() * 2);
            const ssize_t n = read(file.fd, &result.text[length], result.text.size() - length);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return failed(FileRead::Outcome::kCannotRead, errno);
            if (n == 0) break;
            length += size_t(n);
            if (length > max_bytes) return failed(FileRead::Outcome::kTooLarge, 0);
        }
        result.text.resize(length);
        if (known) {
            result.device = st.st_dev;
            result.inode = st.st_ino;
        }
    } catch (const std::bad_alloc&) {
        return failed(FileRead::Outcome::kCannotRead, ENOMEM);
    }
    return result;
}

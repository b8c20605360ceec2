/*
 * Shows a progress line by swapping the stderr stream for a line-buffered cookie stream: each
 * message line it flushes first erases the progress line, then goes straight to descriptor 2,
 * where update also draws its text directly. The constructor hooks only a non-dumb terminal; the
 * destructor flushes, restores the real stream, closes the hook and erases the line.
 */
#include "progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

// Writes all of `size` bytes to the terminal, as far as it takes them.
void write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        // A failed or zero-byte write ends the loop, so the rest of the text is dropped, not
        // retried.
        if (n <= 0) return;
        data += n;
        size -= size_t(n);
    }
}

int terminal_width() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

}  // namespace

ProgressLine::ProgressLine(const char* tool) : tool_(tool) {
    const char* term = getenv("TERM");
    if (!isatty(STDERR_FILENO) || (term && strcmp(term, "dumb") == 0)) return;
    cookie_io_functions_t io{nullptr, &ProgressLine::write_message, nullptr, nullptr};
    hooked_ = fopencookie(this, "w", io);
    if (!hooked_) return;
    // One write per message line, so the progress line is cleared once before each.
    setvbuf(hooked_, nullptr, _IOLBF, 0);
    fflush(stderr);
    original_ = stderr;
    stderr = hooked_;
}

ProgressLine::~ProgressLine() {
    if (!hooked_) return;
    fflush(hooked_);
    stderr = original_;
    fclose(hooked_);
    clear();
}

void ProgressLine::update(long done, long total, const std::string& what) {
    if (!hooked_) return;
    const auto now = std::chrono::steady_clock::now();
    // The first draw always happens; later ones within 100 ms of the last are skipped.
    if (shown_ && now - last_draw_ < std::chrono::milliseconds(100)) return;
    last_draw_ = now;
    fflush(hooked_);
    std::string text =
        std::string(tool_) + ": " + std::to_string(done) + "/" + std::to_string(total) + " " + what;
    // A line that wraps could not be redrawn in place.
    const size_t width = size_t(terminal_width());
    // Leaves the last column free, so at the fallback 80 columns text is cut to 79 characters.
    if (text.size() >= width) text.resize(width - 1);
    text = "\r" + text + "\x1b[K";
    write_all(STDERR_FILENO, text.data(), text.size());
    shown_ = true;
}

void ProgressLine::clear() {
    if (!shown_) return;
    write_all(STDERR_FILENO, "\r\x1b[K", 4);
    shown_ = false;
}

ssize_t ProgressLine::write_message(void* self, const char* data, size_t size) {
    static_cast<ProgressLine*>(self)->clear();
    write_all(STDERR_FILENO, data, size);
    return ssize_t(size);
}

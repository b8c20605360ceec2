// One line of progress on a terminal, redrawn in place while a long run works.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

// Shows "<tool>: <done>/<total> <what>" on standard error while it lives, when standard error is
// a terminal (and TERM is not "dumb"); does nothing at all otherwise, so logs, scripts and pipes
// see exactly the messages. The line is redrawn at most ten times a second, cut to the
// terminal's width, and cleared when the ProgressLine goes away. A message printed on standard
// error meanwhile first clears the line, so it never runs into the progress text.
class ProgressLine {
  public:
    explicit ProgressLine(const char* tool);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Shows that `done` of `total` items are done, `what` being under way.
    void update(long done, long total, const std::string& what);

    bool active() const { return hooked_ != nullptr; }

    // Takes the line off the terminal until the next update, so that what is printed on standard
    // output (the same terminal, most likely) does not run into it.
    void clear();

  private:
    static ssize_t write_message(void* self, const char* data, size_t size);

    const char* tool_;
    FILE* original_ = nullptr;  // the process's standard error
    FILE* hooked_ = nullptr;    // what standard error is while the line lives
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_draw_{};
};

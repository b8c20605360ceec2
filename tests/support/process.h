// Running the built programs as a user would, and scratch directories for their files.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct RunResult {
    int status = -1;  // exit status, or 128 + signal number when killed by a signal
    std::string out, err;
    bool timed_out = false;      // killed with SIGKILL when its time ran out
    bool output_capped = false;  // killed with SIGKILL when it printed more than the cap
    long peak_kib = 0;           // the child's peak resident memory (run_program only)
};

struct RunOptions {
    std::vector<std::string> unset_env;                        // removed from the environment
    std::vector<std::pair<std::string, std::string>> set_env;  // added or replaced
    long file_size_limit = -1;     // RLIMIT_FSIZE in bytes, with SIGXFSZ ignored, when >= 0
    bool sigxfsz_default = false;  // with file_size_limit: leave SIGXFSZ at its default action
    bool as_nobody = false;        // run as user and group nobody (65534); needs root
    // When not 0: sent to the child once, signal_after_ms after it was started.
    int signal_number = 0;
    unsigned signal_after_ms = 0;
    std::string cwd;  // working directory, when not empty
    // Then SIGKILL ends the child (status 137, timed_out set), so no test hangs.
    unsigned timeout_seconds = 60;
    // Bytes kept of each of standard output and error; past that SIGKILL ends the child
    // (output_capped set), so a runaway message loop cannot fill the disk or the memory.
    size_t output_cap = size_t(8) << 20;
};

// Runs `argv` (argv[0] is the program's path and its invocation name) and collects its output.
RunResult run_program(const std::vector<std::string>& argv, const RunOptions& options = {});

// Runs `body` in a child process set up like run_program's, as a tool would run it, and
// collects its output; the child's status is what `body` returns, unless it exits on its own.
RunResult run_function(const std::function<int()>& body, const RunOptions& options = {});

// A fresh directory under the system's temporary directory, removed with everything in it.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// The names in a directory, sorted, without "." and "..".
std::vector<std::string> list_dir(const std::string& path);

// Every file and directory under `root`, as paths relative to it, sorted.
std::vector<std::string> list_tree(const std::string& root);

// Runs `argv` with standard error on a pseudo-terminal (standard output to /dev/null) and
// collects what the terminal received, bytes as written (carriage returns and escapes
// included); the same time limit and output cap as run_program.
RunResult run_on_terminal(const std::vector<std::string>& argv, const RunOptions& options = {});

// What a terminal shows of `err` once a progress line ("\r...\x1b[K") has come and gone: the
// drawn lines removed, the terminal's CR LF line ends made LF. Sets `cleared` to whether every
// drawn line was followed by a redraw or a clear, never run into by a message.
std::string without_progress_lines(const std::string& err, bool& cleared);

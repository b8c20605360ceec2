/*
 * Runs programs or functions in child processes for tests and gathers their status, output and
 * resource use. run_program and run_function both go through run_child. It forks and applies the
 * RunOptions in the child, then polls the two output pipes until both close, the deadline passes
 * or the cap is reached, and finally reaps the child. run_on_terminal is a separate fork path that
 * gives standard error a pseudo-terminal. TempDir, list_dir and list_tree manage and inspect
 * scratch files, and without_progress_lines reduces terminal output to what stays on screen.
 */
#include "process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <stdexcept>

namespace {

constexpr uid_t kNobody = 65534;

// Forks; the child gets /dev/null as input, standard output and error on pipes, the
// environment, limits and directory of `options`, and ends with the status `child` returns.
// The parent collects both streams up to the cap and kills the child with SIGKILL when its
// time runs out or it prints more than the cap.
RunResult run_child(const std::function<int()>& child, const RunOptions& options) {
    int out_pipe[2], err_pipe[2];
    // O_CLOEXEC keeps the pipe ends out of the executed program. The copies dup2 makes on
    // descriptors 1 and 2 do not carry the flag.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // Flushing before fork keeps buffered stdio output from being written by both processes.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // An ignored SIGPIPE would carry through exec, so the child gets the default action back.
        signal(SIGPIPE, SIG_DFL);
        for (const auto& name : options.unset_env) unsetenv(name.c_str());
        for (const auto& [name, value] : options.set_env) setenv(name.c_str(), value.c_str(), 1);
        // Supplementary groups and the group must be dropped before the user id changes, since
        // afterwards they could no longer be changed. Exit status 125 marks this failure.
        if (options.as_nobody &&
            (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
            _exit(125);
        if (options.file_size_limit >= 0) {
            // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the
            // child.
            if (!options.sigxfsz_default) signal(SIGXFSZ, SIG_IGN);
            rlimit limit{rlim_t(options.file_size_limit), rlim_t(options.file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        // Exit status 126 marks a working directory that could not be entered.
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
        int status = child();
        // _exit skips stdio flushing, so output that `child` buffered is flushed here.
        fflush(nullptr);
        _exit(status);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);

    RunResult result;
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::seconds(options.timeout_seconds);
    const auto signal_at = start + std::chrono::milliseconds(options.signal_after_ms);
    bool signal_due = options.signal_number != 0;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_streams = 2;
    bool killed = false;
    while (open_streams > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            break;
        }
        // Waits of at most one second keep the deadline checked. The wait is shortened further so
        // the signal is sent on time.
        long long wait_ms = std::min<long long>(left.count(), 1000);
        if (signal_due) {
            const auto until_signal = std::chrono::duration_cast<std::chrono::milliseconds>(
                signal_at - std::chrono::steady_clock::now());
            if (until_signal.count() <= 0) {
                kill(pid, options.signal_number);
                signal_due = false;
            } else {
                wait_ms = std::min<long long>(wait_ms, until_signal.count());
            }
        }
        // An interrupted poll just loops again; any other poll error stops collecting.
        if (poll(fds, 2, int(wait_ms)) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[65536];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            // A read of zero bytes, or an error, ends that stream; the loop stops once both have
            // ended.
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_streams;
                continue;
            }
            // `keep` never lets a sink grow past output_cap, so the subtraction cannot wrap.
            const size_t keep = std::min(size_t(n), options.output_cap - sinks[i]->size());
            sinks[i]->append(buffer, keep);
            if (sinks[i]->size() >= options.output_cap) result.output_capped = true;
        }
        if (result.output_capped) break;
    }
    if (result.timed_out || result.output_capped) {
        kill(pid, SIGKILL);
        killed = true;
    }
    for (pollfd& f : fds)
        if (f.fd >= 0) close(f.fd);
    int wstatus = 0;
    bool reaped = false;
    // Both streams are closed; a child that keeps running without them still has a deadline.
    rusage usage{};
    // The child is polled every 2 ms instead of with a blocking wait, so the deadline still
    // applies after the streams have closed. A child already killed is reaped by the blocking
    // wait4 below.
    while (!killed && !(reaped = wait4(pid, &wstatus, WNOHANG, &usage) == pid)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            result.timed_out = true;
            kill(pid, SIGKILL);
            killed = true;
        } else {
            usleep(2000);
        }
    }
    if (!reaped) wait4(pid, &wstatus, 0, &usage);
    // A child killed by SIGKILL (9) reports 137.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    // ru_maxrss comes from wait4 for this one child and is counted in kilobytes on Linux.
    result.peak_kib = usage.ru_maxrss;
    return result;
}

}  // namespace

RunResult run_program(const std::vector<std::string>& argv, const RunOptions& options) {
    return run_child(
        [&] {
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            // execv does not search PATH, so argv[0] must be a path. The 127 is returned only if
            // the exec fails.
            execv(args[0], args.data());
            return 127;
        },
        options);
}

RunResult run_function(const std::function<int()>& body, const RunOptions& options) {
    return run_child(body, options);
}

TempDir::TempDir() {
    std::string pattern = std::filesystem::temp_directory_path() / "asset-tools-test-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, which is why the string's own buffer is passed.
    if (!mkdtemp(&pattern[0])) throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Owner permissions are restored on the top directory before removal. The error_code overloads
    // keep the destructor from throwing.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path, ec);
}

std::vector<std::string> list_dir(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> list_tree(const std::string& root) {
    std::vector<std::string> names;
    // Directories are listed as entries too, and symlinks to directories are not followed.
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        names.push_back(e.path().lexically_relative(root).string());
    std::sort(names.begin(), names.end());
    return names;
}

RunResult run_on_terminal(const std::vector<std::string>& argv, const RunOptions& options) {
    int terminal = -1, device = -1;
    // `terminal` is the side this process reads, and `device` becomes the child's standard error.
    if (openpty(&terminal, &device, nullptr, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        setsid();
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(device, 2);
        close(terminal);
        // Unlike run_child, the environment is set before names are unset, so a name in both lists
        // ends up unset. Of `options`, only the two environment lists, timeout_seconds and
        // output_cap are used here.
        for (const auto& [name, value] : options.set_env) setenv(name.c_str(), value.c_str(), 1);
        for (const auto& name : options.unset_env) unsetenv(name.c_str());
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    // The parent's copy of the device side is closed so that reading fails once the child's copies
    // are gone.
    close(device);
    RunResult result;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            break;
        }
        pollfd fd{terminal, POLLIN, 0};
        // A poll timeout or error simply loops back to the deadline check.
        if (poll(&fd, 1, int(std::min<long long>(left.count(), 1000))) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n <= 0) break;  // EIO once the child has closed its end
        result.err.append(buffer, size_t(n));
        // The cap is checked after appending, so `err` may pass it by up to one read of 4096
        // bytes.
        if (result.err.size() >= options.output_cap) {
            result.output_capped = true;
            break;
        }
    }
    if (result.timed_out || result.output_capped) kill(pid, SIGKILL);
    close(terminal);
    int wstatus = 0;
    // This blocks until the child ends; a child that has been killed ends promptly.
    waitpid(pid, &wstatus, 0);
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return result;
}

std::string without_progress_lines(const std::string& err, bool& cleared) {
    cleared = true;
    // Each erase-line sequence must touch a carriage return on one side. For
    // "\rworking\x1b[K\r\x1b[Kdone\n", the first is followed by '\r' and the second is preceded by
    // one, so `cleared` stays true.
    for (size_t at = 0; (at = err.find("\x1b[K", at)) != std::string::npos; at += 3) {
        const bool clear = at > 0 && err[at - 1] == '\r';
        cleared = cleared && (clear || (at + 3 < err.size() && err[at + 3] == '\r'));
    }
    // Removes each CR together with the text drawn before its erase. The example above becomes
    // "done\n".
    std::string plain = std::regex_replace(err, std::regex("\r[^\r\n]*\x1b\\[K"), "");
    return std::regex_replace(plain, std::regex("\r\n"), "\n");
}

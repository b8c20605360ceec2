// The font tools as processes among others: what users type first (--help, --version), progress
// output that cannot be written (a closed pipe, a full disk), and signals that end a run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/png_io.h"
#include "support/process.h"
#include "support/sheet.h"

namespace {

const std::string kExplode = EXPLODE_FONT_BIN;
const std::string kGlue = GLUE_FONT_BIN;
const std::string kAtlas = EXPLODE_ATLAS_BIN;
const std::string kGlueAtlas = GLUE_ATLAS_BIN;

// Replaces the calling process with `argv`; returns only when that fails.
int exec(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    return 127;
}

TEST(FirstArgument, HelpAndVersionInEveryTool) {
    struct Tool {
        std::string path, name;
        std::vector<std::string> arguments;
        bool jobs;  // takes -j N
    };
    const Tool tools[] = {
        {kExplode, "explode_font", {"<font_file>", "<output_path>"}, false},
        {kGlue, "glue_font", {"<font_file>", "<input_path>"}, false},
        {kAtlas,
         "explode_atlas",
         {"<atlas_file>", "<atlas_directory>", "<output_directory>"},
         true},
        {kGlueAtlas,
         "glue_atlas",
         {"<atlas_file>", "<atlas_directory>", "<input_directory>"},
         true},
    };
    for (const Tool& tool : tools) {
        SCOPED_TRACE(tool.name);
        std::string usage = "Usage: " + tool.path + (tool.jobs ? " [-j N]" : "");
        for (const std::string& a : tool.arguments) usage += " " + a;
        for (std::vector<std::string> argv : {std::vector<std::string>{tool.path, "--help"},
                                              {tool.path, "-h"},
                                              {tool.path, "--help", "more", "arguments"}}) {
            SCOPED_TRACE(argv[1]);
            RunResult r = run_program(argv);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out.rfind(usage + "\n", 0), 0u) << r.out;
            // One line for each argument, saying what it is.
            for (const std::string& a : tool.arguments)
                EXPECT_NE(r.out.find("\n  " + a + " "), std::string::npos) << a << "\n" << r.out;
            EXPECT_NE(r.out.find("\n  --version "), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find("\n  -j, --jobs N ") != std::string::npos, tool.jobs) << r.out;
        }
        RunResult r = run_program({tool.path, "--version"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, tool.name + " 1.0.0\n");
    }
}

// Where the tool's standard output goes in these tests.
enum class Output { kClosedPipe, kFullDisk };

// Runs `argv` with its standard output on a pipe nobody reads (as `| head -1` leaves it once
// head has ended) or on /dev/full, and SIGPIPE at its default action.
RunResult run_with_broken_output(const std::vector<std::string>& argv, Output output) {
    return run_function([&] {
        signal(SIGPIPE, SIG_DFL);
        int fd;
        if (output == Output::kClosedPipe) {
            int ends[2];
            if (pipe(ends) != 0) return 126;
            close(ends[0]);
            fd = ends[1];
        } else {
            fd = open("/dev/full", O_WRONLY);
            if (fd < 0) return 126;
        }
        dup2(fd, 1);
        return exec(argv);
    });
}

TEST(ProgressOutput, LostProgressCostsNoFileAndEndsWithStatus1) {
    for (Output output : {Output::kClosedPipe, Output::kFullDisk}) {
        SCOPED_TRACE(output == Output::kClosedPipe ? "closed pipe" : "/dev/full");
        TempDir dir;
        Sheet sheet = build_sheet(
            {{test_glyph(2, 3, 1, true), test_glyph(3, 1, 2, true)}, {test_glyph(4, 2, 3, true)}});
        write_png_rgba(dir / "f.png", sheet.image);
        const std::string glyphs = dir / "glyphs";
        mkdir(glyphs.c_str(), 0755);

        RunResult r = run_with_broken_output({kExplode, dir / "f.png", glyphs}, output);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err,
                  "explode_font: the progress output could not be written to standard output\n");
        ASSERT_EQ(list_dir(glyphs).size(), sheet.glyphs.size());
        for (const PlacedGlyph& g : sheet.glyphs)
            EXPECT_EQ(read_png(glyphs + "/" + glyph_name("f.png", g.code)).image, g.image);

        const std::string again = dir / "again.png";
        r = run_with_broken_output({kGlue, again, glyphs}, output);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Could not load " + glyphs + "/again.png_033.png: Couldn't open " +
                             glyphs +
                             "/again.png_033.png: No such file or directory\n"
                             "glue_font: the progress output could not be written to standard "
                             "output\n");
        EXPECT_FALSE(read_png(again).ok);
        r = run_with_broken_output({kGlue, dir / "f.png", glyphs}, output);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Could not load " + glyphs + "/f.png_036.png: Couldn't open " + glyphs +
                             "/f.png_036.png: No such file or directory\n"
                             "glue_font: the progress output could not be written to standard "
                             "output\n");
        DecodedPng glued = read_png(dir / "f.png");
        ASSERT_TRUE(glued.ok) << glued.error;
        EXPECT_EQ(glued.image.crop(0, 0, 2, 3), sheet.glyphs[0].image);
    }
}

// True once the process `pid` is blocked writing to its standard output, as the kernel's record
// of the system call it sleeps in shows ("<number> <first argument> ...").
bool blocked_writing_stdout(pid_t pid) {
    FILE* f = fopen(("/proc/" + std::to_string(pid) + "/syscall").c_str(), "r");
    if (!f) return false;
    long number = -1;
    unsigned long fd = 0;
    const bool read = fscanf(f, "%ld %lx", &number, &fd) == 2;
    fclose(f);
    return read && number == SYS_write && fd == 1;
}

// Runs `argv` with its standard output a pipe that is already full, so that the tool's first line
// of output (printed after SDL has started) blocks it, and sends it `sig` once the kernel shows it
// waiting in that write; the status as run_program gives it (128 + n for a death by signal n).
// A tool that survived the signal is then ended by SIGPIPE, and its status says so.
RunResult interrupt_while_writing(const std::vector<std::string>& argv, int sig) {
    RunOptions o;
    o.timeout_seconds = 10;
    return run_function(
        [&] {
            signal(SIGINT, SIG_DFL);
            signal(SIGTERM, SIG_DFL);
            signal(SIGPIPE, SIG_DFL);
            int ends[2];
            if (pipe(ends) != 0) return 200;
            fcntl(ends[1], F_SETFL, O_NONBLOCK);
            const std::string filler(4096, '.');
            while (write(ends[1], filler.data(), filler.size()) > 0) {
            }
            while (write(ends[1], filler.data(), 1) > 0) {
            }
            fcntl(ends[1], F_SETFL, 0);
            const pid_t tool = fork();
            if (tool == 0) {
                dup2(ends[1], 1);
                close(ends[0]);
                close(ends[1]);
                _exit(exec(argv));
            }
            close(ends[1]);
            bool blocked = false;
            for (int i = 0; i < 500 && !(blocked = blocked_writing_stdout(tool)); ++i) {
                usleep(10 * 1000);
            }
            kill(tool, sig);
            usleep(300 * 1000);
            close(ends[0]);
            int status = 0;
            waitpid(tool, &status, 0);
            if (!blocked) return 201;
            return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
        },
        o);
}

TEST(Signals, InterruptAndTerminateEndTheFontTools) {
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        TempDir dir;
        // The tools are stopped before they read their inputs; these need only be there.
        write_bytes(dir / "sheet.png", "sheet");
        RunResult r = interrupt_while_writing({kExplode, dir / "sheet.png", dir.path}, sig);
        EXPECT_FALSE(r.timed_out);
        // 201: the tool was never seen waiting in its first write.
        EXPECT_EQ(r.status, 128 + sig) << r.err;
        EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"sheet.png"});

        r = interrupt_while_writing({kGlue, dir / "f.png", dir.path}, sig);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 128 + sig) << r.err;
        EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"sheet.png"});
    }
}

}  // namespace

// The font tools as processes among others: what users type first (--help, --version), progress
// output that cannot be written (a closed pipe, a full disk), and signals that end a run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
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
    };
    const Tool tools[] = {
        {kExplode, "explode_font", {"<font_file>", "<output_path>"}},
        {kGlue, "glue_font", {"<font_file>", "<input_path>"}},
        {kAtlas, "explode_atlas", {"<atlas_file>", "<atlas_directory>", "<output_directory>"}},
        {kGlueAtlas, "glue_atlas", {"<atlas_file>", "<atlas_directory>", "<input_directory>"}},
    };
    for (const Tool& tool : tools) {
        SCOPED_TRACE(tool.name);
        std::string usage = "Usage: " + tool.path;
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

// Runs `argv`, whose first input is the FIFO `fifo`, and sends it `sig` while it waits to read
// from it, long after SDL has started; the status as run_program gives it (128 + n for a
// death by signal n).
RunResult interrupt_while_reading(const std::vector<std::string>& argv, const std::string& fifo,
                                  int sig) {
    RunOptions o;
    o.timeout_seconds = 10;
    return run_function(
        [&] {
            signal(SIGINT, SIG_DFL);
            signal(SIGTERM, SIG_DFL);
            const pid_t tool = fork();
            if (tool == 0) _exit(exec(argv));
            // Opening the writing end returns once the tool has opened the FIFO to read it.
            const int fd = open(fifo.c_str(), O_WRONLY);
            kill(tool, sig);
            usleep(300 * 1000);
            // A tool that survived the signal now reads the end of the file and goes on.
            close(fd);
            int status = 0;
            waitpid(tool, &status, 0);
            return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
        },
        o);
}

TEST(Signals, InterruptAndTerminateEndTheFontTools) {
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        TempDir dir;
        ASSERT_EQ(mkfifo((dir / "sheet.png").c_str(), 0644), 0);
        RunResult r = interrupt_while_reading({kExplode, dir / "sheet.png", dir.path},
                                              dir / "sheet.png", sig);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 128 + sig) << r.err;
        EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"sheet.png"});

        ASSERT_EQ(mkfifo((dir / "f.png_033.png").c_str(), 0644), 0);
        r = interrupt_while_reading({kGlue, dir / "f.png", dir.path}, dir / "f.png_033.png", sig);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 128 + sig) << r.err;
        EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"f.png_033.png", "sheet.png"}));
    }
}

}  // namespace

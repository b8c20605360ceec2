// Replacing the outputs of an earlier run: a run stopped by a signal at any moment leaves each
// output as it was or complete, and no other file; a file the user may not write is not replaced.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/png_io.h"
#include "support/process.h"

namespace {

const std::string kAtlas = EXPLODE_ATLAS_BIN;

// Noise compresses badly, so each entry takes a while to write and a signal mostly lands in
// the middle of one.
Image noise_image(int w, int h) {
    Image image(w, h);
    uint32_t state = 2024;
    for (Rgba& p : image.pixels) {
        state = state * 1103515245 + 12345;
        p = {uint8_t(state >> 24), uint8_t(state >> 16), uint8_t(state >> 8),
             uint8_t(state >> 3 | 1)};
    }
    return image;
}

struct Entry {
    std::string name;  // without ".png"
    int x, y;
};

constexpr int kSide = 48;

std::string offsets_of(int i) {
    return "OffsetX=" + std::to_string(i) + "\nOffsetY=" + std::to_string(-i) + "\n";
}

// An atlas of many entries whose outputs already exist from an earlier run.
struct ReplacedRun {
    TempDir dir;
    std::string img = dir / "img", out = dir / "out", index = dir / "atlas.txt";
    Image atlas = noise_image(512, 512);
    std::vector<Entry> entries;

    ReplacedRun() {
        mkdir(img.c_str(), 0755);
        mkdir(out.c_str(), 0755);
        write_png_rgba(img + "/atlas.png", atlas);
        std::string text = "* atlas.png\n";
        for (int i = 0; i < 300; ++i) {
            Entry e{"e" + std::to_string(i), (i * 37) % (512 - kSide), (i * 53) % (512 - kSide)};
            text += e.name + ".png " + std::to_string(e.x) + " " + std::to_string(e.y) + " " +
                    std::to_string(kSide) + " " + std::to_string(kSide) + " off " +
                    std::to_string(i) + " " + std::to_string(-i) + "\n";
            entries.push_back(e);
        }
        write_bytes(index, text);
    }

    std::vector<std::string> output_names() const {
        std::vector<std::string> names;
        for (const Entry& e : entries) {
            names.push_back(e.name + ".offset");
            names.push_back(e.name + ".png");
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // Each file is removed before it is written: truncating a file full of data costs a flush
    // on some file systems.
    void place_earlier_outputs() const {
        for (const std::string& name : output_names()) {
            std::filesystem::remove(out + "/" + name);
            write_bytes(out + "/" + name, "old " + name);
        }
    }

    // With `jobs`, as "-j <jobs>" before the arguments.
    RunResult run(const RunOptions& options = {}, const std::string& jobs = "") const {
        if (jobs.empty()) return run_program({kAtlas, index, img, out}, options);
        return run_program({kAtlas, "-j", jobs, index, img, out}, options);
    }

    // Each output is the earlier file byte for byte or complete with the right contents; the
    // directory holds the outputs and nothing else, except (with `leftover_allowed`, after
    // SIGKILL, which cannot be held back) at most one hidden name of a replacement killed between
    // its link and its rename, itself a complete output. Returns how many were replaced.
    int check_outputs(bool leftover_allowed = false) const {
        std::vector<std::string> names = list_dir(out);
        if (leftover_allowed && !names.empty() && names[0].rfind(".~png", 0) == 0) {
            const std::string leftover = out + "/" + names[0];
            const std::string bytes = read_bytes(leftover);
            bool complete = read_png(leftover).ok;
            for (size_t i = 0; i < entries.size() && !complete; ++i)
                complete = bytes == offsets_of(int(i));
            EXPECT_TRUE(complete) << leftover << " is no complete output";
            names.erase(names.begin());
        }
        EXPECT_EQ(names, output_names());
        int replaced = 0;
        for (size_t i = 0; i < entries.size(); ++i) {
            const Entry& e = entries[i];
            const std::string png = out + "/" + e.name + ".png";
            if (read_bytes(png) != "old " + e.name + ".png") {
                ++replaced;
                DecodedPng decoded = read_png(png);
                EXPECT_TRUE(decoded.ok) << png << ": " << decoded.error;
                EXPECT_EQ(decoded.image, atlas.crop(e.x, e.y, kSide, kSide)) << png;
            }
            const std::string offset = out + "/" + e.name + ".offset";
            const std::string bytes = read_bytes(offset);
            if (bytes != "old " + e.name + ".offset") {
                EXPECT_EQ(bytes, offsets_of(int(i))) << offset;
            }
        }
        return replaced;
    }
};

// On one thread, and with helper threads encoding entries while the main thread writes them:
// a signal then still reaches the main thread, never a helper.
class SignalDuringRun : public testing::TestWithParam<std::string> {};

TEST_P(SignalDuringRun, LeavesOldOrCompleteOutputsAndNothingElse) {
    const std::string jobs = GetParam() == "OneThread" ? "" : "2";
    const rlimit no_core{0, 0};  // SIGQUIT would otherwise leave a core file behind
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &no_core), 0);
    ReplacedRun run;
    // The signals land at parts of the fastest of three whole runs: on a busy machine one run
    // can take twice as long as the next (threads most of all, which may get one core or two),
    // and signals timed by a slow run would mostly come after the end.
    long whole_ms = 0;
    for (int i = 0; i < 3; ++i) {
        run.place_earlier_outputs();
        const auto start = std::chrono::steady_clock::now();
        RunResult whole = run.run({}, jobs);
        const long ms = long(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count());
        ASSERT_EQ(whole.status, 0) << whole.err;
        ASSERT_EQ(run.check_outputs(), int(run.entries.size()));
        whole_ms = i == 0 ? ms : std::min(whole_ms, ms);
    }

    int interrupted = 0;
    for (int sig : {SIGKILL, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        for (int percent : {30, 55, 80}) {
            SCOPED_TRACE(std::string(strsignal(sig)) + " after " + std::to_string(percent) +
                         "% of a whole run (" + std::to_string(whole_ms) + " ms)");
            run.place_earlier_outputs();
            RunOptions options;
            options.signal_number = sig;
            options.signal_after_ms = unsigned(whole_ms * percent / 100);
            options.timeout_seconds = 60;
            RunResult r = run.run(options, jobs);
            EXPECT_FALSE(r.timed_out);
            EXPECT_TRUE(r.status == 128 + sig || r.status == 0) << r.status << " " << r.err;
            EXPECT_EQ(r.err, "");
            if (r.status != 0) ++interrupted;
            run.check_outputs(sig == SIGKILL);
            // A killed run's leftover is cleared by the next run that replaces a file, but the
            // next signal may come before that run replaces any (on a slow start, as under
            // ThreadSanitizer): cleared here, so that each check sees what its own run left.
            if (sig == SIGKILL)
                for (const std::string& name : list_dir(run.out))
                    if (name.rfind(".~png", 0) == 0) std::filesystem::remove(run.out + "/" + name);
        }
    }
    // A whole run clears away what a killed one may have left, and completes every output.
    run.place_earlier_outputs();
    RunResult again = run.run({}, jobs);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(run.check_outputs(), int(run.entries.size()));
    // Most runs must really have been stopped part way, or the test showed nothing.
    EXPECT_GE(interrupted, 10);
}

INSTANTIATE_TEST_SUITE_P(ReplaceOutputs, SignalDuringRun, testing::Values("OneThread", "Jobs2"),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param;
                         });

// A 4x4 atlas image "a.png" in "img/", an empty "out/" and the index path beside them.
struct SmallRun {
    TempDir dir;
    std::string img = dir / "img", out = dir / "out", index = dir / "atlas.txt";
    Image atlas = noise_image(4, 4);
    SmallRun() {
        mkdir(img.c_str(), 0755);
        mkdir(out.c_str(), 0755);
        write_png_rgba(img + "/a.png", atlas);
    }
};

// The run replaces files through the directory, which must not let it overwrite what the user
// could not: files of mode 0444 are refused as a plain open would refuse them. As root the run
// is made as nobody, since root may write any file.
TEST(ReplaceOutputs, FilesTheUserMayNotWriteAreRefusedAndKept) {
    SmallRun run;
    const std::string &img = run.img, &out = run.out, &index = run.index;
    const Image& atlas = run.atlas;
    write_bytes(index, "* a.png\nx.png 0 0 2 2 off 1 1\ny.png 1 1 3 3\n");
    write_bytes(out + "/x.png", "read-only x.png");
    write_bytes(out + "/x.offset", "read-only x.offset");
    const bool root = geteuid() == 0;
    for (const char* name : {"x.png", "x.offset"}) {
        ASSERT_EQ(chmod((out + "/" + name).c_str(), 0444), 0);
        if (root) {
            ASSERT_EQ(chown((out + "/" + name).c_str(), 65534, 65534), 0);
        }
    }
    for (const std::string& d : {run.dir.path, out}) {
        if (root) {
            ASSERT_EQ(chown(d.c_str(), 65534, 65534), 0);
        }
    }

    RunOptions options;
    options.as_nobody = root;
    RunResult r = run_program({kAtlas, index, img, out}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "fopen error: " + out + "/x.png: Permission denied (" + index +
                         ":2, entry x.png)\n" + "Cannot create offset file: " + out +
                         "/x.offset: Permission denied (" + index +
                         ":2, entry x.png)\n1 entry of " + index + " could not be written\n");
    EXPECT_EQ(read_bytes(out + "/x.png"), "read-only x.png");
    EXPECT_EQ(read_bytes(out + "/x.offset"), "read-only x.offset");
    EXPECT_EQ(read_png(out + "/y.png").image, atlas.crop(1, 1, 3, 3));
    EXPECT_EQ(read_bytes(out + "/y.offset"), "OffsetX=1\nOffsetY=1\n");
    EXPECT_EQ(list_dir(out), (std::vector<std::string>{"x.offset", "x.png", "y.offset", "y.png"}));
}

// What a run killed between a replacement's link and its rename leaves (a complete file under a
// hidden name) is cleared away by the next run that replaces a file there; a hidden name of a
// process still running, and files of other names, are left alone.
TEST(ReplaceOutputs, LeftoversOfKilledRunsAreClearedByTheNextRun) {
    SmallRun run;
    const std::string &img = run.img, &out = run.out, &index = run.index;
    const Image& atlas = run.atlas;
    write_bytes(index, "* a.png\nx.png 0 0 2 2 off 1 1\n");
    write_bytes(out + "/x.png", "an earlier x.png");
    // A process that has ended, and one that is running (this one).
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    const std::string stale = ".~png" + std::to_string(gone) + ".3.tmp";
    const std::string running = ".~png" + std::to_string(getpid()) + ".0.tmp";
    for (const std::string& name : {stale, running, std::string(".~pngnotapid.tmp")})
        write_bytes(out + "/" + name, "left behind");

    RunResult r = run_program({kAtlas, index, img, out});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(list_dir(out),
              (std::vector<std::string>{".~png" + std::to_string(getpid()) + ".0.tmp",
                                        ".~pngnotapid.tmp", "x.offset", "x.png"}));
    EXPECT_EQ(read_png(out + "/x.png").image, atlas.crop(0, 0, 2, 2));
}

}  // namespace

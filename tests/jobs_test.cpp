// explode_atlas and glue_atlas with -j N: the option itself, and busy runs (many entries, every
// kind of message, a write that fails part way) that must give the same files, output and status
// whatever the number of jobs.
#include "support/jobs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "support/png_io.h"
#include "support/process.h"

namespace {

const std::string kExplode = EXPLODE_ATLAS_BIN;
const std::string kGlue = GLUE_ATLAS_BIN;

// Pixels that deflate does not shrink, so that an entry's file is about as large as its pixels.
Image noise_image(int w, int h, unsigned seed) {
    std::mt19937 random(seed);
    Image image(w, h);
    for (Rgba& p : image.pixels)
        p = {uint8_t(random()), uint8_t(random()), uint8_t(random()), uint8_t(random())};
    return image;
}

// A scratch directory: "img/" with the atlas images, "out/" for the entries, the index beside.
struct JobsDir {
    TempDir dir;
    std::string img = dir / "img", out = dir / "out", index = dir / "atlas.txt";
    JobsDir() {
        mkdir(img.c_str(), 0755);
        mkdir(out.c_str(), 0755);
    }
    RunResult explode(const RunOptions& o = {}) const {
        return run_at_every_jobs_count(dir.path, {kExplode, index, img, out}, o);
    }
    RunResult glue(const RunOptions& o = {}) const {
        return run_at_every_jobs_count(dir.path, {kGlue, index, img, out}, o);
    }
};

// An index of many entries of many sizes over two atlas images, one of them keyed, with every
// kind of line a run reports: entries cut off at the edges, entries that cannot be cut, lines
// it skips, names written twice, a header line that brings the first image back.
std::string busy_index(unsigned seed) {
    std::mt19937 random(seed);
    const auto number = [&](int low, int high) { return low + int(random() % (high - low + 1)); };
    std::string text;
    const char* images[] = {"* noise.png size 96 80\n", "* keyed.png\n", "* noise.png\n"};
    for (int part = 0; part < 3; ++part) {
        text += images[part];
        for (int i = 0; i < 120; ++i) {
            const int kind = number(0, 29);
            const std::string name = "e" + std::to_string(part) + "_" + std::to_string(i);
            if (kind == 0) {
                text += name + " 1 2\n";  // skipped: no w and h
            } else if (kind == 1) {
                text += name + ".png 0 0 0 4\n";  // cannot be cut: w is 0
            } else if (kind == 2) {
                text += "twice.png 1 1 3 3 off " + std::to_string(i) + " 0\n";
            } else {
                text += name + ".png " + std::to_string(number(-8, 90)) + " " +
                        std::to_string(number(-8, 75)) + " " + std::to_string(number(1, 40)) + " " +
                        std::to_string(number(1, 40)) + " off " + std::to_string(number(-5, 5)) +
                        " " + std::to_string(number(-5, 5)) + "\n";
            }
        }
    }
    return text;
}

TEST(Jobs, BusyExplodeGivesTheSameFilesAndMessages) {
    JobsDir d;
    write_png_rgba(d.img + "/noise.png", noise_image(96, 80, 1));
    Image keyed = noise_image(64, 64, 2);
    for (int i = 0; i < 64; ++i) keyed.at(i, i) = {1, 2, 3, 255};
    write_png_rgb_key(d.img + "/keyed.png", opaque(keyed), {1, 2, 3, 255});
    write_bytes(d.index, busy_index(7));
    const RunResult r = d.explode();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("skipped entry"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("not written: x 0, y 0, w 0, h 4"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("warning: entry twice.png replaces"), std::string::npos) << r.err;
    EXPECT_GT(list_dir(d.out).size(), 400u);
}

// A write that fails part way stops the run where it fails, however many later entries were
// already encoded: what comes later is neither written nor reported, up to the messages a run
// on one thread prints before it reaches the next image header line.
TEST(Jobs, ExplodeFailingPartWayStopsAtTheSameEntry) {
    JobsDir d;
    write_png_rgba(d.img + "/noise.png", noise_image(64, 64, 3));
    std::string text = "* noise.png\n";
    for (int i = 0; i < 40; ++i) text += "small" + std::to_string(i) + ".png 1 1 4 4\n";
    text += "large.png 0 0 60 60\n";  // some 14 KB, past the limit
    for (int i = 0; i < 40; ++i) text += "after" + std::to_string(i) + ".png 1 1 4 4\n";
    text += "bad 1 2\n* noise.png\nlater.png 0 0 2 2\nbad_too 1 2\n";
    write_bytes(d.index, text);
    RunOptions o;
    o.file_size_limit = 8192;
    o.timeout_seconds = 20;
    const RunResult r = d.explode(o);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Write error: " + d.out + "/large.png: File too large (" + d.index +
                         ":42, entry large.png)\n" + d.index +
                         ":83: skipped entry bad: it needs x, y, w and h on its line\n");
    std::vector<std::string> expected;
    for (int i = 0; i < 40; ++i) {
        expected.push_back("small" + std::to_string(i) + ".offset");
        expected.push_back("small" + std::to_string(i) + ".png");
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(list_dir(d.out), expected);
}

TEST(Jobs, BusyGlueGivesTheSameAtlasesIndexAndMessages) {
    JobsDir d;
    write_png_rgba(d.img + "/noise.png", noise_image(96, 80, 4));
    Image keyed = noise_image(64, 64, 5);
    for (int i = 0; i < 64; ++i) keyed.at(i, 63 - i) = {9, 8, 7, 255};
    write_png_rgb_key(d.img + "/keyed.png", opaque(keyed), {9, 8, 7, 255});
    write_bytes(d.index, busy_index(11));
    const RunResult exploded = run_program({kExplode, d.index, d.img, d.out});
    ASSERT_EQ(exploded.status, 1) << exploded.err;
    // Edits: one entry repainted, another's offsets changed, a third cut short by its editor.
    const std::vector<std::string> names = list_dir(d.out);
    std::vector<std::string> pngs;
    for (const std::string& n : names)
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".png") == 0 && n != "twice.png")
            pngs.push_back(n);
    ASSERT_GT(pngs.size(), 10u);
    DecodedPng first = read_png(d.out + "/" + pngs[3]);
    ASSERT_TRUE(first.ok);
    for (Rgba& p : first.image.pixels) p = {200, 100, 50, 255};
    write_png_rgba(d.out + "/" + pngs[3], first.image);
    const std::string stem = pngs[7].substr(0, pngs[7].size() - 4);
    write_bytes(d.out + "/" + stem + ".offset", "OffsetX=77\nOffsetY=-3\n");
    write_bytes(d.out + "/" + pngs[9], "\x89PNG\r\n");
    const RunResult r = d.glue();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(pngs[9] + " is cut short"), std::string::npos) << r.err;

    // Without the damaged entry, the same edits are glued.
    std::filesystem::remove(d.out + "/" + pngs[9]);
    const RunResult again = d.glue();
    EXPECT_NE(again.err.find("could not load"), std::string::npos) << again.err;
}

// Entry files far larger than their entries (a wrong input directory) are refused for their
// size without being decoded: however many threads read them ahead of their turn, the run needs
// little more memory than with files of the right size.
TEST(Jobs, OversizedEntryFilesAreNotDecoded) {
    JobsDir d;
    write_png_rgba(d.img + "/a.png", noise_image(64, 64, 8));
    std::string text = "* a.png\n";
    for (int i = 0; i < 100; ++i) text += "e" + std::to_string(i) + ".png 0 0 4 4\n";
    write_bytes(d.index, text);
    const auto place_entry_files = [&](const Image& image) {
        const std::string file = d.dir / "entry.png";
        write_png_rgba(file, image);
        for (int i = 0; i < 100; ++i) {
            const std::string name = d.out + "/e" + std::to_string(i) + ".png";
            std::filesystem::remove(name);
            ASSERT_EQ(link(file.c_str(), name.c_str()), 0);
        }
    };
    place_entry_files(noise_image(4, 4, 9));
    const RunResult right = run_program({kGlue, "-j", "8", d.index, d.img, d.out});
    ASSERT_EQ(right.status, 0) << right.err;
    place_entry_files(Image(2048, 2048, {1, 2, 3, 255}));  // 16 MiB decoded
    const RunResult oversized = run_program({kGlue, "-j", "8", d.index, d.img, d.out});
    EXPECT_EQ(oversized.status, 1);
    EXPECT_NE(oversized.err.find(d.index + ":101: entry e99.png: " + d.out +
                                 "/e99.png is 2048x2048 pixels, the index says 4x4\n"),
              std::string::npos)
        << oversized.err;
    // Decoded, the files held some 270 MiB more at once. The margin leaves room for the
    // AddressSanitizer build, whose allocator holds freed memory back for a while.
    EXPECT_LT(oversized.peak_kib, right.peak_kib + 96 * 1024)
        << "right-size entries: " << right.peak_kib << " KiB";
}

// -j N before the arguments, in every spelling, and what is refused, with its message, the
// usage line and status 1.
TEST(Jobs, TheOption) {
    JobsDir d;
    write_png_rgba(d.img + "/noise.png", noise_image(8, 8, 6));
    write_bytes(d.index, "* noise.png\na.png 0 0 2 2\n");
    struct Case {
        std::vector<std::string> options;
        std::string error;  // empty: accepted
    };
    const Case cases[] = {
        {{"-j", "2"}, ""},
        {{"-j2"}, ""},
        {{"--jobs", "3"}, ""},
        {{"--jobs=3"}, ""},
        {{"-j", "0"}, ""},
        {{"-j", "1024"}, ""},
        {{"-j", "5", "-j1"}, ""},
        {{"-j", "2", "--"}, ""},
        {{"--"}, ""},
        {{"-j"}, "-j needs a number of jobs"},
        {{"--jobs"}, "--jobs needs a number of jobs"},
        {{"-j", "x"}, "the number of jobs must be 0 (one for each core) to 1024, not \"x\""},
        {{"-j", "1025"}, "the number of jobs must be 0 (one for each core) to 1024, not \"1025\""},
        {{"-j", "-1"}, "the number of jobs must be 0 (one for each core) to 1024, not \"-1\""},
        {{"--jobs="}, "the number of jobs must be 0 (one for each core) to 1024, not \"\""},
        {{"-j", "2 "}, "the number of jobs must be 0 (one for each core) to 1024, not \"2 \""},
        {{"-j", "0001024"}, ""},
        {{"-j", "99999999999999999999"},
         "the number of jobs must be 0 (one for each core) to 1024, not \"99999999999999999999\""},
    };
    for (const auto& [tool, name, last] : {std::tuple<std::string, std::string, std::string>{
                                               kExplode, "explode_atlas", "<output_directory>"},
                                           {kGlue, "glue_atlas", "<input_directory>"}}) {
        for (const Case& c : cases) {
            std::string trace = name;
            for (const std::string& o : c.options) trace += " " + o;
            SCOPED_TRACE(trace);
            std::vector<std::string> argv{tool};
            argv.insert(argv.end(), c.options.begin(), c.options.end());
            // "-j" alone is the last argument; the others come before the tool's own.
            if (c.options != std::vector<std::string>{"-j"} &&
                c.options != std::vector<std::string>{"--jobs"})
                argv.insert(argv.end(), {d.index, d.img, d.out});
            const RunResult r = run_program(argv);
            if (c.error.empty()) {
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(r.err, "");
            } else {
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.err, name + ": " + c.error + "\nUsage: " + tool +
                                     " [-j N] <atlas_file> <atlas_directory> " + last + "\n");
            }
        }
        // After "--" an argument that looks like the option is the index.
        const RunResult r = run_program({tool, "--", "-j2", d.img, d.out});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Could not open file: -j2: No such file or directory\n");
    }
}

}  // namespace

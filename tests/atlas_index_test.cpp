// The atlas index in-process, without images: what the walk hands on line by line, what it
// reports, and reading the index from files and pipes.
#include "atlas_index.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/png_io.h"
#include "support/process.h"

namespace {

// Walks `text` and records what the walk hands on, one line per call.
struct Recorded {
    std::vector<std::string> events;
    std::string err;
    int reported = 0;
};

Recorded walk(const std::string& text, int refuse_image_at_line = 0) {
    Recorded r;
    IndexVisitor visitor{
        [&](const ImageHeader& h) {
            std::string e = "open " + std::string(h.image) + " @" + std::to_string(h.line);
            if (h.has_size)
                e += " size " + std::to_string(h.width) + "x" + std::to_string(h.height);
            r.events.push_back(e);
            return h.line != refuse_image_at_line;
        },
        [&](const IndexEntry& e) {
            r.events.push_back("entry " + std::string(e.name) + " @" + std::to_string(e.line) +
                               " " + std::to_string(e.x) + " " + std::to_string(e.y) + " " +
                               std::to_string(e.w) + " " + std::to_string(e.h) + " off " +
                               std::to_string(e.offset_x) + " " + std::to_string(e.offset_y));
        },
        [&] { r.events.push_back("release"); },
        [&](int line) { r.events.push_back("skip @" + std::to_string(line)); }};
    testing::internal::CaptureStderr();
    r.reported = walk_index(text, "atlas.txt", visitor);
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

using Events = std::vector<std::string>;

const char* const kWellFormed =
    "* sheet0.png size 256 256\n"
    "hero.png 0 0 32 48 off 2 -4\n"
    "coin.png 32 0 16 16 off 0 0\n"
    "* sheet1.png size 128 128\n"
    "tree.png 0 0 64 100 off -10 3\n";

const Events kWellFormedEvents{"open sheet0.png @1 size 256x256",
                               "entry hero.png @2 0 0 32 48 off 2 -4",
                               "entry coin.png @3 32 0 16 16 off 0 0",
                               "release",
                               "open sheet1.png @4 size 128x128",
                               "entry tree.png @5 0 0 64 100 off -10 3",
                               "release"};

struct WalkCase {
    const char* name;
    std::string text;
    Events events;
    std::string err;  // what the walk reports, all of it
    int reported;
};

std::vector<WalkCase> walk_cases() {
    const std::string blank_lines_text =
        "\n  \t\r\n* sheet0.png size 256 256\n\n"
        "hero.png 0 0 32 48 off 2 -4\n \n"
        "coin.png 32 0 16 16 off 0 0\n\t\n"
        "* sheet1.png size 128 128\n"
        "tree.png 0 0 64 100 off -10 3\n\n \n";
    std::string crlf;
    for (const char* c = kWellFormed; *c; ++c)
        crlf += *c == '\n' ? std::string("\r\n") : std::string(1, *c);
    return {
        {"well_formed", kWellFormed, kWellFormedEvents, "", 0},
        {"crlf_line_ends", crlf, kWellFormedEvents, "", 0},
        {"blank_lines_anywhere",
         blank_lines_text,
         {"open sheet0.png @3 size 256x256", "entry hero.png @5 0 0 32 48 off 2 -4",
          "entry coin.png @7 32 0 16 16 off 0 0", "release", "open sheet1.png @9 size 128x128",
          "entry tree.png @10 0 0 64 100 off -10 3", "release"},
         "",
         0},
        {"last_line_without_line_feed",
         "* a.png\nb.png 1 2 3 4 off 5 6",
         {"open a.png @1", "entry b.png @2 1 2 3 4 off 5 6", "release"},
         "",
         0},
        {"zero_byte_ends_the_text",
         std::string("* a.png\nb.png 1 2 3 4 off 5 6\n") + '\0' + "c.png 1 1 1 1\n",
         {"open a.png @1", "entry b.png @2 1 2 3 4 off 5 6", "release"},
         "atlas.txt:3: the index holds a zero byte; the rest of the index was not read\n",
         1},
        {"zero_byte_inside_a_line",
         std::string("* a.png\rb.png 1 2 3 4 off 5 6\r\nc.png 1 1") + '\0' + " 1 1\n",
         {"open a.png @1", "entry b.png @2 1 2 3 4 off 5 6", "skip @3", "release"},
         "atlas.txt:3: skipped entry c.png: it needs x, y, w and h on its line\n"
         "atlas.txt:3: the index holds a zero byte; the rest of the index was not read\n",
         2},
        {"empty", "", {}, "", 0},
        {"whitespace_only", " \n\t\r\n\n", {}, "", 0},
        {"entry_with_leading_whitespace_and_star_name",
         "* a.png\n   b.png 1 2 3 4 off 5 6\n \t*c.png 7 8 9 10\n",
         {"open a.png @1", "entry b.png @2 1 2 3 4 off 5 6", "entry *c.png @3 7 8 9 10 off 5 6",
          "release"},
         "",
         0},
        {"offsets_inherited_or_partly_given",
         "* a.png\nb.png 1 2 3 4 off 5 6\nc.png 7 8 9 10\nd.png 1 1 1 1 off\n"
         "e.png 2 2 2 2 off 9\nf.png 3 3 3 3 off 1 2 and more\ng.png 4 4 4 4 off 7 8,9\n",
         {"open a.png @1", "entry b.png @2 1 2 3 4 off 5 6", "entry c.png @3 7 8 9 10 off 5 6",
          "entry d.png @4 1 1 1 1 off 5 6", "entry e.png @5 2 2 2 2 off 9 6",
          "entry f.png @6 3 3 3 3 off 1 2", "entry g.png @7 4 4 4 4 off 7 8", "release"},
         "",
         0},
        // Text where the fields stop early is a typo, not the end of the line: reading on would
        // give the entry offsets other than those written.
        {"text_where_the_offsets_should_be",
         "* a.png\na.png 0 0 1 1 off 5 5\nb.png 0 0 2 2 Off 7 7\nc.png 0 0 2 2 offset 8 8\n"
         "d.png 0 0 2 2 off 9,9\ne.png 0 0 2 2junk off 1 1\nf.png 0 0 2 2 off x\n"
         "g.png 0 0 2 2 off 1 -\t\r\nh.png 0 0 2 2 # " +
             std::string(50, 'c') + "\ni.png 0 0 2 2 \x01\n",
         {"open a.png @1", "entry a.png @2 0 0 1 1 off 5 5", "skip @3", "skip @4", "skip @5",
          "skip @6", "skip @7", "skip @8", "skip @9", "skip @10", "release"},
         "atlas.txt:3: skipped entry b.png: \"Off 7 7\" follows x, y, w and h, where only \"off "
         "<offset x> <offset y>\" may\n"
         "atlas.txt:4: skipped entry c.png: \"offset 8 8\" follows x, y, w and h, where only "
         "\"off <offset x> <offset y>\" may\n"
         "atlas.txt:5: skipped entry d.png: \",9\" stands where an offset should\n"
         "atlas.txt:6: skipped entry e.png: \"junk off 1 1\" follows x, y, w and h, where only "
         "\"off <offset x> <offset y>\" may\n"
         "atlas.txt:7: skipped entry f.png: \"x\" stands where an offset should\n"
         "atlas.txt:8: skipped entry g.png: \"-\" stands where an offset should\n"
         "atlas.txt:9: skipped entry h.png: \"# " +
             std::string(38, 'c') +
             "...\" follows x, y, w and h, where only \"off <offset x> <offset y>\" may\n"
             "atlas.txt:10: skipped entry i.png: \"?\" follows x, y, w and h, where only \"off "
             "<offset x> <offset y>\" may\n",
         8},
        {"cr_only_line_ends",
         "* a.png\rcr1.png 0 0 2 2 off 1 1\r\rcr2.png 1 1 1 1\r\n* b.png\r\r\ncr3.png 2 2 2 2\r",
         {"open a.png @1", "entry cr1.png @2 0 0 2 2 off 1 1", "entry cr2.png @4 1 1 1 1 off 1 1",
          "release", "open b.png @5", "entry cr3.png @7 2 2 2 2 off 1 1", "release"},
         "",
         0},
        {"cr_only_line_ends_count_in_messages",
         "* a.png\r\rb.png 1\rc.png 1 1 1 1\r",
         {"open a.png @1", "skip @3", "entry c.png @4 1 1 1 1 off 0 0", "release"},
         "atlas.txt:3: skipped entry b.png: it needs x, y, w and h on its line\n",
         1},
        {"byte_order_mark_at_the_start",
         "\xEF\xBB\xBF* a.png size 2 2\nb.png 0 0 1 1\n",
         {"open a.png @1 size 2x2", "entry b.png @2 0 0 1 1 off 0 0", "release"},
         "",
         0},
        {"byte_order_mark_only_at_the_start",
         "\xEF\xBB\xBF\xEF\xBB\xBF* a.png\n",
         {},
         "atlas.txt:1: expected an image header line (\"* <image> size <w> <h>\"); the rest of "
         "the index was not read\n",
         1},
        {"names_that_would_lead_outside",
         "* a.png\nok.png 0 0 1 1 off 1 1\n../evil.png 0 0 1 1 off 2 2\na/../../x.png 0 0 1 1\n"
         "../../../../tmp/pwn.png 0 0 1 1\n.. 0 0 1 1\nsub/.. 0 0 1 1\n/../x.png 0 0 1 1\n"
         "a//..//b.png 0 0 1 1\nlast.png 0 0 1 1\n",
         {"open a.png @1", "entry ok.png @2 0 0 1 1 off 1 1", "skip @3", "skip @4", "skip @5",
          "skip @6", "skip @7", "skip @8", "skip @9", "entry last.png @10 0 0 1 1 off 1 1",
          "release"},
         "atlas.txt:3: skipped entry ../evil.png: its name has a \"..\" component, and no file is "
         "written outside the output directory\n"
         "atlas.txt:4: skipped entry a/../../x.png: its name has a \"..\" component, and no file "
         "is written outside the output directory\n"
         "atlas.txt:5: skipped entry ../../../../tmp/pwn.png: its name has a \"..\" component, "
         "and no file is written outside the output directory\n"
         "atlas.txt:6: skipped entry ..: its name has a \"..\" component, and no file is written "
         "outside the output directory\n"
         "atlas.txt:7: skipped entry sub/..: its name has a \"..\" component, and no file is "
         "written outside the output directory\n"
         "atlas.txt:8: skipped entry /../x.png: its name has a \"..\" component, and no file is "
         "written outside the output directory\n"
         "atlas.txt:9: skipped entry a//..//b.png: its name has a \"..\" component, and no file "
         "is written outside the output directory\n",
         7},
        {"names_with_dots_that_stay_inside",
         "* a.png\n..a.png 0 0 1 1\na..b.png 0 0 1 1\n/abs.png 0 0 1 1\n.../x.png 0 0 1 1\n"
         "./y.png 0 0 1 1\nz.. 0 0 1 1\n",
         {"open a.png @1", "entry ..a.png @2 0 0 1 1 off 0 0", "entry a..b.png @3 0 0 1 1 off 0 0",
          "entry /abs.png @4 0 0 1 1 off 0 0", "entry .../x.png @5 0 0 1 1 off 0 0",
          "entry ./y.png @6 0 0 1 1 off 0 0", "entry z.. @7 0 0 1 1 off 0 0", "release"},
         "",
         0},
        {"offsets_no_line_gave_are_0",
         "* a.png\nb.png 1 2 3 4\n",
         {"open a.png @1", "entry b.png @2 1 2 3 4 off 0 0", "release"},
         "",
         0},
        {"signs_and_spacing",
         "*a.png\nb.png\t+1  -2 3 4off -5 +6\nc.png 1 1 1 1 off-7+8\n",
         {"open a.png @1", "entry b.png @2 1 -2 3 4 off -5 6", "entry c.png @3 1 1 1 1 off -7 8",
          "release"},
         "",
         0},
        {"header_without_size_and_header_after_header",
         "* a.png\n*b.png size 3\n* c.png size 7 9 and more\n",
         {"open a.png @1", "release", "open b.png @2", "release", "open c.png @3 size 7x9",
          "release"},
         "",
         0},
        {"entry_lacking_numbers_is_skipped",
         "* a.png\nb.png 1 2 3\nc.png 1 2 3 4 off 5 6\nd.png 1 2x 3 4\ne.png\nf.png 5 6 7 8\n",
         {"open a.png @1", "skip @2", "entry c.png @3 1 2 3 4 off 5 6", "skip @4", "skip @5",
          "entry f.png @6 5 6 7 8 off 5 6", "release"},
         "atlas.txt:2: skipped entry b.png: it needs x, y, w and h on its line\n"
         "atlas.txt:4: skipped entry d.png: it needs x, y, w and h on its line\n"
         "atlas.txt:5: skipped entry e.png: it needs x, y, w and h on its line\n",
         3},
        {"numbers_beyond_32_bits_are_skipped",
         "* a.png\nb.png 2147483648 0 1 1\nc.png -2147483648 2147483647 1 1 off "
         "-2147483648 2147483647\nd.png 1 1 1 1 off 99999999999999999999 0\n",
         {"open a.png @1", "skip @2",
          "entry c.png @3 -2147483648 2147483647 1 1 off -2147483648 2147483647", "skip @4",
          "release"},
         "atlas.txt:2: skipped entry b.png: a number on it does not fit in 32 bits\n"
         "atlas.txt:4: skipped entry d.png: a number on it does not fit in 32 bits\n",
         2},
        {"first_line_is_no_header",
         "hero.png 0 0 1 1\n* a.png\nb.png 1 1 1 1\n",
         {},
         "atlas.txt:1: expected an image header line (\"* <image> size <w> <h>\"); the rest of "
         "the index was not read\n",
         1},
        {"whitespace_before_the_first_star",
         "\n  * a.png\nb.png 1 1 1 1\n",
         {},
         "atlas.txt:2: expected an image header line (\"* <image> size <w> <h>\"); the rest of "
         "the index was not read\n",
         1},
        {"star_without_image_name",
         "* a.png\nb.png 1 1 1 1\n*  \r\nnext.png 1 1 1 1\n",
         {"open a.png @1", "entry b.png @2 1 1 1 1 off 0 0", "release"},
         "atlas.txt:3: image header line without an image name; the rest of the index was not "
         "read\n",
         1},
    };
}

TEST(WalkIndex, HandsOnEveryLineAsItStands) {
    for (const WalkCase& c : walk_cases()) {
        SCOPED_TRACE(c.name);
        Recorded r = walk(c.text);
        EXPECT_EQ(r.events, c.events);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.reported, c.reported);
    }
}

TEST(WalkIndex, AnImageThatDoesNotOpenEndsTheWalk) {
    Recorded r = walk(kWellFormed, 4);
    EXPECT_EQ(r.events,
              (Events{"open sheet0.png @1 size 256x256", "entry hero.png @2 0 0 32 48 off 2 -4",
                      "entry coin.png @3 32 0 16 16 off 0 0", "release",
                      "open sheet1.png @4 size 128x128"}));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.reported, 0);
}

TEST(WalkIndex, ListsTheImageHeadersAheadOfTheWalk) {
    const std::string text =
        "\xEF\xBB\xBF* a.png size 4 4\rb.png 0 0 1 1\r\n*\n  * not_a_header.png\n*c.png\n"
        "d.png x\n* e.png\n" +
        std::string(1, '\0') + "* after_zero.png\n";
    std::vector<std::string> listed;
    for (const ImageHeader& h : list_image_headers(text))
        listed.push_back(std::string(h.image) + " @" + std::to_string(h.line));
    EXPECT_EQ(listed, (std::vector<std::string>{"a.png @1", "c.png @5", "e.png @7"}));
}

TEST(OffsetFileStem, CutsBeforeTheFirstPngInTheName) {
    const std::pair<const char*, const char*> cases[] = {
        {"hero.png", "hero"}, {"a.png.bak", "a"},     {"HERO.PNG", "HERO.PNG"},
        {"hero", "hero"},     {"sub/a.png", "sub/a"}, {"x.pngs/a.png", "x"},
        {".png", ""},         {"a.pn", "a.pn"},
    };
    for (const auto& [name, stem] : cases) EXPECT_EQ(offset_file_stem(name), stem) << name;
}

TEST(ReadFile, ReadsFilesWholeOrSaysWhyNot) {
    TempDir dir;
    const std::string path = dir / "atlas.txt";
    write_bytes(path, std::string("* a.png\n\0after", 14));
    FileRead read = read_file(path.c_str());
    EXPECT_TRUE(read.ok());
    EXPECT_EQ(read.text, std::string("* a.png\n\0after", 14));

    write_bytes(path, "");
    read = read_file(path.c_str());
    EXPECT_TRUE(read.ok());
    EXPECT_EQ(read.text, "");

    read = read_file((dir / "missing.txt").c_str());
    EXPECT_EQ(read.outcome, FileRead::Outcome::kCannotOpen);
    EXPECT_EQ(read.reason, "No such file or directory");

    read = read_file(dir.path.c_str());
    EXPECT_EQ(read.outcome, FileRead::Outcome::kCannotRead);
    EXPECT_EQ(read.reason, "Is a directory");
}

TEST(ReadFile, ReadsAPipeToItsEnd) {
    // More than any first guess at the size, so the buffer has to grow.
    std::string content;
    for (int i = 0; content.size() < 300000; ++i)
        content += "entry" + std::to_string(i) + ".png 1 2 3 4 off 5 6\n";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread writer([&] {
        size_t done = 0;
        while (done < content.size()) {
            ssize_t n = write(fds[1], content.data() + done, content.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        close(fds[1]);
    });
    const std::string path = "/proc/self/fd/" + std::to_string(fds[0]);
    FileRead read = read_file(path.c_str());
    writer.join();
    close(fds[0]);
    EXPECT_TRUE(read.ok());
    EXPECT_EQ(read.text, content);
}

}  // namespace

// The atlas index in-process, without images: what the walk hands on line by line, what it
// reports, and reading the index from files and pipes.
#include "atlas_index.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "atlas_files.h"
#include "support/png_io.h"
#include "support/process.h"

namespace {

// Walks `text` and records what the walk hands on, one line per call.
struct Recorded {
    // One string per visitor call, in call order; open, entry and skip events carry the line
    // number after "@", counted from 1, so a case checks line counting as well as content.
    std::vector<std::string> events;
    // Everything walk_index wrote to standard error during the call, captured whole so a case can
    // compare the exact messages and their order.
    std::string err;
    // The return value of walk_index; in every case below it equals the number of message lines in
    // err (8 lines and 8 for text_where_the_offsets_should_be, 2 and 2 for
    // zero_byte_inside_a_line).
    int reported = 0;
};

// refuse_image_at_line names the header line whose open callback answers false; the default 0
// matches no line, since numbering starts at 1, so by default every image opens.
Recorded walk(const std::string& text, int refuse_image_at_line = 0) {
    Recorded r;
    // The four callbacks go in the order IndexVisitor takes them: image opened (its bool says
    // whether to go on), entry found, image released, line skipped; each only appends a readable
    // event.
    IndexVisitor visitor{
        [&](const ImageHeader& h) {
            // The size is appended only when the header gave one, so "* a.png" and "* a.png size 2
            // 2" yield different events and a partial size shows as none.
            std::string e = "open " + std::string(h.image) + " @" + std::to_string(h.line);
            if (h.has_size)
                e += " size " + std::to_string(h.width) + "x" + std::to_string(h.height);
            r.events.push_back(e);
            // Answering false for the refused line is what AnImageThatDoesNotOpenEndsTheWalk
            // relies on; every other header line opens.
            return h.line != refuse_image_at_line;
        },
        [&](const IndexEntry& e) {
            // Offsets are always printed, so offsets an entry inherited rather than wrote show up
            // exactly like written ones and the cases can check inheritance.
            r.events.push_back("entry " + std::string(e.name) + " @" + std::to_string(e.line) +
                               " " + std::to_string(e.x) + " " + std::to_string(e.y) + " " +
                               std::to_string(e.w) + " " + std::to_string(e.h) + " off " +
                               std::to_string(e.offset_x) + " " + std::to_string(e.offset_y));
        },
        [&] { r.events.push_back("release"); },
        [&](int line) { r.events.push_back("skip @" + std::to_string(line)); }};
    // Capture starts just before walk_index and GetCapturedStderr ends it right after, so each
    // call of walk sees only its own messages.
    testing::internal::CaptureStderr();
    r.reported = walk_index(text, "atlas.txt", visitor);
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

using Events = std::vector<std::string>;

// Two images and three entries with every size and offset written out; it is the baseline that the
// CR LF variant must reproduce event for event.
const char* const kWellFormed =
    "* sheet0.png size 256 256\n"
    "hero.png 0 0 32 48 off 2 -4\n"
    "coin.png 32 0 16 16 off 0 0\n"
    "* sheet1.png size 128 128\n"
    "tree.png 0 0 64 100 off -10 3\n";

// Each image's entries are followed by exactly one release before the next open, and the last
// image is released when the text ends.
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
    // The count walk_index must return for this text.
    int reported;
};

// Each case pairs an input with the exact events, standard error text and returned count; texts
// that need generated bytes or embedded zero bytes are built here rather than written as literals.
std::vector<WalkCase> walk_cases() {
    // Blank lines, including ones holding only spaces, tabs or a carriage return, give no event
    // but are still counted: the first line is empty, the second "  \t", so the first header
    // reports @3.
    const std::string blank_lines_text =
        "\n  \t\r\n* sheet0.png size 256 256\n\n"
        "hero.png 0 0 32 48 off 2 -4\n \n"
        "coin.png 32 0 16 16 off 0 0\n\t\n"
        "* sheet1.png size 128 128\n"
        "tree.png 0 0 64 100 off -10 3\n\n \n";
    // Turns every line feed into CR LF; the expected events, line numbers included, stay those of
    // kWellFormed, so CR LF counts as a single line end.
    std::string crlf;
    for (const char* c = kWellFormed; *c; ++c)
        crlf += *c == '\n' ? std::string("\r\n") : std::string(1, *c);
    // Rules these expectations fix: a lone CR ends a line like CR LF; a zero byte ends the text
    // and is reported once at its line; an entry without "off" inherits the last offsets given,
    // across headers, from 0 0 at the start; one number after "off" replaces only x (off 9 gives 9
    // 6); skipped lines hand nothing on; a header needs the star in the first column; the byte
    // order mark is dropped once, only at the start; a bad rest of line is quoted cut to 40
    // characters plus "...", a control byte shown as "?".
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

// Every case runs through the same walk; SCOPED_TRACE puts the case name in any failure, since
// otherwise failures from the loop look alike.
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

// The stem is cut at the first ".png", matched with case, anywhere in the name, even inside a
// directory part ("x.pngs/a.png" gives "x"); a name without it comes back whole, and ".png" alone
// gives an empty stem.
TEST(OffsetFileStem, CutsBeforeTheFirstPngInTheName) {
    const std::pair<const char*, const char*> cases[] = {
        {"hero.png", "hero"}, {"a.png.bak", "a"},     {"HERO.PNG", "HERO.PNG"},
        {"hero", "hero"},     {"sub/a.png", "sub/a"}, {"x.pngs/a.png", "x"},
        {".png", ""},         {"a.pn", "a.pn"},
    };
    for (const auto& [name, stem] : cases) EXPECT_EQ(offset_file_stem(name), stem) << name;
}

// read_file hands back the bytes as they are, zero bytes included, so what a zero byte means is
// left to the walk; a failure carries the system's error message and whether opening or reading
// failed.
TEST(ReadFile, ReadsFilesWholeOrSaysWhyNot) {
    TempDir dir;
    const std::string path = dir / "atlas.txt";
    // The explicit length 14 keeps the embedded zero byte: "* a.png\n" is 8 bytes, the zero 1,
    // "after" 5; a plain literal would end at the zero.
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

    // A directory opens but fails on reading, so read_file reports kCannotRead for it rather than
    // kCannotOpen.
    read = read_file(dir.path.c_str());
    EXPECT_EQ(read.outcome, FileRead::Outcome::kCannotRead);
    EXPECT_EQ(read.reason, "Is a directory");
}

TEST(ReadFile, ReadsAPipeToItsEnd) {
    // More than any first guess at the size, so the buffer has to grow.
    std::string content;
    // Builds at least 300000 bytes of entry lines, more than a pipe holds unread at once.
    for (int i = 0; content.size() < 300000; ++i)
        content += "entry" + std::to_string(i) + ".png 1 2 3 4 off 5 6\n";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The writer needs its own thread: written from this thread, the writes would block once the
    // pipe filled, before read_file ever started draining it.
    std::thread writer([&] {
        size_t done = 0;
        while (done < content.size()) {
            ssize_t n = write(fds[1], content.data() + done, content.size() - done);
            // A failed or empty write ends the loop instead of spinning; read_file then sees a
            // short text and the comparison fails.
            if (n <= 0) break;
            done += size_t(n);
        }
        // Closing the write end is what gives read_file its end of file; without it the read would
        // wait forever.
        close(fds[1]);
    });
    // /proc/self/fd turns the read end into a path, so the pipe goes through the same path-taking
    // read_file as a regular file; this path exists on Linux.
    const std::string path = "/proc/self/fd/" + std::to_string(fds[0]);
    FileRead read = read_file(path.c_str());
    // Joined only after read_file returns, since the reader is what lets the writer finish.
    writer.join();
    close(fds[0]);
    EXPECT_TRUE(read.ok());
    EXPECT_EQ(read.text, content);
}

// Each entry's offsets, by line, and everything else the walk hands on and reports.
struct WalkedOffsets {
    // All events except the offsets, so two texts that differ only in offsets compare equal here.
    Events rest;
    // The offsets each entry was handed, keyed by its line number.
    std::map<int, std::pair<int, int>> offsets;
    // Everything the walk wrote to standard error, so a rewrite can be checked to change no
    // message.
    std::string err;
};

// Unlike walk, headers print without their size and every image opens; this is the reference
// reading used to confirm that a rewrite changed nothing but the wanted offsets.
WalkedOffsets walk_offsets(const std::string& text) {
    WalkedOffsets w;
    IndexVisitor visitor{
        [&](const ImageHeader& h) {
            w.rest.push_back("open " + std::string(h.image) + " @" + std::to_string(h.line));
            return true;
        },
        [&](const IndexEntry& e) {
            w.rest.push_back("entry " + std::string(e.name) + " @" + std::to_string(e.line) + " " +
                             std::to_string(e.x) + " " + std::to_string(e.y) + " " +
                             std::to_string(e.w) + " " + std::to_string(e.h));
            w.offsets[e.line] = {e.offset_x, e.offset_y};
        },
        [&] { w.rest.push_back("release"); },
        [&](int line) { w.rest.push_back("skip @" + std::to_string(line)); }};
    testing::internal::CaptureStderr();
    walk_index(text, "atlas.txt", visitor);
    w.err = testing::internal::GetCapturedStderr();
    return w;
}

struct RewriteCase {
    const char* name;
    std::string text;
    // Target offsets by line; lines that are not entries, and entries already holding these
    // offsets, leave the text unchanged.
    std::map<int, std::pair<int, int>> wanted;
    std::string rewritten;             // empty: the text needs no change
    std::vector<std::string> changes;  // "line name old_x old_y -> new_x new_y"
    // Lines whose inherited offsets got written out, so they keep their old values after an
    // earlier line changed.
    std::vector<int> made_explicit;
};

std::vector<RewriteCase> rewrite_cases() {
    // A one-byte string holding a zero byte; joining it as a std::string keeps the byte inside the
    // test text.
    const std::string zero(1, '\0');
    // Rules the expectations fix: only the characters of a changed number are replaced, keeping
    // spacing, tabs, plus signs, comments and line ends; a line without numbers after "off" gets
    // them after "off" or after h, before trailing blanks; text after a zero byte is never
    // touched; glued signed offsets get a blank only where needed ("off3 4" but "off1-4"). A line
    // below is written out only if its inheritance would change: in the first inheriting case
    // c.png becomes "off 1 2", so d.png "off 5" still reads y 2 from it.
    return {
        {"explicit_offsets",
         "* a.png\nb.png 1 2 3 4 off 5 6\nc.png 1 1 1 1 off 0 0\n",
         {{2, {7, -8}}},
         "* a.png\nb.png 1 2 3 4 off 7 -8\nc.png 1 1 1 1 off 0 0\n",
         {"2 b.png 5 6 -> 7 -8"},
         {}},
        {"only_the_number_that_changed",
         "* a.png\nb.png 1 2 3 4 off  5   6\n",
         {{2, {5, 60}}},
         "* a.png\nb.png 1 2 3 4 off  5   60\n",
         {"2 b.png 5 6 -> 5 60"},
         {}},
        {"line_without_off",
         "* a.png\nb.png 1 2 3 4\n",
         {{2, {1, 2}}},
         "* a.png\nb.png 1 2 3 4 off 1 2\n",
         {"2 b.png 0 0 -> 1 2"},
         {}},
        {"line_with_off_and_no_number",
         "* a.png\nb.png 1 2 3 4 off\n",
         {{2, {1, 2}}},
         "* a.png\nb.png 1 2 3 4 off 1 2\n",
         {"2 b.png 0 0 -> 1 2"},
         {}},
        {"line_with_one_number_keeping_it",
         "* a.png\nb.png 1 2 3 4 off 5\n",
         {{2, {5, 9}}},
         "* a.png\nb.png 1 2 3 4 off 5 9\n",
         {"2 b.png 5 0 -> 5 9"},
         {}},
        {"line_with_one_number_changing_it",
         "* a.png\nb.png 1 2 3 4 off 5\n",
         {{2, {-6, 9}}},
         "* a.png\nb.png 1 2 3 4 off -6 9\n",
         {"2 b.png 5 0 -> -6 9"},
         {}},
        // Lines below a changed line that read its offsets keep them, now written out.
        {"inheriting_lines_keep_their_old_offsets",
         "* a.png\nb.png 0 0 1 1 off 1 2\nc.png 0 0 1 1\nd.png 0 0 1 1 off 5\n"
         "e.png 0 0 1 1 off\nf.png 0 0 1 1 off 3 4\ng.png 0 0 1 1\n",
         {{2, {7, 8}}},
         "* a.png\nb.png 0 0 1 1 off 7 8\nc.png 0 0 1 1 off 1 2\nd.png 0 0 1 1 off 5\n"
         "e.png 0 0 1 1 off\nf.png 0 0 1 1 off 3 4\ng.png 0 0 1 1\n",
         {"2 b.png 1 2 -> 7 8"},
         {3}},
        {"inherited_second_offset_written_out",
         "* a.png\nb.png 0 0 1 1 off 1 2\nd.png 0 0 1 1 off 5\ne.png 0 0 1 1 off\n",
         {{2, {7, 8}}},
         "* a.png\nb.png 0 0 1 1 off 7 8\nd.png 0 0 1 1 off 5 2\ne.png 0 0 1 1 off\n",
         {"2 b.png 1 2 -> 7 8"},
         {3}},
        {"inheriting_line_changed_and_the_one_below_it",
         "* a.png\nb.png 0 0 1 1 off 1 2\nc.png 0 0 1 1\nd.png 0 0 1 1\n",
         {{3, {9, 9}}},
         "* a.png\nb.png 0 0 1 1 off 1 2\nc.png 0 0 1 1 off 9 9\nd.png 0 0 1 1 off 1 2\n",
         {"3 c.png 1 2 -> 9 9"},
         {4}},
        {"inheritance_crosses_image_headers",
         "* a.png\nb.png 0 0 1 1 off 1 1\n* c.png\nd.png 0 0 1 1\n",
         {{2, {2, 2}}},
         "* a.png\nb.png 0 0 1 1 off 2 2\n* c.png\nd.png 0 0 1 1 off 1 1\n",
         {"2 b.png 1 1 -> 2 2"},
         {4}},
        {"wanted_offsets_equal_to_the_old_ones",
         "* a.png\nb.png 0 0 1 1 off 1 1\nc.png 0 0 1 1\n",
         {{2, {1, 1}}, {3, {1, 1}}},
         "",
         {},
         {}},
        {"lines_that_are_not_entries_are_not_touched",
         "* a.png\nb.png 0 0 1 1 off 1 1\n",
         {{1, {5, 5}}, {9, {5, 5}}},
         "",
         {},
         {}},
        {"crlf_line_ends",
         "* a.png\r\nb.png 1 2 3 4\r\nc.png 1 1 1 1 off 1 1\r\nd.png 2 2 2 2 off \r\n",
         {{2, {3, 4}}, {4, {6, 7}}},
         "* a.png\r\nb.png 1 2 3 4 off 3 4\r\nc.png 1 1 1 1 off 1 1\r\n"
         "d.png 2 2 2 2 off 6 7 \r\n",
         {"2 b.png 0 0 -> 3 4", "4 d.png 1 1 -> 6 7"},
         {}},
        {"blanks_at_the_end_of_a_line_without_off",
         "* a.png\nb.png 1 2 3 4  \t\nc.png 1 1 1 1\n",
         {{2, {3, 4}}},
         "* a.png\nb.png 1 2 3 4 off 3 4  \t\nc.png 1 1 1 1 off 0 0\n",
         {"2 b.png 0 0 -> 3 4"},
         {3}},
        {"cr_only_line_ends",
         "* a.png\rb.png 1 2 3 4\rc.png 1 1 1 1\r",
         {{2, {3, 4}}},
         "* a.png\rb.png 1 2 3 4 off 3 4\rc.png 1 1 1 1 off 0 0\r",
         {"2 b.png 0 0 -> 3 4"},
         {3}},
        {"byte_order_mark",
         "\xEF\xBB\xBF* a.png\nb.png 1 2 3 4 off 0 0\n",
         {{2, {1, -1}}},
         "\xEF\xBB\xBF* a.png\nb.png 1 2 3 4 off 1 -1\n",
         {"2 b.png 0 0 -> 1 -1"},
         {}},
        {"comment_after_the_offsets",
         "* a.png\nb.png 1 2 3 4 off 5 6 ; the hero, facing left\t\n",
         {{2, {-1, 60}}},
         "* a.png\nb.png 1 2 3 4 off -1 60 ; the hero, facing left\t\n",
         {"2 b.png 5 6 -> -1 60"},
         {}},
        {"tabs_kept",
         "* a.png\nb.png\t1 2 3 4\toff\t5\t6\n",
         {{2, {7, 6}}},
         "* a.png\nb.png\t1 2 3 4\toff\t7\t6\n",
         {"2 b.png 5 6 -> 7 6"},
         {}},
        // Skipped lines hand nothing down and are left as they are.
        {"lines_the_walk_skips",
         "* a.png\nbad.png 1 2\nb.png 1 2 3 4 off 5 6\nx.png 1 1 1 1 Off 2 2\nc.png 1 1 1 1\n",
         {{3, {7, 7}}},
         "* a.png\nbad.png 1 2\nb.png 1 2 3 4 off 7 7\nx.png 1 1 1 1 Off 2 2\n"
         "c.png 1 1 1 1 off 5 6\n",
         {"3 b.png 5 6 -> 7 7"},
         {5}},
        {"text_after_a_zero_byte",
         "* a.png\nb.png 1 2 3 4 off 5 6\n" + zero + "c.png 1 1 1 1\n",
         {{2, {1, 1}}, {3, {4, 4}}},
         "* a.png\nb.png 1 2 3 4 off 1 1\n" + zero + "c.png 1 1 1 1\n",
         {"2 b.png 5 6 -> 1 1"},
         {}},
        {"numbers_spelt_with_a_plus_kept_when_unchanged",
         "* a.png\nb.png 1 2 3 4 off +5 -0\nc.png 1 1 1 1 off +5 +6\n",
         {{2, {5, 9}}},
         "* a.png\nb.png 1 2 3 4 off +5 9\nc.png 1 1 1 1 off +5 +6\n",
         {"2 b.png 5 0 -> 5 9"},
         {}},
        // Offsets the walk reads without a blank between them ("off-7+8") stay two numbers.
        {"signed_offsets_without_blanks_both_changed",
         "* a.png\nb.png 1 1 1 1 off-7+8\n",
         {{2, {3, 4}}},
         "* a.png\nb.png 1 1 1 1 off3 4\n",
         {"2 b.png -7 8 -> 3 4"},
         {}},
        {"signed_offsets_without_blanks_second_changed",
         "* a.png\nb.png 1 1 1 1 off -7+8\n",
         {{2, {-7, 4}}},
         "* a.png\nb.png 1 1 1 1 off -7 4\n",
         {"2 b.png -7 8 -> -7 4"},
         {}},
        {"signed_offsets_without_blanks_negative",
         "* a.png\nb.png 1 1 1 1 off-7+8\n",
         {{2, {1, -4}}},
         "* a.png\nb.png 1 1 1 1 off1-4\n",
         {"2 b.png -7 8 -> 1 -4"},
         {}},
    };
}

// Each case is checked twice, once against the exact expected text, changes and made_explicit
// lines, then by reading old and new text back.
TEST(SetEntryOffsets, RewritesOnlyTheOffsetsThatMustChange) {
    for (const RewriteCase& c : rewrite_cases()) {
        SCOPED_TRACE(c.name);
        const IndexRewrite r = set_entry_offsets(c.text, c.wanted);
        // An unchanged result comes with empty text, which is what an empty rewritten field stands
        // for.
        EXPECT_EQ(r.changed, !c.rewritten.empty());
        EXPECT_EQ(r.text, c.rewritten);
        std::vector<std::string> changes;
        for (const OffsetChange& ch : r.changes)
            changes.push_back(std::to_string(ch.line) + " " + ch.name + " " +
                              std::to_string(ch.old_x) + " " + std::to_string(ch.old_y) + " -> " +
                              std::to_string(ch.new_x) + " " + std::to_string(ch.new_y));
        EXPECT_EQ(changes, c.changes);
        EXPECT_EQ(r.made_explicit, c.made_explicit);

        // The new text reads as the old one, with the wanted offsets on the wanted lines.
        const WalkedOffsets before = walk_offsets(c.text);
        // When nothing changed the result's text is empty, so the original is walked instead.
        const WalkedOffsets after = walk_offsets(r.changed ? r.text : c.text);
        EXPECT_EQ(after.rest, before.rest);
        EXPECT_EQ(after.err, before.err);
        std::map<int, std::pair<int, int>> expected = before.offsets;
        for (const auto& [line, offsets] : c.wanted)
            if (expected.count(line)) expected[line] = offsets;
        EXPECT_EQ(after.offsets, expected);
    }
}

// read_offset_file needs the two keyed lines in a small file and tells missing apart from
// unreadable and from malformed content.
TEST(ReadOffsetFile, ReadsTheTwoLinesOrSaysWhatIsWrong) {
    using Outcome = OffsetFileRead::Outcome;
    const std::string malformed =
        "it does not hold the two lines \"OffsetX=<number>\" and \"OffsetY=<number>\" (whole "
        "numbers of at most 32 bits)";
    std::string padded = "OffsetX=1\nOffsetY=2\n";
    // Blanks and a final line feed pad the file to exactly 4096 bytes: 20 bytes of offset lines,
    // 4075 blanks, one line feed; too_large adds one byte to reach 4097.
    padded += std::string(4096 - padded.size() - 1, ' ') + "\n";
    struct Case {
        const char* name;
        std::string bytes;
        Outcome outcome;
        int x, y;
        std::string reason;
    };
    // Rules the cases fix: OffsetX then OffsetY on consecutive lines, exact keys with case; blanks
    // around key, "=" and number allowed; blank lines only after both; decimal only, with optional
    // sign, within 32 bits; any zero byte malformed; more than 4096 bytes gives its own reason.
    const Case cases[] = {
        {"as_written", "OffsetX=3\nOffsetY=-4\n", Outcome::kRead, 3, -4, ""},
        {"crlf", "OffsetX=3\r\nOffsetY=-4\r\n", Outcome::kRead, 3, -4, ""},
        {"blanks_around_everything", " OffsetX = 3 \n\tOffsetY=\t-4\t\n \n\n", Outcome::kRead, 3,
         -4, ""},
        {"no_last_line_feed", "OffsetX=1\nOffsetY=2", Outcome::kRead, 1, 2, ""},
        {"plus_sign", "OffsetX=+5\nOffsetY=-0\n", Outcome::kRead, 5, 0, ""},
        {"32_bit_ends", "OffsetX=-2147483648\nOffsetY=2147483647\n", Outcome::kRead, -2147483648,
         2147483647, ""},
        {"exactly_4096_bytes", padded, Outcome::kRead, 1, 2, ""},
        {"byte_order_mark", "\xEF\xBB\xBFOffsetX=1\nOffsetY=2\n", Outcome::kRead, 1, 2, ""},
        {"cr_line_ends", "OffsetX=-1\rOffsetY=2\r", Outcome::kRead, -1, 2, ""},
        {"cr_line_ends_and_blank_lines_after", "OffsetX=3\rOffsetY=4\r\r\r", Outcome::kRead, 3, 4,
         ""},
        {"empty", "", Outcome::kMalformed, 0, 0, malformed},
        {"one_line", "OffsetX=1\n", Outcome::kMalformed, 0, 0, malformed},
        {"swapped", "OffsetY=1\nOffsetX=2\n", Outcome::kMalformed, 0, 0, malformed},
        {"third_line", "OffsetX=1\nOffsetY=2\nOffsetZ=3\n", Outcome::kMalformed, 0, 0, malformed},
        {"blank_line_between", "OffsetX=1\n\nOffsetY=2\n", Outcome::kMalformed, 0, 0, malformed},
        {"two_numbers", "OffsetX=1 2\nOffsetY=2\n", Outcome::kMalformed, 0, 0, malformed},
        {"no_number", "OffsetX=\nOffsetY=2\n", Outcome::kMalformed, 0, 0, malformed},
        {"lower_case_key", "offsetx=1\nOffsetY=2\n", Outcome::kMalformed, 0, 0, malformed},
        {"hexadecimal", "OffsetX=0x10\nOffsetY=2\n", Outcome::kMalformed, 0, 0, malformed},
        {"fraction", "OffsetX=1.5\nOffsetY=2\n", Outcome::kMalformed, 0, 0, malformed},
        {"colon", "OffsetX: 1\nOffsetY: 2\n", Outcome::kMalformed, 0, 0, malformed},
        {"zero_byte", std::string("OffsetX=1\nOffsetY=2\n\0", 21), Outcome::kMalformed, 0, 0,
         malformed},
        {"33_bits", "OffsetX=2147483648\nOffsetY=2\n", Outcome::kMalformed, 0, 0, malformed},
        {"33_bits_negative", "OffsetX=1\nOffsetY=-2147483649\n", Outcome::kMalformed, 0, 0,
         malformed},
        {"twenty_digits", "OffsetX=99999999999999999999\nOffsetY=2\n", Outcome::kMalformed, 0, 0,
         malformed},
        {"too_large", padded + " ", Outcome::kMalformed, 0, 0,
         "it is larger than 4096 bytes, too large for an offset file"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case writes its own file named after it, so a failure points at a file left for
        // inspection and no case reads another's bytes.
        const std::string path = dir / (std::string(c.name) + ".offset");
        write_bytes(path, c.bytes);
        const OffsetFileRead r = read_offset_file(path.c_str());
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(r.reason, c.reason);
        // Offsets are compared only on success; failed reads are checked by outcome and reason
        // alone.
        if (c.outcome == Outcome::kRead) {
            EXPECT_EQ(r.offset_x, c.x);
            EXPECT_EQ(r.offset_y, c.y);
        }
    }

    OffsetFileRead r = read_offset_file((dir / "missing.offset").c_str());
    EXPECT_EQ(r.outcome, Outcome::kMissing);
    // A dangling symbolic link counts as missing, the same as a file that is not there, not as
    // unreadable.
    ASSERT_EQ(symlink("nowhere.offset", (dir / "dangling.offset").c_str()), 0);
    r = read_offset_file((dir / "dangling.offset").c_str());
    EXPECT_EQ(r.outcome, Outcome::kMissing);
    // A directory as the offset file is unreadable, with the system's "Is a directory" message.
    r = read_offset_file(dir.path.c_str());
    EXPECT_EQ(r.outcome, Outcome::kUnreadable);
    EXPECT_EQ(r.reason, "Is a directory");
    // A path that continues through a regular file gives the system's "Not a directory" error,
    // which counts as unreadable rather than missing.
    r = read_offset_file((dir / "as_written.offset/x.offset").c_str());
    EXPECT_EQ(r.outcome, Outcome::kUnreadable);
    EXPECT_EQ(r.reason, "Not a directory");
}

}  // namespace

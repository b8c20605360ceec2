// explode_atlas as a user runs it: entries decoded pixel for pixel from atlases of every form,
// the names of the files written, offset files, and every refusal and failure with its message
// and status.
#include "explode_atlas.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/jobs.h"
#include "support/png_io.h"
#include "support/process.h"

namespace {

// The path of the explode_atlas binary, from a macro the build defines.
const std::string kAtlas = EXPLODE_ATLAS_BIN;

// Every pixel tells its place: red is x, green is y, so a shifted, flipped or mirrored cut shows.
Image position_image(int w, int h, bool alpha) {
    // Pixel (3, 2) becomes {3, 2, 52, 246} with alpha, since 7*3 + 13*2 + 5 = 52 and 255 - (3 + 6)
    // % 200 = 246; without alpha it is fully opaque.
    Image image(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.at(x, y) = {uint8_t(x), uint8_t(y), uint8_t(7 * x + 13 * y + 5),
                              uint8_t(alpha ? 255 - (x + 3 * y) % 200 : 255)};
    // Red and green wrap past 255, so only images up to 256 pixels a side keep every position
    // distinct; the tests stay within that.
    return image;
}

// The w x h rectangle at (x, y) of `image`; places outside the image hold `outside`.
Image cut(const Image& image, int x, int y, int w, int h, Rgba outside) {
    // Starts filled with `outside` and copies only source pixels that exist: cutting 6x5 at (-3,
    // -2) puts image (0, 0) at out (3, 2).
    Image out(w, h, outside);
    for (int cy = 0; cy < h; ++cy)
        for (int cx = 0; cx < w; ++cx) {
            int sx = x + cx, sy = y + cy;
            if (sx >= 0 && sy >= 0 && sx < image.width && sy < image.height)
                out.at(cx, cy) = image.at(sx, sy);
        }
    return out;
}

// A scratch directory with "img/" for atlas images, "out/" for results and the index beside.
struct AtlasDir {
    TempDir dir;
    // These members are declared after `dir`, so they are built from the scratch path once it
    // exists.
    std::string img = dir / "img", out = dir / "out", index = dir / "atlas.txt";
    AtlasDir() {
        // Both directories must exist before a run, since the program does not create its output
        // directory.
        mkdir(img.c_str(), 0755);
        mkdir(out.c_str(), 0755);
    }
    // Runs explode_atlas on the index `text`; then with each number of jobs on a copy of the
    // directory, expecting the same result.
    RunResult run(const std::string& text, const RunOptions& o = {}) const {
        write_bytes(index, text);
        return run_at_every_jobs_count(dir.path, {kAtlas, index, img, out}, o);
    }
};

// offsets(2, -4) gives "OffsetX=2\nOffsetY=-4\n", the exact text of an offset file.
std::string offsets(int x, int y) {
    return "OffsetX=" + std::to_string(x) + "\nOffsetY=" + std::to_string(y) + "\n";
}

void expect_png(const std::string& path, const Image& expected, int colour_type) {
    // ASSERT_TRUE leaves only this helper on failure; the calling test goes on.
    DecodedPng png = read_png(path);
    ASSERT_TRUE(png.ok) << png.error;
    EXPECT_EQ(png.colour_type, colour_type) << path;
    // Every written PNG must be 8 bits per channel, whatever the source's form.
    EXPECT_EQ(png.bit_depth, 8);
    EXPECT_EQ(png.image, expected) << path;
}

// Two headers in one index, each followed by its entries: sheet0's entries come from an RGBA
// atlas, tree's from an RGB one.
TEST(ExplodeAtlas, WellFormedIndexGivesEveryEntryAndItsOffsets) {
    AtlasDir d;
    Image sheet0 = position_image(256, 256, true), sheet1 = position_image(128, 128, false);
    write_png_rgba(d.img + "/sheet0.png", sheet0);
    write_png_rgb(d.img + "/sheet1.png", sheet1);
    RunResult r = d.run(
        "* sheet0.png size 256 256\n"
        "hero.png 0 0 32 48 off 2 -4\n"
        "coin.png 32 0 16 16 off 0 0\n"
        "* sheet1.png size 128 128\n"
        "tree.png 0 0 64 100 off -10 3\n");
    EXPECT_EQ(r.status, 0);
    // A clean run prints nothing on either stream.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    // Each entry gives a PNG and a ".offset" file named after it, here listed sorted.
    EXPECT_EQ(list_tree(d.out), (std::vector<std::string>{"coin.offset", "coin.png", "hero.offset",
                                                          "hero.png", "tree.offset", "tree.png"}));
    expect_png(d.out + "/hero.png", cut(sheet0, 0, 0, 32, 48, {}), PNG_COLOR_TYPE_RGB_ALPHA);
    expect_png(d.out + "/coin.png", cut(sheet0, 32, 0, 16, 16, {}), PNG_COLOR_TYPE_RGB_ALPHA);
    // The opaque atlas gives an RGB entry, while hero and coin keep RGBA.
    expect_png(d.out + "/tree.png", cut(sheet1, 0, 0, 64, 100, {}), PNG_COLOR_TYPE_RGB);
    EXPECT_EQ(read_bytes(d.out + "/hero.offset"), offsets(2, -4));
    EXPECT_EQ(read_bytes(d.out + "/coin.offset"), offsets(0, 0));
    EXPECT_EQ(read_bytes(d.out + "/tree.offset"), offsets(-10, 3));
}

using Form = PngForm;

// Parameterised by the form the atlas PNG is written in.
class AtlasForms : public ::testing::TestWithParam<Form> {};

// Entries inside, partly outside, wholly outside and left of or above the image, from atlases of
// each form: RGBA keeps its alpha, opaque atlases give RGB, a paletted atlas's transparent entry
// comes out transparent. What lies outside the image is zero in every channel.
TEST_P(AtlasForms, EntriesKeepTheirColoursAndTransparency) {
    const Form form = GetParam();
    AtlasDir d;
    const std::string image_path = d.img + "/atlas.png";
    // Only the RGBA form gets varying alpha; the other forms start fully opaque.
    Image atlas = position_image(13, 11, form == Form::kRgba);
    Image looks = atlas;  // the atlas as the entries should show it
    int colour_type = PNG_COLOR_TYPE_RGB;
    // Outside the image, opaque forms give black at full alpha and transparent forms give all
    // zeros.
    Rgba outside{0, 0, 0, 255};
    switch (form) {
        case Form::kRgba:
            colour_type = PNG_COLOR_TYPE_RGB_ALPHA;
            outside = {0, 0, 0, 0};
            break;
        case Form::kRgb:
        case Form::kPalette:
            break;
        case Form::kKeyedPalette:
            // Every pixel with (x + 2y) % 5 == 0 becomes transparent in the atlas and in the
            // expected picture; (0, 0), (5, 0) and (1, 2) are among them.
            for (int y = 0; y < atlas.height; ++y)
                for (int x = 0; x < atlas.width; ++x)
                    if ((x + 2 * y) % 5 == 0) atlas.at(x, y) = looks.at(x, y) = Rgba{0, 0, 0, 0};
            colour_type = PNG_COLOR_TYPE_RGB_ALPHA;
            outside = {0, 0, 0, 0};
            break;
    }
    // The hidden colour is one the atlas also uses opaque, which must stay.
    write_png_as(image_path, atlas, form, atlas.at(1, 0));
    struct Entry {
        const char* name;
        int x, y, w, h;
    };
    // On the 13x11 atlas: right_bottom spans x 9..15 and y 8..13, partly outside; beyond lies
    // wholly outside; left_above starts at negative coordinates.
    const Entry entries[] = {
        {"inside", 2, 3, 5, 4},   {"whole", 0, 0, 13, 11},      {"right_bottom", 9, 8, 7, 6},
        {"beyond", 20, 30, 3, 2}, {"left_above", -3, -2, 6, 5},
    };
    std::string index = "* atlas.png size 13 11\n";
    for (const Entry& e : entries)
        index += std::string(e.name) + ".png " + std::to_string(e.x) + " " + std::to_string(e.y) +
                 " " + std::to_string(e.w) + " " + std::to_string(e.h) + " off 1 2\n";
    // Every entry here is valid, so the run must succeed with nothing on standard error.
    RunResult r = d.run(index);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.name);
        expect_png(d.out + "/" + e.name + ".png", cut(looks, e.x, e.y, e.w, e.h, outside),
                   colour_type);
        EXPECT_EQ(read_bytes(d.out + "/" + e.name + ".offset"), offsets(1, 2));
    }
}

// Each instance is named by png_form_name, so a failure shows which form broke.
INSTANTIATE_TEST_SUITE_P(Forms, AtlasForms,
                         ::testing::Values(Form::kRgba, Form::kRgb, Form::kPalette,
                                           Form::kKeyedPalette),
                         [](const auto& info) { return std::string(png_form_name(info.param)); });

// The cases show the offset name cut at the first lowercase ".png" of the entry name: "a.png.bak"
// gives a.offset, while "HERO.PNG" and "hero" keep their whole name before ".offset".
TEST(ExplodeAtlas, FileNamesFollowTheEntryName) {
    struct Case {
        std::string output_directory, name, png, offset;
    };
    const Case cases[] = {
        {"out", "hero.png", "out/hero.png", "out/hero.offset"},
        {"out/", "hero.png", "out//hero.png", "out//hero.offset"},
        {"out", "hero", "out/hero", "out/hero.offset"},
        {"out", "a.png.bak", "out/a.png.bak", "out/a.offset"},
        {"out", "HERO.PNG", "out/HERO.PNG", "out/HERO.PNG.offset"},
        {"x.pngs", "a.png", "x.pngs/a.png", "x.pngs/a.offset"},
        {"out", "sub/a.png", "out/sub/a.png", "out/sub/a.offset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output_directory + " + " + c.name);
        // A fresh directory per case, so a case sees no files from the one before.
        TempDir dir;
        mkdir((dir / "img").c_str(), 0755);
        mkdir((dir / "out").c_str(), 0755);
        mkdir((dir / "out/sub").c_str(), 0755);
        mkdir((dir / "x.pngs").c_str(), 0755);
        write_png_rgba(dir / "img/a.png", position_image(4, 4, true));
        // The header has no size, which the program accepts.
        write_bytes(dir / "atlas.txt", "* a.png\n" + c.name + " 1 1 2 2 off 3 4\n");
        RunOptions o;
        // The arguments are relative, so the run starts inside the scratch directory.
        o.cwd = dir.path;
        RunResult r = run_program({kAtlas, "atlas.txt", "img", c.output_directory}, o);
        EXPECT_EQ(r.status, 0) << r.err;
        // The same files, whatever the spelling of the path.
        const std::string png = std::filesystem::path(c.png).lexically_normal().string();
        const std::string offset = std::filesystem::path(c.offset).lexically_normal().string();
        std::vector<std::string> expected{"atlas.txt", "img",    "img/a.png", "out",
                                          "out/sub",   "x.pngs", png,         offset};
        // Sorted to match list_tree's order.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(list_tree(dir.path), expected);
        expect_png(dir / png, cut(position_image(4, 4, true), 1, 1, 2, 2, {}),
                   PNG_COLOR_TYPE_RGB_ALPHA);
        EXPECT_EQ(read_bytes(dir / offset), offsets(3, 4));
    }
}

// Entries whose numbers cannot be honoured are reported and not written; the walk goes on, and
// offsets of any size are written as read.
TEST(ExplodeAtlas, EntriesThatCannotBeHonouredAreRefused) {
    AtlasDir d;
    write_png_rgba(d.img + "/a.png", position_image(8, 8, true));
    // x 32768 is one past the top of the allowed x range, and w 65556 is past the top of the w
    // range.
    const std::string rule = " (x and y must lie in -32768..32767, w and h in 1..65535)\n";
    const std::string prefix = d.index + ":";
    RunResult r = d.run(
        "* a.png\n"
        "x_big.png 32768 0 1 1\n"
        "y_small.png 0 -32769 1 1\n"
        "w_zero.png 0 0 0 1\n"
        "h_negative.png 0 0 1 -1\n"
        "w_past_16_bits.png 0 0 65556 1\n"
        "no_surface.png 0 0 20000 1\n"
        "edge.png -32768 32767 1 1 off -2147483648 2147483647\n");
    // Status 1 once any entry is refused, though the walk goes on to later lines.
    EXPECT_EQ(r.status, 1);
    // no_surface lies within every range, but SDL cannot create a 20000-pixel-wide surface, and
    // its own reason is passed on; the last line counts the six refused entries.
    EXPECT_EQ(r.err,
              prefix + "2: entry x_big.png not written: x 32768, y 0, w 1, h 1" + rule + prefix +
                  "3: entry y_small.png not written: x 0, y -32769, w 1, h 1" + rule + prefix +
                  "4: entry w_zero.png not written: x 0, y 0, w 0, h 1" + rule + prefix +
                  "5: entry h_negative.png not written: x 0, y 0, w 1, h -1" + rule + prefix +
                  "6: entry w_past_16_bits.png not written: x 0, y 0, w 65556, h 1" + rule +
                  prefix +
                  "7: entry no_surface.png not written: could not create a 20000x1 "
                  "surface: Width or height is too large\n"
                  "6 entries of " +
                  d.index + " could not be written\n");
    EXPECT_EQ(list_tree(d.out), (std::vector<std::string>{"edge.offset", "edge.png"}));
    // edge sits at the extremes of its ranges and wholly outside the 8x8 atlas, so it is one
    // transparent pixel; its offsets are the 32-bit extremes, written as read.
    expect_png(d.out + "/edge.png", Image(1, 1, {0, 0, 0, 0}), PNG_COLOR_TYPE_RGB_ALPHA);
    EXPECT_EQ(read_bytes(d.out + "/edge.offset"), offsets(-2147483648, 2147483647));
}

TEST(ExplodeAtlas, IndexProblemsAreReportedWithTheirLine) {
    struct Case {
        const char* name;
        std::string index;
        int status;
        // The expected text follows "<index path>:", so it starts with the line number.
        std::string err;  // after the index path and ":"
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {"empty", "", 0, "", {}},
        {"whitespace_only", "\n \r\n\t\n", 0, "", {}},
        {"first_line_not_a_header",
         "a.png 0 0 1 1\n* a.png\nb.png 0 0 1 1\n",
         1,
         "1: expected an image header line (\"* <image> size <w> <h>\"); the rest of the index "
         "was not read\n",
         {}},
        {"star_without_a_name_after_entries",
         "* a.png\nb.png 0 0 1 1\n*\nc.png 0 0 1 1\n",
         1,
         "3: image header line without an image name; the rest of the index was not read\n",
         {"b.offset", "b.png"}},
        {"entry_lacking_numbers",
         "* a.png\nb.png 0 0 1\nc.png 0 0 1 1\n",
         1,
         "2: skipped entry b.png: it needs x, y, w and h on its line\n",
         {"c.offset", "c.png"}},
        {"cr_only_line_ends",
         "* a.png\rcr1.png 0 0 2 2 off 1 1\r\rcr2.png 1 1 1 1\rcr3.png 1 1\r",
         1,
         "5: skipped entry cr3.png: it needs x, y, w and h on its line\n",
         {"cr1.offset", "cr1.png", "cr2.offset", "cr2.png"}},
        {"byte_order_mark",
         "\xEF\xBB\xBF* a.png\r\nb.png 0 0 1 1\r\n",
         0,
         "",
         {"b.offset", "b.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AtlasDir d;
        write_png_rgba(d.img + "/a.png", position_image(4, 4, true));
        RunResult r = d.run(c.index);
        EXPECT_EQ(r.status, c.status);
        // A case with no error text expects standard error to be empty, not just the bare index
        // path.
        EXPECT_EQ(r.err, c.err.empty() ? "" : d.index + ":" + c.err);
        EXPECT_EQ(list_tree(d.out), c.files);
    }
}

// A typo where the offsets should be skips the entry rather than give it offsets other than
// those written; a line of exactly five fields keeps the offsets, text after seven is ignored.
TEST(ExplodeAtlas, TextWhereTheOffsetsShouldBeSkipsTheEntry) {
    AtlasDir d;
    write_png_rgba(d.img + "/a.png", position_image(4, 4, true));
    RunResult r = d.run(
        "* a.png\n"
        "a.png 0 0 1 1 off 5 5\n"
        "b.png 0 0 2 2 Off 7 7\n"
        "c.png 0 0 2 2 offset 8 8\n"
        "d.png 0 0 2 2 off 9,9\n"
        "e.png 1 1 2 2\n"
        "f.png 1 1 2 2 off 6 -6 ; the hero's shadow\n");
    EXPECT_EQ(r.status, 1);
    // The message quotes the text found and then names the only form allowed.
    const std::string only_off =
        "\" follows x, y, w and h, where only \"off <offset x> <offset y>\" may\n";
    EXPECT_EQ(r.err, d.index + ":3: skipped entry b.png: \"Off 7 7" + only_off + d.index +
                         ":4: skipped entry c.png: \"offset 8 8" + only_off + d.index +
                         ":5: skipped entry d.png: \",9\" stands where an offset should\n");
    EXPECT_EQ(list_tree(d.out), (std::vector<std::string>{"a.offset", "a.png", "e.offset", "e.png",
                                                          "f.offset", "f.png"}));
    // e's line has no "off", yet it gets 5 and 5, the offsets last given, on a.png's line; the
    // skipped lines in between changed nothing.
    EXPECT_EQ(read_bytes(d.out + "/e.offset"), offsets(5, 5));
    // After "off 6 -6", the rest of f's line is ignored.
    EXPECT_EQ(read_bytes(d.out + "/f.offset"), offsets(6, -6));
    expect_png(d.out + "/e.png", cut(position_image(4, 4, true), 1, 1, 2, 2, {}),
               PNG_COLOR_TYPE_RGB_ALPHA);
}

// Names with a ".." component are refused; nothing appears outside the output directory except
// through a symbolic link the user made inside it.
TEST(ExplodeAtlas, NamesThatLeadOutsideTheOutputDirectoryAreRefused) {
    TempDir root;
    // The output directory sits two levels below `root`, so "../" and "../../" entries would land
    // in work or root.
    const std::string work = root / "work", img = work + "/img", out = work + "/out";
    for (const std::string& dir : {work, img, out, out + "/sub", root / "elsewhere"})
        mkdir(dir.c_str(), 0755);
    // out/link leads to elsewhere, a directory outside the output directory; the test expects an
    // entry written through it to land there.
    ASSERT_EQ(symlink((root / "elsewhere").c_str(), (out + "/link").c_str()), 0);
    write_png_rgba(img + "/a.png", position_image(4, 4, true));
    // "../evil.png" names this file from the output directory; it must keep its content.
    write_bytes(work + "/evil.png", "keep me");
    const std::string index = work + "/atlas.txt";
    write_bytes(index,
                "* a.png\n"
                "../evil.png 0 0 1 1\n"
                "a/../../x.png 0 0 1 1\n"
                "sub/../../y.png 0 0 1 1\n"
                "../../pwn.png 0 0 1 1\n"
                "../../../../tmp/pwn.png 0 0 1 1\n"
                "sub/.. 0 0 1 1\n"
                "/abs.png 0 0 1 1\n"
                "link/followed.png 1 1 2 2\n"
                "sub/ok.png 0 0 1 1\n");
    RunResult r = run_program({kAtlas, index, img, out});
    EXPECT_EQ(r.status, 1);
    const std::string why =
        ": its name has a \"..\" component, and no file is written outside the output "
        "directory\n";
    EXPECT_EQ(r.err, index + ":2: skipped entry ../evil.png" + why + index +
                         ":3: skipped entry a/../../x.png" + why + index +
                         ":4: skipped entry sub/../../y.png" + why + index +
                         ":5: skipped entry ../../pwn.png" + why + index +
                         ":6: skipped entry ../../../../tmp/pwn.png" + why + index +
                         ":7: skipped entry sub/.." + why);
    // Nothing appears under root except through the link, and a refused entry leaves neither a PNG
    // nor an offset file.
    EXPECT_EQ(list_tree(root.path),
              (std::vector<std::string>{
                  "elsewhere", "elsewhere/followed.offset", "elsewhere/followed.png", "work",
                  "work/atlas.txt", "work/evil.png", "work/img", "work/img/a.png", "work/out",
                  "work/out/abs.offset", "work/out/abs.png", "work/out/link", "work/out/sub",
                  "work/out/sub/ok.offset", "work/out/sub/ok.png"}));
    EXPECT_EQ(read_bytes(work + "/evil.png"), "keep me");
    expect_png(root / "elsewhere/followed.png", cut(position_image(4, 4, true), 1, 1, 2, 2, {}),
               PNG_COLOR_TYPE_RGB_ALPHA);
}

// With the output directory equal to the atlas directory, no entry replaces the index or an
// atlas image, however its name is spelt; the other entries are cut from the undamaged atlas.
TEST(ExplodeAtlas, EntriesNeverReplaceTheRunsInputs) {
    // The output directory is the atlas directory, so entry names can hit the inputs.
    const Image sheet = position_image(8, 8, true);
    struct Case {
        const char* index_name;
        std::string entry_on_the_index;  // an entry line whose PNG or offset file is the index
    };
    // In the first case, the entry's PNG path is the index itself; in the second, entry
    // sprites.png's offset file, sprites.offset, is the index.
    const Case cases[] = {{"atlas.txt", "atlas.txt 0 0 4 4\n"},
                          {"sprites.offset", "sprites.png 0 0 4 4\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index_name);
        TempDir root;
        // `a` is passed as both the atlas directory and the output directory.
        const std::string a = root / "a";
        mkdir(a.c_str(), 0755);
        write_png_rgba(a + "/sheet.png", sheet);
        // A relative link beside the sheet, so alias.png names the same file as sheet.png.
        ASSERT_EQ(symlink("sheet.png", (a + "/alias.png").c_str()), 0);
        const std::string index = a + "/" + c.index_name;
        const std::string text =
            "* sheet.png size 8 8\n"
            "sheet.png 0 0 8 8\n"
            "./sheet.png 0 0 2 2\n"
            "//sheet.png 0 0 2 2\n"
            "alias.png 0 0 2 2\n" +
            c.entry_on_the_index +
            "later.png 0 0 2 2\n"
            "good.png 2 1 4 3\n"
            "* sheet.png\n"
            "again.png 0 0 8 8\n"
            "* later.png\n"
            "never.png 0 0 1 1\n";
        write_bytes(index, text);
        const std::string sheet_bytes = read_bytes(a + "/sheet.png");
        RunResult r = run_program({kAtlas, index, a, a});
        EXPECT_EQ(r.status, 1);
        const std::string image = "the atlas image " + a + "/sheet.png\n";
        // The entry's name is the text before the line's first space.
        const std::string entry_path =
            a + "/" + c.entry_on_the_index.substr(0, c.entry_on_the_index.find(' '));
        // For "atlas.txt" the entry's PNG is the index; otherwise it is the offset file,
        // sprites.offset.
        const std::string on_index =
            std::string(c.index_name) == "atlas.txt" ? entry_path : a + "/sprites.offset";
        EXPECT_EQ(r.err,
                  index + ":2: entry sheet.png not written: " + a + "/sheet.png would replace " +
                      image + index + ":3: entry ./sheet.png not written: " + a +
                      "/./sheet.png would replace " + image + index +
                      ":4: entry //sheet.png not written: " + a + "///sheet.png would replace " +
                      image + index + ":5: entry alias.png not written: " + a +
                      "/alias.png would replace " + image + index + ":6: entry " +
                      c.entry_on_the_index.substr(0, c.entry_on_the_index.find(' ')) +
                      " not written: " + on_index + " would replace the index " + index + "\n" +
                      index + ":7: entry later.png not written: " + a +
                      "/later.png would replace the atlas image " + a + "/later.png\n" +
                      "Could not load atlas image: " + a + "/later.png: Couldn't open " + a +
                      "/later.png: No such file or directory (" + index + ":11)\n");
        // Neither the atlas image nor the index has changed by a byte.
        EXPECT_EQ(read_bytes(a + "/sheet.png"), sheet_bytes);
        EXPECT_EQ(read_bytes(index), text);
        std::vector<std::string> files{"again.offset", "again.png", "alias.png", "good.offset",
                                       "good.png",     "sheet.png", c.index_name};
        std::sort(files.begin(), files.end());
        // Refused entries leave neither file; good.png and again.png, the latter cut from the
        // whole 8x8 sheet, are the only new outputs.
        EXPECT_EQ(list_dir(a), files);
        expect_png(a + "/good.png", cut(sheet, 2, 1, 4, 3, {}), PNG_COLOR_TYPE_RGB_ALPHA);
        expect_png(a + "/again.png", sheet, PNG_COLOR_TYPE_RGB_ALPHA);
    }
}

// A hard link in the output directory is the atlas image under another name.
TEST(ExplodeAtlas, AHardLinkToAnInputIsThatInput) {
    AtlasDir d;
    write_png_rgba(d.img + "/a.png", position_image(4, 4, true));
    // out/copy.png and img/a.png become two names for one file, so writing copy.png would
    // overwrite the atlas.
    ASSERT_EQ(link((d.img + "/a.png").c_str(), (d.out + "/copy.png").c_str()), 0);
    const std::string before = read_bytes(d.img + "/a.png");
    RunResult r = d.run("* a.png\ncopy.png 0 0 1 1\nb.png 0 0 1 1\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, d.index + ":2: entry copy.png not written: " + d.out +
                         "/copy.png would replace the atlas image " + d.img +
                         "/a.png\n1 entry of " + d.index + " could not be written\n");
    EXPECT_EQ(read_bytes(d.img + "/a.png"), before);
    // The link stays, and b's entry, after the refused one, is written as usual.
    EXPECT_EQ(list_tree(d.out), (std::vector<std::string>{"b.offset", "b.png", "copy.png"}));
}

// Entries of one run that write the same file, however the name is spelt: the later one is kept,
// with a warning that gives both lines.
TEST(ExplodeAtlas, EntriesThatReplaceEachOthersFilesAreWarnedAbout) {
    AtlasDir d;
    const Image atlas = position_image(8, 8, true);
    write_png_rgba(d.img + "/a.png", atlas);
    RunResult r = d.run(
        "* a.png\n"
        "hero.png 0 0 1 1 off 1 1\n"
        "hero.png.bak 1 1 2 2 off 2 2\n"
        "/x.png 0 0 1 1\n"
        "./x.png 1 1 1 1 off 3 3\n"
        "b.offset 0 0 1 1\n"
        "b.png 2 2 1 1 off 4 4\n"
        "* a.png\n"
        "hero.png 2 2 3 3 off 5 5\n");
    // Replacing files within one run is only a warning, so the status is 0.
    EXPECT_EQ(r.status, 0);
    const std::string w = ": warning: entry ";
    // One warning for each file replaced, naming the line that wrote it, in line order.
    EXPECT_EQ(r.err, d.index + ":3" + w + "hero.png.bak replaces " + d.out +
                         "/hero.offset, which line 2 wrote\n" + d.index + ":5" + w +
                         "./x.png replaces " + d.out + "/./x.png, which line 4 wrote\n" + d.index +
                         ":5" + w + "./x.png replaces " + d.out +
                         "/./x.offset, which line 4 wrote\n" + d.index + ":7" + w +
                         "b.png replaces " + d.out + "/b.offset, which line 6 wrote\n" + d.index +
                         ":9" + w + "hero.png replaces " + d.out +
                         "/hero.png, which line 2 wrote\n" + d.index + ":9" + w +
                         "hero.png replaces " + d.out + "/hero.offset, which line 3 wrote\n");
    EXPECT_EQ(list_tree(d.out),
              (std::vector<std::string>{"b.offset", "b.offset.offset", "b.png", "hero.offset",
                                        "hero.png", "hero.png.bak", "x.offset", "x.png"}));
    expect_png(d.out + "/hero.png", cut(atlas, 2, 2, 3, 3, {}), PNG_COLOR_TYPE_RGB_ALPHA);
    expect_png(d.out + "/x.png", cut(atlas, 1, 1, 1, 1, {}), PNG_COLOR_TYPE_RGB_ALPHA);
    EXPECT_EQ(read_bytes(d.out + "/hero.offset"), offsets(5, 5));
    EXPECT_EQ(read_bytes(d.out + "/x.offset"), offsets(3, 3));
    EXPECT_EQ(read_bytes(d.out + "/b.offset"), offsets(4, 4));
}

// SDL refuses to blit from a locked surface: the entry is an error and nothing is written.
TEST(ExplodeEntry, ABlitThatFailsWritesNothing) {
    TempDir dir;
    AtlasRun run;
    run.index_path = "atlas.txt";
    // Both prefixes are the scratch directory, so anything the entry wrote would show in list_dir.
    ASSERT_TRUE(format_prefix(run.atlas_prefix, dir.path.c_str()));
    ASSERT_TRUE(format_prefix(run.output_prefix, dir.path.c_str()));
    AtlasImage image;
    // A 4x4, 32-bit RGBA surface, which is then locked so SDL refuses to blit from it.
    image.surface.reset(SDL_CreateRGBSurface(0, 4, 4, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000u));
    ASSERT_TRUE(image.surface);
    ASSERT_EQ(SDL_LockSurface(image.surface.get()), 0);
    WrittenFiles written;
    testing::internal::CaptureStderr();
    // The 7 in IndexEntry reappears as the line number in the message.
    const EntryOutcome outcome =
        explode_entry(run, image, IndexEntry{"b.png", 7, 0, 0, 2, 2, 1, 1}, written);
    const std::string err = testing::internal::GetCapturedStderr();
    // The surface is unlocked once the call has returned.
    SDL_UnlockSurface(image.surface.get());
    EXPECT_EQ(outcome, EntryOutcome::kNotWritten);
    EXPECT_EQ(err,
              "atlas.txt:7: entry b.png not written: could not cut it from the atlas: Surfaces "
              "must not be locked during blit\n");
    // A failed cut leaves neither a PNG nor an offset file.
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{});
}

// On a terminal a progress line is drawn on standard error and redrawn in place; a message
// clears it first and the run ends with it cleared, so what remains is exactly the messages.
// With TERM=dumb nothing is drawn.
TEST(ExplodeAtlas, ProgressLineOnATerminalOnly) {
    AtlasDir d;
    write_png_rgba(d.img + "/a.png", position_image(4, 4, true));
    // Four lines follow the header, "bad" among them, which makes the 4 in the progress text.
    write_bytes(d.index, "* a.png\nb.png 0 0 1 1\nc.png 0 0 2 2\nbad\nd.png 1 1 2 2\n");
    const std::string message =
        d.index + ":4: skipped entry bad: it needs x, y, w and h on its line";
    // The same run with and without TERM=dumb; only whether a line is drawn may differ.
    for (const bool dumb : {false, true}) {
        SCOPED_TRACE(dumb ? "TERM=dumb" : "TERM=xterm");
        RunOptions o;
        o.set_env = {{"TERM", dumb ? "dumb" : "xterm"}};
        // The program runs with a terminal as standard error, so it can tell it is on one.
        RunResult r = run_on_terminal({kAtlas, d.index, d.img, d.out}, o);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 1);
        // The carriage return makes each redraw start at the beginning of the line.
        const std::string draw = "\rexplode_atlas: 0/4 entries, cutting a.png\x1b[K";
        EXPECT_EQ(r.err.find(draw) != std::string::npos, !dumb) << r.err;
        // A drawn line is always followed by a redraw or a clear, never by a message.
        bool cleared = false;
        // Strips drawn progress lines, leaving the messages and reporting in `cleared` whether the
        // clearing came.
        const std::string plain = without_progress_lines(r.err, cleared);
        EXPECT_TRUE(cleared) << r.err;
        EXPECT_EQ(plain, message + "\n");
        EXPECT_EQ(list_tree(d.out), (std::vector<std::string>{"b.offset", "b.png", "c.offset",
                                                              "c.png", "d.offset", "d.png"}));
    }
}

TEST(ExplodeAtlas, ImageThatCannotBeLoadedEndsTheRunButKeepsEarlierFiles) {
    AtlasDir d;
    write_png_rgba(d.img + "/a.png", position_image(4, 4, true));
    write_bytes(d.img + "/text.png", "not an image");
    const std::pair<std::string, std::string> cases[] = {
        {"missing.png", "Couldn't open " + d.img + "/missing.png: No such file or directory"},
        {"text.png", "Unsupported image format"},
    };
    for (const auto& [bad, reason] : cases) {
        SCOPED_TRACE(bad);
        RunResult r = d.run("* a.png\nb.png 0 0 1 1\n* " + bad + "\nc.png 0 0 1 1\n* a.png\n" +
                            "d.png 0 0 1 1\n");
        EXPECT_EQ(r.status, 1);
        // The load error cites the header's line in parentheses and is the only message: no count
        // of unwritten entries follows.
        EXPECT_EQ(r.err, "Could not load atlas image: " + d.img + "/" + bad + ": " + reason + " (" +
                             d.index + ":3)\n");
        // b.png, cut before the failure, stays.
        EXPECT_EQ(list_tree(d.out), (std::vector<std::string>{"b.offset", "b.png"}));
    }
}

TEST(ExplodeAtlas, FilesThatCannotBeCreatedAreReportedAndTheWalkGoesOn) {
    AtlasDir d;
    write_png_rgba(d.img + "/a.png", position_image(4, 4, true));
    // A directory where c's offset file should go, so creating that file fails.
    mkdir((d.out + "/c.offset").c_str(), 0755);
    // nosub does not exist, so neither of b's files can be opened, while c gets its PNG but not
    // its offset file.
    RunResult r = d.run(
        "* a.png\n"
        "nosub/b.png 0 0 1 1\n"
        "c.png 0 0 1 1\n"
        "e.png 0 0 2 2 off 5 5\n");
    EXPECT_EQ(r.status, 1);
    // Each failed file gets its own message with its line and entry, and both entries count as not
    // written.
    EXPECT_EQ(r.err, "fopen error: " + d.out + "/nosub/b.png: No such file or directory (" +
                         d.index + ":2, entry nosub/b.png)\n" + "Cannot create offset file: " +
                         d.out + "/nosub/b.offset: No such file or directory (" + d.index +
                         ":2, entry nosub/b.png)\n" + "Cannot create offset file: " + d.out +
                         "/c.offset: Is a directory (" + d.index + ":3, entry c.png)\n" +
                         "2 entries of " + d.index + " could not be written\n");
    EXPECT_EQ(list_tree(d.out),
              (std::vector<std::string>{"c.offset", "c.png", "e.offset", "e.png"}));
    // The walk went on past both failures to e.
    EXPECT_EQ(read_bytes(d.out + "/e.offset"), offsets(5, 5));
}

// A file that fails part way (here an offset file on a full device) ends the run with 255 after
// one message: no later entry is written and files already there stay as they were.
TEST(ExplodeAtlas, FileThatFailsPartWayStopsTheRun) {
    AtlasDir d;
    write_png_rgba(d.img + "/a.png", position_image(4, 4, true));
    // Writes through this link go to /dev/full, which fails them with "No space left on device"
    // after the open succeeds.
    ASSERT_EQ(symlink("/dev/full", (d.out + "/full.offset").c_str()), 0);
    // An earlier e.png that a later entry would have replaced.
    write_bytes(d.out + "/e.png", "an earlier e.png");
    RunResult r = d.run(
        "* a.png\n"
        "a.png 0 0 1 1\n"
        "full.png 0 0 1 1\n"
        "e.png 0 0 2 2\n"
        "* a.png\n"
        "f.png 0 0 1 1\n");
    // A write that fails part way gives 255, with no count of unwritten entries after it.
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Cannot write offset file: " + d.out +
                         "/full.offset: No space left on device (" + d.index +
                         ":3, entry full.png)\n");
    // full.png was written before its offset file failed; e.offset and f's files never appear.
    EXPECT_EQ(list_tree(d.out),
              (std::vector<std::string>{"a.offset", "a.png", "e.png", "full.offset", "full.png"}));
    EXPECT_EQ(read_bytes(d.out + "/e.png"), "an earlier e.png");
    // full.png is the 1x1 cut at (0, 0) of the 4x4 atlas.
    EXPECT_EQ(read_png(d.out + "/full.png").image, position_image(4, 4, true).crop(0, 0, 1, 1));
}

TEST(ExplodeAtlas, OutputDirectoryThatDoesNotExist) {
    AtlasDir d;
    write_png_rgba(d.img + "/a.png", position_image(4, 4, true));
    write_bytes(d.index, "* a.png\nb.png 0 0 1 1\n");
    // A directory path that does not exist; the program must report it and not create it.
    const std::string out = d.dir / "missing";
    RunResult r = run_program({kAtlas, d.index, d.img, out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Output directory " + out + ": No such file or directory\n");
    EXPECT_EQ(r.out, "");
    // The program does not create a missing output directory.
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(ExplodeAtlas, PathsThatDoNotFitTheirBuffers) {
    AtlasDir d;
    write_png_rgba(d.img + "/a.png", position_image(4, 4, true));
    const std::string dirs_too_long = "Directory paths must be shorter than 4095 bytes\n";
    // "<directory>/" must fit in 4095 bytes.
    const std::string long_dir(4095, 'd');
    RunResult r = run_program({kAtlas, d.index, long_dir, d.out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, dirs_too_long);
    r = run_program({kAtlas, d.index, d.img, long_dir});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, dirs_too_long);

    // An image path one byte too long ends the run; an entry path too long skips the entry.
    const std::string long_image(4096 - d.img.size() - 1, 'i');
    r = d.run("* " + long_image + "\nb.png 0 0 1 1\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, d.index + ":1: the path of atlas image " + long_image +
                         " is longer than 4095 bytes\n");
    // The same arithmetic on the output directory: the entry's path is 4096 bytes and the entry is
    // skipped, while ok.png is still written.
    const std::string long_entry(4096 - d.out.size() - 1, 'e');
    r = d.run("* a.png\n" + long_entry + " 0 0 1 1\nok.png 0 0 1 1\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, d.index + ":2: entry " + long_entry +
                         " not written: its file paths are longer than 4095 bytes\n1 entry of " +
                         d.index + " could not be written\n");
    EXPECT_EQ(list_tree(d.out), (std::vector<std::string>{"ok.offset", "ok.png"}));
}

// A file name longer than the directory holds (255 bytes here) is refused as a plain open
// refuses it, and the run goes on; it used to be written unnamed, fail to get its name, and stop
// the run as a write that failed part way.
TEST(ExplodeAtlas, FileNameLongerThanTheDirectoryHolds) {
    AtlasDir d;
    write_png_rgba(d.img + "/a.png", position_image(4, 4, true));
    // 300 bytes is beyond 255, so the open fails with "File name too long".
    const std::string name(300, 'n');
    const RunResult r = d.run("* a.png\n" + name + ".png 0 0 2 2\nok.png 0 0 1 1\n");
    EXPECT_EQ(r.status, 1);
    // Both the PNG and the offset file fail to open, each with its own message, and the count then
    // gives one entry.
    EXPECT_EQ(r.err, "fopen error: " + d.out + "/" + name + ".png: File name too long (" + d.index +
                         ":2, entry " + name + ".png)\nCannot create offset file: " + d.out + "/" +
                         name + ".offset: File name too long (" + d.index + ":2, entry " + name +
                         ".png)\n1 entry of " + d.index + " could not be written\n");
    // The run went on to ok.png, and no file was left behind for the long name.
    EXPECT_EQ(list_tree(d.out), (std::vector<std::string>{"ok.offset", "ok.png"}));
}

TEST(ExplodeAtlas, IndexFromAPipe) {
    AtlasDir d;
    write_png_rgba(d.img + "/a.png", position_image(4, 4, true));
    write_bytes(d.index, "* a.png\nb.png 1 0 2 3 off 7 8\n");
    // sh gets "sh" as $0 and the four paths as $1 to $4; the index reaches the program as
    // /dev/stdin, a pipe.
    RunResult r = run_program({"/bin/sh", "-c", "cat \"$1\" | \"$2\" /dev/stdin \"$3\" \"$4\"",
                               "sh", d.index, kAtlas, d.img, d.out});
    EXPECT_EQ(r.status, 0) << r.err;
    expect_png(d.out + "/b.png", cut(position_image(4, 4, true), 1, 0, 2, 3, {}),
               PNG_COLOR_TYPE_RGB_ALPHA);
    EXPECT_EQ(read_bytes(d.out + "/b.offset"), offsets(7, 8));
}

TEST(ExplodeAtlas, StaleSizeInTheIndexIsAWarning) {
    AtlasDir d;
    write_png_rgba(d.img + "/a.png", position_image(4, 3, true));
    RunResult r = d.run("* a.png size 4 3\nb.png 0 0 1 1\n* a.png size 40 3\nc.png 0 0 1 1\n");
    // A wrong size only gives a warning; both entries are cut and the status is 0.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, d.index + ":3: warning: atlas image " + d.img +
                         "/a.png is 4x3 pixels, the index says 40x3\n");
    EXPECT_EQ(list_tree(d.out),
              (std::vector<std::string>{"b.offset", "b.png", "c.offset", "c.png"}));
}

TEST(ExplodeAtlas, CommandLine) {
    AtlasDir d;
    const std::string usage =
        "Usage: " + kAtlas + " [-j N] <atlas_file> <atlas_directory> <output_directory>\n";
    // With only two paths the program prints its usage line to standard error and exits with 1.
    RunResult r = run_program({kAtlas, d.index, d.img});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, usage);
    EXPECT_EQ(r.out, "");

    // Arguments after the third are ignored.
    write_png_rgba(d.img + "/a.png", position_image(4, 4, true));
    write_bytes(d.index, "* a.png\nb.png 0 0 1 1\n");
    // The two extra arguments are ignored and the run succeeds.
    r = run_program({kAtlas, d.index, d.img, d.out, "extra", "more"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(list_tree(d.out), (std::vector<std::string>{"b.offset", "b.png"}));

    const std::string missing = d.dir / "missing.txt";
    r = run_program({kAtlas, missing, d.img, d.out});
    EXPECT_EQ(r.status, 1);
    // A missing index fails at opening, with the system's reason.
    EXPECT_EQ(r.err, "Could not open file: " + missing + ": No such file or directory\n");
    r = run_program({kAtlas, d.img, d.img, d.out});
    EXPECT_EQ(r.status, 1);
    // A directory given as the index opens but cannot be read, which the message tells apart.
    EXPECT_EQ(r.err, "Could not read file: " + d.img + ": Is a directory\n");
}

}  // namespace

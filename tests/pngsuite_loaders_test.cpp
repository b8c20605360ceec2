// Every PNG test image (each colour type, bit depth, palette, transparency and interlacing;
// the whole suite adds sizes, gamma, chunk orders, filters and compression levels) through
// each program's loader: as an atlas image cut whole and in pieces, as a glyph file glued
// onto a sheet, and as a font sheet. What comes out is compared with libpng's own decoding of
// the file, expanded to 8-bit RGBA. The suite's corrupt files (named x*) are refused by all.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/png_io.h"
#include "support/process.h"
#include "support/sheet.h"

namespace {

// The basic set, and the whole suite with its corrupt files.
struct Suite {
    const char* name;
    std::string dir;
    const char* setting;
};
const Suite kSuites[] = {{"Basic", PNGSUITE_DIR, "PNGSUITE_DIR"},
                         {"Full", PNGSUITE_FULL_DIR, "PNGSUITE_FULL_DIR"}};

class PngSuiteLoaders : public ::testing::TestWithParam<Suite> {};

bool is_corrupt(const std::string& name) {
    return name[0] == 'x';
}

// The suite's images by file name: the good ones, or the corrupt ones.
std::vector<std::string> suite_images(const std::string& suite, bool corrupt = false) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(suite))
        if (e.path().extension() == ".png" && is_corrupt(e.path().filename()) == corrupt)
            names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

#define SKIP_WITHOUT_SUITE()                                      \
    const std::string kSuite = GetParam().dir;                    \
    if (kSuite.empty() || !std::filesystem::is_directory(kSuite)) \
    GTEST_SKIP() << "the PNG test images are not here (" << GetParam().setting << ")"

// What a program can be asked to keep of a picture: every colour of a visible pixel and its
// alpha; a fully transparent pixel is transparent whatever colour it carries.
Image comparable(Image image) {
    for (Rgba& c : image.pixels)
        if (c.a == 0) c = {0, 0, 0, 0};
    return image;
}

// libpng's decoding of a suite image.
Image expected_picture(const std::string& kSuite, const std::string& name) {
    DecodedPng png = read_png(kSuite + "/" + name);
    EXPECT_TRUE(png.ok) << png.error;
    return comparable(png.image);
}

void copy_into(const std::string& kSuite, const std::string& name, const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::filesystem::copy_file(kSuite + "/" + name, path);
}

TEST_P(PngSuiteLoaders, AtlasImageCutWholeAndInPieces) {
    SKIP_WITHOUT_SUITE();
    for (const std::string& name : suite_images(kSuite)) {
        SCOPED_TRACE(name);
        const Image want = expected_picture(kSuite, name);
        const int w = want.width, h = want.height, a = w / 2 + 1, b = h / 3;
        TempDir dir;
        copy_into(kSuite, name, dir / "img/x.png");
        std::filesystem::create_directories(dir / "out");
        // The whole image, and three pieces of odd sizes that tile it.
        struct Piece {
            const char* file;
            int x, y, w, h;
        };
        // The smallest images leave some pieces empty; those are left out.
        std::vector<Piece> pieces;
        for (const Piece& p : {Piece{"whole", 0, 0, w, h}, Piece{"p1", 0, 0, a, b},
                               Piece{"p2", a, 0, w - a, b}, Piece{"p3", 0, b, w, h - b}})
            if (p.w > 0 && p.h > 0) pieces.push_back(p);
        std::string index = "* x.png size " + std::to_string(w) + " " + std::to_string(h) + "\n";
        for (const Piece& p : pieces)
            index += std::string(p.file) + ".png " + std::to_string(p.x) + " " +
                     std::to_string(p.y) + " " + std::to_string(p.w) + " " + std::to_string(p.h) +
                     "\n";
        write_bytes(dir / "index.txt", index);
        RunResult r = run_program({EXPLODE_ATLAS_BIN, dir / "index.txt", dir / "img", dir / "out"});
        ASSERT_EQ(r.status, 0) << r.err;
        for (const Piece& p : pieces) {
            DecodedPng out = read_png(dir / ("out/" + std::string(p.file) + ".png"));
            ASSERT_TRUE(out.ok) << p.file << ": " << out.error;
            EXPECT_EQ(comparable(out.image), want.crop(p.x, p.y, p.w, p.h)) << p.file;
        }
    }
}

TEST_P(PngSuiteLoaders, GlyphFileGluedOntoASheet) {
    SKIP_WITHOUT_SUITE();
    for (const std::string& name : suite_images(kSuite)) {
        SCOPED_TRACE(name);
        const Image want = expected_picture(kSuite, name);
        TempDir dir;
        copy_into(kSuite, name, dir / ("glyphs/" + glyph_name("f.png", 33)));
        RunResult r = run_program({GLUE_FONT_BIN, dir / "f.png", dir / "glyphs"});
        // A picture with an opaque key colour where the scan reads (top line, left column)
        // would not read back as glued: refused, no sheet.
        bool key_pixel = false;
        for (int x = 0; x < want.width; ++x) key_pixel |= want.at(x, 0) == kMarker;
        for (int y = 0; y < want.height; ++y)
            key_pixel |= want.at(0, y) == kMarker || want.at(0, y) == kRowLine;
        if (key_pixel) {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find("would not read back from the sheet"), std::string::npos) << r.err;
            EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"glyphs"});
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        DecodedPng sheet = read_png(dir / "f.png");
        ASSERT_TRUE(sheet.ok) << sheet.error;
        EXPECT_EQ(comparable(sheet.image.crop(0, 0, want.width, want.height)), want);
        EXPECT_EQ(sheet.image.at(want.width, 0), kMarker);
        EXPECT_EQ(sheet.image.at(0, want.height), kMarker);
    }
}

TEST_P(PngSuiteLoaders, FontSheetScannedAsItLoads) {
    // These pictures are no font sheets, but some hold marker or row line colours, so the scan
    // finds glyphs in them. Each glyph it reports must be what the picture shows there: its
    // file holds that rectangle, a marker ends it on the right, and a marker, a row line or the
    // bottom edge ends it below. A glyph without a right marker runs to the edge and is dropped.
    SKIP_WITHOUT_SUITE();
    for (const std::string& name : suite_images(kSuite)) {
        // These two hold a marker right below a glyph's top line: the scan reports a glyph of
        // no height, which no PNG can hold, and explode_font says so with status 1.
        if (name == "s09i3p02.png" || name == "s09n3p02.png") continue;
        SCOPED_TRACE(name);
        const Image want = expected_picture(kSuite, name);
        auto ends_below = [&](int x, int y) {
            return y == want.height || want.at(x, y) == kMarker || want.at(x, y) == kRowLine;
        };
        TempDir dir;
        copy_into(kSuite, name, dir / "x.png");
        std::filesystem::create_directories(dir / "out");
        RunResult r = run_program({EXPLODE_FONT_BIN, dir / "x.png", dir / "out"});
        // A newer libpng warns through the image library about chunks out of place; only the
        // tool's own lines count here.
        {
            std::istringstream text(r.err);
            std::string own;
            for (std::string line; std::getline(text, line);)
                if (line.rfind("libpng warning: ", 0) != 0) own += line + "\n";
            r.err = own;
        }
        // A picture in which no glyph is found is reported as such (status 1).
        const bool none_found = r.out.find("\nSaving ") == std::string::npos;
        ASSERT_EQ(r.status, none_found ? 1 : 0) << r.err;
        if (none_found)
            EXPECT_EQ(r.err.rfind("No glyph was found on " + (dir / "x.png") + ": ", 0), 0u)
                << r.err;
        else
            EXPECT_EQ(r.err, "");

        std::istringstream lines(r.out);
        std::string line;
        std::getline(lines, line);
        EXPECT_EQ(line, "Exploding font " + (dir / "x.png") + " into " + (dir / "out"));
        std::vector<std::string> written;
        int x = 0, y = 0, w = 0, code = 33, glyphs_seen = 0;
        bool pending = false;  // a glyph read, its "Saving" line not yet seen
        while (std::getline(lines, line)) {
            if (sscanf(line.c_str(), "Reading character at %d %d...width %d", &x, &y, &w) == 3) {
                if (pending)
                    ADD_FAILURE() << "glyph before " << line
                                  << " was neither saved nor at the edge";
                ASSERT_TRUE(x >= 0 && y >= 0 && w > 0 && x + w <= want.width && y < want.height)
                    << line;
                pending = x + w < want.width;
                ++glyphs_seen;
                continue;
            }
            const std::string file = glyph_name("x.png", code);
            ASSERT_EQ(line, "Saving " + (dir / ("out/" + file)));
            ASSERT_TRUE(pending) << line;
            pending = false;
            EXPECT_EQ(want.at(x + w, y), kMarker) << file;
            DecodedPng glyph = read_png(dir / ("out/" + file));
            ASSERT_TRUE(glyph.ok) << file << ": " << glyph.error;
            const int h = glyph.image.height;
            EXPECT_TRUE(ends_below(x, y + h)) << file << " at " << x << "," << y << " height " << h;
            for (int cy = y; cy < y + h; ++cy) EXPECT_FALSE(ends_below(x, cy)) << file;
            EXPECT_EQ(comparable(glyph.image), want.crop(x, y, w, h)) << file;
            written.push_back(file);
            ++code;
        }
        EXPECT_FALSE(pending);
        if (want.width > 1) {  // a glyph is at least one pixel wide
            EXPECT_GT(glyphs_seen, 0);
        }
        EXPECT_EQ(list_tree(dir / "out"), written);
    }
}

TEST_P(PngSuiteLoaders, CorruptImagesAreRefusedByEveryProgram) {
    SKIP_WITHOUT_SUITE();
    for (const std::string& name : suite_images(kSuite, true)) {
        SCOPED_TRACE(name);
        TempDir dir;
        copy_into(kSuite, name, dir / "img/x.png");
        copy_into(kSuite, name, dir / ("glyphs/" + glyph_name("f.png", 33)));
        std::filesystem::create_directories(dir / "out");
        write_bytes(dir / "index.txt", "* x.png\ne.png 0 0 1 1\n");
        RunOptions o;
        o.timeout_seconds = 10;
        const RunResult runs[] = {
            run_program({EXPLODE_FONT_BIN, dir / "img/x.png", dir / "out"}, o),
            run_program({GLUE_FONT_BIN, dir / "f.png", dir / "glyphs"}, o),
            run_program({EXPLODE_ATLAS_BIN, dir / "index.txt", dir / "img", dir / "out"}, o)};
        const std::string firsts[] = {"Loading font \"" + (dir / "img/x.png") + "\":",
                                      "Could not load " + (dir / "glyphs/f.png_033.png") + ": ",
                                      "Could not load atlas image: " + (dir / "img/x.png") + ": "};
        for (int i = 0; i < 3; ++i) {
            EXPECT_FALSE(runs[i].timed_out);
            EXPECT_EQ(runs[i].status, 1) << runs[i].err;
            EXPECT_EQ(runs[i].err.rfind(firsts[i], 0), 0u) << runs[i].err;
        }
        EXPECT_EQ(list_tree(dir / "out"), std::vector<std::string>{});
        EXPECT_FALSE(std::filesystem::exists(dir / "f.png"));
    }
}

INSTANTIATE_TEST_SUITE_P(Suites, PngSuiteLoaders, ::testing::ValuesIn(kSuites),
                         [](const ::testing::TestParamInfo<Suite>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

// The sheet scan in-process: pixel reading in every depth, colour keys in every depth, sheets
// SDL wants locked, and cuts that fail.
#include <gtest/gtest.h>

#include <string>

#include "explode_font.h"
#include "support/png_io.h"
#include "support/process.h"
#include "support/sheet.h"
#include "support/surfaces.h"
#include "surface_pixels.h"

namespace {

TEST(SurfacePixel, ReadsThePixelValueInEveryDepth) {
    for (const SurfaceLayout& c : layouts_of_every_depth()) {
        SCOPED_TRACE("depth " + std::to_string(c.depth));
        SurfacePtr s(SDL_CreateRGBSurface(0, 3, 2, c.depth, c.r, c.g, c.b, c.a));
        ASSERT_TRUE(s);
        // Each pixel a value of its own (a palette index at 8 bits); 24-bit pixels read back
        // as SDL_MapRGB of their three bytes, which is the same value.
        auto value = [&](int x, int y) {
            Uint8 k = Uint8(40 * (y * 3 + x) + 7);
            return c.depth == 8 ? Uint32(k)
                                : SDL_MapRGBA(s->format, k, Uint8(255 - k), Uint8(k / 2), 200);
        };
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) store_pixel(s.get(), x, y, value(x, y));
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(surface_pixel(s.get(), x, y), value(x, y)) << "at " << x << "," << y;
    }
}

TEST(ExplodeSheet, SheetThatMustBeLockedStillExplodes) {
    // The scan must read through the lock (its pixels begin `offset` bytes in) and blit with
    // the sheet unlocked. Two rows of junk lie before the real pixels.
    Sheet sheet = build_sheet(
        {{test_glyph(3, 2, 1, true), test_glyph(2, 3, 2, true)}, {test_glyph(4, 1, 3, true)}});
    const int junk_rows = 2, w = sheet.image.width, h = sheet.image.height;
    SurfacePtr s(SDL_CreateRGBSurface(0, w, h + junk_rows, 32, 0x000000FF, 0x0000FF00, 0x00FF0000,
                                      0xFF000000));
    ASSERT_TRUE(s);
    for (int y = 0; y < h + junk_rows; ++y)
        for (int x = 0; x < w; ++x) {
            Rgba c = y < junk_rows ? Rgba{1, 2, 3, 255} : sheet.image.at(x, y - junk_rows);
            store_pixel(s.get(), x, y, SDL_MapRGBA(s->format, c.r, c.g, c.b, c.a));
        }
    s->offset = junk_rows * s->pitch;
    s->h = h;
    ASSERT_TRUE(SDL_MUSTLOCK(s.get()));
    {
        // SDL 1.2 moves `pixels` by the offset while the surface is locked; a library that
        // ignores the offset (a compatibility layer over a newer SDL) cannot fake a lock this way.
        void* unlocked = s->pixels;
        ASSERT_EQ(SDL_LockSurface(s.get()), 0);
        const bool honoured = s->pixels != unlocked;
        SDL_UnlockSurface(s.get());
        if (!honoured) {
            s->offset = 0;
            GTEST_SKIP() << "this SDL does not honour a surface's pixel offset";
        }
    }

    TempDir dir;
    testing::internal::CaptureStdout();
    ExplodeResult result = explode_sheet(s.get(), "locked.png", dir.path.c_str());
    testing::internal::GetCapturedStdout();
    s->offset = 0;  // as SDL created it, for SDL_FreeSurface
    EXPECT_EQ(result.failures, 0);
    EXPECT_EQ(result.scan.glyph_count, 3);
    EXPECT_EQ(s->locked, 0);
    ASSERT_EQ(list_dir(dir.path),
              (std::vector<std::string>{"locked.png_033.png", "locked.png_034.png",
                                        "locked.png_035.png"}));
    for (const PlacedGlyph& g : sheet.glyphs)
        EXPECT_EQ(read_png(dir / glyph_name("locked.png", g.code)).image, g.image) << g.code;
}

// One top line, then a row line: ink, magenta, ink, ink, magenta, ink, magenta, magenta.
Image keyed_sheet_picture() {
    const Rgba ink{90, 100, 110, 255};
    Image image(8, 2, kRowLine);
    const Rgba top[8] = {ink, kMarker, ink, ink, kMarker, ink, kMarker, kMarker};
    for (int x = 0; x < 8; ++x) image.at(x, 0) = top[x];
    return image;
}

struct CellSpan {
    int x, w;
    bool operator==(const CellSpan& o) const { return x == o.x && w == o.w; }
};

std::vector<CellSpan> glyph_spans(const SheetScan& scan) {
    std::vector<CellSpan> spans;
    for (const GlyphCell& c : scan.cells)
        if (!c.dropped) spans.push_back({c.x, c.w});
    return spans;
}

TEST(ScanSheet, ColourKeyedPixelsAreNeverKeyColours) {
    // Without a colour key the magenta pixels split the line into glyphs at 0, 2 and 5. With
    // magenta as the surface's colour key they are transparent glyph pixels: no marker is left.
    const std::vector<CellSpan> unkeyed{{0, 1}, {2, 2}, {5, 1}};
    for (const SurfaceLayout& c : layouts_of_every_depth()) {
        if (c.depth == 8) continue;  // palettes below
        SCOPED_TRACE("depth " + std::to_string(c.depth));
        SurfacePtr s = surface_from_image(keyed_sheet_picture(), c.depth, c.r, c.g, c.b, c.a);
        ASSERT_TRUE(s);
        EXPECT_EQ(glyph_spans(scan_sheet(s.get())), unkeyed);
        SDL_SetColorKey(s.get(), SDL_SRCCOLORKEY, SDL_MapRGB(s->format, 255, 0, 255));
        SheetScan keyed = scan_sheet(s.get());
        EXPECT_EQ(keyed.glyph_count, 0);
        EXPECT_EQ(keyed.no_glyph, NoGlyphReason::kNoMarkerOnTopLine);
    }
    // A palette with magenta twice: the entry that is the colour key is no marker, the other is.
    SurfacePtr s(SDL_CreateRGBSurface(0, 8, 2, 8, 0, 0, 0, 0));
    ASSERT_TRUE(s);
    SDL_Color colours[4] = {{90, 100, 110, 0}, {255, 0, 255, 0}, {255, 0, 255, 0}, {0, 255, 0, 0}};
    SDL_SetColors(s.get(), colours, 0, 4);
    const Uint8 top[8] = {0, 2, 0, 0, 1, 0, 2, 1};
    for (int x = 0; x < 8; ++x) {
        store_pixel(s.get(), x, 0, top[x]);
        store_pixel(s.get(), x, 1, 3);
    }
    EXPECT_EQ(glyph_spans(scan_sheet(s.get())), (std::vector<CellSpan>{{0, 1}, {2, 2}, {5, 1}}));
    SDL_SetColorKey(s.get(), SDL_SRCCOLORKEY, 2);
    EXPECT_EQ(glyph_spans(scan_sheet(s.get())), (std::vector<CellSpan>{{0, 4}, {5, 2}}));
}

TEST(ScanSheet, WritesAndPrintsNothingAndLeavesTheSurfaceAsItWas) {
    Sheet sheet = build_sheet({{test_glyph(3, 2, 1, true), test_glyph(2, 3, 2, true)}});
    SurfacePtr s =
        surface_from_image(sheet.image, 32, kGlyphRmask, kGlyphGmask, kGlyphBmask, kGlyphAmask);
    ASSERT_TRUE(s);
    SDL_SetColorKey(s.get(), SDL_SRCCOLORKEY, 0);
    const Uint32 flags = s->flags;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    SheetScan scan = scan_sheet(s.get());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(s->flags, flags);
    EXPECT_EQ(s->locked, 0);
    ASSERT_EQ(scan.cells.size(), 2u);  // the rest of the top line is markers
    EXPECT_EQ(scan.glyph_count, 2);
    for (int i = 0; i < 2; ++i) {
        const GlyphCell& c = scan.cells[i];
        const PlacedGlyph& g = sheet.glyphs[i];
        EXPECT_FALSE(c.dropped);
        EXPECT_EQ(c.code, g.code);
        EXPECT_EQ((std::vector<int>{c.x, c.y, c.w, c.h}),
                  (std::vector<int>{g.x, g.y, g.image.width, g.image.height}));
    }
}

TEST(ExplodeSheet, ACutThatFailsIsAnErrorForThatGlyph) {
    // SDL refuses to blit from a surface its owner holds locked.
    Sheet sheet = build_sheet({{test_glyph(3, 2, 1, true), test_glyph(2, 3, 2, true)}});
    SurfacePtr s =
        surface_from_image(sheet.image, 32, kGlyphRmask, kGlyphGmask, kGlyphBmask, kGlyphAmask);
    ASSERT_TRUE(s);
    ASSERT_EQ(SDL_LockSurface(s.get()), 0);
    TempDir dir;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ExplodeResult result = explode_sheet(s.get(), "f.png", dir.path.c_str());
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    SDL_UnlockSurface(s.get());
    EXPECT_EQ(result.failures, 2);
    EXPECT_EQ(err, "Could not cut character 33 at 0 0 out of the sheet for " +
                       (dir / "f.png_033.png") +
                       ": Surfaces must not be locked during blit\n"
                       "Could not cut character 34 at 4 0 out of the sheet for " +
                       (dir / "f.png_034.png") + ": Surfaces must not be locked during blit\n");
    EXPECT_TRUE(list_dir(dir.path).empty());
}

}  // namespace

// The pixel store glue_font draws with, in-process, in every depth SDL surfaces come in.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "glue_font.h"
#include "support/surfaces.h"
#include "surface_pixels.h"

namespace {

TEST(PutPixel, StoresTheValueSdlReadsBackInEveryDepth) {
    for (const SurfaceLayout& c : layouts_of_every_depth()) {
        SCOPED_TRACE("depth " + std::to_string(c.depth));
        SurfacePtr s(SDL_CreateRGBSurface(0, 3, 2, c.depth, c.r, c.g, c.b, c.a));
        ASSERT_TRUE(s);
        const Uint32 value = c.depth == 8 ? 0xA7 : SDL_MapRGBA(s->format, 200, 16, 96, 128);
        put_pixel(s.get(), 2, 1, value);
        // Outside the surface: dropped, and nothing else changes.
        for (auto [x, y] : {std::pair{-1, 0}, {3, 0}, {0, -1}, {0, 2}})
            put_pixel(s.get(), x, y, value);
        // SDL's own fill stores the same value in a twin surface: the bytes must agree.
        SurfacePtr twin(SDL_CreateRGBSurface(0, 3, 2, c.depth, c.r, c.g, c.b, c.a));
        SDL_Rect spot{2, 1, 1, 1};
        ASSERT_EQ(SDL_FillRect(twin.get(), &spot, value), 0);
        for (int y = 0; y < 2; ++y)
            EXPECT_EQ(0, memcmp(static_cast<Uint8*>(s->pixels) + y * s->pitch,
                                static_cast<Uint8*>(twin->pixels) + y * twin->pitch,
                                3 * s->format->BytesPerPixel))
                << "row " << y;
    }
}

TEST(PlaceGlyph, ABlitThatFailsIsReported) {
    // SDL refuses to blit from a surface its owner holds locked.
    SurfacePtr canvas(SDL_CreateRGBSurface(0, 8, 8, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000));
    SurfacePtr glyph(SDL_CreateRGBSurface(0, 2, 2, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000));
    ASSERT_TRUE(canvas && glyph);
    SDL_FillRect(glyph.get(), nullptr, 0xFF102030);
    EXPECT_TRUE(place_glyph(canvas.get(), glyph.get(), 1, 1));
    ASSERT_EQ(SDL_LockSurface(glyph.get()), 0);
    EXPECT_FALSE(place_glyph(canvas.get(), glyph.get(), 4, 4));
    EXPECT_STREQ(SDL_GetError(), "Surfaces must not be locked during blit");
    SDL_UnlockSurface(glyph.get());
}

}  // namespace

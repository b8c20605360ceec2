// The loader all three programs share: whole files of each checked format decode to their
// pixels, damaged ones are refused with a reason that names the file, grey PNGs with a
// transparent level come out as the grey and transparency they hold, and no surface of fewer
// than 8 bits a pixel reaches the tools.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "image_loading.h"
#include "support/image_files.h"
#include "support/png_io.h"
#include "support/process.h"
#include "surface_ptr.h"

namespace {

// SDL_GetRGBA of every pixel of `s` (8 bits a pixel or more; little-endian host).
Image pixels_of(SDL_Surface* s) {
    Image out(s->w, s->h);
    const int bytes = s->format->BytesPerPixel;
    for (int y = 0; y < s->h; ++y)
        for (int x = 0; x < s->w; ++x) {
            Uint32 v = 0;
            memcpy(&v, static_cast<Uint8*>(s->pixels) + y * s->pitch + bytes * x, size_t(bytes));
            Rgba& c = out.at(x, y);
            SDL_GetRGBA(v, s->format, &c.r, &c.g, &c.b, &c.a);
        }
    return out;
}

Image test_picture(int w, int h) {
    Image image(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.at(x, y) = {uint8_t(x * 37 + y), uint8_t(y * 53), uint8_t(x ^ y * 9),
                              uint8_t(255 - x * y % 200)};
    return image;
}

TEST(LoadImage, GreyWithATransparentLevelKeepsItsGreyAndTransparency) {
    for (int depth : {1, 2, 4, 8, 16}) {
        SCOPED_TRACE("grey of " + std::to_string(depth) + " bits");
        // 5x3, every level the depth holds, in an order that is neither a row nor its mirror.
        const int levels = depth == 16 ? 65536 : 1 << depth;
        std::vector<uint16_t> samples;
        for (int i = 0; i < 15; ++i)
            samples.push_back(uint16_t((i * 7 + 3) % 15 * (levels - 1) / 14));
        const int transparent = levels - 1;  // white, at (3, 1) only
        TempDir dir;
        write_png_grey(dir / "g.png", 5, 3, depth, samples, transparent);
        DecodedPng want = read_png(dir / "g.png");
        ASSERT_TRUE(want.ok);

        LoadedImage loaded = load_image((dir / "g.png").c_str());
        ASSERT_TRUE(loaded) << loaded.error;
        SDL_Surface* s = loaded.surface.get();
        ASSERT_EQ(s->format->BitsPerPixel, 32);
        EXPECT_TRUE(s->format->Amask);
        EXPECT_FALSE(s->flags & SDL_SRCCOLORKEY);
        EXPECT_EQ(pixels_of(s), want.image);
        EXPECT_EQ(want.image.at(3, 1).a, 0);  // the fixture does hold a transparent pixel
        EXPECT_EQ(want.image.at(0, 0).a, 255);
    }
}

TEST(LoadImage, WholeFilesOfEachCheckedFormatDecodeToTheirPixels) {
    const Image picture = test_picture(7, 5);
    Image grey(16, 8, {128, 128, 128, 255});
    const std::vector<Rgba> colours = {
        {0, 0, 0, 255}, {255, 0, 255, 255}, {0, 255, 0, 255}, {10, 20, 30, 255}};
    std::vector<int> indices;
    Image gif_picture(6, 3);
    for (int i = 0; i < 18; ++i) {
        indices.push_back(i * 5 % 4);
        gif_picture.pixels[size_t(i)] = colours[size_t(i * 5 % 4)];
    }
    // An ancillary chunk whose checksum is wrong is only warned about: real files carry such
    // chunks around whole pixels.
    std::string bad_text = png_chunk("tEXt", std::string("Comment\0hi", 10));
    bad_text[bad_text.size() - 1] ^= 0x55;
    struct Case {
        const char* what;
        std::string name, bytes;
        Image want;
    };
    const Case cases[] = {
        {"PNG", "x.png", png_file(picture), picture},
        {"PNG with a bad ancillary checksum", "x.png", png_file(picture, bad_text), picture},
        {"PNG with bytes after IEND", "x.png", png_file(picture) + "trailing", picture},
        {"JPEG", "x.jpg", jpeg_file(16, 8), grey},
        {"JPEG with bytes after its end", "x.jpg", jpeg_file(16, 8) + std::string(7, '\0'), grey},
        {"GIF", "x.gif", gif_file(6, 3, indices, colours), gif_picture},
        {"BMP", "x.bmp", bmp_file(picture), opaque(picture)},
        {"TGA", "x.tga", tga_file(picture), picture},
        {"run-length coded TGA", "x.tga", tga_file(picture, true), picture},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_bytes(dir / c.name, c.bytes);
        LoadedImage loaded = load_image((dir / c.name).c_str());
        ASSERT_TRUE(loaded) << loaded.error;
        EXPECT_EQ(pixels_of(loaded.surface.get()), c.want);
        LoadedImage from_memory =
            load_image_from_memory(c.bytes.data(), c.bytes.size(), c.name.c_str());
        ASSERT_TRUE(from_memory) << from_memory.error;
        EXPECT_EQ(pixels_of(from_memory.surface.get()), c.want);
    }
}

TEST(LoadImage, DamagedFilesAreRefusedWithWhatIsWrong) {
    for (const DamagedFile& f : damaged_files()) {
        SCOPED_TRACE(f.what);
        TempDir dir;
        const std::string path = dir / f.name;
        write_bytes(path, f.bytes);
        LoadedImage loaded = load_image(path.c_str());
        EXPECT_FALSE(loaded.surface);
        EXPECT_EQ(loaded.error, path + " is " + f.words);
        LoadedImage from_memory = load_image_from_memory(f.bytes.data(), f.bytes.size(), "mem.x");
        EXPECT_FALSE(from_memory.surface);
        if (f.name.find(".tga") == std::string::npos) {  // TGA is told by its name
            EXPECT_EQ(from_memory.error, "mem.x is " + f.words);
        }
    }
}

TEST(LoadImage, FilesThatCannotBeReadOrAreNoImage) {
    TempDir dir;
    write_bytes(dir / "empty.png", "");
    write_bytes(dir / "notes.png", "not a picture\n");
    write_bytes(dir / "png.tga", png_file(test_picture(2, 2)));  // TGA is chosen by the name
    write_bytes(dir / "wide.gif", wide_gif());                   // crashed SDL_image's GIF decoder
    write_bytes(dir / "wide.png", png_file(test_picture(16384, 1)));  // "Out of memory" before
    write_bytes(dir / "tall.png", png_file(test_picture(1, 65536)));
    std::filesystem::create_directory(dir / "folder.png");
    const std::pair<std::string, std::string> cases[] = {
        {"missing.png", "Couldn't open " + (dir / "missing.png") + ": No such file or directory"},
        {"folder.png", "Couldn't read " + (dir / "folder.png") + ": Is a directory"},
        {"empty.png", dir / "empty.png" + " is empty"},
        {"notes.png", "Unsupported image format"},
        {"png.tga", "Unsupported TGA format"},
        {"wide.gif", dir / "wide.gif" +
                         " is 16384x1 pixels; the image library holds at most 16383 pixels a "
                         "row and 65535 rows"},
        {"wide.png", dir / "wide.png" +
                         " is 16384x1 pixels; the image library holds at most 16383 pixels a "
                         "row and 65535 rows"},
        {"tall.png", dir / "tall.png" +
                         " is 1x65536 pixels; the image library holds at most 16383 pixels a "
                         "row and 65535 rows"},
    };
    for (const auto& [name, reason] : cases) {
        SCOPED_TRACE(name);
        LoadedImage loaded = load_image((dir / name).c_str());
        EXPECT_FALSE(loaded.surface);
        EXPECT_EQ(loaded.error, reason);
    }
}

TEST(LoadImage, PackedPixelsAreUnpackedToOneBytePerPixel) {
    for (int depth : {1, 2, 4}) {
        SCOPED_TRACE(std::to_string(depth) + " bits a pixel");
        const int w = 13, h = 3, colours = 1 << depth;
        SurfacePtr packed(SDL_CreateRGBSurface(0, w, h, depth, 0, 0, 0, 0));
        ASSERT_TRUE(packed);
        // A compatibility layer over a newer SDL makes some depths (2 bits) as 8-bit surfaces:
        // there is nothing packed to unpack then.
        if (packed->format->BitsPerPixel != depth) continue;
        SDL_Color palette[16];
        for (int i = 0; i < colours; ++i)
            palette[i] = {Uint8(i * 16 + 1), Uint8(200 - i * 9), Uint8(i * 3), 0};
        SDL_SetColors(packed.get(), palette, 0, colours);
        // Pixel values packed from the most significant bit down, as SDL 1.2 keeps them.
        std::vector<int> values;
        for (int y = 0; y < h; ++y) {
            Uint8* row = static_cast<Uint8*>(packed->pixels) + y * packed->pitch;
            for (int x = 0; x < w; ++x) {
                const int v = (x * 5 + y * 3) % colours, bit = x * depth;
                row[bit / 8] |= Uint8(v << (8 - depth - bit % 8));
                values.push_back(v);
            }
        }
        // SDL 1.2 gives such a surface 2^depth palette entries, a compatibility layer over a
        // newer SDL 256: the copy keeps them all.
        const int entries = packed->format->palette->ncolors;
        SDL_SetColorKey(packed.get(), SDL_SRCCOLORKEY, Uint32(colours - 1));
        SDL_SetAlpha(packed.get(), SDL_SRCALPHA, 77);

        SurfacePtr s(packed.release());
        ASSERT_TRUE(unpack_packed_pixels(s)) << SDL_GetError();
        ASSERT_EQ(s->format->BitsPerPixel, 8);
        ASSERT_TRUE(s->format->palette);
        ASSERT_EQ(s->format->palette->ncolors, entries);
        for (int i = 0; i < colours; ++i) {
            const SDL_Color& c = s->format->palette->colors[i];
            EXPECT_EQ(std::vector<int>({c.r, c.g, c.b}),
                      std::vector<int>({palette[i].r, palette[i].g, palette[i].b}));
        }
        EXPECT_TRUE(s->flags & SDL_SRCCOLORKEY);
        EXPECT_EQ(s->format->colorkey, Uint32(colours - 1));
        EXPECT_TRUE(s->flags & SDL_SRCALPHA);
        EXPECT_EQ(s->format->alpha, 77);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                EXPECT_EQ(static_cast<Uint8*>(s->pixels)[y * s->pitch + x], values[y * w + x])
                    << x << "," << y;

        // A blit from inside the unpacked surface takes the pixels it names.
        SDL_SetColorKey(s.get(), 0, 0);
        SDL_SetAlpha(s.get(), 0, 0);
        SurfacePtr part(SDL_CreateRGBSurface(0, 4, 2, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000));
        SDL_Rect from{9, 1, 4, 2};
        ASSERT_EQ(SDL_BlitSurface(s.get(), &from, part.get(), nullptr), 0) << SDL_GetError();
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x) {
                const SDL_Color& c = palette[values[(y + 1) * w + x + 9]];
                EXPECT_EQ(pixels_of(part.get()).at(x, y), (Rgba{c.r, c.g, c.b, 255}));
            }
    }
}

TEST(LoadImage, SurfacesOfWholeBytesStayAsTheyAre) {
    SurfacePtr s(SDL_CreateRGBSurface(0, 3, 3, 8, 0, 0, 0, 0));
    SDL_Surface* before = s.get();
    ASSERT_TRUE(unpack_packed_pixels(s));
    EXPECT_EQ(s.get(), before);
}

}  // namespace

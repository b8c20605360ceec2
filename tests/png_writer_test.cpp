// The shared PNG writer: every surface layout comes out as the picture it holds, and a failed
// write never damages what was at the target.
#include "png_writer.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pending_file.h"
#include "support/png_io.h"
#include "support/process.h"
#include "support/surfaces.h"

namespace {

// The mask selecting byte `byte` (in memory order) of a pixel of `bytes` bytes on this host.
Uint32 byte_mask(int byte, int bytes) {
    // On a little-endian host byte 0 of a pixel is its lowest-valued byte, on a big-endian host
    // its highest; for example byte 2 of a 4-byte pixel is 0x00FF0000 on little-endian (shift 16)
    // and 0x0000FF00 on big-endian (shift 8).
    int shift = SDL_BYTEORDER == SDL_LIL_ENDIAN ? 8 * byte : 8 * (bytes - 1 - byte);
    return Uint32{0xFF} << shift;
}

// `picture` as a surface of `format` reports it through SDL_GetRGBA: exactly, for 8-bit channels;
// with the low bits rounded the way SDL widens them, for narrower ones; opaque without alpha.
Image as_reported(const Image& picture, SDL_PixelFormat* format) {
    // Each pixel goes through SDL_MapRGBA and back through SDL_GetRGBA in `format`, so the result
    // carries whatever that format drops or rounds, and the tests can compare a decoded PNG with
    // it whatever the channel widths are.
    Image out = picture;
    for (Rgba& c : out.pixels)
        SDL_GetRGBA(SDL_MapRGBA(format, c.r, c.g, c.b, c.a), format, &c.r, &c.g, &c.b, &c.a);
    return out;
}

// One row of the layout table: the depth and masks are handed to surface_from_image as they are,
// and the name labels the instantiated test.
struct LayoutCase {
    const char* name;
    int depth;
    Uint32 rmask, gmask, bmask, amask;
    int colour_type;  // what the file must declare
};

// Memory orders are given byte by byte, so the table holds on either byte order.
const LayoutCase kLayouts[] = {
    {"glyph_format_BGRA", 32, byte_mask(2, 4), byte_mask(1, 4), byte_mask(0, 4), byte_mask(3, 4),
     PNG_COLOR_TYPE_RGB_ALPHA},
    {"RGBA", 32, byte_mask(0, 4), byte_mask(1, 4), byte_mask(2, 4), byte_mask(3, 4),
     PNG_COLOR_TYPE_RGB_ALPHA},
    {"RGB", 24, byte_mask(0, 3), byte_mask(1, 3), byte_mask(2, 3), 0, PNG_COLOR_TYPE_RGB},
    {"BGR", 24, byte_mask(2, 3), byte_mask(1, 3), byte_mask(0, 3), 0, PNG_COLOR_TYPE_RGB},
    {"BGRX_no_alpha_mask", 32, byte_mask(2, 4), byte_mask(1, 4), byte_mask(0, 4), 0,
     PNG_COLOR_TYPE_RGB},
    {"RGBX_no_alpha_mask", 32, byte_mask(0, 4), byte_mask(1, 4), byte_mask(2, 4), 0,
     PNG_COLOR_TYPE_RGB},
    {"XRGB_no_alpha_mask", 32, byte_mask(1, 4), byte_mask(2, 4), byte_mask(3, 4), 0,
     PNG_COLOR_TYPE_RGB},
    {"XBGR_no_alpha_mask", 32, byte_mask(3, 4), byte_mask(2, 4), byte_mask(1, 4), 0,
     PNG_COLOR_TYPE_RGB},
    {"ARGB", 32, byte_mask(1, 4), byte_mask(2, 4), byte_mask(3, 4), byte_mask(0, 4),
     PNG_COLOR_TYPE_RGB_ALPHA},
    {"ABGR", 32, byte_mask(3, 4), byte_mask(2, 4), byte_mask(1, 4), byte_mask(0, 4),
     PNG_COLOR_TYPE_RGB_ALPHA},
    {"RGB565", 16, 0xF800, 0x07E0, 0x001F, 0, PNG_COLOR_TYPE_RGB},
    {"RGB555", 15, 0x7C00, 0x03E0, 0x001F, 0, PNG_COLOR_TYPE_RGB},
    {"ARGB4444", 16, 0x0F00, 0x00F0, 0x000F, 0xF000, PNG_COLOR_TYPE_RGB_ALPHA},
};

// GoogleTest finds this overload by argument-dependent lookup, since it sits in the same namespace
// as LayoutCase, and prints the layout's name in failure messages instead of the struct's raw
// bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.name;
}

// An empty fixture: it exists only so TEST_P can take each LayoutCase through GetParam().
class WriterLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(WriterLayout, DecodesToThePixelsTheSurfaceHolds) {
    const LayoutCase& c = GetParam();
    // Alpha varies only when the layout has an alpha mask; without one the surface has nowhere to
    // keep it.
    const Image picture = asymmetric_image(5, 3, c.amask != 0);
    SurfacePtr surface = surface_from_image(picture, c.depth, c.rmask, c.gmask, c.bmask, c.amask);
    TempDir dir;
    ASSERT_TRUE(png_save_surface((dir / "out.png").c_str(), surface.get()).written());

    DecodedPng png = read_png(dir / "out.png");
    ASSERT_TRUE(png.ok) << png.error;
    // Layouts with an alpha mask must give RGBA and all others RGB, as the table's last column
    // says.
    EXPECT_EQ(png.colour_type, c.colour_type);
    EXPECT_EQ(png.bit_depth, 8);
    EXPECT_EQ(png.interlace, PNG_INTERLACE_NONE);
    // The comparison is against what SDL reports for the surface rather than the source picture,
    // so 5-, 6- and 4-bit channels are checked with the same rounding the surface applied when it
    // was filled.
    EXPECT_EQ(png.image, as_reported(picture, surface->format));
    // With 8 bits in every channel nothing is rounded, so the file must hold the picture itself,
    // with alpha forced to 255 when the layout has no alpha mask.
    if (c.depth >= 24) {
        EXPECT_EQ(png.image, c.amask ? picture : opaque(picture));
    }
    // Only the target may be left in the directory: no temporary file may survive a successful
    // write.
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"out.png"});
}

// GoogleTest accepts only letters, digits and underscores in parameter names, which is why the
// table's names use underscores; instances are reported as, for example,
// Layouts/WriterLayout.DecodesToThePixelsTheSurfaceHolds/RGB565.
INSTANTIATE_TEST_SUITE_P(Layouts, WriterLayout, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

// Half alpha over full red in the B, G, R, A byte order must come back unchanged: any
// premultiplying or channel swap would alter the red or the 128.
TEST(Writer, GlyphFormatRedWithHalfAlphaReadsBackExactly) {
    Image red(1, 1, {255, 0, 0, 128});
    SurfacePtr s = surface_from_image(red, 32, byte_mask(2, 4), byte_mask(1, 4), byte_mask(0, 4),
                                      byte_mask(3, 4));
    TempDir dir;
    ASSERT_TRUE(png_save_surface((dir / "red.png").c_str(), s.get()).written());
    DecodedPng png = read_png(dir / "red.png");
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.colour_type, PNG_COLOR_TYPE_RGB_ALPHA);
    EXPECT_EQ(png.image.at(0, 0), (Rgba{255, 0, 0, 128}));
}

// Paletted surfaces of every depth come out as truecolour with their palette's colours.
TEST(Writer, PaletteSurfacesOfEveryDepth) {
    for (int depth : {1, 2, 4, 8}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        // An "F" in two colours for 1 bit; the asymmetric picture's 15 colours otherwise.
        Image picture(5, 3, {200, 16, 32, 255});
        // The pictures must fit the depth: 2 colours for 1 bit, 4 (background, black, white, blue)
        // for 2 bits, and the asymmetric picture's 15 for 4 and 8 bits, which is within the 16 a
        // 4-bit palette holds.
        if (depth == 1) {
            for (int x = 0; x < 4; ++x) picture.at(x, 0) = {16, 48, 224, 255};
            picture.at(0, 1) = picture.at(1, 1) = picture.at(0, 2) = {16, 48, 224, 255};
        } else if (depth == 2) {
            picture.at(4, 0) = {0, 0, 0, 255};
            picture.at(0, 2) = {255, 255, 255, 255};
            picture.at(2, 1) = {16, 48, 224, 255};
        } else {
            picture = asymmetric_image(5, 3, false);
        }
        SurfacePtr s = palette_surface_from_image(picture, depth);
        TempDir dir;
        ASSERT_TRUE(png_save_surface((dir / "p.png").c_str(), s.get()).written());
        DecodedPng png = read_png(dir / "p.png");
        ASSERT_TRUE(png.ok);
        // A paletted surface is written as plain RGB, never as a palette PNG, and with no alpha
        // since no key is set.
        EXPECT_EQ(png.colour_type, PNG_COLOR_TYPE_RGB);
        EXPECT_EQ(png.image, picture);
    }
}

// A colour key is transparency the surface shows: keyed pixels become transparent black.
TEST(Writer, ColourKeyBecomesTransparency) {
    Image picture = asymmetric_image(5, 3, false);
    // Only (3, 1) is expected to turn transparent, so this test relies on its colour occurring
    // nowhere else in the asymmetric picture.
    const Rgba key = picture.at(3, 1);
    for (bool paletted : {true, false}) {
        SCOPED_TRACE(paletted ? "paletted" : "24-bit");
        SurfacePtr s = paletted ? palette_surface_from_image(picture, 8)
                                : surface_from_image(picture, 24, byte_mask(0, 3), byte_mask(1, 3),
                                                     byte_mask(2, 3), 0);
        // SDL_MapRGB gives the palette index on the 8-bit surface and the packed pixel on the
        // 24-bit one, so the same key colour is set in both forms.
        SDL_SetColorKey(s.get(), SDL_SRCCOLORKEY, SDL_MapRGB(s->format, key.r, key.g, key.b));
        TempDir dir;
        ASSERT_TRUE(png_save_surface((dir / "k.png").c_str(), s.get()).written());
        DecodedPng png = read_png(dir / "k.png");
        ASSERT_TRUE(png.ok);
        // A key alone is enough to make the writer declare an alpha channel, even though the
        // surface has no alpha mask.
        EXPECT_EQ(png.colour_type, PNG_COLOR_TYPE_RGB_ALPHA);
        Image expected = picture;
        expected.at(3, 1) = {0, 0, 0, 0};
        EXPECT_EQ(png.image, expected);
    }
}

// Rows further apart than their pixels: the padding never reaches the file, and the last row
// is read no further than its own pixels (the buffer ends right there).
TEST(Writer, PaddedPitchDirectAndConverted) {
    struct Case {
        const char* name;
        int depth, bytes;
        Uint32 r, g, b, a;
    };
    const Case cases[] = {
        {"RGB direct", 24, 3, byte_mask(0, 3), byte_mask(1, 3), byte_mask(2, 3), 0},
        {"BGRA direct", 32, 4, byte_mask(2, 4), byte_mask(1, 4), byte_mask(0, 4), byte_mask(3, 4)},
        {"RGB565 converted", 16, 2, 0xF800, 0x07E0, 0x001F, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image picture = asymmetric_image(5, 3, c.a != 0);
        // Seven spare bytes a row; for RGB the pitch is 22 where the pixels need 15.
        const int pitch = 5 * c.bytes + 7;
        // Two full rows plus the last row's pixels and nothing more (59 bytes for RGB), all filled
        // with 0xAB so padding that leaked into the file would show up as wrong pixels.
        std::vector<Uint8> memory(pitch * 2 + 5 * c.bytes, 0xAB);
        // SDL_CreateRGBSurfaceFrom uses `memory` in place; `memory` is declared first, so it is
        // destroyed after the surface that points into it.
        SurfacePtr s(
            SDL_CreateRGBSurfaceFrom(memory.data(), 5, 3, c.depth, pitch, c.r, c.g, c.b, c.a));
        ASSERT_TRUE(s);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                const Rgba& p = picture.at(x, y);
                store_pixel(s.get(), x, y, SDL_MapRGBA(s->format, p.r, p.g, p.b, p.a));
            }
        TempDir dir;
        ASSERT_TRUE(png_save_surface((dir / "pad.png").c_str(), s.get()).written());
        DecodedPng png = read_png(dir / "pad.png");
        ASSERT_TRUE(png.ok);
        // The 565 case goes through a conversion before writing, so it too is compared against
        // SDL's own rounding.
        EXPECT_EQ(png.image, as_reported(picture, s->format));
    }
}

// A height of 1 checks that the writer handles a single row, which is also the last row.
TEST(Writer, OneRowImage) {
    Image picture = asymmetric_image(7, 1, true);
    SurfacePtr s = surface_from_image(picture, 32, byte_mask(0, 4), byte_mask(1, 4),
                                      byte_mask(2, 4), byte_mask(3, 4));
    TempDir dir;
    ASSERT_TRUE(png_save_surface((dir / "row.png").c_str(), s.get()).written());
    EXPECT_EQ(read_png(dir / "row.png").image, picture);
}

// A small 5x3 RGBA surface with varying alpha; the failure tests use it where only the target path
// matters.
SurfacePtr small_rgba() {
    return surface_from_image(asymmetric_image(5, 3, true), 32, byte_mask(0, 4), byte_mask(1, 4),
                              byte_mask(2, 4), byte_mask(3, 4));
}

// Refusals: nothing printed, nothing created, and the one message names the file and the reason.
TEST(WriterFailure, RefusalsCreateNothingAndSayWhy) {
    TempDir dir;
    // A directory under the target's name makes fopen fail with "Is a directory".
    mkdir((dir / "taken.png").c_str(), 0755);
    SurfacePtr good = small_rgba();
    // Zero-width and zero-height surfaces; the ASSERT below stops the test if SDL refuses to
    // create them.
    SurfacePtr wide(SDL_CreateRGBSurface(0, 0, 3, 32, byte_mask(0, 4), byte_mask(1, 4),
                                         byte_mask(2, 4), byte_mask(3, 4)));
    SurfacePtr tall(SDL_CreateRGBSurface(0, 4, 0, 32, byte_mask(0, 4), byte_mask(1, 4),
                                         byte_mask(2, 4), byte_mask(3, 4)));
    ASSERT_TRUE(wide && tall);
    struct Case {
        std::string path;
        SDL_Surface* surface;
        WriteOutcome outcome;
        std::string message;
    };
    const Case cases[] = {
        {dir / "missing/out.png", good.get(), WriteOutcome::kNotOpened,
         "fopen error: " + (dir / "missing/out.png") + ": No such file or directory"},
        {dir / "taken.png", good.get(), WriteOutcome::kNotOpened,
         "fopen error: " + (dir / "taken.png") + ": Is a directory"},
        {dir / "empty.png", wide.get(), WriteOutcome::kNotWritable,
         "Cannot write " + (dir / "empty.png") +
             ": the image is 0x3 pixels, a PNG needs at least 1x1"},
        {dir / "empty.png", tall.get(), WriteOutcome::kNotWritable,
         "Cannot write " + (dir / "empty.png") +
             ": the image is 4x0 pixels, a PNG needs at least 1x1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Both streams are captured so that any output from the writer or libpng, even a warning,
        // fails the test: the reason is only ever returned as the message.
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        const WriteResult result = png_save_surface(c.path.c_str(), c.surface);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(write_failure_message(result, c.path), c.message);
        // list_tree looks into subdirectories too, so this shows that neither "missing/" nor any
        // empty.png or temporary file was created by any case.
        EXPECT_EQ(list_tree(dir.path), std::vector<std::string>{"taken.png"});
    }
}

TEST(WriterFailure, ExistingFileIsReplacedOnSuccessKeepingItsPermissions) {
    TempDir dir;
    const std::string target = dir / "sheet.png";
    // The old contents need not be a PNG: the target is replaced whole, never read.
    write_bytes(target, "not a png at all");
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    SurfacePtr s = small_rgba();
    ASSERT_TRUE(png_save_surface(target.c_str(), s.get()).written());
    EXPECT_EQ(read_png(target).image, asymmetric_image(5, 3, true));
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    // The replacement takes the old file's mode, 0640, rather than the mode a new file would get
    // from the umask.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"sheet.png"});
}

TEST(WriterFailure, ReplacedFileKeepsItsOwnerWhenRunAsRoot) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
    TempDir dir;
    const std::string target = dir / "sheet.png";
    write_bytes(target, "old");
    // Arbitrary ids that belong to no one in particular; only root may chown to them, and the
    // replacement must carry them over.
    ASSERT_EQ(chown(target.c_str(), 4321, 8765), 0);
    SurfacePtr s = small_rgba();
    ASSERT_TRUE(png_save_surface(target.c_str(), s.get()).written());
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 8765u);
}

TEST(WriterFailure, NewFileGetsThePermissionsOfAPlainFopen) {
    // A new file gets 0666 with the umask bits removed: 0644 for 022, 0600 for 077, 0664 for 002.
    for (mode_t mask : {022, 077, 002}) {
        TempDir dir;
        mode_t old = umask(mask);
        SurfacePtr s = small_rgba();
        const bool written = png_save_surface((dir / "new.png").c_str(), s.get()).written();
        // The umask is restored before the ASSERT, so a failing case does not leave the whole test
        // process with a changed umask.
        umask(old);
        ASSERT_TRUE(written);
        struct stat st;
        ASSERT_EQ(stat((dir / "new.png").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask) << "umask " << mask;
    }
}

TEST(WriterFailure, SymlinkKeepsPointingAtTheReplacedFile) {
    TempDir dir;
    write_bytes(dir / "real.png", "old");
    // A relative link inside the directory; the writer must replace the file it names and leave
    // the link itself as it is.
    ASSERT_EQ(symlink("real.png", (dir / "link.png").c_str()), 0);
    SurfacePtr s = small_rgba();
    ASSERT_TRUE(png_save_surface((dir / "link.png").c_str(), s.get()).written());
    struct stat st;
    ASSERT_EQ(lstat((dir / "link.png").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_png(dir / "real.png").image, asymmetric_image(5, 3, true));
    EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"link.png", "real.png"}));
}

// /dev/null cannot be replaced through its directory, so the writer has to write into the device
// itself, and the device must still be a character device afterwards.
TEST(WriterFailure, DeviceTargetIsWrittenInPlace) {
    SurfacePtr s = small_rgba();
    EXPECT_TRUE(png_save_surface("/dev/null", s.get()).written());
    struct stat st;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// Noise compresses badly, so its PNG is far larger than the file size limit below.
// Writes `surface` to `target` in a child process set up by `options`; its status is the
// outcome, its standard output the failure message (empty when written).
RunResult save_in_child(const std::string& target, SDL_Surface* surface,
                        const RunOptions& options) {
    // The child's exit status is the outcome's integer value, which the callers compare with
    // int(WriteOutcome::...).
    return run_function(
        [&] {
            const WriteResult result = png_save_surface(target.c_str(), surface);
            if (!result.written()) printf("%s", write_failure_message(result, target).c_str());
            return int(result.outcome);
        },
        options);
}

// A fixed-seed linear congruential generator, so every run draws the same noise; uint32_t
// arithmetic wraps modulo 2^32, and the colour bytes come from the state's higher bits.
SurfacePtr noise(int side) {
    Image picture(side, side);
    uint32_t state = 12345;
    for (Rgba& p : picture.pixels) {
        state = state * 1103515245 + 12345;
        p = {Uint8(state >> 24), Uint8(state >> 16), Uint8(state >> 8), 255};
    }
    return surface_from_image(picture, 32, byte_mask(0, 4), byte_mask(1, 4), byte_mask(2, 4),
                              byte_mask(3, 4));
}

// A write that fails part way, past the file size limit, inside the image data and at the final
// flush: whatever was at the target stays byte for byte (nothing there: nothing appears), and no
// other file is left.
TEST(WriterFailure, FailedWriteLeavesTheTargetAsItWas) {
    // Each case is run both over an existing file and at a name that does not exist yet.
    for (bool existing : {true, false}) {
        for (int side : {256, 16}) {
            SCOPED_TRACE(std::string(existing ? "replacing" : "new") + ", side " +
                         std::to_string(side));
            TempDir dir;
            const std::string target = dir / "sheet.png";
            const std::string before = "the user's precious sheet";
            if (existing) write_bytes(target, before);
            SurfacePtr s = noise(side);
            RunOptions limited;
            // 256x256 noise is far past 4096 bytes, so the limit is hit while image data is being
            // written; a 16x16 file is about a kilobyte, which the stream can hold in its buffer,
            // so the 100-byte limit is first hit when it is flushed.
            limited.file_size_limit = side == 256 ? 4096 : 100;
            RunResult r = save_in_child(target, s.get(), limited);
            EXPECT_EQ(r.status, int(WriteOutcome::kFailed));
            // The message has no newline: the child prints it with "%s" alone.
            EXPECT_EQ(r.out, "Write error: " + target + ": File too large");
            EXPECT_EQ(r.err, "");
            if (existing) {
                EXPECT_EQ(read_bytes(target), before);
                EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"sheet.png"});
            } else {
                // No file at all may appear: neither the target nor a temporary.
                EXPECT_TRUE(list_dir(dir.path).empty());
            }
        }
    }
}

TEST(WriterFailure, FullDeviceIsAFailedWrite) {
    SurfacePtr s = small_rgba();
    // /dev/full opens fine and then fails every write with ENOSPC, so the result is kFailed and
    // not kNotOpened.
    const WriteResult result = png_save_surface("/dev/full", s.get());
    EXPECT_EQ(result.outcome, WriteOutcome::kFailed);
    EXPECT_EQ(write_failure_message(result, "/dev/full"),
              "Write error: /dev/full: No space left on device");
    struct stat st;
    ASSERT_EQ(stat("/dev/full", &st), 0);
    // The device must still be there as a character device, not replaced by a regular file.
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// A file the user may not write is not replaced through the directory either: the writer says
// what a plain open would. Run as nobody when the tests run as root, since root may write any
// file; root itself replaces a read-only file, as its plain open would.
TEST(WriterFailure, ReadOnlyTargetIsRefusedForAUserWhoMayNotWriteIt) {
    TempDir dir;
    const std::string target = dir / "sheet.png";
    write_bytes(target, "read-only sheet");
    ASSERT_EQ(chmod(target.c_str(), 0444), 0);
    const bool root = geteuid() == 0;
    if (root) {
        // Ownership goes to the same ids the read-only checks below expect, so that the file's own
        // 0444 mode is what should stop the child's write.
        ASSERT_EQ(chown(dir.path.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
    }
    SurfacePtr s = small_rgba();
    RunOptions options;
    options.as_nobody = root;
    RunResult r = save_in_child(target, s.get(), options);
    // The outcome is kNotOpened, the same as a plain fopen would give, even though the directory
    // itself could be written.
    EXPECT_EQ(r.status, int(WriteOutcome::kNotOpened));
    EXPECT_EQ(r.out, "fopen error: " + target + ": Permission denied");
    EXPECT_EQ(read_bytes(target), "read-only sheet");
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"sheet.png"});

    if (!root) return;
    // Root's plain fopen would open a 0444 file, so the writer replaces it, keeping its mode and
    // owner.
    ASSERT_TRUE(png_save_surface(target.c_str(), s.get()).written());
    EXPECT_EQ(read_png(target).image, asymmetric_image(5, 3, true));
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(st.st_uid, 65534u);
}

TEST(PendingFileTest, NewFileWhoseNameIsTakenMeanwhileStillReplacesIt) {
    // The file was new when writing began; another process creates the name before it is done.
    TempDir dir;
    const std::string path = dir / "out.png";
    // The name does not exist yet when open is called, so the PendingFile treats it as a new file.
    PendingFile file;
    ASSERT_TRUE(file.open(path.c_str()));
    ASSERT_GE(fputs("new contents", file.stream), 0);
    // Another writer creates the name while the pending file is still being written.
    write_bytes(path, "taken meanwhile");
    // The stream is closed before commit; commit then puts the new contents under the name over
    // what appeared there meanwhile.
    ASSERT_TRUE(file.close_stream());
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(read_bytes(path), "new contents");
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"out.png"});
}

// While a replacement is written it has no name: the directory holds the old file alone until
// the commit, and then the new one alone.
TEST(PendingFileTest, ReplacementIsUnnamedUntilCommitted) {
    TempDir dir;
    const std::string path = dir / "out.png";
    write_bytes(path, "old contents");
    PendingFile file;
    ASSERT_TRUE(file.open(path.c_str()));
    ASSERT_GE(fputs("new contents", file.stream), 0);
    // The flush makes sure the new bytes have left the stream, so the listing below proves they
    // are not stored under any name in the directory.
    ASSERT_EQ(fflush(file.stream), 0);
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"out.png"});
    EXPECT_EQ(read_bytes(path), "old contents");
    ASSERT_TRUE(file.close_stream());
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(read_bytes(path), "new contents");
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"out.png"});
}

TEST(PendingFileTest, UnfinishedNewFileLeavesNothing) {
    TempDir dir;
    {
        // No commit is made: leaving the scope destroys the PendingFile, which must discard what
        // was written, and nothing of it may stay in the directory.
        PendingFile file;
        ASSERT_TRUE(file.open((dir / "out.png").c_str()));
        fputs("half", file.stream);
    }
    EXPECT_TRUE(list_dir(dir.path).empty());
}

// A picture of `w` x `h` pixels in one of the PNG forms, its samples from `sample(x, y, i)`
// (sample i of pixel (x, y)).
template <typename Sample>
PngPicture picture_of(int colour_type, int w, int h, int channels, Sample sample) {
    // Samples are pushed row by row, channel by channel within each pixel, and each value is cut
    // to a byte, so any generator wider than 8 bits wraps modulo 256.
    PngPicture p;
    p.width = w;
    p.height = h;
    p.colour_type = colour_type;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int i = 0; i < channels; ++i) p.samples.push_back(uint8_t(sample(x, y, i)));
    return p;
}

// Palette pictures of every depth, with and without tRNS (shorter than the palette, so the
// last entries stay opaque), come out as the indices name, at their depth with their palette.
TEST(PictureWriter, PaletteOfEveryDepthWithItsTransparency) {
    for (int depth : {1, 2, 4, 8}) {
        for (bool with_alpha : {false, true}) {
            SCOPED_TRACE("depth " + std::to_string(depth) + (with_alpha ? " with tRNS" : ""));
            // Every index of the depth, but never more than 19 colours.
            const int colours = std::min(1 << depth, 19);
            PngPicture p = picture_of(PNG_COLOR_TYPE_PALETTE, 7, 5, 1, [&](int x, int y, int) {
                return (x * 3 + y * 5 + x * y) % colours;
            });
            p.bit_depth = depth;
            for (int i = 0; i < colours; ++i)
                p.palette.push_back({uint8_t(40 * i + 7), uint8_t(255 - 13 * i), uint8_t(i * i)});
            // With 2 colours tRNS holds only {0}, and otherwise {0, 128}, so in each case at least
            // one palette entry has no tRNS entry.
            if (with_alpha) {
                p.palette_alpha = {0};
                if (colours > 2) p.palette_alpha.push_back(128);
            }
            TempDir dir;
            const std::string path = dir / "p.png";
            ASSERT_TRUE(png_save_picture(path.c_str(), p).written());
            const DecodedPng png = read_png(path);
            ASSERT_TRUE(png.ok) << png.error;
            EXPECT_EQ(png.colour_type, PNG_COLOR_TYPE_PALETTE);
            EXPECT_EQ(png.bit_depth, depth);
            EXPECT_EQ(png.palette_alpha_count, p.palette_alpha.size());
            // The expected palette gives 255 alpha to every entry that tRNS does not reach; for
            // depth 1 with tRNS, entry 0 is transparent and entry 1 opaque.
            std::vector<Rgba> palette;
            for (size_t i = 0; i < p.palette.size(); ++i)
                palette.push_back({p.palette[i].r, p.palette[i].g, p.palette[i].b,
                                   i < p.palette_alpha.size() ? p.palette_alpha[i] : uint8_t(255)});
            EXPECT_EQ(png.palette, palette);
            Image expected(7, 5);
            for (int y = 0; y < 5; ++y)
                for (int x = 0; x < 7; ++x) expected.at(x, y) = palette[p.samples[y * 7 + x]];
            EXPECT_EQ(png.image, expected);
            EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"p.png"});
        }
    }
}

// Grey, grey with a transparent level, grey and alpha, RGB with a transparent colour, RGB and
// RGBA: the file declares the form, and the pixels decode as the samples say.
TEST(PictureWriter, GreyAndTruecolourFormsWithAndWithoutAKey) {
    // Grey levels run from 3 to 147 over 5x3, so none of them wraps.
    auto grey = [](int x, int y, int) { return 16 * x + 40 * y + 3; };
    auto rgb = [](int x, int y, int i) { return i == 0 ? 16 * x + 5 : i == 1 ? 48 * y : x * y; };
    struct Case {
        const char* name;
        PngPicture picture;
        Image expected;
        // The key's samples as read_png reports them: empty when the file has no tRNS.
        std::vector<int> key;
    };
    std::vector<Case> cases;
    Image grey_image(5, 3), rgb_image(5, 3), rgba_image(5, 3), grey_alpha_image(5, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            const uint8_t g = uint8_t(grey(x, y, 0));
            grey_image.at(x, y) = {g, g, g, 255};
            grey_alpha_image.at(x, y) = {g, g, g, uint8_t(255 - 50 * x)};
            rgb_image.at(x, y) = {uint8_t(rgb(x, y, 0)), uint8_t(rgb(x, y, 1)),
                                  uint8_t(rgb(x, y, 2)), 255};
            rgba_image.at(x, y) = rgb_image.at(x, y);
            rgba_image.at(x, y).a = uint8_t(17 * y + x);
        }
    cases.push_back({"grey", picture_of(PNG_COLOR_TYPE_GRAY, 5, 3, 1, grey), grey_image, {}});
    // The key is the level of pixel (2, 1), and of no other.
    PngPicture keyed_grey = picture_of(PNG_COLOR_TYPE_GRAY, 5, 3, 1, grey);
    keyed_grey.has_key = true;
    // Pixel (2, 1) has level 75, and 16x + 40y = 72 has no other solution in the 5x3 grid, so only
    // that pixel turns transparent.
    keyed_grey.key = {uint8_t(grey(2, 1, 0)), 0, 0};
    Image keyed_grey_image = grey_image;
    keyed_grey_image.at(2, 1).a = 0;
    cases.push_back({"grey_with_key", keyed_grey, keyed_grey_image, {grey(2, 1, 0)}});
    cases.push_back(
        {"grey_alpha",
         picture_of(PNG_COLOR_TYPE_GRAY_ALPHA, 5, 3, 2,
                    [&](int x, int y, int i) { return i == 0 ? grey(x, y, 0) : 255 - 50 * x; }),
         grey_alpha_image,
         {}});
    PngPicture keyed_rgb = picture_of(PNG_COLOR_TYPE_RGB, 5, 3, 3, rgb);
    keyed_rgb.has_key = true;
    // Pixel (3, 2) is (53, 96, 6); red depends on x alone and green on y alone, so no other pixel
    // has this colour.
    keyed_rgb.key = {uint8_t(rgb(3, 2, 0)), uint8_t(rgb(3, 2, 1)), uint8_t(rgb(3, 2, 2))};
    Image keyed_rgb_image = rgb_image;
    keyed_rgb_image.at(3, 2).a = 0;
    cases.push_back(
        {"rgb_with_key", keyed_rgb, keyed_rgb_image, {rgb(3, 2, 0), rgb(3, 2, 1), rgb(3, 2, 2)}});
    cases.push_back({"rgb", picture_of(PNG_COLOR_TYPE_RGB, 5, 3, 3, rgb), rgb_image, {}});
    cases.push_back(
        {"rgba",
         picture_of(PNG_COLOR_TYPE_RGB_ALPHA, 5, 3, 4,
                    [&](int x, int y, int i) { return i < 3 ? rgb(x, y, i) : 17 * y + x; }),
         rgba_image,
         {}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir / "p.png";
        ASSERT_TRUE(png_save_picture(path.c_str(), c.picture).written());
        const DecodedPng png = read_png(path);
        ASSERT_TRUE(png.ok) << png.error;
        EXPECT_EQ(png.colour_type, c.picture.colour_type);
        // Every one of these forms is written with 8-bit samples.
        EXPECT_EQ(png.bit_depth, 8);
        EXPECT_EQ(png.key, c.key);
        // No form here gets a palette in the file, not even RGB, where PNG would allow a suggested
        // one.
        EXPECT_TRUE(png.palette.empty());
        EXPECT_EQ(png.image, c.expected);
    }
}

// Pictures that do not hold what their form needs are refused before any file is touched.
TEST(PictureWriter, PicturesThatCannotBeWrittenAreRefused) {
    auto zeros = [](int, int, int) { return 0; };
    // A 3x2 palette picture whose last sample is set to `index`, with `colours` palette entries
    // whose red values count up from 0.
    auto palette = [&](int depth, int colours, int index) {
        PngPicture p = picture_of(PNG_COLOR_TYPE_PALETTE, 3, 2, 1, zeros);
        p.bit_depth = depth;
        p.samples[5] = uint8_t(index);
        for (int i = 0; i < colours; ++i) p.palette.push_back({uint8_t(i), 0, 0});
        return p;
    };
    struct Case {
        const char* name;
        PngPicture picture;
        std::string reason;
    };
    std::vector<Case> cases;
    PngPicture p = picture_of(PNG_COLOR_TYPE_RGB, 3, 2, 3, zeros);
    p.bit_depth = 4;
    cases.push_back({"rgb_of_4_bits", p, "the bit depth does not suit the colour type"});
    // 3 is not among the bit depths PNG allows for palette pictures.
    cases.push_back(
        {"palette_of_3_bits", palette(3, 2, 0), "the bit depth does not suit the colour type"});
    p = picture_of(PNG_COLOR_TYPE_RGB, 3, 2, 3, zeros);
    p.bit_depth = 16;
    cases.push_back({"rgb_of_16_bits", p, "the bit depth does not suit the colour type"});
    // PNG defines colour types 0, 2, 3, 4 and 6, so 5 is none of them.
    p = picture_of(5, 3, 2, 1, zeros);
    cases.push_back({"colour_type_5", p, "the colour type is not one PNG has"});
    p = picture_of(PNG_COLOR_TYPE_RGB_ALPHA, 3, 2, 4, zeros);
    p.samples.pop_back();
    cases.push_back({"one_sample_short", p, "the samples do not fill the picture"});
    // Three samples a pixel for one-channel grey: too many samples are refused just as too few
    // are.
    p = picture_of(PNG_COLOR_TYPE_GRAY, 3, 2, 3, zeros);
    cases.push_back({"grey_with_rgb_samples", p, "the samples do not fill the picture"});
    cases.push_back({"palette_empty", palette(8, 0, 0), "the palette does not suit the bit depth"});
    // Five colours do not fit the four that 2 bits can index.
    cases.push_back(
        {"palette_past_the_depth", palette(2, 5, 0), "the palette does not suit the bit depth"});
    p = palette(8, 2, 0);
    p.palette_alpha = {0, 0, 0};
    cases.push_back({"trns_longer_than_the_palette", p, "the palette does not suit the bit depth"});
    // Index 3 with only entries 0 to 2 in the palette.
    cases.push_back(
        {"index_past_the_palette", palette(4, 3, 3), "a pixel names a colour past the palette"});
    p = palette(8, 2, 1);
    p.has_key = true;
    cases.push_back(
        {"palette_with_a_key", p, "only grey and RGB pictures have a transparent colour"});
    p = picture_of(PNG_COLOR_TYPE_RGB_ALPHA, 3, 2, 4, zeros);
    p.has_key = true;
    cases.push_back({"rgba_with_a_key", p, "only grey and RGB pictures have a transparent colour"});
    p = picture_of(PNG_COLOR_TYPE_GRAY, 0, 2, 1, zeros);
    cases.push_back({"no_columns", p, "the image is 0x2 pixels, a PNG needs at least 1x1"});
    TempDir dir;
    write_bytes(dir / "old.png", "the old picture");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every refusal is tried at a new name and over an existing file: the new name must not
        // appear and the old file must keep its bytes.
        for (const char* name : {"new.png", "old.png"}) {
            const std::string path = dir / name;
            testing::internal::CaptureStderr();
            const WriteResult r = png_save_picture(path.c_str(), c.picture);
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
            EXPECT_EQ(r.outcome, WriteOutcome::kNotWritable);
            EXPECT_EQ(write_failure_message(r, path), "Cannot write " + path + ": " + c.reason);
            EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"old.png"});
            EXPECT_EQ(read_bytes(dir / "old.png"), "the old picture");
        }
    }
}

// The picture passes every check, so the failure comes from the device itself, and
// png_save_picture reports it with the same outcome and message as png_save_surface does.
TEST(PictureWriter, FullDeviceIsAFailedWrite) {
    const PngPicture p = picture_of(PNG_COLOR_TYPE_GRAY, 3, 2, 1, [](int, int, int) { return 9; });
    const WriteResult result = png_save_picture("/dev/full", p);
    EXPECT_EQ(result.outcome, WriteOutcome::kFailed);
    EXPECT_EQ(write_failure_message(result, "/dev/full"),
              "Write error: /dev/full: No space left on device");
}

}  // namespace

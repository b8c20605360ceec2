// Gluing entries into an atlas image in-process, on fuzzed files. The first byte picks what the
// rest of the input is: an entry file glued with a second, well-formed entry into a small atlas
// of a fixed form (RGBA, RGB, palette or keyed palette), or the atlas file itself, into which a
// fixed entry is glued. Every input ends without a crash, and the outcome must hold together:
// an atlas refused or unchanged keeps its bytes; one glued is a PNG of its size that shows the
// old pixels outside the entries and each entry's edits inside; a well-formed entry that fits
// and conflicts with nothing is never refused.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_surface.h"
#include "glue_atlas.h"
#include "image_check.h"
#include "support/png_io.h"

namespace {

constexpr int kSide = 8;                   // the fixed atlas is kSide x kSide
constexpr uint64_t kMaxPixels = 1u << 16;  // larger fuzzed pictures are skipped

[[noreturn]] void fail(const char* what, int x = -1, int y = -1) {
    fprintf(stderr, "glue atlas fuzz: %s (%d, %d)\n", what, x, y);
    abort();
}

// Transparent pixels are one, whatever colour they carry: a keyed palette shows its hidden
// colour there, an RGBA file what it stored.
bool same(const Rgba& a, const Rgba& b) {
    return a == b || (a.a == 0 && b.a == 0);
}

// The fixed atlas: colours from a short list, so that a palette holds them, with transparent
// pixels (of a colour, for RGBA) where the form has transparency.
Image fixed_atlas(PngForm form) {
    Image image(kSide, kSide);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const int k = (x * 3 + y * 5) % 7;
            Rgba c{uint8_t(40 * k), uint8_t(255 - 30 * k), uint8_t(k & 1 ? 200 : 20), 255};
            if (k == 0 && form != PngForm::kRgb && form != PngForm::kPalette)
                c = form == PngForm::kRgba ? Rgba{9, 8, 7, 0} : Rgba{0, 0, 0, 0};
            image.at(x, y) = c;
        }
    return image;
}

// The pixels as the gluer compares them: a keyed palette's transparent pixels are zero.
Image as_compared(Image image, PngForm form) {
    if (form == PngForm::kKeyedPalette)
        for (Rgba& c : image.pixels)
            if (c.a == 0) c = {0, 0, 0, 0};
    return image;
}

struct Scratch {
    std::string dir = make_scratch_dir("fuzz_glue_atlas");
    std::string atlas_dir = dir + "/atlas", input_dir = dir + "/in";
    Scratch() {
        if (mkdir(atlas_dir.c_str(), 0700) != 0 || mkdir(input_dir.c_str(), 0700) != 0) abort();
    }
    ~Scratch() {
        rmdir(atlas_dir.c_str());
        rmdir(input_dir.c_str());
    }
};

struct Entry {
    std::string name;
    int x, y, w, h;
};

// Glues `entries` into <atlas dir>/atlas.png.
GlueResult glue(const Scratch& s, const std::vector<Entry>& entries) {
    std::string text = "* atlas.png size 8 8\n";
    for (const Entry& e : entries)
        text += e.name + " " + std::to_string(e.x) + " " + std::to_string(e.y) + " " +
                std::to_string(e.w) + " " + std::to_string(e.h) + "\n";
    GlueRun run;
    const std::string index = s.dir + "/index.txt";
    run.index_path = index.c_str();
    if (!format_prefix(run.atlas_prefix, s.atlas_dir.c_str()) ||
        !format_prefix(run.input_prefix, s.input_dir.c_str()))
        abort();
    add_atlas_inputs(run.inputs, run.index_path, run.atlas_prefix, list_image_headers(text));
    int reported = 0;
    const std::vector<AtlasGroup> groups = group_atlas_images(run, text, reported);
    if (groups.size() != 1 || reported != 0) fail("the index did not make one atlas group");
    return glue_atlas_image(run, groups[0]);
}

// Skips pictures the decoders would spend long on; only formats the loader checks are taken.
bool worth_loading(const uint8_t* data, size_t size, const char* name) {
    const ImageCheck check = check_image(data, size, name);
    if (check.format == ImageFormat::kOther) return false;
    return check.integrity != ImageIntegrity::kWhole ||
           uint64_t(check.width) * check.height <= kMaxPixels;
}

void remove_in(const std::string& dir) {
    for (const char* name : {"/atlas.png", "/a.png", "/a.tga", "/b.png", "/a.offset", "/b.offset"})
        unlink((dir + name).c_str());
}

// A fuzzed entry file "a" of the rectangle the bytes give, and a fixed entry "b" that edits one
// pixel or none, glued into the fixed atlas.
void fuzz_entry(const Scratch& s, uint8_t mode, const uint8_t* data, size_t size) {
    if (size < 4) return;
    const PngForm form = PngForm(mode >> 1 & 3);
    const bool tga = mode & 8, b_edits = mode & 16;
    const Entry a{tga ? "a.tga" : "a.png", data[0] % 14 - 4, data[1] % 14 - 4, 1 + data[2] % 8,
                  1 + data[3] % 8};
    data += 4;
    size -= 4;
    if (!worth_loading(data, size, a.name.c_str())) return;
    const Entry b{"b.png", 2, 2, 4, 4};

    const std::string atlas = s.atlas_dir + "/atlas.png";
    write_png_as(atlas, fixed_atlas(form), form);
    const std::string before = read_bytes(atlas);
    const DecodedPng shown = read_png(atlas);  // what a decoder shows of the atlas
    if (!shown.ok) fail("the fixed atlas does not decode");
    const Image compared = as_compared(shown.image, form);
    write_bytes(s.input_dir + "/" + a.name, std::string(reinterpret_cast<const char*>(data), size));
    Image b_pixels = compared.crop(b.x, b.y, b.w, b.h);
    if (b_edits) b_pixels.at(1, 1) = {1, 2, 3, 255};
    write_png_rgba(s.input_dir + "/b.png", b_pixels);

    const GlueResult result = glue(s, {a, b});

    // Entry a as a decoder shows it, where that is certainly what the gluer sees: an 8-bit PNG
    // of its rectangle, RGBA or opaque RGB.
    const DecodedPng a_png = tga ? DecodedPng{} : read_png(s.input_dir + "/" + a.name);
    // Whole by the loader's check too: some libpng versions take a bad CRC of IEND for a warning.
    const bool a_whole =
        check_image(data, size, a.name.c_str()).integrity == ImageIntegrity::kWhole;
    // Where the atlas keeps no colour under full transparency, transparent pixels are one.
    const auto unedited = [&](const Rgba& v, const Rgba& atlas_pixel) {
        return form == PngForm::kKeyedPalette ? same(v, atlas_pixel) : v == atlas_pixel;
    };
    bool a_plain = a_whole && a_png.ok && a_png.bit_depth == 8 && a_png.image.width == a.w &&
                   a_png.image.height == a.h && (a_png.colour_type == 6 || a_png.colour_type == 2);
    for (const Rgba& c : a_png.image.pixels)
        if (a_png.colour_type == 2 && c.a != 255) a_plain = false;  // a colour key
    // Whether a edits the atlas, lies zero where it leaves it, and agrees with b's edit.
    bool a_edits = false, a_fits = true;
    if (a_plain)
        for (int j = 0; j < a.h; ++j)
            for (int i = 0; i < a.w; ++i) {
                const int x = a.x + i, y = a.y + j;
                const Rgba v = a_png.image.at(i, j);
                if (x < 0 || y < 0 || x >= kSide || y >= kSide) {
                    a_fits = a_fits && (v == Rgba{0, 0, 0, 0} ||
                                        (a_png.colour_type == 2 && v == Rgba{0, 0, 0, 255}));
                    continue;
                }
                if (unedited(v, compared.at(x, y))) continue;
                a_edits = true;
                if (b_edits && x == b.x + 1 && y == b.y + 1 && v != b_pixels.at(1, 1))
                    a_fits = false;  // a conflict
            }

    switch (result.outcome) {
        case GlueOutcome::kWriteFailed:
            fail("a write failed");
        case GlueOutcome::kRefused:
            if (read_bytes(atlas) != before) fail("a refused atlas changed");
            if (a_plain && a_fits) fail("a well-formed entry was refused");
            break;
        case GlueOutcome::kUnchanged:
            if (read_bytes(atlas) != before) fail("an unchanged atlas changed");
            if (b_edits || (a_plain && a_edits)) fail("an edited atlas was left unchanged");
            break;
        case GlueOutcome::kGlued: {
            if (!b_edits && a_plain && !a_edits) fail("an atlas nobody edited was written");
            const DecodedPng glued = read_png(atlas);
            if (!glued.ok || glued.image.width != kSide || glued.image.height != kSide)
                fail("the glued atlas is no PNG of its size");
            for (int y = 0; y < kSide; ++y)
                for (int x = 0; x < kSide; ++x) {
                    const Rgba now = glued.image.at(x, y);
                    const bool in_a = x >= a.x && x < a.x + a.w && y >= a.y && y < a.y + a.h;
                    const bool in_b = x >= b.x && x < b.x + b.w && y >= b.y && y < b.y + b.h;
                    if (a_plain && in_a &&
                        !unedited(a_png.image.at(x - a.x, y - a.y), compared.at(x, y))) {
                        if (!same(now, a_png.image.at(x - a.x, y - a.y)))
                            fail("an edit of entry a was lost", x, y);
                    } else if (in_b && b_pixels.at(x - b.x, y - b.y) != compared.at(x, y)) {
                        if (!same(now, b_pixels.at(x - b.x, y - b.y)))
                            fail("the edit of entry b was lost", x, y);
                    } else if ((!in_a || a_plain) && !same(now, shown.image.at(x, y))) {
                        fail("a pixel no entry edited changed", x, y);
                    }
                }
            break;
        }
    }
}

// A fuzzed atlas file, into which a fixed 3x3 entry at (1, 1) is glued.
void fuzz_atlas(const Scratch& s, const uint8_t* data, size_t size) {
    if (!worth_loading(data, size, "atlas.png")) return;
    const std::string atlas = s.atlas_dir + "/atlas.png";
    const std::string before(reinterpret_cast<const char*>(data), size);
    write_bytes(atlas, before);
    Image a_pixels(3, 3);
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            a_pixels.at(i, j) = (i + j) % 4 == 3 ? Rgba{0, 0, 0, 0}
                                                 : Rgba{uint8_t(50 * i), 7, uint8_t(60 * j), 255};
    write_png_rgba(s.input_dir + "/a.png", a_pixels);
    const DecodedPng shown = read_png(atlas);

    const GlueResult result = glue(s, {{"a.png", 1, 1, 3, 3}});
    switch (result.outcome) {
        case GlueOutcome::kWriteFailed:
            fail("a write failed");
        case GlueOutcome::kRefused:
        case GlueOutcome::kUnchanged:
            if (read_bytes(atlas) != before) fail("an atlas not written changed");
            break;
        case GlueOutcome::kGlued: {
            const DecodedPng glued = read_png(atlas);
            if (!glued.ok) fail("the glued atlas is no PNG");
            // Written atlases are PNG files the gluer could read, so a decoder reads them too.
            if (!shown.ok || glued.image.width != shown.image.width ||
                glued.image.height != shown.image.height)
                fail("the glued atlas is not the size it was");
            const Image& now = glued.image;
            for (int y = 0; y < now.height; ++y)
                for (int x = 0; x < now.width; ++x) {
                    const bool in_a = x >= 1 && x < 4 && y >= 1 && y < 4;
                    if (in_a && !same(now.at(x, y), a_pixels.at(x - 1, y - 1)))
                        fail("the entry's pixels were not glued", x, y);
                    // An opaque 8-bit atlas shows the gluer's pixels to any decoder alike.
                    if (!in_a && shown.bit_depth == 8 &&
                        (shown.colour_type == 2 || shown.colour_type == 6) &&
                        shown.image.at(x, y).a == 255 && now.at(x, y) != shown.image.at(x, y))
                        fail("a pixel outside the entry changed", x, y);
                }
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Scratch scratch;
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    if (mode & 1)
        fuzz_atlas(scratch, data + 1, size - 1);
    else
        fuzz_entry(scratch, mode, data + 1, size - 1);
    remove_in(scratch.atlas_dir);
    remove_in(scratch.input_dir);
    return 0;
}

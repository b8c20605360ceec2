// glue_atlas as a user runs it after explode_atlas: atlases of every form glued back pixel for
// pixel (decoded with libpng before and after), left alone when nothing changed, kept in their
// own PNG form where the pixels allow; overlapping entries, offsets taken into the index, and
// every refusal and failure with its message, its status and the files it leaves.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/image_files.h"
#include "support/png_io.h"
#include "support/process.h"
#include "support/surfaces.h"

namespace {

const std::string kGlue = GLUE_ATLAS_BIN;
const std::string kExplode = EXPLODE_ATLAS_BIN;

// A regular file as a later run must find it when it was not written: the same bytes, the same
// modification time, the same inode (a replacement is a new one).
struct FileState {
    std::string bytes;
    long long mtime_sec, mtime_nsec;
    ino_t inode;
    bool operator==(const FileState& o) const {
        return bytes == o.bytes && mtime_sec == o.mtime_sec && mtime_nsec == o.mtime_nsec &&
               inode == o.inode;
    }
};
std::ostream& operator<<(std::ostream& os, const FileState& f) {
    return os << f.bytes.size() << " bytes, mtime " << f.mtime_sec << "." << f.mtime_nsec
              << ", inode " << f.inode;
}
using Snapshot = std::map<std::string, FileState>;

// Every regular file under `root` (or `root` itself when it is a file), by path.
Snapshot snapshot(const std::string& root) {
    Snapshot files;
    std::vector<std::string> paths;
    if (std::filesystem::is_regular_file(root))
        paths.push_back(root);
    else
        for (const std::string& name : list_tree(root)) paths.push_back(root + "/" + name);
    for (const std::string& path : paths) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        files[path] = {read_bytes(path), (long long)st.st_mtim.tv_sec,
                       (long long)st.st_mtim.tv_nsec, st.st_ino};
    }
    return files;
}

// A scratch directory: "img/" for atlas images, "in/" for the entry files explode_atlas writes
// and glue_atlas reads, and the index beside them.
struct GlueDir {
    TempDir dir;
    std::string img = dir / "img", in = dir / "in", index = dir / "atlas.txt";
    GlueDir() {
        mkdir(img.c_str(), 0755);
        mkdir(in.c_str(), 0755);
    }
    void explode(const std::string& text) const {
        write_bytes(index, text);
        const RunResult r = run_program({kExplode, index, img, in});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    RunResult glue(const RunOptions& o = {}) const {
        return run_program({kGlue, index, img, in}, o);
    }
    // The atlas images and the index, which a refused run leaves as they were.
    Snapshot written_files() const {
        Snapshot s = snapshot(img);
        s.merge(snapshot(index));
        return s;
    }
};

struct PixelEdit {
    std::string entry;  // the entry file's name in the input directory
    int x, y;           // within the entry
    Rgba value;
};

// Changes pixels of entry files as an image editor would, keeping each file's form: an entry
// without alpha stays without unless an edit brings transparency.
void edit_entries(const std::string& in, const std::vector<PixelEdit>& edits) {
    std::map<std::string, DecodedPng> files;
    for (const PixelEdit& e : edits) {
        auto it = files.find(e.entry);
        if (it == files.end()) it = files.emplace(e.entry, read_png(in + "/" + e.entry)).first;
        ASSERT_TRUE(it->second.ok) << it->second.error;
        it->second.image.at(e.x, e.y) = e.value;
    }
    for (const auto& [name, png] : files) {
        const bool opaque = std::all_of(png.image.pixels.begin(), png.image.pixels.end(),
                                        [](const Rgba& c) { return c.a == 255; });
        if (png.colour_type == PNG_COLOR_TYPE_RGB && opaque)
            write_png_rgb(in + "/" + name, png.image);
        else
            write_png_rgba(in + "/" + name, png.image);
    }
}

DecodedPng decode(const std::string& path) {
    DecodedPng png = read_png(path);
    EXPECT_TRUE(png.ok) << png.error;
    return png;
}

// The entries of every form test: inside, across the right and bottom edges, across the left
// and top edges, wholly outside, and one over the whole image that overlaps them all.
constexpr int kW = 11, kH = 9;
const char* const kFormIndex =
    "* atlas.png size 11 9\n"
    "a.png 1 1 4 3 off 1 2\n"
    "b.png 8 6 5 4\n"
    "c.png -2 -1 4 3 off -3 0\n"
    "d.png 20 20 2 2\n"
    "e.png 0 0 11 9\n";

// Where the form tests edit: entry, place in the entry, place in the atlas.
struct EditPlace {
    const char* entry;
    int x, y, atlas_x, atlas_y;
};
const EditPlace kEditPlaces[] = {
    {"a.png", 0, 0, 1, 1}, {"a.png", 3, 2, 4, 3}, {"b.png", 2, 2, 10, 8},
    {"c.png", 2, 1, 0, 0}, {"c.png", 3, 1, 1, 0},
};
// Where a transparent pixel is written, in forms that hold transparency.
const EditPlace kClearPlace = {"a.png", 1, 1, 2, 2};

// An atlas form: how the atlas file is made, and what gluing edits into it gives.
struct AtlasForm {
    std::string name;
    std::string file = "atlas.png";
    std::function<void(const std::string& path)> write;
    // The value written into an entry where it had `before`, which the form holds as it is.
    std::function<Rgba(Rgba before)> stay;
    int colour_type, bit_depth;  // of the file, before and after such edits
    bool clear = false;          // a transparent pixel stays in the form
    Rgba cleared{};              // and decodes as this
    // A value outside the form: the file type it then becomes, and the reason for the warning
    // ("" for no warning).
    Rgba leave{};
    int leave_type = PNG_COLOR_TYPE_RGB_ALPHA;
    std::string leave_note;
    // Not written when changed: the reason given after "atlas image <path> not written: ".
    std::string refusal;
};

void PrintTo(const AtlasForm& form, std::ostream* os) {
    *os << form.name;
}

Rgba grey(int v, int a = 255) {
    return {uint8_t(v), uint8_t(v), uint8_t(v), uint8_t(a)};
}
Rgba rotated(Rgba c) {
    return {c.g, c.b, c.r, c.a};
}
// The palette index pattern of the palette forms: asymmetric, every index used.
int index_at(int x, int y, int colours) {
    return (x * 3 + y * 5 + x * y) % colours;
}
std::vector<Rgba> palette_of(int colours) {
    std::vector<Rgba> palette;
    for (int i = 0; i < colours; ++i)
        palette.push_back({uint8_t(40 * i + 7), uint8_t(255 - 13 * i), uint8_t(i * i), 255});
    return palette;
}
void write_palette_atlas(const std::string& path, int depth, int colours,
                         const std::vector<uint8_t>& alpha) {
    std::vector<uint8_t> indices;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) indices.push_back(uint8_t(index_at(x, y, colours)));
    write_png_palette(path, kW, kH, indices, palette_of(colours), alpha, depth);
}
// The next colour of the palette after `c` (with its alpha, transparent black for a fully
// transparent one, as an editor writes it).
Rgba next_in_palette(Rgba c, int colours, const std::vector<uint8_t>& alpha) {
    const std::vector<Rgba> palette = palette_of(colours);
    for (int i = 0; i < colours; ++i)
        if (palette[i].r == c.r && palette[i].g == c.g && palette[i].b == c.b) {
            const int next = (i + 1) % colours;
            Rgba v = palette[next];
            v.a = size_t(next) < alpha.size() ? alpha[next] : 255;
            return v.a == 0 ? Rgba{0, 0, 0, 0} : v;
        }
    ADD_FAILURE() << "not a palette colour: " << c;
    return c;
}
int grey_level(int x, int y) {
    return x * 20 + y * 7 + 3;
}
std::vector<uint16_t> grey_levels(int depth) {
    std::vector<uint16_t> samples;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            samples.push_back(depth == 8    ? uint16_t(grey_level(x, y))
                              : depth == 16 ? uint16_t(grey_level(x, y) * 257 + x)
                                            : uint16_t((x + 2 * y) % (1 << depth)));
    return samples;
}

std::vector<AtlasForm> atlas_forms() {
    const std::string not_in_palette = "not every pixel has a colour of its palette";
    std::vector<AtlasForm> forms;
    forms.push_back(
        {"RGBA",
         "atlas.png",
         [](const std::string& p) { write_png_rgba(p, asymmetric_image(kW, kH, true)); },
         rotated,
         PNG_COLOR_TYPE_RGB_ALPHA,
         8,
         true,
         {0, 0, 0, 0},
         {1, 2, 3, 4},
         PNG_COLOR_TYPE_RGB_ALPHA,
         "",
         ""});
    forms.push_back(
        {"RGB",
         "atlas.png",
         [](const std::string& p) { write_png_rgb(p, asymmetric_image(kW, kH, false)); },
         rotated,
         PNG_COLOR_TYPE_RGB,
         8,
         false,
         {},
         {10, 20, 30, 128},
         PNG_COLOR_TYPE_RGB_ALPHA,
         "some pixels are no longer opaque",
         ""});
    for (int depth : {1, 2, 4, 8}) {
        const int colours = std::min(1 << depth, 13);
        forms.push_back({"Palette" + std::to_string(depth),
                         "atlas.png",
                         [=](const std::string& p) { write_palette_atlas(p, depth, colours, {}); },
                         [=](Rgba c) { return next_in_palette(c, colours, {}); },
                         PNG_COLOR_TYPE_PALETTE,
                         depth,
                         false,
                         {},
                         {1, 2, 3, 255},
                         PNG_COLOR_TYPE_RGB,
                         not_in_palette,
                         ""});
    }
    // One fully transparent entry (index 2), the rest opaque: the image library gives the
    // picture a colour key.
    const std::vector<uint8_t> one_clear = {255, 255, 0};
    Rgba hidden = palette_of(5)[2];
    hidden.a = 0;
    forms.push_back({"PaletteOneTransparent",
                     "atlas.png",
                     [=](const std::string& p) { write_palette_atlas(p, 4, 5, one_clear); },
                     [=](Rgba c) { return next_in_palette(c, 5, one_clear); },
                     PNG_COLOR_TYPE_PALETTE,
                     4,
                     true,
                     hidden,
                     {1, 2, 3, 255},
                     PNG_COLOR_TYPE_RGB_ALPHA,
                     not_in_palette,
                     ""});
    // Several levels of alpha: the image library expands the picture to RGBA.
    const std::vector<uint8_t> levels = {0, 128, 200, 255, 64};
    Rgba first = palette_of(7)[0];
    first.a = 0;
    forms.push_back({"PaletteAlphaLevels",
                     "atlas.png",
                     [=](const std::string& p) { write_palette_atlas(p, 8, 7, levels); },
                     [=](Rgba c) { return next_in_palette(c, 7, levels); },
                     PNG_COLOR_TYPE_PALETTE,
                     8,
                     true,
                     first,
                     {1, 2, 3, 255},
                     PNG_COLOR_TYPE_RGB_ALPHA,
                     not_in_palette,
                     ""});
    const std::string not_grey = "its pixels are no longer all grey";
    for (int depth : {8, 2}) {
        forms.push_back(
            {"Grey" + std::to_string(depth),
             "atlas.png",
             [=](const std::string& p) { write_png_grey(p, kW, kH, depth, grey_levels(depth)); },
             [](Rgba c) { return grey(c.r ^ 0x40); },
             PNG_COLOR_TYPE_GRAY,
             depth,
             false,
             {},
             {200, 10, 10, 255},
             PNG_COLOR_TYPE_RGB,
             not_grey,
             ""});
    }
    forms.push_back({"GreyAlpha",
                     "atlas.png",
                     [](const std::string& p) {
                         Image image(kW, kH);
                         for (int y = 0; y < kH; ++y)
                             for (int x = 0; x < kW; ++x)
                                 image.at(x, y) = grey(grey_level(x, y), 255 - 9 * (x + y));
                         write_png_grey_alpha(p, image);
                     },
                     [](Rgba c) { return grey(c.r ^ 0x40, c.a ^ 0x20); },
                     PNG_COLOR_TYPE_GRAY_ALPHA,
                     8,
                     true,
                     {0, 0, 0, 0},
                     {200, 10, 10, 100},
                     PNG_COLOR_TYPE_RGB_ALPHA,
                     not_grey,
                     ""});
    // Level 3 (pixel (0, 0) alone) is transparent.
    forms.push_back({"GreyKey",
                     "atlas.png",
                     [](const std::string& p) { write_png_grey(p, kW, kH, 8, grey_levels(8), 3); },
                     [](Rgba c) { return c.a == 0 ? grey(100) : grey(c.r ^ 0x40); },
                     PNG_COLOR_TYPE_GRAY,
                     8,
                     true,
                     grey(3, 0),
                     {60, 60, 60, 128},
                     PNG_COLOR_TYPE_RGB_ALPHA,
                     "its pixels are no longer all opaque grey",
                     ""});
    // The colour of pixel (5, 4) is transparent.
    Rgba key = asymmetric_image(kW, kH, false).at(5, 4);
    forms.push_back(
        {"RgbKey",
         "atlas.png",
         [=](const std::string& p) { write_png_rgb_key(p, asymmetric_image(kW, kH, false), key); },
         [](Rgba c) {
             return c.a == 0 ? Rgba{1, 2, 3, 255} : rotated(c);
         },
         PNG_COLOR_TYPE_RGB,
         8,
         true,
         {key.r, key.g, key.b, 0},
         {10, 20, 30, 128},
         PNG_COLOR_TYPE_RGB_ALPHA,
         "some pixels are no longer opaque, or opaque in its transparent colour",
         ""});
    AtlasForm grey16{"Grey16",
                     "atlas.png",
                     [](const std::string& p) { write_png_grey(p, kW, kH, 16, grey_levels(16)); },
                     [](Rgba c) { return grey(c.r ^ 0x40); },
                     PNG_COLOR_TYPE_GRAY,
                     16};
    grey16.refusal =
        "it has 16 bits a sample and its entries 8, so writing it would change pixels that no "
        "entry covers";
    forms.push_back(grey16);
    AtlasForm bmp{
        "Bmp",
        "atlas.bmp",
        [](const std::string& p) { write_bytes(p, bmp_file(asymmetric_image(kW, kH, false))); },
        rotated,
        -1,
        -1};
    bmp.refusal =
        "its entries changed, but it is not a PNG file, and glue_atlas writes PNG files only";
    forms.push_back(bmp);
    return forms;
}

class GlueForms : public ::testing::TestWithParam<AtlasForm> {
  protected:
    GlueDir d;
    std::string atlas;
    void SetUp() override {
        const AtlasForm& form = GetParam();
        atlas = d.img + "/" + form.file;
        form.write(atlas);
        std::string index = kFormIndex;
        index.replace(2, 9, form.file);
        d.explode(index);
    }
};

// Exploded and glued again without an edit, every form is left as it was: no file written, the
// index and the entry files untouched.
TEST_P(GlueForms, NoEditWritesNothing) {
    const Snapshot before = snapshot(d.dir.path);
    const RunResult r = d.glue();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, atlas + " unchanged\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(snapshot(d.dir.path), before);
}

// Edits the form holds change exactly the pixels edited, and the file keeps its form: its
// colour type and depth, its palette and transparency.
TEST_P(GlueForms, EditsWithinTheFormChangeExactlyThosePixels) {
    const AtlasForm& form = GetParam();
    DecodedPng before;
    if (form.file == "atlas.png") {
        before = decode(atlas);
        ASSERT_EQ(before.colour_type, form.colour_type);
        ASSERT_EQ(before.bit_depth, form.bit_depth);
    } else {
        before.image = asymmetric_image(kW, kH, false);  // what the BMP holds
    }
    const Snapshot index_and_entries = snapshot(d.index);
    std::vector<PixelEdit> edits;
    Image expected = before.image;
    for (const EditPlace& p : kEditPlaces) {
        const Rgba v = form.stay(before.image.at(p.atlas_x, p.atlas_y));
        ASSERT_NE(v, before.image.at(p.atlas_x, p.atlas_y)) << p.entry;
        edits.push_back({p.entry, p.x, p.y, v});
        expected.at(p.atlas_x, p.atlas_y) = v.a == 0 ? form.cleared : v;
    }
    if (form.clear) {
        edits.push_back({kClearPlace.entry, kClearPlace.x, kClearPlace.y, {0, 0, 0, 0}});
        expected.at(kClearPlace.atlas_x, kClearPlace.atlas_y) = form.cleared;
    }
    edit_entries(d.in, edits);
    const Snapshot unwritten = d.written_files();
    const RunResult r = d.glue();
    if (!form.refusal.empty()) {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, d.index + ":1: atlas image " + atlas + " not written: " + form.refusal +
                             "\n1 atlas image of " + d.index + " not written\n");
        EXPECT_EQ(d.written_files(), unwritten);
        return;
    }
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Glued 5 entries into " + atlas + "\n");
    EXPECT_EQ(r.err, "");
    const DecodedPng after = decode(atlas);
    EXPECT_EQ(after.colour_type, form.colour_type);
    EXPECT_EQ(after.bit_depth, form.colour_type == PNG_COLOR_TYPE_PALETTE ? form.bit_depth : 8);
    EXPECT_EQ(after.palette, before.palette);
    EXPECT_EQ(after.palette_alpha_count, before.palette_alpha_count);
    if (!before.key.empty() && form.bit_depth == 8) {
        EXPECT_EQ(after.key, before.key);
    }
    EXPECT_EQ(after.image, expected);
    EXPECT_EQ(snapshot(d.index), index_and_entries);
    EXPECT_EQ(list_dir(d.img), std::vector<std::string>{form.file});
}

// A value the form cannot hold makes the file RGB (all opaque) or RGBA, with a warning; every
// other pixel stays as it was.
TEST_P(GlueForms, EditsOutsideTheFormChangeItWithAWarning) {
    const AtlasForm& form = GetParam();
    if (!form.refusal.empty()) GTEST_SKIP() << "refused in the test above";
    const DecodedPng before = decode(atlas);
    Image expected = before.image;
    expected.at(1, 1) = form.leave;
    edit_entries(d.in, {{"a.png", 0, 0, form.leave}});
    const RunResult r = d.glue();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Glued 5 entries into " + atlas + "\n");
    EXPECT_EQ(r.err, form.leave_note.empty()
                         ? ""
                         : d.index + ":1: warning: atlas image " + atlas + " was written as " +
                               (form.leave_type == PNG_COLOR_TYPE_RGB ? "RGB" : "RGBA") + ": " +
                               form.leave_note + "\n");
    const DecodedPng after = decode(atlas);
    EXPECT_EQ(after.colour_type, form.leave_type);
    EXPECT_EQ(after.bit_depth, 8);
    EXPECT_EQ(after.image, expected);
}

INSTANTIATE_TEST_SUITE_P(Forms, GlueForms, ::testing::ValuesIn(atlas_forms()),
                         [](const auto& info) { return info.param.name; });

}  // namespace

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
#include "support/jobs.h"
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
    // Runs glue_atlas; then with each number of jobs on a copy of the directory, expecting the
    // same result.
    RunResult glue(const RunOptions& o = {}) const {
        return run_at_every_jobs_count(dir.path, {kGlue, index, img, in}, o);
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

// The warning for an entry that overlaps an edited one and no longer matches the atlas.
std::string stale_warning(const GlueDir& d, const std::string& atlas, int line,
                          const std::string& entry) {
    return d.index + ":" + std::to_string(line) + ": warning: entry " + entry +
           " overlaps an entry edited in this run and no longer matches atlas image " + atlas +
           "; explode the atlas again before editing it, or the next glue takes its old pixels "
           "back\n";
}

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
                     16,
                     false,
                     {},
                     {},
                     PNG_COLOR_TYPE_RGB_ALPHA,
                     "",
                     ""};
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
        -1,
        false,
        {},
        {},
        PNG_COLOR_TYPE_RGB_ALPHA,
        "",
        ""};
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
    // c.png and the whole-image e.png hold the old pixels of edits made in other entries.
    EXPECT_EQ(r.err, stale_warning(d, atlas, 4, "c.png") + stale_warning(d, atlas, 6, "e.png"));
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
    EXPECT_EQ(r.err, (form.leave_note.empty()
                          ? ""
                          : d.index + ":1: warning: atlas image " + atlas + " was written as " +
                                (form.leave_type == PNG_COLOR_TYPE_RGB ? "RGB" : "RGBA") + ": " +
                                form.leave_note + "\n") +
                         stale_warning(d, atlas, 4, "c.png") + stale_warning(d, atlas, 6, "e.png"));
    const DecodedPng after = decode(atlas);
    EXPECT_EQ(after.colour_type, form.leave_type);
    EXPECT_EQ(after.bit_depth, 8);
    EXPECT_EQ(after.image, expected);
}

INSTANTIATE_TEST_SUITE_P(Forms, GlueForms, ::testing::ValuesIn(atlas_forms()),
                         [](const auto& info) { return info.param.name; });

// An RGBA atlas of 9x7 pixels with its entries exploded into the input directory.
struct SmallAtlas {
    GlueDir d;
    std::string atlas = d.img + "/a.png";
    Image image = asymmetric_image(9, 7, true);
    explicit SmallAtlas(const std::string& index) {
        write_png_rgba(atlas, image);
        d.explode(index);
    }
};

// Header lines that name one file, however spelt, make one image glued once with all their
// entries; the images come in the order of their first header line.
TEST(GlueAtlas, HeaderLinesNamingOneFileAreOneImage) {
    GlueDir d;
    const Image image = asymmetric_image(9, 7, true);
    write_png_rgba(d.img + "/a.png", image);
    write_png_rgba(d.img + "/other.png", image);
    ASSERT_EQ(symlink("a.png", (d.img + "/link.png").c_str()), 0);
    d.explode(
        "* a.png\np.png 0 0 2 2\n* other.png\nz.png 0 0 1 1\n* a.png\nq.png 3 3 2 2\n"
        "* ./a.png\nr.png 6 4 3 3\n* link.png\ns.png 1 5 1 1\n");
    const Rgba v{1, 2, 3, 4};
    edit_entries(d.in, {{"p.png", 1, 0, v},
                        {"q.png", 0, 1, v},
                        {"r.png", 2, 2, v},
                        {"s.png", 0, 0, v},
                        {"z.png", 0, 0, v}});
    const RunResult r = d.glue();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "Glued 4 entries into " + d.img + "/a.png\nGlued 1 entries into " + d.img +
                         "/other.png\n");
    Image expected = image;
    for (auto [x, y] : {std::pair{1, 0}, {3, 4}, {8, 6}, {1, 5}}) expected.at(x, y) = v;
    EXPECT_EQ(decode(d.img + "/a.png").image, expected);
    expected = image;
    expected.at(0, 0) = v;
    EXPECT_EQ(decode(d.img + "/other.png").image, expected);
    struct stat st;
    ASSERT_EQ(lstat((d.img + "/link.png").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// Overlapping entries: an edit in one wins over the unedited other; the same edit in both is
// one edit; different edits of one pixel are a conflict that names both entries and the pixel.
TEST(GlueAtlas, OverlappingEntries) {
    const std::string index = "* a.png\np.png 1 1 4 4\nq.png 3 2 4 4\n";
    const Rgba red{255, 0, 0, 255}, blue{0, 0, 255, 255};
    struct Case {
        const char* name;
        std::vector<PixelEdit> edits;
        Rgba at_4_3;     // atlas pixel (4, 3), which both cover; {} when not written
        int stale_line;  // the entry left holding the old pixel, warned about; 0 for none
        const char* stale_entry;
    };
    const Case cases[] = {
        {"first_edited", {{"p.png", 3, 2, red}}, red, 3, "q.png"},
        {"second_edited", {{"q.png", 1, 1, blue}}, blue, 2, "p.png"},
        {"both_alike", {{"p.png", 3, 2, red}, {"q.png", 1, 1, red}}, red, 0, ""},
        {"both_differently", {{"p.png", 3, 2, red}, {"q.png", 1, 1, blue}}, {}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmallAtlas a(index);
        edit_entries(a.d.in, c.edits);
        const Snapshot before = a.d.written_files();
        const RunResult r = a.d.glue();
        if (c.at_4_3 == Rgba{}) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, a.d.index +
                                 ":3: entry q.png: it and entry p.png (line 2) were both edited "
                                 "where they overlap, and differ at pixel (4, 3) of " +
                                 a.atlas +
                                 ": #ff0000ff there, #0000ffff here; one edit would "
                                 "be lost\n" +
                                 a.d.index + ":1: atlas image " + a.atlas +
                                 " not written: 1 problem with its entries\n1 atlas image of " +
                                 a.d.index + " not written\n");
            EXPECT_EQ(a.d.written_files(), before);
            continue;
        }
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err,
                  c.stale_line ? stale_warning(a.d, a.atlas, c.stale_line, c.stale_entry) : "");
        EXPECT_EQ(r.out, "Glued 2 entries into " + a.atlas + "\n");
        Image expected = a.image;
        expected.at(4, 3) = c.at_4_3;
        EXPECT_EQ(decode(a.atlas).image, expected);
    }
}

// Offset files that differ from the index rewrite exactly the lines they must: their own, and
// lines that read the old offsets from a changed line above; every other byte stays.
TEST(GlueAtlas, OffsetFilesAreTakenIntoTheIndex) {
    SmallAtlas a(
        "* a.png size 9 7\r\n"
        "p.png 1 1 2 2 off 1 2 ; hero\r\n"
        "q.png 3 3 2 2\r\n"
        "r.png 0 0 1 1 off 5\r\n"
        "s.png 2 2 1 1\r\n"
        "t.png 4 4 1 1 off -1 -1\r\n");
    const Snapshot atlas_before = snapshot(a.d.img);
    write_bytes(a.d.in + "/p.offset", " OffsetX = 7 \r\nOffsetY=-8\r\n\r\n");
    write_bytes(a.d.in + "/s.offset", "OffsetX=6\nOffsetY=2\n");
    std::filesystem::remove(a.d.in + "/t.offset");  // a missing offset file changes nothing
    const RunResult r = a.d.glue();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, a.atlas + " unchanged\n" + a.d.index +
                         ":2: offsets of p.png changed from 1 2 to 7 -8\n" + a.d.index +
                         ":5: offsets of s.png changed from 5 2 to 6 2\n");
    EXPECT_EQ(read_bytes(a.d.index),
              "* a.png size 9 7\r\n"
              "p.png 1 1 2 2 off 7 -8 ; hero\r\n"
              "q.png 3 3 2 2 off 1 2\r\n"
              "r.png 0 0 1 1 off 5\r\n"
              "s.png 2 2 1 1 off 6 2\r\n"
              "t.png 4 4 1 1 off -1 -1\r\n");
    EXPECT_EQ(snapshot(a.d.img), atlas_before);

    // Run again, nothing is left to change.
    const Snapshot index_now = snapshot(a.d.index);
    const RunResult again = a.d.glue();
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, a.atlas + " unchanged\n");
    EXPECT_EQ(snapshot(a.d.index), index_now);
}

// Every refusal names the entry and what is wrong, leaves every atlas image and the index as
// they were, and ends the run with status 1.
TEST(GlueAtlas, RefusalsLeaveEveryFileAsItWas) {
    const std::string index =
        "* a.png\n"
        "p.png 1 1 4 3 off 1 1\n"
        "q.png 6 5 5 4\n";
    struct Case {
        const char* name;
        std::function<void(const GlueDir&)> change;  // after the explode
        std::string err;  // "$I" is the index, "$A" the atlas, "$N" the input directory
    };
    const std::string not_written =
        "$I:1: atlas image $A not written: 1 problem with its entries\n";
    const std::string last = "1 atlas image of $I not written\n";
    const Case cases[] = {
        {"entry_file_missing", [](const GlueDir& d) { std::filesystem::remove(d.in + "/q.png"); },
         "$I:3: entry q.png: could not load $N/q.png: Couldn't open $N/q.png: No such file or "
         "directory\n" +
             not_written + last},
        {"entry_file_of_another_size",
         [](const GlueDir& d) { write_png_rgba(d.in + "/p.png", asymmetric_image(3, 4, true)); },
         "$I:2: entry p.png: $N/p.png is 3x4 pixels, the index says 4x3\n" + not_written + last},
        {"pixel_outside_the_image_not_zero",
         [](const GlueDir& d) {
             edit_entries(d.in, {{"q.png", 4, 1, {0, 0, 0, 1}}});
         },
         "$I:3: entry q.png: $N/q.png has pixels outside atlas image $A that are not zero, first "
         "(4, 1) of the entry (#00000001); they cannot be kept\n" +
             not_written + last},
        {"offset_file_malformed",
         [](const GlueDir& d) { write_bytes(d.in + "/p.offset", "OffsetX=1\n"); },
         "$I:2: entry p.png: could not read offset file $N/p.offset: it does not hold the two "
         "lines \"OffsetX=<number>\" and \"OffsetY=<number>\" (whole numbers of at most 32 "
         "bits)\n" +
             not_written + last},
        {"offset_file_a_directory",
         [](const GlueDir& d) {
             std::filesystem::remove(d.in + "/p.offset");
             mkdir((d.in + "/p.offset").c_str(), 0755);
         },
         "$I:2: entry p.png: could not read offset file $N/p.offset: Is a directory\n" +
             not_written + last},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmallAtlas a(index);
        // An edit that would otherwise be glued, and an offset file that would be taken.
        edit_entries(a.d.in, {{"p.png", 0, 0, {9, 9, 9, 9}}});
        write_bytes(a.d.in + "/q.offset", "OffsetX=4\nOffsetY=4\n");
        c.change(a.d);
        const Snapshot before = a.d.written_files();
        const RunResult r = a.d.glue();
        std::string err = c.err;
        for (auto [key, value] : {std::pair<std::string, std::string>{"$I", a.d.index},
                                  {"$A", a.atlas},
                                  {"$N", a.d.in}})
            for (size_t at; (at = err.find(key)) != std::string::npos;)
                err.replace(at, key.size(), value);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(a.d.written_files(), before);
    }
}

// A FIFO or a device where an entry file or an offset file should be is refused at once: a FIFO
// without a writer would hold the run for ever, /dev/zero never ends.
TEST(GlueAtlas, SpecialFilesAreRefusedWithoutWaiting) {
    struct Case {
        const char* name;
        std::function<void(const std::string& in)> make;
        std::string problem;  // "$N" is the input directory
    };
    const Case cases[] = {
        {"fifo_entry_file",
         [](const std::string& in) {
             std::filesystem::remove(in + "/p.png");
             ASSERT_EQ(mkfifo((in + "/p.png").c_str(), 0644), 0);
         },
         "could not load $N/p.png: Couldn't open $N/p.png: not a regular file"},
        {"fifo_offset_file",
         [](const std::string& in) {
             std::filesystem::remove(in + "/p.offset");
             ASSERT_EQ(mkfifo((in + "/p.offset").c_str(), 0644), 0);
         },
         "could not read offset file $N/p.offset: not a regular file"},
        {"device_entry_file",
         [](const std::string& in) {
             std::filesystem::remove(in + "/p.png");
             ASSERT_EQ(symlink("/dev/zero", (in + "/p.png").c_str()), 0);
         },
         "could not load $N/p.png: Couldn't open $N/p.png: not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmallAtlas a("* a.png\np.png 1 1 2 2\n");
        c.make(a.d.in);
        const Snapshot before = a.d.written_files();
        RunOptions o;
        o.timeout_seconds = 5;
        o.output_cap = 1 << 16;
        const RunResult r = a.d.glue(o);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 1);
        std::string problem = c.problem;
        for (size_t at; (at = problem.find("$N")) != std::string::npos;)
            problem.replace(at, 2, a.d.in);
        EXPECT_EQ(r.err, a.d.index + ":2: entry p.png: " + problem + "\n" + a.d.index +
                             ":1: atlas image " + a.atlas +
                             " not written: 1 problem with its entries\n1 atlas image of " +
                             a.d.index + " not written\n");
        EXPECT_EQ(a.d.written_files(), before);
    }
}

// Entry lines that name one entry file, or one offset file, as explode_atlas names them: the
// file holds what explode_atlas wrote for the last of them, so only that line takes it. Without
// edits the round trip changes nothing.
TEST(GlueAtlas, EntryLinesSharingAFile) {
    GlueDir d;
    const Image image = asymmetric_image(9, 7, true);
    write_png_rgba(d.img + "/a.png", image);
    const std::string index =
        "* a.png\n"
        "x.png 0 0 3 3 off 1 1\n"
        "x.png 4 2 3 3 off 2 2\n"
        "c.png 0 4 2 2 off 5 5\n"
        "c.png.bak 6 0 2 2 off 6 6\n";
    d.explode(index);
    const Snapshot before = snapshot(d.dir.path);
    RunResult r = d.glue();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, d.img + "/a.png unchanged\n");
    EXPECT_EQ(r.err, d.index +
                         ":2: warning: entry x.png not glued: line 3 names the same file, which "
                         "holds that line's entry\n" +
                         d.index +
                         ":4: warning: offsets of entry c.png not taken: line 5's entry has the "
                         "same offset file, which holds that line's offsets\n");
    EXPECT_EQ(snapshot(d.dir.path), before);

    // An edit of the shared entry file goes where its last line puts it.
    const Rgba v{7, 7, 7, 255};
    edit_entries(d.in, {{"x.png", 1, 1, v}});
    r = d.glue();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Glued 4 entries into " + d.img + "/a.png\n");
    Image expected = image;
    expected.at(5, 3) = v;
    EXPECT_EQ(decode(d.img + "/a.png").image, expected);
    EXPECT_EQ(read_bytes(d.index), index);
}

// The last line that names a file is the last in the index, even where a header line brings
// back an atlas image after another image's lines: explode_atlas wrote the files in index order.
TEST(GlueAtlas, EntryLinesSharingAFileAcrossHeaderLines) {
    GlueDir d;
    const Image a = asymmetric_image(9, 7, true), b = asymmetric_image(5, 4, false);
    write_png_rgba(d.img + "/a.png", a);
    write_png_rgba(d.img + "/b.png", b);
    const std::string index =
        "* a.png\n"
        "x.png 0 0 2 2 off 1 1\n"
        "* b.png\n"
        "s.png 0 0 2 2 off 2 2\n"
        "* a.png\n"
        "s.png 4 2 2 2 off 3 3\n";
    d.explode(index);
    const Snapshot before = snapshot(d.dir.path);
    const std::string warning = d.index +
                                ":4: warning: entry s.png not glued: line 6 names the same file, "
                                "which holds that line's entry\n";
    RunResult r = d.glue();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, d.img + "/a.png unchanged\n" + d.img + "/b.png unchanged\n");
    EXPECT_EQ(r.err, warning);
    EXPECT_EQ(snapshot(d.dir.path), before);

    // Edits of the shared files go to line 6's rectangle and offsets; b.png stays.
    const Rgba v{7, 7, 7, 255};
    edit_entries(d.in, {{"s.png", 1, 0, v}});
    write_bytes(d.in + "/s.offset", "OffsetX=4\nOffsetY=5\n");
    const Snapshot b_before = snapshot(d.img + "/b.png");
    r = d.glue();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Glued 2 entries into " + d.img + "/a.png\n" + d.img + "/b.png unchanged\n" +
                         d.index + ":6: offsets of s.png changed from 3 3 to 4 5\n");
    EXPECT_EQ(r.err, warning);
    Image expected = a;
    expected.at(5, 2) = v;
    EXPECT_EQ(decode(d.img + "/a.png").image, expected);
    EXPECT_EQ(snapshot(d.img + "/b.png"), b_before);
    EXPECT_EQ(read_bytes(d.index),
              "* a.png\nx.png 0 0 2 2 off 1 1\n* b.png\ns.png 0 0 2 2 off 2 2\n* a.png\n"
              "s.png 4 2 2 2 off 4 5\n");
}

// Where the atlas keeps no colour for its transparent pixels (a colour key, a palette's
// transparent entry), an editor's choice of colour under full transparency is no edit: the atlas
// stays unchanged, run after run, and two such entries do not conflict.
TEST(GlueAtlas, TransparentColoursUnderAKeyAreNoEdit) {
    Image image = asymmetric_image(6, 5, false);
    image.at(1, 1) = image.at(2, 1) = {0, 0, 0, 0};
    // The RGB file holds its transparent colour where the picture is transparent.
    Image with_key = image;
    with_key.at(1, 1) = with_key.at(2, 1) = {200, 10, 20, 255};
    const std::function<void(const std::string&)> writers[] = {
        [&](const std::string& path) {
            write_png_rgb_key(path, with_key, {200, 10, 20, 255});
        },
        [&](const std::string& path) {
            write_png_keyed(path, image, {250, 0, 250, 255});
        },
    };
    for (const auto& write : writers) {
        GlueDir d;
        write(d.img + "/a.png");
        d.explode("* a.png\np.png 0 0 4 3\nq.png 1 1 3 3\n");
        edit_entries(d.in, {{"p.png", 1, 1, {255, 255, 255, 0}}, {"q.png", 1, 0, {1, 2, 3, 0}}});
        const Snapshot before = d.written_files();
        for (int run = 0; run < 2; ++run) {
            const RunResult r = d.glue();
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out, d.img + "/a.png unchanged\n");
            EXPECT_EQ(d.written_files(), before);
        }
    }
}

// Lines of the index that cannot be honoured are problems of the atlas they stand under; the
// other atlases are still glued.
TEST(GlueAtlas, IndexLinesThatCannotBeHonoured) {
    GlueDir d;
    const Image image = asymmetric_image(9, 7, true);
    write_png_rgba(d.img + "/a.png", image);
    write_png_rgba(d.img + "/b.png", image);
    d.explode("* a.png\np.png 1 1 2 2\n* b.png\nq.png 0 0 2 2\n");
    write_bytes(d.index,
                "* a.png\n"
                "p.png 1 1 2 2\n"
                "../p.png 1 1 2 2\n"
                "wide.png 40000 0 1 1\n"
                "huge.png 0 0 65535 65535\n"
                "p.png 1 1 2\n"
                "* b.png\n"
                "q.png 0 0 2 2\n");
    write_png_rgba(d.in + "/huge.png", Image(2, 2));
    edit_entries(d.in, {{"p.png", 0, 0, {1, 1, 1, 1}}, {"q.png", 1, 1, {2, 2, 2, 2}}});
    const Snapshot a_before = snapshot(d.img + "/a.png");
    const RunResult r = d.glue();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Glued 1 entries into " + d.img + "/b.png\n");
    const std::string i = d.index;
    EXPECT_EQ(r.err,
              i +
                  ":3: skipped entry ../p.png: its name has a \"..\" component, and no file is "
                  "written outside the output directory\n" +
                  i + ":6: skipped entry p.png: it needs x, y, w and h on its line\n" + i +
                  ":4: entry wide.png: x 40000, y 0, w 1, h 1 (x and y must lie in "
                  "-32768..32767, w and h in 1..65535)\n" +
                  i + ":5: entry huge.png: " + d.in +
                  "/huge.png is 2x2 pixels, the index says 65535x65535\n" + i + ":1: atlas image " +
                  d.img + "/a.png not written: 4 problems with its entries\n1 atlas image of " + i +
                  " not written\n");
    EXPECT_EQ(snapshot(d.img + "/a.png"), a_before);
    Image expected = image;
    expected.at(1, 1) = {2, 2, 2, 2};
    EXPECT_EQ(decode(d.img + "/b.png").image, expected);
}

// A zero byte ends the walk of the index. The atlas image whose entry lines it cuts off may have
// more entries after it, so that image is not glued; the images before it are, and the index
// keeps every byte, those after the zero byte included (p.png, which inherited the offsets that
// q.png's line now gives, gets its own written out).
TEST(GlueAtlas, ZeroByteAmongAnImagesEntries) {
    using namespace std::string_literals;
    GlueDir d;
    const Image image = asymmetric_image(9, 7, true);
    write_png_rgba(d.img + "/a.png", image);
    write_png_rgba(d.img + "/b.png", image);
    d.explode("* b.png\nq.png 0 0 2 2\n* a.png\np.png 1 1 2 2\nr.png 2 2 3 3\n");
    const std::string index = "* b.png\nq.png 0 0 2 2\n* a.png\np.png 1 1 2 2\n\0r.png 2 2 3 3\n"s;
    write_bytes(d.index, index);
    edit_entries(d.in, {{"p.png", 0, 0, {1, 1, 1, 1}}, {"q.png", 1, 1, {2, 2, 2, 2}}});
    write_bytes(d.in + "/p.offset", "OffsetX=8\nOffsetY=9\n");
    write_bytes(d.in + "/q.offset", "OffsetX=6\nOffsetY=7\n");
    const Snapshot a_before = snapshot(d.img + "/a.png");
    const RunResult r = d.glue();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Glued 1 entries into " + d.img + "/b.png\n" + d.index +
                         ":2: offsets of q.png changed from 0 0 to 6 7\n");
    EXPECT_EQ(r.err, d.index +
                         ":5: the index holds a zero byte; the rest of the index was not read\n" +
                         d.index + ":3: atlas image " + d.img +
                         "/a.png not written: 1 problem with its entries\n1 atlas image of " +
                         d.index + " not written\n");
    EXPECT_EQ(snapshot(d.img + "/a.png"), a_before);
    Image expected = image;
    expected.at(1, 1) = {2, 2, 2, 2};
    EXPECT_EQ(decode(d.img + "/b.png").image, expected);
    EXPECT_EQ(read_bytes(d.index),
              "* b.png\nq.png 0 0 2 2 off 6 7\n* a.png\np.png 1 1 2 2 off 0 0\n\0r.png 2 2 3 3\n"s);
}

// With the input directory the atlas directory, no entry file or offset file may be an atlas
// image or the index, however it is reached.
TEST(GlueAtlas, EntryFilesThatAreTheRunsOwnFilesAreRefused) {
    TempDir dir;
    const std::string a = dir / "a";
    mkdir(a.c_str(), 0755);
    write_png_rgba(a + "/atlas.png", asymmetric_image(4, 3, true));
    ASSERT_EQ(symlink("atlas.png", (a + "/alias.png").c_str()), 0);
    ASSERT_EQ(link((a + "/atlas.png").c_str(), (a + "/hard.png").c_str()), 0);
    const std::string index = a + "/hero.offset";
    write_bytes(index,
                "* atlas.png\n"
                "atlas.png 0 0 4 3\n"
                "alias.png 0 0 4 3\n"
                "hard.png 0 0 4 3\n"
                "hero.offset 0 0 1 1\n"
                "hero.png 0 0 1 1\n");
    const Snapshot before = snapshot(a);
    const RunResult r = run_program({kGlue, index, a, a});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const std::string atlas = a + "/atlas.png";
    const std::string others = ", which glue_atlas writes; an entry's files must be others\n";
    EXPECT_EQ(r.err, index + ":2: entry atlas.png: " + atlas + " is the atlas image " + atlas +
                         others + index + ":3: entry alias.png: " + a +
                         "/alias.png is the atlas image " + atlas + others + index +
                         ":4: entry hard.png: " + a + "/hard.png is the atlas image " + atlas +
                         others + index + ":5: entry hero.offset: " + index + " is the index " +
                         index + others + index + ":6: entry hero.png: " + index +
                         " is the index " + index + others + index + ":1: atlas image " + atlas +
                         " not written: 5 problems with its entries\n1 atlas image of " + index +
                         " not written\n");
    EXPECT_EQ(snapshot(a), before);
}

// An atlas glued earlier in the run is still the run's own file for the entries of a later
// atlas: it is not pasted into that one.
TEST(GlueAtlas, AnAtlasWrittenEarlierIsNoEntryOfALaterOne) {
    TempDir dir;
    const std::string a = dir / "a";
    mkdir(a.c_str(), 0755);
    write_png_rgba(a + "/first.png", asymmetric_image(3, 2, true));
    write_png_rgba(a + "/second.png", asymmetric_image(3, 2, false));
    write_png_rgba(a + "/x.png", Image(1, 1, {5, 5, 5, 5}));
    const std::string index = dir / "atlas.txt";
    write_bytes(index, "* first.png\nx.png 0 0 1 1\n* second.png\nfirst.png 0 0 3 2\n");
    const Snapshot second = snapshot(a + "/second.png");
    const RunResult r = run_program({kGlue, index, a, a});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Glued 1 entries into " + a + "/first.png\n");
    EXPECT_EQ(r.err, index + ":4: entry first.png: " + a + "/first.png is the atlas image " + a +
                         "/first.png, which glue_atlas writes; an entry's files must be others\n" +
                         index + ":3: atlas image " + a +
                         "/second.png not written: 1 problem with its entries\n1 atlas image of " +
                         index + " not written\n");
    EXPECT_EQ(snapshot(a + "/second.png"), second);
}

// An atlas that cannot be loaded is reported and the others are still glued.
TEST(GlueAtlas, AtlasThatCannotBeLoaded) {
    SmallAtlas a("* a.png\np.png 1 1 2 2\n");
    write_bytes(a.d.img + "/text.png", "not an image");
    write_bytes(a.d.index, "* missing.png\nm.png 0 0 1 1\n* a.png\np.png 1 1 2 2\n* text.png\n");
    edit_entries(a.d.in, {{"p.png", 1, 1, {7, 7, 7, 7}}});
    const RunResult r = a.d.glue();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Glued 1 entries into " + a.atlas + "\n");
    const std::string img = a.d.img;
    EXPECT_EQ(r.err, "Could not load atlas image: " + img + "/missing.png: Couldn't open " + img +
                         "/missing.png: No such file or directory (" + a.d.index +
                         ":1)\nCould not load atlas image: " + img +
                         "/text.png: Unsupported image format (" + a.d.index +
                         ":5)\n2 atlas images of " + a.d.index + " not written\n");
    Image expected = a.image;
    expected.at(2, 2) = {7, 7, 7, 7};
    EXPECT_EQ(decode(a.atlas).image, expected);
}

// A write that fails part way ends the run with 255; the old atlas stays, nothing else appears.
TEST(GlueAtlas, WriteThatFailsPartWay) {
    GlueDir d;
    Image noise(128, 128);
    uint32_t state = 99;
    for (Rgba& p : noise.pixels) {
        state = state * 1103515245 + 12345;
        p = {uint8_t(state >> 24), uint8_t(state >> 16), uint8_t(state >> 8), 255};
    }
    write_png_rgba(d.img + "/a.png", noise);
    d.explode("* a.png\np.png 1 1 1 1\n");
    write_bytes(d.in + "/p.offset", "OffsetX=3\nOffsetY=3\n");
    edit_entries(d.in, {{"p.png", 0, 0, {0, 0, 0, 0}}});
    const Snapshot before = d.written_files();
    RunOptions o;
    o.file_size_limit = 8192;
    const RunResult r = d.glue(o);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Write error: " + d.img + "/a.png: File too large (" + d.index + ":1)\n");
    EXPECT_EQ(d.written_files(), before);
    EXPECT_EQ(list_dir(d.img), std::vector<std::string>{"a.png"});
}

// An atlas directory the user may not write: the atlas is reported and not written, status 1.
TEST(GlueAtlas, AtlasDirectoryNotWritable) {
    SmallAtlas a("* a.png\np.png 1 1 2 2\n");
    edit_entries(a.d.in, {{"p.png", 1, 1, {7, 7, 7, 7}}});
    const bool root = geteuid() == 0;
    ASSERT_EQ(chmod(a.d.dir.path.c_str(), 0755), 0);
    ASSERT_EQ(chmod(a.d.img.c_str(), 0555), 0);
    ASSERT_EQ(chmod(a.atlas.c_str(), 0444), 0);
    const Snapshot before = a.d.written_files();
    RunOptions o;
    o.as_nobody = root;
    const RunResult r = a.d.glue(o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "fopen error: " + a.atlas + ": Permission denied (" + a.d.index +
                         ":1)\n1 atlas image of " + a.d.index + " not written\n");
    EXPECT_EQ(a.d.written_files(), before);
    chmod(a.d.img.c_str(), 0755);
}

// On a terminal a progress line is drawn on standard error and cleared before every message
// and at the end, so that what remains is exactly the messages; with TERM=dumb nothing is drawn.
TEST(GlueAtlas, ProgressLineOnATerminalOnly) {
    GlueDir d;
    write_png_rgba(d.img + "/a.png", asymmetric_image(5, 4, true));
    d.explode("* a.png\nb.png 0 0 1 1\nc.png 0 0 2 2\nd.png 1 1 2 2\n");
    ASSERT_EQ(unlink((d.in + "/c.png").c_str()), 0);
    const std::string message =
        d.index + ":3: entry c.png: could not load " + d.in + "/c.png: Couldn't open " + d.in +
        "/c.png: No such file or directory\n" + d.index + ":1: atlas image " + d.img +
        "/a.png not written: 1 problem with its entries\n1 atlas image "
        "of " +
        d.index + " not written\n";
    const Snapshot before = d.written_files();
    for (const bool dumb : {false, true}) {
        SCOPED_TRACE(dumb ? "TERM=dumb" : "TERM=xterm");
        RunOptions o;
        o.set_env = {{"TERM", dumb ? "dumb" : "xterm"}};
        const RunResult r = run_on_terminal({kGlue, d.index, d.img, d.in}, o);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 1);
        const std::string draw = "\rglue_atlas: 0/3 entries, gluing " + d.img + "/a.png\x1b[K";
        EXPECT_EQ(r.err.find(draw) != std::string::npos, !dumb) << r.err;
        // A drawn line is always followed by a redraw or a clear, never by a message.
        bool cleared = false;
        const std::string plain = without_progress_lines(r.err, cleared);
        EXPECT_TRUE(cleared) << r.err;
        EXPECT_EQ(plain, message);
        EXPECT_EQ(d.written_files(), before);
    }
}

TEST(GlueAtlas, CommandLine) {
    GlueDir d;
    const std::string usage =
        "Usage: " + kGlue + " [-j N] <atlas_file> <atlas_directory> <input_directory>\n";
    RunResult r = run_program({kGlue, d.index, d.img});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, usage);
    EXPECT_EQ(r.out, "");

    // Arguments after the third are ignored.
    write_png_rgba(d.img + "/a.png", asymmetric_image(4, 4, true));
    d.explode("* a.png\nb.png 0 0 1 1\n");
    r = run_program({kGlue, d.index, d.img, d.in, "extra", "more"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, d.img + "/a.png unchanged\n");

    const std::string missing = d.dir / "missing";
    r = run_program({kGlue, d.index, d.img, missing});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Input directory " + missing + ": No such file or directory\n");
    r = run_program({kGlue, d.index, missing, d.in});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Atlas directory " + missing + ": No such file or directory\n");
    r = run_program({kGlue, missing, d.img, d.in});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Could not open file: " + missing + ": No such file or directory\n");

    // The index is written back, so it must be a file: a FIFO without a writer is refused at
    // once, not waited on.
    const std::string fifo = d.dir / "fifo.txt";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    RunOptions o;
    o.timeout_seconds = 5;
    o.output_cap = 1 << 16;
    r = run_program({kGlue, fifo, d.img, d.in}, o);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Could not open file: " + fifo + ": not a regular file\n");
}

}  // namespace

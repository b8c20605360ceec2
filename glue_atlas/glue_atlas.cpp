#include "glue_atlas.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <set>

#include "image_check.h"
#include "image_loading.h"
#include "ordered_work.h"
#include "png_header.h"
#include "png_writer.h"
#include "surface_pixels.h"
#include "whole_file.h"
#include "write_result.h"

namespace {

// One pixel as 8-bit red, green, blue and alpha: r | g << 8 | b << 16 | a << 24.
using Rgba = uint32_t;

constexpr Rgba rgba(unsigned r, unsigned g, unsigned b, unsigned a) {
    return Rgba(r) | Rgba(g) << 8 | Rgba(b) << 16 | Rgba(a) << 24;
}
constexpr unsigned red(Rgba p) {
    return p & 0xFF;
}
constexpr unsigned green(Rgba p) {
    return p >> 8 & 0xFF;
}
constexpr unsigned blue(Rgba p) {
    return p >> 16 & 0xFF;
}
constexpr unsigned alpha(Rgba p) {
    return p >> 24;
}
constexpr Rgba kOpaqueBlack = rgba(0, 0, 0, 255);

std::string hex(Rgba p) {
    char s[16];
    snprintf(s, sizeof s, "#%02x%02x%02x%02x", red(p), green(p), blue(p), alpha(p));
    return s;
}

// Reads the pixels of a surface as explode_atlas writes them into entry files, and as they read
// back: colour-keyed pixels transparent black, pixels without alpha opaque, palette indices past
// the palette opaque black. The caller holds any lock the surface needs.
class PixelReader {
  public:
    explicit PixelReader(const SDL_Surface* s) : s_(s) {
        const SDL_PixelFormat* f = s->format;
        keyed_ = (s->flags & SDL_SRCCOLORKEY) && f->Amask == 0;
        has_alpha_ = keyed_ || f->Amask != 0;
        const bool little = SDL_BYTEORDER == SDL_LIL_ENDIAN;
        if (f->palette && f->BitsPerPixel == 8) {
            kind_ = Kind::kIndexed;
            for (int i = 0; i < 256; ++i) {
                const SDL_Color* c = i < f->palette->ncolors ? &f->palette->colors[i] : nullptr;
                lut_[i] = c ? rgba(c->r, c->g, c->b, 255) : kOpaqueBlack;
            }
            if (keyed_) lut_[f->colorkey & 0xFF] = 0;
        } else if (little && f->BytesPerPixel == 4 && f->Rmask == 0xFF && f->Gmask == 0xFF00 &&
                   f->Bmask == 0xFF0000 && f->Amask == 0xFF000000u) {
            kind_ = Kind::kRgba;
        } else if (little && f->BytesPerPixel == 3 && f->Rmask == 0xFF && f->Gmask == 0xFF00 &&
                   f->Bmask == 0xFF0000 && !keyed_) {
            kind_ = Kind::kRgb;
        }
    }

    bool has_alpha() const { return has_alpha_; }
    bool keyed() const { return keyed_; }
    // Three bytes of red, green and blue a pixel, without a colour key: every pixel opaque.
    bool plain_rgb() const { return kind_ == Kind::kRgb; }
    // The palette indices of row `y`, where the surface holds them; null otherwise.
    const Uint8* indices(int y) const { return kind_ == Kind::kIndexed ? row(y) : nullptr; }

    // Pixels [x0, x1) of row `y` into `out`.
    void read(int y, int x0, int x1, Rgba* out) const {
        const Uint8* r = row(y);
        switch (kind_) {
            case Kind::kIndexed:
                for (int x = x0; x < x1; ++x) *out++ = lut_[r[x]];
                break;
            case Kind::kRgba:
                memcpy(out, r + size_t(x0) * 4, size_t(x1 - x0) * 4);
                break;
            case Kind::kRgb:
                for (const Uint8* p = r + size_t(x0) * 3; x0 < x1; ++x0, p += 3)
                    *out++ = rgba(p[0], p[1], p[2], 255);
                break;
            case Kind::kOther: {
                SDL_PixelFormat* f = s_->format;
                for (int x = x0; x < x1; ++x) {
                    const Uint32 pixel = row_pixel(f, r, x);
                    Uint8 cr, cg, cb, ca;
                    SDL_GetRGBA(pixel, f, &cr, &cg, &cb, &ca);
                    *out++ =
                        keyed_ && pixel == f->colorkey ? 0 : rgba(cr, cg, cb, f->Amask ? ca : 255);
                }
                break;
            }
        }
    }

  private:
    enum class Kind { kIndexed, kRgba, kRgb, kOther };
    const Uint8* row(int y) const {
        return static_cast<const Uint8*>(s_->pixels) + size_t(y) * s_->pitch;
    }
    const SDL_Surface* s_;
    Kind kind_ = Kind::kOther;
    bool keyed_ = false, has_alpha_ = false;
    Rgba lut_[256];
};

// An entry file's pixels, read whole.
struct PixelView {
    int w = 0, h = 0;
    bool has_alpha = false;  // the image carries transparency (an alpha channel or a colour key)
    std::vector<Rgba> pixels;
    Rgba at(int x, int y) const { return pixels[size_t(y) * w + x]; }
};

bool view_of(SDL_Surface* s, PixelView& view) {
    SurfaceLock lock(s);
    if (!lock.ok()) return false;
    const PixelReader reader(s);
    view.w = s->w;
    view.h = s->h;
    view.has_alpha = reader.has_alpha();
    view.pixels.resize(size_t(s->w) * s->h);
    for (int y = 0; y < s->h; ++y) reader.read(y, 0, s->w, view.pixels.data() + size_t(y) * s->w);
    return true;
}

// An entry's files as read: on a helper thread, while earlier entries are pasted.
struct EntryFiles {
    char entry_path[kPathBufferSize] = "", offset_path[kPathBufferSize] = "";
    unsigned long long device = 0, inode = 0;  // of the entry file read
    bool loaded = false;                       // the image could be loaded
    std::string load_error;                    // why not
    // `view` holds the image's pixels, or only its size when that is not the entry's: such a
    // file is refused, and its pixels are not kept while it waits for its turn.
    bool view_read = false;
    PixelView view;
    OffsetFileRead offsets;

    // Both paths under the input directory; false when they do not fit.
    bool set_paths(const GlueRun& run, const IndexEntry& e) {
        return format_path(entry_path, "%s%.*s", run.input_prefix, int(e.name.size()),
                           e.name.data()) &&
               format_offset_name(offset_path, run.input_prefix, e.name);
    }
    void read(const IndexEntry& e) {
        offsets = read_offset_file(offset_path);
        const FileRead file = read_image_file(entry_path);
        device = file.device;
        inode = file.inode;
        // A whole PNG file whose header gives another size than the entry's, one the image
        // library would decode, is refused for its size without being decoded, so that files far
        // larger than their entries (a wrong input directory) cost no more memory than right
        // ones, however many are read at once. (A PNG file's header size is the decoded size.)
        if (file.ok()) {
            const ImageCheck check = check_image(reinterpret_cast<const uint8_t*>(file.text.data()),
                                                 file.text.size(), entry_path);
            if (check.integrity == ImageIntegrity::kWhole && check.format == ImageFormat::kPng &&
                check.width > 0 && check.height > 0 &&
                image_library_holds(check.width, check.height) &&
                (check.width != uint32_t(e.w) || check.height != uint32_t(e.h))) {
                loaded = view_read = true;
                view.w = int(std::min<uint32_t>(check.width, INT_MAX));
                view.h = int(std::min<uint32_t>(check.height, INT_MAX));
                return;
            }
        }
        LoadedImage image = load_image_file(file, entry_path);
        loaded = bool(image);
        load_error = std::move(image.error);
        if (!loaded) return;
        SDL_Surface* s = image.surface.get();
        if (s->w == e.w && s->h == e.h) {
            view_read = view_of(s, view);
            return;
        }
        const SurfaceLock lock(s);
        view_read = lock.ok();
        view.w = s->w;
        view.h = s->h;
    }
    explicit operator bool() const { return view_read; }
};

// What explode_atlas wrote where an entry's rectangle leaves the image: all bits zero, which an
// entry file without alpha reads back as opaque black.
bool is_zero(Rgba p, bool has_alpha) {
    return p == 0 || (!has_alpha && p == kOpaqueBlack);
}

int length_of(std::string_view s) {
    return int(s.size());
}

struct FreeDeleter {
    void operator()(void* p) const { free(p); }
};

// An 8-bit sample scaled up from a file's bit depth below 8, as decoders expand it.
unsigned scale_to_8_bits(unsigned value, int depth) {
    return depth >= 8 ? value : value * 255 / ((1u << depth) - 1);
}

// The palette index of each colour (with its alpha) of a palette: the first index that has it.
class PaletteIndex {
  public:
    explicit PaletteIndex(const PngHeader& header) {
        for (size_t i = 0; i < header.palette.size(); ++i) {
            const unsigned a = i < header.palette_alpha.size() ? header.palette_alpha[i] : 255;
            const PngHeader::Colour& c = header.palette[i];
            const Rgba v = rgba(c.r, c.g, c.b, a);
            size_t slot = hash(v);
            while (slots_[slot].index >= 0 && slots_[slot].colour != v) slot = (slot + 1) & kMask;
            if (slots_[slot].index < 0) slots_[slot] = {v, int(i)};
            if (a == 0 && first_clear_ < 0) first_clear_ = int(i);
        }
    }
    // The index for `v`, or -1. A transparent pixel of a colour the palette lacks takes the
    // first transparent entry: what shows is the same.
    int find(Rgba v) const {
        for (size_t slot = hash(v); slots_[slot].index >= 0; slot = (slot + 1) & kMask)
            if (slots_[slot].colour == v) return slots_[slot].index;
        return alpha(v) == 0 ? first_clear_ : -1;
    }

  private:
    static constexpr size_t kSlots = 1024, kMask = kSlots - 1;  // over 256 colours: short probes
    static size_t hash(Rgba v) { return (v * 2654435761u) >> 22 & kMask; }
    struct Slot {
        Rgba colour = 0;
        int index = -1;
    };
    Slot slots_[kSlots];
    int first_clear_ = -1;
};

// The PNG forms the glued atlas can be written in.
enum class Form { kPalette, kGrey, kGreyAlpha, kRgbKey, kRgb, kRgba };

// Samples a pixel has in each form.
int channels_of(Form form) {
    switch (form) {
        case Form::kPalette:
        case Form::kGrey:
            return 1;
        case Form::kGreyAlpha:
            return 2;
        case Form::kRgbKey:
        case Form::kRgb:
            return 3;
        case Form::kRgba:
            break;
    }
    return 4;
}

// The samples one pixel gives in one form of the atlas file.
class FormSamples {
  public:
    FormSamples(const PngHeader& header, Form form)
        : header_(header),
          form_(form),
          palette_(header),
          grey_key_(scale_to_8_bits(header.key[0], header.bit_depth)),
          rgb_key_(rgba(header.key[0], header.key[1], header.key[2], 255)) {}

    Form form() const { return form_; }
    const PaletteIndex& palette() const { return palette_; }

    // Puts the samples of `v` at `out`; false when the form cannot hold it. Not for RGBA.
    bool put(Rgba v, uint8_t* out) const {
        switch (form_) {
            case Form::kPalette: {
                const int i = palette_.find(v);
                if (i < 0) return false;
                out[0] = uint8_t(i);
                return true;
            }
            case Form::kGrey: {
                const bool grey = red(v) == green(v) && green(v) == blue(v);
                if (alpha(v) == 255 && grey && !(header_.has_key && red(v) == grey_key_))
                    out[0] = uint8_t(red(v));
                else if (alpha(v) == 0 && header_.has_key)
                    out[0] = uint8_t(grey_key_);
                else
                    return false;
                return true;
            }
            case Form::kGreyAlpha:
                if (red(v) != green(v) || green(v) != blue(v)) return false;
                out[0] = uint8_t(red(v));
                out[1] = uint8_t(alpha(v));
                return true;
            case Form::kRgbKey:
            case Form::kRgb:
                if (form_ == Form::kRgbKey && alpha(v) == 0)
                    v = rgb_key_;
                else if (alpha(v) != 255 || (form_ == Form::kRgbKey && v == rgb_key_))
                    return false;
                out[0] = uint8_t(red(v));
                out[1] = uint8_t(green(v));
                out[2] = uint8_t(blue(v));
                return true;
            case Form::kRgba:
                break;
        }
        return false;
    }

  private:
    const PngHeader& header_;
    Form form_;
    PaletteIndex palette_;
    unsigned grey_key_;
    Rgba rgb_key_;
};

// The atlas image while its entries are pasted in. Its pixels are read where they lie in the
// loaded surface; only the pixels that entries change are held besides, so that gluing costs
// little more memory than the image itself wherever the edits are few.
struct Canvas {
    PixelReader original;  // the surface as loaded, locked while the canvas lives
    int w, h;
    // Per pixel, 0 while no entry changed it, else the changing entry's place in the group
    // plus 1; from calloc, so that pages no edit reaches are never touched.
    std::unique_ptr<int32_t[], FreeDeleter> owner;
    std::unique_ptr<Rgba[]> value;  // the changed pixels' values, where owner is set
    std::vector<uint8_t> row_changed;
    // The atlas file's own form, when it has one to keep, and whether every changed pixel so
    // far fits it.
    const FormSamples* own_form = nullptr;
    bool own_form_fits = true;
    // The file keeps no colour for its transparent pixels (a colour key, or a palette's
    // transparent entries), so any two transparent pixels are the same: an editor's choice of
    // colour under full transparency is no edit.
    bool clear_is_one = false;

    bool same(Rgba a, Rgba b) const {
        return a == b || (clear_is_one && alpha(a) == 0 && alpha(b) == 0);
    }
    // The glued value of pixel (x, y).
    Rgba glued(int x, int y) const {
        const size_t p = size_t(y) * w + x;
        if (changed() && owner[p]) return value[p];
        Rgba v;
        original.read(y, x, x + 1, &v);
        return v;
    }

    explicit Canvas(const SDL_Surface* s) : original(s), w(s->w), h(s->h) {}
    bool changed() const { return bool(owner); }
    // Makes room for changed pixels; false when there is no memory for it.
    bool make_room() {
        const size_t n = size_t(w) * h;
        owner.reset(static_cast<int32_t*>(calloc(n, sizeof(int32_t))));
        value.reset(new (std::nothrow) Rgba[n]);
        if (!owner || !value) {
            owner.reset();
            value.reset();
            return false;
        }
        row_changed.assign(size_t(h), 0);
        return true;
    }
    // Row `y` as glued into `out` (w pixels).
    void glued_row(int y, Rgba* out) const {
        original.read(y, 0, w, out);
        if (!changed() || !row_changed[size_t(y)]) return;
        const size_t start = size_t(y) * w;
        for (int x = 0; x < w; ++x)
            if (owner[start + x]) out[x] = value[start + x];
    }
};

// The part of an entry's rectangle that lies inside a w x h image, in the entry's own
// coordinates: columns [x0, x1) and rows [y0, y1), empty when x0 >= x1 or y0 >= y1.
struct Inside {
    int x0, x1, y0, y1;
};
Inside inside_part(const IndexEntry& e, int w, int h) {
    return {std::max(0, -e.x), std::min(e.w, w - e.x), std::max(0, -e.y), std::min(e.h, h - e.y)};
}

// Reports problems with one atlas image's entries, each with the index path and line.
struct Problems {
    const GlueRun& run;
    int count = 0;
    void entry(const IndexEntry& e, const std::string& what) {
        fprintf(stderr, "%s:%d: entry %.*s: %s\n", run.index_path, e.line, length_of(e.name),
                e.name.data(), what.c_str());
        ++count;
    }
};

// Pastes `view`, the pixels of entry `k`, into the canvas where its rectangle meets the image.
// Where another entry already changed a pixel to a different value, both edits cannot be kept:
// the first such pixel of each pair of entries is reported. False when there was no memory for
// the changed pixels.
bool paste(Canvas& canvas, const AtlasGroup& group, size_t k, const PixelView& view,
           const std::string& atlas_path, Problems& problems,
           std::set<std::pair<int32_t, int32_t>>& conflicts) {
    const IndexEntry& e = group.entries[k];
    const auto [x0, x1, y0, y1] = inside_part(e, canvas.w, canvas.h);
    if (x0 >= x1) return true;
    std::vector<Rgba> before(size_t(x1 - x0));
    for (int j = y0; j < y1; ++j) {
        const int y = e.y + j;
        canvas.original.read(y, e.x + x0, e.x + x1, before.data());
        const Rgba* in = view.pixels.data() + size_t(j) * e.w + x0;
        if (memcmp(in, before.data(), before.size() * sizeof(Rgba)) == 0) continue;
        for (int i = 0; i < x1 - x0; ++i) {
            const Rgba v = in[i];
            if (canvas.same(v, before[size_t(i)])) continue;
            if (!canvas.changed() && !canvas.make_room()) return false;
            const int x = e.x + x0 + i;
            const size_t p = size_t(y) * canvas.w + size_t(x);
            const int32_t first = canvas.owner[p] - 1;
            if (first < 0) {
                canvas.value[p] = v;
                canvas.owner[p] = int32_t(k) + 1;
                canvas.row_changed[size_t(y)] = 1;
                uint8_t samples[4];
                if (canvas.own_form && canvas.own_form_fits && !canvas.own_form->put(v, samples))
                    canvas.own_form_fits = false;
            } else if (!canvas.same(canvas.value[p], v) &&
                       conflicts.emplace(first, int32_t(k)).second) {
                const IndexEntry& f = group.entries[size_t(first)];
                problems.entry(e, "it and entry " + std::string(f.name) + " (line " +
                                      std::to_string(f.line) +
                                      ") were both edited where they overlap, and differ at "
                                      "pixel (" +
                                      std::to_string(x) + ", " + std::to_string(y) + ") of " +
                                      atlas_path + ": " + hex(canvas.value[p]) + " there, " +
                                      hex(v) + " here; one edit would be lost");
            }
        }
    }
    return true;
}

// Which entries' rectangles, clipped to the image, share a pixel with another entry's.
std::vector<bool> overlapping_entries(const std::vector<IndexEntry>& entries, int w, int h) {
    struct Box {
        int x0, y0, x1, y1;
        size_t k;
    };
    std::vector<Box> boxes;
    for (size_t k = 0; k < entries.size(); ++k) {
        const IndexEntry& e = entries[k];
        const Box b{std::max(0, e.x), std::max(0, e.y), int(std::min<long>(w, long(e.x) + e.w)),
                    int(std::min<long>(h, long(e.y) + e.h)), k};
        if (b.x0 < b.x1 && b.y0 < b.y1) boxes.push_back(b);
    }
    std::sort(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) { return a.x0 < b.x0; });
    std::vector<bool> overlapping(entries.size(), false);
    for (size_t i = 0; i < boxes.size(); ++i)
        for (size_t j = i + 1; j < boxes.size() && boxes[j].x0 < boxes[i].x1; ++j)
            if (boxes[j].y0 < boxes[i].y1 && boxes[i].y0 < boxes[j].y1)
                overlapping[boxes[i].k] = overlapping[boxes[j].k] = true;
    return overlapping;
}

// True when the pixels of entry `e` (its file's, in `view`) all still match the glued atlas where
// they lie inside it.
bool matches_glued(const Canvas& canvas, const IndexEntry& e, const PixelView& view) {
    const auto [x0, x1, y0, y1] = inside_part(e, canvas.w, canvas.h);
    for (int j = y0; j < y1; ++j)
        for (int i = x0; i < x1; ++i)
            if (!canvas.same(view.at(i, j), canvas.glued(e.x + i, e.y + j))) return false;
    return true;
}

// The first pixel of the entry that lies outside the image and is not zero, as (i, j) within
// the entry; false when there is none.
bool nonzero_outside(const IndexEntry& e, const PixelView& view, int atlas_w, int atlas_h, int& i,
                     int& j) {
    const Inside in = inside_part(e, atlas_w, atlas_h);
    const int x0 = in.x0, x1 = std::max(in.x0, in.x1);
    for (j = 0; j < e.h; ++j) {
        const bool row_inside = j >= in.y0 && j < in.y1;
        for (i = 0; i < e.w; ++i) {
            if (row_inside && i == x0) i = x1;
            if (i < e.w && !is_zero(view.at(i, j), view.has_alpha)) return true;
        }
    }
    return false;
}

// Makes the rows of the glued atlas in one form.
class RowMaker {
  public:
    RowMaker(const Canvas& canvas, const PngHeader& header, Form form)
        : canvas_(canvas),
          header_(header),
          form_(form),
          samples_(header, form),
          palette_(samples_.palette()),
          pixels_(size_t(canvas.w)) {}

    // Row `y` in the form's samples; false when a pixel of it does not fit the form.
    bool make(int y, uint8_t* out) {
        const int w = canvas_.w;
        const Uint8* indices = canvas_.original.indices(y);
        const bool row_changed = canvas_.changed() && canvas_.row_changed[size_t(y)];
        if (form_ == Form::kPalette && indices) {
            // The indices as loaded, where no entry changed a pixel: duplicate colours in the
            // palette keep the index they had.
            memcpy(out, indices, size_t(w));
            Uint8 highest = 0;
            for (int x = 0; x < w; ++x) highest = std::max(highest, indices[x]);
            const size_t start = size_t(y) * w;
            if (!row_changed && highest < header_.palette.size()) return true;
            Rgba last = 0;
            int last_index = palette_.find(0);
            for (int x = 0; x < w; ++x) {
                const bool changed = row_changed && canvas_.owner[start + x];
                if (!changed && out[x] < header_.palette.size()) continue;
                const Rgba v = changed ? canvas_.value[start + x] : kOpaqueBlack;
                if (v != last) {
                    last = v;
                    last_index = palette_.find(v);
                }
                if (last_index < 0) return false;
                out[x] = uint8_t(last_index);
            }
            return true;
        }
        canvas_.glued_row(y, pixels_.data());
        const Rgba* px = pixels_.data();
        if (form_ != Form::kRgba) {
            const int channels = channels_of(form_);
            for (int x = 0; x < w; ++x)
                if (!samples_.put(px[x], out + size_t(x) * channels)) return false;
            return true;
        }
        for (int x = 0; x < w; ++x) {
            const Rgba v = px[x] == 0 ? file_colour_of_clear(y, x) : px[x];
            out[4 * x] = uint8_t(red(v));
            out[4 * x + 1] = uint8_t(green(v));
            out[4 * x + 2] = uint8_t(blue(v));
            out[4 * x + 3] = uint8_t(alpha(v));
        }
        return true;
    }

  private:
    // A transparent black pixel no entry changed in an atlas with a colour key stood for the
    // key: it keeps the colour the file gives it (the transparent colour, or its palette
    // entry's).
    Rgba file_colour_of_clear(int y, int x) const {
        if (!canvas_.original.keyed() ||
            (canvas_.changed() && canvas_.owner[size_t(y) * canvas_.w + x]))
            return 0;
        if (header_.colour_type == 2 && header_.has_key)
            return rgba(header_.key[0], header_.key[1], header_.key[2], 0);
        const Uint8* indices = canvas_.original.indices(y);
        if (header_.colour_type == 3 && indices && indices[x] < header_.palette.size()) {
            const PngHeader::Colour& c = header_.palette[indices[x]];
            return rgba(c.r, c.g, c.b, 0);
        }
        return 0;
    }

    const Canvas& canvas_;
    const PngHeader& header_;
    Form form_;
    FormSamples samples_;
    const PaletteIndex& palette_;
    std::vector<Rgba> pixels_;
};

// True when every row of the glued atlas fits `form`.
bool fits(const Canvas& canvas, const PngHeader& header, Form form) {
    RowMaker maker(canvas, header, form);
    std::vector<uint8_t> row(size_t(canvas.w) * channels_of(form));
    for (int y = 0; y < canvas.h; ++y)
        if (!maker.make(y, row.data())) return false;
    return true;
}

// True when the pixels no entry changed fit `form`, the file's own form. They are the file's own
// pixels, so they do, but for odd files: a palette index past the palette, or a transparent
// colour the image library read otherwise than its form says.
bool unchanged_pixels_fit(const Canvas& canvas, const PngHeader& header, Form form) {
    if (form == Form::kPalette && canvas.original.indices(0)) {
        Uint8 highest = 0;
        for (int y = 0; y < canvas.h; ++y) {
            const Uint8* row = canvas.original.indices(y);
            for (int x = 0; x < canvas.w; ++x) highest = std::max(highest, row[x]);
        }
        return highest < header.palette.size() || PaletteIndex(header).find(kOpaqueBlack) >= 0;
    }
    if (form == Form::kRgb && canvas.original.plain_rgb()) return true;
    RowMaker maker(canvas, header, form);
    std::vector<uint8_t> row(size_t(canvas.w) * channels_of(form));
    for (int y = 0; y < canvas.h; ++y)
        if (!(canvas.changed() && canvas.row_changed[size_t(y)]) && !maker.make(y, row.data()))
            return false;
    return true;
}

// The form of the atlas file, which it keeps where the glued pixels fit it; RGBA for a file with
// an alpha channel (or a palette PNG without a palette), which holds any pixel.
Form own_form_of(const PngHeader& header) {
    switch (header.colour_type) {
        case 3:
            return header.palette.empty() ? Form::kRgba : Form::kPalette;
        case 0:
            return Form::kGrey;
        case 4:
            return Form::kGreyAlpha;
        case 2:
            return header.has_key ? Form::kRgbKey : Form::kRgb;
        default:
            return Form::kRgba;
    }
}

// The atlas file's own form where the glued pixels fit it (the canvas knows whether its changed
// pixels do; the others are the file's own); else RGB when they are all opaque (and the file
// had no alpha channel), else RGBA, with `note` saying why the file's form was given up.
Form choose_form(const Canvas& canvas, const PngHeader& header, std::string& note) {
    const Form own = own_form_of(header);
    if (own == Form::kRgba ||
        (canvas.own_form && canvas.own_form_fits && unchanged_pixels_fit(canvas, header, own)))
        return own;
    switch (own) {
        case Form::kPalette:
            note = "not every pixel has a colour of its palette";
            break;
        case Form::kGrey:
            note = fits(canvas, header, Form::kGreyAlpha)
                       ? "its pixels are no longer all opaque grey"
                       : "its pixels are no longer all grey";
            break;
        case Form::kGreyAlpha:
            note = "its pixels are no longer all grey";
            break;
        case Form::kRgbKey:
            note = "some pixels are no longer opaque, or opaque in its transparent colour";
            break;
        default:
            note = "some pixels are no longer opaque";
            break;
    }
    return own != Form::kRgb && fits(canvas, header, Form::kRgb) ? Form::kRgb : Form::kRgba;
}

// The glued atlas as a picture in `form`, its rows made as the writer asks for them.
PngPicture picture_of(const Canvas& canvas, const PngHeader& header, Form form,
                      std::unique_ptr<RowMaker>& maker) {
    PngPicture out;
    out.width = canvas.w;
    out.height = canvas.h;
    maker = std::make_unique<RowMaker>(canvas, header, form);
    out.rows = [m = maker.get()](int y, uint8_t* row) { return m->make(y, row); };
    switch (form) {
        case Form::kPalette:
            out.colour_type = 3;
            out.bit_depth =
                header.palette.size() <= (size_t(1) << header.bit_depth) ? header.bit_depth : 8;
            for (const PngHeader::Colour& c : header.palette)
                out.palette.push_back({c.r, c.g, c.b});
            out.palette_alpha = header.palette_alpha;
            break;
        case Form::kGrey: {
            out.colour_type = 0;
            out.has_key = header.has_key;
            const uint8_t key = uint8_t(scale_to_8_bits(header.key[0], header.bit_depth));
            out.key = {key, key, key};
            break;
        }
        case Form::kGreyAlpha:
            out.colour_type = 4;
            break;
        case Form::kRgbKey:
            out.colour_type = 2;
            out.has_key = true;
            out.key = {uint8_t(header.key[0]), uint8_t(header.key[1]), uint8_t(header.key[2])};
            break;
        case Form::kRgb:
            out.colour_type = 2;
            break;
        case Form::kRgba:
            out.colour_type = 6;
            break;
    }
    return out;
}

}  // namespace

std::vector<AtlasGroup> group_atlas_images(const GlueRun& run, std::string_view text,
                                           int& reported) {
    std::vector<AtlasGroup> groups;
    std::map<std::string, size_t> by_file;  // "dev:inode", or the path of a file not there
    AtlasGroup* current = nullptr;
    // A line the walk reported under an image is a problem of that image. So is a zero byte
    // among its entry lines: more of them may follow unread, and it cannot be glued whole.
    const auto problem_line = [&](int line) {
        if (current) current->skipped_lines.push_back(line);
    };
    reported = walk_index(
        text, run.index_path,
        {[&](const ImageHeader& header) {
             char path[kPathBufferSize];
             const bool fits = format_path(path, "%s%.*s", run.atlas_prefix,
                                           length_of(header.image), header.image.data());
             std::string key = "path:" + std::string(fits ? path : "");
             struct stat st;
             if (fits && stat(path, &st) == 0)
                 key = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
             if (!fits) key += std::to_string(header.line);  // never one with another
             auto [it, first] = by_file.try_emplace(key, groups.size());
             if (first) {
                 groups.emplace_back();
                 AtlasGroup& g = groups.back();
                 g.path = fits ? path : std::string(run.atlas_prefix) + std::string(header.image);
                 g.line = header.line;
                 g.path_too_long = !fits;
             }
             current = &groups[it->second];
             current->headers.push_back(header);
             return true;
         },
         [&](const IndexEntry& entry) { current->entries.push_back(entry); },
         [&] { current = nullptr; }, problem_line, problem_line});
    // The last entry line that names a file is the one explode_atlas left it to.
    using Claims = std::map<std::string, std::pair<AtlasGroup*, int>>;  // file -> group, line
    const auto claim = [](Claims& last, const std::string& file, AtlasGroup& group, int line,
                          std::map<int, int> AtlasGroup::*taken_by) {
        auto [it, first] = last.try_emplace(file, &group, line);
        if (first) return;
        auto& [earlier_group, earlier_line] = it->second;
        (earlier_group->*taken_by)[earlier_line] = line;
        it->second = {&group, line};
    };
    // In index order: a group's entries come from every header line that names its image, and
    // a later header line of one image may follow the lines of another.
    std::vector<std::pair<AtlasGroup*, const IndexEntry*>> in_index_order;
    for (AtlasGroup& group : groups)
        for (const IndexEntry& e : group.entries) in_index_order.emplace_back(&group, &e);
    std::sort(in_index_order.begin(), in_index_order.end(),
              [](const auto& a, const auto& b) { return a.second->line < b.second->line; });
    Claims entry_files, offset_files;
    for (const auto& [group, e] : in_index_order) {
        claim(entry_files, normal_form(e->name), *group, e->line, &AtlasGroup::file_taken_by);
        claim(offset_files, normal_form(offset_file_stem(e->name)) + ".offset", *group, e->line,
              &AtlasGroup::offsets_taken_by);
    }
    return groups;
}

GlueResult glue_atlas_image(const GlueRun& run, const AtlasGroup& group,
                            const EntryStarted& started) {
    GlueResult result;
    const char* atlas_path = group.path.c_str();
    if (group.path_too_long) {
        fprintf(stderr, "%s:%d: the path of atlas image %s is longer than %zu bytes\n",
                run.index_path, group.line, atlas_path, kPathBufferSize - 1);
        return result;
    }
    const FileRead file = read_file(atlas_path, std::string::npos, true);
    LoadedImage loaded = load_image_file(file, atlas_path);
    if (!loaded) {
        fprintf(stderr, "Could not load atlas image: %s: %s (%s:%d)\n", atlas_path,
                loaded.error.c_str(), run.index_path, group.line);
        return result;
    }
    SurfaceLock lock(loaded.surface.get());
    if (!lock.ok()) {
        fprintf(stderr, "Could not load atlas image: %s: its pixels cannot be read (%s:%d)\n",
                atlas_path, run.index_path, group.line);
        return result;
    }
    Canvas canvas(loaded.surface.get());
    // Changed pixels are checked against the PNG file's own form as they are pasted.
    PngHeader header;
    const bool png = read_png_header(reinterpret_cast<const uint8_t*>(file.text.data()),
                                     file.text.size(), header);
    std::unique_ptr<FormSamples> own_form;
    if (png && header.bit_depth <= 8 && own_form_of(header) != Form::kRgba) {
        own_form = std::make_unique<FormSamples>(header, own_form_of(header));
        canvas.own_form = own_form.get();
        canvas.clear_is_one = own_form->form() != Form::kGreyAlpha;
    }
    // Entries that overlap another keep their pixels until the end, to tell which of them no
    // longer match the glued atlas.
    const std::vector<bool> overlapping = overlapping_entries(group.entries, canvas.w, canvas.h);
    std::vector<PixelView> kept(group.entries.size());

    for (const ImageHeader& h : group.headers)
        if (h.has_size && (h.width != canvas.w || h.height != canvas.h))
            fprintf(stderr,
                    "%s:%d: warning: atlas image %s is %dx%d pixels, the index says %dx%d\n",
                    run.index_path, h.line, atlas_path, canvas.w, canvas.h, h.width, h.height);

    Problems problems{run};
    problems.count = int(group.skipped_lines.size());  // the walk reported them
    std::set<std::pair<int32_t, int32_t>> conflicts;
    // Entry files are read on helper threads ahead of their turn, and pasted in index order.
    OrderedWork work(run.helpers);
    const auto take_entry = [&](size_t k, EntryFiles& files) {
        const IndexEntry& e = group.entries[k];
        if (started) started(e);
        if (const std::string why = entry_rectangle_problem(e); !why.empty()) {
            problems.entry(e, why);
            return;
        }
        if (auto later = group.file_taken_by.find(e.line); later != group.file_taken_by.end()) {
            fprintf(stderr,
                    "%s:%d: warning: entry %.*s not glued: line %d names the same file, which "
                    "holds that line's entry\n",
                    run.index_path, e.line, length_of(e.name), e.name.data(), later->second);
            return;
        }
        if (!files.entry_path[0]) {
            problems.entry(e, "its file paths are longer than " +
                                  std::to_string(kPathBufferSize - 1) + " bytes");
            return;
        }
        const char* entry_path = files.entry_path;
        const char* offset_path = files.offset_path;
        const OffsetFileRead& offsets = files.offsets;
        // Neither file may be one this run writes; they are known by the files read, so that
        // no spelling or link hides one.
        bool is_input = false;
        const std::pair<const char*, std::pair<unsigned long long, unsigned long long>> read[] = {
            {entry_path, {files.device, files.inode}},
            {offset_path, {offsets.device, offsets.inode}}};
        for (const auto& [path, id] : read)
            if (const std::string* input =
                    id.second != 0 ? run.inputs.input_with(id.first, id.second) : nullptr) {
                problems.entry(e, std::string(path) + " is " + *input +
                                      ", which glue_atlas writes; an entry's files must be "
                                      "others");
                is_input = true;
            }
        if (is_input) return;

        if (!files.loaded) {
            problems.entry(e,
                           "could not load " + std::string(entry_path) + ": " + files.load_error);
            return;
        }
        if (!files) {
            problems.entry(e, "the pixels of " + std::string(entry_path) + " cannot be read");
            return;
        }
        PixelView& view = files.view;
        if (view.w != e.w || view.h != e.h) {
            problems.entry(e, std::string(entry_path) + " is " + std::to_string(view.w) + "x" +
                                  std::to_string(view.h) + " pixels, the index says " +
                                  std::to_string(e.w) + "x" + std::to_string(e.h));
            return;
        }
        int i, j;
        if (nonzero_outside(e, view, canvas.w, canvas.h, i, j)) {
            problems.entry(e, std::string(entry_path) + " has pixels outside atlas image " +
                                  atlas_path + " that are not zero, first (" + std::to_string(i) +
                                  ", " + std::to_string(j) + ") of the entry (" +
                                  hex(view.at(i, j)) + "); they cannot be kept");
            return;
        }
        if (!paste(canvas, group, k, view, atlas_path, problems, conflicts)) {
            problems.entry(
                e, "there is not enough memory to hold the changes to " + std::string(atlas_path));
            return;
        }

        if (overlapping[k]) kept[k] = std::move(view);
        const auto offsets_later = group.offsets_taken_by.find(e.line);
        if (offsets.outcome == OffsetFileRead::Outcome::kRead) {
            if (offsets.offset_x == e.offset_x && offsets.offset_y == e.offset_y) {
                // as the index has them
            } else if (offsets_later == group.offsets_taken_by.end()) {
                result.offsets[e.line] = {offsets.offset_x, offsets.offset_y};
            } else {
                fprintf(stderr,
                        "%s:%d: warning: offsets of entry %.*s not taken: line %d's entry has the "
                        "same offset file, which holds that line's offsets\n",
                        run.index_path, e.line, length_of(e.name), e.name.data(),
                        offsets_later->second);
            }
        } else if (offsets.outcome != OffsetFileRead::Outcome::kMissing) {
            problems.entry(e, "could not read offset file " + std::string(offset_path) + ": " +
                                  offsets.reason);
        }
    };
    for (size_t k = 0; k < group.entries.size(); ++k) {
        const IndexEntry& e = group.entries[k];
        auto files = std::make_shared<EntryFiles>();
        // Only what will be taken up is read: not an entry that is refused or passed over
        // before its files are looked at.
        const bool read = entry_rectangle_problem(e).empty() &&
                          group.file_taken_by.count(e.line) == 0 && files->set_paths(run, e);
        if (!read) files->entry_path[0] = '\0';
        std::function<void()> reading;
        if (read) reading = [files, &e] { files->read(e); };
        work.add(read ? sizeof(EntryFiles) + 8 * size_t(e.w) * size_t(e.h) : 0, std::move(reading),
                 [&take_entry, k, files] { take_entry(k, *files); });
    }
    work.finish();
    if (problems.count > 0) {
        fprintf(stderr, "%s:%d: atlas image %s not written: %d problem%s with its entries\n",
                run.index_path, group.line, atlas_path, problems.count,
                problems.count == 1 ? "" : "s");
        result.offsets.clear();
        return result;
    }
    if (!canvas.changed()) {
        result.outcome = GlueOutcome::kUnchanged;
        return result;
    }

    if (!png) {
        fprintf(stderr,
                "%s:%d: atlas image %s not written: its entries changed, but it is not a PNG "
                "file, and glue_atlas writes PNG files only\n",
                run.index_path, group.line, atlas_path);
        result.offsets.clear();
        return result;
    }
    if (header.bit_depth == 16) {
        fprintf(stderr,
                "%s:%d: atlas image %s not written: it has 16 bits a sample and its entries 8, "
                "so writing it would change pixels that no entry covers\n",
                run.index_path, group.line, atlas_path);
        result.offsets.clear();
        return result;
    }
    std::string note;
    const Form form = choose_form(canvas, header, note);
    std::unique_ptr<RowMaker> maker;
    const PngPicture picture = picture_of(canvas, header, form, maker);
    const WriteResult written = png_save_picture(atlas_path, picture);
    if (!written.written()) {
        fprintf(stderr, "%s (%s:%d)\n", write_failure_message(written, atlas_path).c_str(),
                run.index_path, group.line);
        result.offsets.clear();
        result.outcome =
            written.failed_part_way() ? GlueOutcome::kWriteFailed : GlueOutcome::kRefused;
        return result;
    }
    if (!note.empty())
        fprintf(stderr, "%s:%d: warning: atlas image %s was written as %s: %s\n", run.index_path,
                group.line, atlas_path, picture.colour_type == 2 ? "RGB" : "RGBA", note.c_str());
    // An entry that overlaps an edited one and was not edited alike now differs from the atlas:
    // a later run would take its old pixels for an edit.
    for (size_t k = 0; k < group.entries.size(); ++k)
        if (!kept[k].pixels.empty() && !matches_glued(canvas, group.entries[k], kept[k])) {
            const IndexEntry& e = group.entries[k];
            fprintf(stderr,
                    "%s:%d: warning: entry %.*s overlaps an entry edited in this run and no "
                    "longer matches atlas image %s; explode the atlas again before editing it, or "
                    "the next glue takes its old pixels back\n",
                    run.index_path, e.line, length_of(e.name), e.name.data(), atlas_path);
        }
    result.outcome = GlueOutcome::kGlued;
    return result;
}

#include "glue_atlas.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <unordered_map>

#include "image_loading.h"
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

// The pixels of an image as explode_atlas writes them into entry files, and as they read back:
// colour-keyed pixels transparent black, pixels without alpha opaque, palette indices past the
// palette opaque black.
struct PixelView {
    int w = 0, h = 0;
    bool has_alpha = false;  // the image carries transparency (an alpha channel or a colour key)
    std::vector<Rgba> pixels;
    Rgba at(int x, int y) const { return pixels[size_t(y) * w + x]; }
};

bool view_of(SDL_Surface* s, PixelView& view) {
    SurfaceLock lock(s);
    if (!lock.ok()) return false;
    const SDL_PixelFormat* f = s->format;
    const bool keyed = (s->flags & SDL_SRCCOLORKEY) && f->Amask == 0;
    view.w = s->w;
    view.h = s->h;
    view.has_alpha = keyed || f->Amask != 0;
    view.pixels.resize(size_t(s->w) * s->h);
    Rgba* out = view.pixels.data();
    const bool little = SDL_BYTEORDER == SDL_LIL_ENDIAN;
    for (int y = 0; y < s->h; ++y) {
        const Uint8* row = static_cast<const Uint8*>(s->pixels) + size_t(y) * s->pitch;
        Rgba* o = out + size_t(y) * s->w;
        if (f->palette && f->BitsPerPixel == 8) {
            Rgba lut[256];
            for (int i = 0; i < 256; ++i) {
                const SDL_Color* c = i < f->palette->ncolors ? &f->palette->colors[i] : nullptr;
                lut[i] = c ? rgba(c->r, c->g, c->b, 255) : kOpaqueBlack;
            }
            if (keyed) lut[f->colorkey & 0xFF] = 0;
            for (int x = 0; x < s->w; ++x) o[x] = lut[row[x]];
        } else if (little && f->BytesPerPixel == 4 && f->Rmask == 0xFF && f->Gmask == 0xFF00 &&
                   f->Bmask == 0xFF0000 && f->Amask == 0xFF000000u) {
            memcpy(o, row, size_t(s->w) * 4);
        } else if (little && f->BytesPerPixel == 3 && f->Rmask == 0xFF && f->Gmask == 0xFF00 &&
                   f->Bmask == 0xFF0000 && !keyed) {
            for (int x = 0; x < s->w; ++x, row += 3) o[x] = rgba(row[0], row[1], row[2], 255);
        } else {
            for (int x = 0; x < s->w; ++x) {
                const Uint32 pixel = row_pixel(f, row, x);
                Uint8 r, g, b, a;
                SDL_GetRGBA(pixel, const_cast<SDL_PixelFormat*>(f), &r, &g, &b, &a);
                o[x] = keyed && pixel == f->colorkey ? 0 : rgba(r, g, b, f->Amask ? a : 255);
            }
        }
    }
    return true;
}

// What explode_atlas wrote where an entry's rectangle leaves the image: all bits zero, which an
// entry file without alpha reads back as opaque black.
bool is_zero(Rgba p, bool has_alpha) {
    return p == 0 || (!has_alpha && p == kOpaqueBlack);
}

int length_of(std::string_view s) {
    return int(s.size());
}

// The atlas image while its entries are pasted in.
struct Canvas {
    PixelView original;          // as loaded
    std::vector<Rgba> pixels;    // the glued pixels; empty while no entry changed one
    std::vector<int32_t> owner;  // per pixel, the entry (index in the group) that changed it
    bool changed() const { return !pixels.empty(); }
};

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
// the first such pixel of each pair of entries is reported.
void paste(Canvas& canvas, const AtlasGroup& group, size_t k, const PixelView& view,
           const std::string& atlas_path, Problems& problems,
           std::set<std::pair<int32_t, int32_t>>& conflicts) {
    const IndexEntry& e = group.entries[k];
    const PixelView& o = canvas.original;
    const int x0 = std::max(0, -e.x), x1 = std::min(e.w, o.w - e.x);
    const int y0 = std::max(0, -e.y), y1 = std::min(e.h, o.h - e.y);
    for (int j = y0; j < y1; ++j) {
        if (x0 >= x1) break;
        // Entry column i is atlas column e.x + i, addressed from the atlas row's start: for a
        // negative x, a pointer to column 0 of the entry would lie before the pixels.
        const size_t row_start = size_t(e.y + j) * o.w;
        const Rgba* in = view.pixels.data() + size_t(j) * e.w;
        const Rgba* before = o.pixels.data() + row_start;
        if (memcmp(in + x0, before + (e.x + x0), size_t(x1 - x0) * sizeof(Rgba)) == 0) continue;
        for (int i = x0; i < x1; ++i) {
            const Rgba v = in[i];
            if (v == before[e.x + i]) continue;
            if (!canvas.changed()) {
                canvas.pixels = o.pixels;
                canvas.owner.assign(o.pixels.size(), -1);
            }
            const size_t p = row_start + size_t(e.x + i);
            const int32_t first = canvas.owner[p];
            if (first < 0) {
                canvas.pixels[p] = v;
                canvas.owner[p] = int32_t(k);
            } else if (canvas.pixels[p] != v && conflicts.emplace(first, int32_t(k)).second) {
                const IndexEntry& f = group.entries[size_t(first)];
                problems.entry(e, "it and entry " + std::string(f.name) + " (line " +
                                      std::to_string(f.line) +
                                      ") were both edited where they overlap, and differ at "
                                      "pixel (" +
                                      std::to_string(e.x + i) + ", " + std::to_string(e.y + j) +
                                      ") of " + atlas_path + ": " + hex(canvas.pixels[p]) +
                                      " there, " + hex(v) + " here; one edit would be lost");
            }
        }
    }
}

// The first pixel of the entry that lies outside the image and is not zero, as (i, j) within
// the entry; false when there is none.
bool nonzero_outside(const IndexEntry& e, const PixelView& view, int atlas_w, int atlas_h, int& i,
                     int& j) {
    // Columns [x0, x1) of a row inside the image lie inside it.
    const int x0 = std::max(0, -e.x), x1 = std::max(x0, std::min(e.w, atlas_w - e.x));
    for (j = 0; j < e.h; ++j) {
        const bool row_inside = e.y + j >= 0 && e.y + j < atlas_h;
        for (i = 0; i < e.w; ++i) {
            if (row_inside && i == x0) i = x1;
            if (i < e.w && !is_zero(view.at(i, j), view.has_alpha)) return true;
        }
    }
    return false;
}

// An 8-bit sample scaled up from a file's bit depth below 8, as decoders expand it.
unsigned scale_to_8_bits(unsigned value, int depth) {
    return depth >= 8 ? value : value * 255 / ((1u << depth) - 1);
}

// The glued pixels in the form of the atlas file where they allow it (see the manual page);
// `note` names the form given up otherwise.
PngPicture picture_of(const PngHeader& header, const Canvas& canvas, SDL_Surface* loaded,
                      std::string& note) {
    const std::vector<Rgba>& px = canvas.pixels;
    PngPicture out;
    out.width = canvas.original.w;
    out.height = canvas.original.h;
    bool opaque = true, grey = true;
    for (Rgba p : px) {
        opaque = opaque && alpha(p) == 255;
        grey = grey && red(p) == green(p) && green(p) == blue(p);
    }
    const size_t n = px.size();
    if (header.colour_type == 3 && !header.palette.empty()) {
        std::unordered_map<Rgba, uint8_t> index_of;
        int first_clear = -1;
        for (size_t i = header.palette.size(); i-- > 0;) {
            const unsigned a = i < header.palette_alpha.size() ? header.palette_alpha[i] : 255;
            const PngHeader::Colour& c = header.palette[i];
            index_of[rgba(c.r, c.g, c.b, a)] = uint8_t(i);
            if (a == 0) first_clear = int(i);
        }
        // The indices as loaded, where the image library kept them.
        const bool indexed = loaded && loaded->format->palette && loaded->format->BitsPerPixel == 8;
        SurfaceLock lock(loaded);
        out.samples.resize(n);
        bool fits = !indexed || lock.ok();
        for (size_t p = 0; fits && p < n; ++p) {
            const int x = int(p % out.width), y = int(p / out.width);
            if (indexed && px[p] == canvas.original.pixels[p]) {
                const Uint8 i =
                    static_cast<const Uint8*>(loaded->pixels)[size_t(y) * loaded->pitch + x];
                if (i < header.palette.size()) {
                    out.samples[p] = i;
                    continue;
                }
            }
            auto it = index_of.find(px[p]);
            if (it != index_of.end())
                out.samples[p] = it->second;
            else if (alpha(px[p]) == 0 && first_clear >= 0)
                out.samples[p] = uint8_t(first_clear);
            else
                fits = false;
        }
        if (fits) {
            out.colour_type = 3;
            out.bit_depth =
                header.palette.size() <= (size_t(1) << header.bit_depth) ? header.bit_depth : 8;
            for (const PngHeader::Colour& c : header.palette)
                out.palette.push_back({c.r, c.g, c.b});
            out.palette_alpha = header.palette_alpha;
            return out;
        }
        note = "not every pixel has a colour of its palette";
    } else if ((header.colour_type == 0 || header.colour_type == 4) && grey) {
        if (header.colour_type == 4) {
            out.colour_type = 4;
            out.samples.resize(2 * n);
            for (size_t p = 0; p < n; ++p) {
                out.samples[2 * p] = uint8_t(red(px[p]));
                out.samples[2 * p + 1] = uint8_t(alpha(px[p]));
            }
            return out;
        }
        const unsigned key = scale_to_8_bits(header.key[0], header.bit_depth);
        bool fits = true;
        out.samples.resize(n);
        for (size_t p = 0; fits && p < n; ++p) {
            const unsigned a = alpha(px[p]);
            if (a == 255 && !(header.has_key && red(px[p]) == key))
                out.samples[p] = uint8_t(red(px[p]));
            else if (a == 0 && header.has_key)
                out.samples[p] = uint8_t(key);
            else
                fits = false;
        }
        if (fits) {
            out.colour_type = 0;
            out.has_key = header.has_key;
            out.key = {uint8_t(key), uint8_t(key), uint8_t(key)};
            return out;
        }
        note = "its pixels are no longer all opaque grey";
    } else if (header.colour_type == 0 || header.colour_type == 4) {
        note = "its pixels are no longer all grey";
    } else if (header.colour_type == 2 && header.has_key) {
        const Rgba key = rgba(header.key[0], header.key[1], header.key[2], 255);
        bool fits = true;
        out.samples.resize(3 * n);
        for (size_t p = 0; fits && p < n; ++p) {
            Rgba v = px[p];
            if (alpha(v) == 0)
                v = key;
            else if (alpha(v) != 255 || v == key)
                fits = false;
            out.samples[3 * p] = uint8_t(red(v));
            out.samples[3 * p + 1] = uint8_t(green(v));
            out.samples[3 * p + 2] = uint8_t(blue(v));
        }
        if (fits) {
            out.colour_type = 2;
            out.has_key = true;
            out.key = {uint8_t(red(key)), uint8_t(green(key)), uint8_t(blue(key))};
            return out;
        }
        note = "some pixels are no longer opaque, or opaque in its transparent colour";
    } else if (header.colour_type == 2 && !opaque) {
        note = "some pixels are no longer opaque";
    }
    out.colour_type = opaque && header.colour_type != 6 ? 2 : 6;
    const int channels = out.colour_type == 2 ? 3 : 4;
    out.samples.resize(channels * n);
    // Pixels of a colour key read as transparent black; where no entry changed them, they keep
    // the colour the file gave them (its transparent colour, or their palette entry's).
    const bool keyed_palette = loaded && loaded->format->palette &&
                               loaded->format->BitsPerPixel == 8 && header.colour_type == 3;
    SurfaceLock lock(loaded);
    uint8_t* s = out.samples.data();
    for (size_t p = 0; p < n; ++p) {
        Rgba v = px[p];
        if (channels == 4 && v == 0 && canvas.original.pixels[p] == 0) {
            if (header.colour_type == 2 && header.has_key) {
                v = rgba(header.key[0], header.key[1], header.key[2], 0);
            } else if (keyed_palette && lock.ok()) {
                const int x = int(p % out.width), y = int(p / out.width);
                const Uint8 i =
                    static_cast<const Uint8*>(loaded->pixels)[size_t(y) * loaded->pitch + x];
                if (i < header.palette.size())
                    v = rgba(header.palette[i].r, header.palette[i].g, header.palette[i].b, 0);
            }
        }
        *s++ = uint8_t(red(v));
        *s++ = uint8_t(green(v));
        *s++ = uint8_t(blue(v));
        if (channels == 4) *s++ = uint8_t(alpha(v));
    }
    return out;
}

}  // namespace

std::vector<AtlasGroup> group_atlas_images(const GlueRun& run, std::string_view text,
                                           int& reported) {
    std::vector<AtlasGroup> groups;
    std::map<std::string, size_t> by_file;  // "dev:inode", or the path of a file not there
    AtlasGroup* current = nullptr;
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
         [&] { current = nullptr; },
         [&](int line) {
             if (current) current->skipped_lines.push_back(line);
         }});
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
    const FileRead file = read_file(atlas_path);
    LoadedImage loaded;
    if (file.ok())
        loaded = load_image_from_memory(file.text.data(), file.text.size(), atlas_path);
    else
        loaded.error =
            std::string(file.outcome == FileRead::Outcome::kCannotOpen ? "Couldn't open "
                                                                       : "Couldn't read ") +
            atlas_path + (file.reason.empty() ? "" : ": " + file.reason);
    if (!loaded) {
        fprintf(stderr, "Could not load atlas image: %s: %s (%s:%d)\n", atlas_path,
                loaded.error.c_str(), run.index_path, group.line);
        return result;
    }
    Canvas canvas;
    if (!view_of(loaded.surface.get(), canvas.original)) {
        fprintf(stderr, "Could not load atlas image: %s: its pixels cannot be read (%s:%d)\n",
                atlas_path, run.index_path, group.line);
        return result;
    }

    for (const ImageHeader& h : group.headers)
        if (h.has_size && (h.width != canvas.original.w || h.height != canvas.original.h))
            fprintf(stderr,
                    "%s:%d: warning: atlas image %s is %dx%d pixels, the index says %dx%d\n",
                    run.index_path, h.line, atlas_path, canvas.original.w, canvas.original.h,
                    h.width, h.height);

    Problems problems{run};
    problems.count = int(group.skipped_lines.size());  // the walk reported them
    std::set<std::pair<int32_t, int32_t>> conflicts;
    for (size_t k = 0; k < group.entries.size(); ++k) {
        const IndexEntry& e = group.entries[k];
        if (started) started(e);
        if (const std::string why = entry_rectangle_problem(e); !why.empty()) {
            problems.entry(e, why);
            continue;
        }
        char entry_path[kPathBufferSize], offset_path[kPathBufferSize];
        if (!format_path(entry_path, "%s%.*s", run.input_prefix, length_of(e.name),
                         e.name.data()) ||
            !format_offset_name(offset_path, run.input_prefix, e.name)) {
            problems.entry(e, "its file paths are longer than " +
                                  std::to_string(kPathBufferSize - 1) + " bytes");
            continue;
        }
        bool is_input = false;
        for (const char* path : {entry_path, offset_path})
            if (const std::string* input = run.inputs.input_at(path)) {
                problems.entry(e, std::string(path) + " is " + *input +
                                      ", which glue_atlas writes; an entry's files must be "
                                      "others");
                is_input = true;
            }
        if (is_input) continue;

        const LoadedImage image = load_image(entry_path);
        if (!image) {
            problems.entry(e, "could not load " + std::string(entry_path) + ": " + image.error);
            continue;
        }
        PixelView view;
        if (!view_of(image.surface.get(), view)) {
            problems.entry(e, "the pixels of " + std::string(entry_path) + " cannot be read");
            continue;
        }
        if (view.w != e.w || view.h != e.h) {
            problems.entry(e, std::string(entry_path) + " is " + std::to_string(view.w) + "x" +
                                  std::to_string(view.h) + " pixels, the index says " +
                                  std::to_string(e.w) + "x" + std::to_string(e.h));
            continue;
        }
        int i, j;
        if (nonzero_outside(e, view, canvas.original.w, canvas.original.h, i, j)) {
            problems.entry(e, std::string(entry_path) + " has pixels outside atlas image " +
                                  atlas_path + " that are not zero, first (" + std::to_string(i) +
                                  ", " + std::to_string(j) + ") of the entry (" +
                                  hex(view.at(i, j)) + "); they cannot be kept");
            continue;
        }
        paste(canvas, group, k, view, atlas_path, problems, conflicts);

        const OffsetFileRead offsets = read_offset_file(offset_path);
        if (offsets.outcome == OffsetFileRead::Outcome::kRead) {
            if (offsets.offset_x != e.offset_x || offsets.offset_y != e.offset_y)
                result.offsets[e.line] = {offsets.offset_x, offsets.offset_y};
        } else if (offsets.outcome != OffsetFileRead::Outcome::kMissing) {
            problems.entry(e, "could not read offset file " + std::string(offset_path) + ": " +
                                  offsets.reason);
        }
    }
    if (problems.count > 0) {
        fprintf(stderr, "%s:%d: atlas image %s not written: %d problem%s with its entries\n",
                run.index_path, group.line, atlas_path, problems.count,
                problems.count == 1 ? "" : "s");
        result.offsets.clear();
        return result;
    }
    if (!canvas.changed()) {
        printf("%s unchanged\n", atlas_path);
        result.outcome = GlueOutcome::kUnchanged;
        return result;
    }

    PngHeader header;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(file.text.data());
    if (!read_png_header(bytes, file.text.size(), header)) {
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
    const PngPicture picture = picture_of(header, canvas, loaded.surface.get(), note);
    loaded.surface.reset();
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
    printf("Glued %d entries into %s\n", int(group.entries.size()), atlas_path);
    result.outcome = GlueOutcome::kGlued;
    return result;
}

#include "explode_atlas.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "image_loading.h"
#include "png_writer.h"
#include "surface_pixels.h"
#include "text_format.h"
#include "write_result.h"

namespace {

int length_of(std::string_view s) {
    return int(s.size());
}

// The entry surface: the atlas image's own 32-bit layout where it has an alpha channel; RGBA in
// the glyph pixel format for a keyed image, whose keyed pixels must come out transparent; and
// the image's colour channels without alpha otherwise. A 24-bit image keeps its 3-byte pixels,
// so that the blit is a plain copy of rows rather than SDL's pixel-by-pixel conversion.
SurfacePtr create_entry_surface(const AtlasImage& image, int w, int h) {
    const SDL_PixelFormat* f = image.surface->format;
    if (image.keyed && f->Amask == 0)
        return SurfacePtr(
            SDL_CreateRGBSurface(0, w, h, 32, kGlyphRmask, kGlyphGmask, kGlyphBmask, kGlyphAmask));
    if (f->BytesPerPixel == 3 && f->Amask == 0)
        return SurfacePtr(SDL_CreateRGBSurface(0, w, h, 24, f->Rmask, f->Gmask, f->Bmask, 0));
    return SurfacePtr(SDL_CreateRGBSurface(0, w, h, 32, f->Rmask, f->Gmask, f->Bmask, f->Amask));
}

// Reports an output of the entry that was not written: the message that names the file and
// gives the reason, in the words users know ("fopen error: ...", "Cannot create offset file:
// ..."), then where in the index the entry stands.
void report_unwritten(const AtlasRun& run, const IndexEntry& entry, const WriteResult& result,
                      const char* path, const WriteWords& words) {
    fprintf(stderr, "%s (%s:%d, entry %.*s)\n", write_failure_message(result, path, words).c_str(),
            run.index_path, entry.line, length_of(entry.name), entry.name.data());
}

// Records that the entry wrote `path` (`relative` within the output directory), warning when an
// earlier entry of the run wrote the same file.
void note_written(const AtlasRun& run, const IndexEntry& entry, const char* path,
                  std::string_view relative, WrittenFiles& written) {
    auto [it, first] = written.try_emplace(normal_form(relative), entry.line);
    if (first) return;
    fprintf(stderr, "%s:%d: warning: entry %.*s replaces %s, which line %d wrote\n", run.index_path,
            entry.line, length_of(entry.name), entry.name.data(), path, it->second);
    it->second = entry.line;
}

}  // namespace

void protect_inputs(AtlasRun& run, const std::vector<ImageHeader>& headers) {
    add_atlas_inputs(run.inputs, run.index_path, run.atlas_prefix, headers);
}

bool open_atlas_image(const AtlasRun& run, const ImageHeader& header, AtlasImage& image,
                      std::string& messages) {
    char path[kPathBufferSize];
    if (!format_path(path, "%s%.*s", run.atlas_prefix, length_of(header.image),
                     header.image.data())) {
        messages += format_text("%s:%d: the path of atlas image %.*s is longer than %zu bytes\n",
                                run.index_path, header.line, length_of(header.image),
                                header.image.data(), kPathBufferSize - 1);
        return false;
    }
    LoadedImage loaded = load_image(path);
    if (!loaded) {
        messages += format_text("Could not load atlas image: %s: %s (%s:%d)\n", path,
                                loaded.error.c_str(), run.index_path, header.line);
        return false;
    }
    image.surface = std::move(loaded.surface);
    SDL_Surface* s = image.surface.get();
    if (header.has_size && (header.width != s->w || header.height != s->h))
        messages +=
            format_text("%s:%d: warning: atlas image %s is %dx%d pixels, the index says %dx%d\n",
                        run.index_path, header.line, path, s->w, s->h, header.width, header.height);
    // Blits then copy every channel, alpha included, instead of blending or skipping pixels.
    image.keyed = s->flags & SDL_SRCCOLORKEY;
    image.key = s->format->colorkey;
    SDL_SetAlpha(s, 0, 0);
    SDL_SetColorKey(s, 0, 0);
    return true;
}

size_t EntryCut::bytes() const {
    const size_t pixels = surface ? size_t(surface->pitch) * size_t(surface->h) : 0;
    // The encoded file takes at most about as much again.
    return sizeof(EntryCut) + 2 * pixels;
}

void cut_entry(const AtlasRun& run, const AtlasImage& image, const IndexEntry& entry,
               EntryCut& cut) {
    cut.entry = entry;
    const int name_length = length_of(entry.name);
    const char* name = entry.name.data();
    if (const std::string problem = entry_rectangle_problem(entry); !problem.empty()) {
        cut.refusal = format_text("%s:%d: entry %.*s not written: %s", run.index_path, entry.line,
                                  name_length, name, problem.c_str());
        return;
    }
    if (!format_path(cut.png_path, "%s%.*s", run.output_prefix, name_length, name) ||
        !format_offset_name(cut.offset_path, run.output_prefix, entry.name)) {
        cut.refusal =
            format_text("%s:%d: entry %.*s not written: its file paths are longer than %zu bytes",
                        run.index_path, entry.line, name_length, name, kPathBufferSize - 1);
        return;
    }
    // Neither file may replace the index or an atlas image: with the output directory equal to
    // the atlas directory, an entry named like one of them would destroy the run's own input.
    for (const char* path : {cut.png_path, cut.offset_path})
        if (const std::string* input = run.inputs.input_at(path)) {
            cut.refusal =
                format_text("%s:%d: entry %.*s not written: %s would replace %s", run.index_path,
                            entry.line, name_length, name, path, input->c_str());
            return;
        }

    cut.surface = create_entry_surface(image, entry.w, entry.h);
    if (!cut.surface) {
        cut.refusal = format_text(
            "%s:%d: entry %.*s not written: could not create a %dx%d surface: %s", run.index_path,
            entry.line, name_length, name, entry.w, entry.h, SDL_GetError());
        return;
    }
    const SDL_Rect rect{Sint16(entry.x), Sint16(entry.y), Uint16(entry.w), Uint16(entry.h)};
    SDL_Rect clipped = rect;  // the blit clips its copy
    if (SDL_UpperBlit(image.surface.get(), &clipped, cut.surface.get(), nullptr) < 0) {
        cut.refusal =
            format_text("%s:%d: entry %.*s not written: could not cut it from the atlas: %s",
                        run.index_path, entry.line, name_length, name, SDL_GetError());
        cut.surface.reset();
        return;
    }
    if (image.keyed)
        clear_keyed_pixels(image.surface.get(), rect, image.key, cut.surface.get(), 0, 0);
}

void encode_entry(EntryCut& cut) {
    if (!cut.surface) return;
    cut.png = png_encode_surface(cut.png_path, cut.surface.get());
    cut.surface.reset();
}

EntryOutcome finish_entry(const AtlasRun& run, EntryCut& cut, WrittenFiles& written) {
    const IndexEntry& entry = cut.entry;
    if (!cut.refusal.empty()) {
        fprintf(stderr, "%s\n", cut.refusal.c_str());
        return EntryOutcome::kNotWritten;
    }
    fputs(cut.png.warnings.c_str(), stderr);
    const WriteResult png = png_write_encoded(cut.png_path, cut.png);
    cut.png.bytes = {};
    if (png.written()) note_written(run, entry, cut.png_path, entry.name, written);
    if (!png.written()) report_unwritten(run, entry, png, cut.png_path, kImageFileWords);
    if (png.failed_part_way()) return EntryOutcome::kWriteFailed;
    // The offset file is written whether or not the PNG file could be created.
    const WriteResult offsets = write_offset_file(cut.offset_path, entry.offset_x, entry.offset_y);
    if (!offsets.written())
        report_unwritten(run, entry, offsets, cut.offset_path, kOffsetFileWords);
    if (offsets.failed_part_way()) return EntryOutcome::kWriteFailed;
    if (offsets.written())
        note_written(run, entry, cut.offset_path, cut.offset_path + strlen(run.output_prefix),
                     written);
    return png.written() && offsets.written() ? EntryOutcome::kWritten : EntryOutcome::kNotWritten;
}

EntryOutcome explode_entry(const AtlasRun& run, const AtlasImage& image, const IndexEntry& entry,
                           WrittenFiles& written) {
    EntryCut cut;
    cut_entry(run, image, entry, cut);
    encode_entry(cut);
    return finish_entry(run, cut, written);
}

#include "explode_atlas.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "image_loading.h"
#include "pending_file.h"
#include "png_writer.h"
#include "surface_pixels.h"
#include "write_result.h"

namespace {

// snprintf into a path buffer; false when the result does not fit.
template <typename... Args>
bool format_path(char (&buffer)[kPathBufferSize], const char* format, Args... args) {
    int length = snprintf(buffer, sizeof buffer, format, args...);
    return length >= 0 && size_t(length) < sizeof buffer;
}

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

// Writes "OffsetX=..." and "OffsetY=..." to `path` by the rules of every output: an existing
// file is replaced only once the new one is complete, and only where it may be written.
WriteResult write_offset_file(const char* path, const IndexEntry& entry) {
    PendingFile file;
    if (!file.open(path)) return WriteResult::from_errno(WriteOutcome::kNotOpened, errno);
    errno = 0;
    const bool printed =
        fprintf(file.stream, "OffsetX=%d\nOffsetY=%d\n", entry.offset_x, entry.offset_y) > 0 &&
        fflush(file.stream) == 0;
    const int print_error = errno != 0 ? errno : EIO;
    if (!file.close_stream() || !printed || !file.commit())
        return WriteResult::from_errno(WriteOutcome::kFailed, printed ? errno : print_error);
    return {};
}

// Reports an output of the entry that was not written: the message that names the file and
// gives the reason, in the words users know ("fopen error: ...", "Cannot create offset file:
// ..."), then where in the index the entry stands.
void report_unwritten(const AtlasRun& run, const IndexEntry& entry, const WriteResult& result,
                      const char* path, const WriteWords& words) {
    fprintf(stderr, "%s (%s:%d, entry %.*s)\n", write_failure_message(result, path, words).c_str(),
            run.index_path, entry.line, length_of(entry.name), entry.name.data());
}

// `path` (relative to the output directory) without empty or "." components, so that spellings
// of one file ("a//b", "./a/b", "/a/b") give one form. Names hold no ".." component.
std::string normal_form(std::string_view path) {
    std::string out;
    for (size_t start = 0; start <= path.size();) {
        size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        std::string_view part = path.substr(start, slash - start);
        if (!part.empty() && part != ".") {
            if (!out.empty()) out += '/';
            out += part;
        }
        start = slash + 1;
    }
    return out;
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

void InputFiles::add(const std::string& path, const char* role) {
    const std::string description = std::string(role) + " " + path;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        existing_.try_emplace({st.st_dev, st.st_ino}, description);
        return;
    }
    // A file that does not exist yet is known by its directory and its name there, so that no
    // entry creates it before the run reads it.
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!name.empty() && stat(dir.c_str(), &st) == 0)
        missing_.try_emplace({st.st_dev, st.st_ino, name}, description);
}

const std::string* InputFiles::overwritten_by(const char* path) const {
    struct stat st;
    if (stat(path, &st) == 0) {
        auto it = existing_.find({st.st_dev, st.st_ino});
        return it == existing_.end() ? nullptr : &it->second;
    }
    if (missing_.empty() || lstat(path, &st) == 0) return nullptr;
    const char* slash = strrchr(path, '/');
    const std::string dir = slash ? std::string(path, slash + 1) : ".";
    if (stat(dir.c_str(), &st) != 0) return nullptr;
    auto it = missing_.find({st.st_dev, st.st_ino, slash ? slash + 1 : path});
    return it == missing_.end() ? nullptr : &it->second;
}

void protect_inputs(AtlasRun& run, const std::vector<ImageHeader>& headers) {
    run.inputs.add(run.index_path, "the index");
    char path[kPathBufferSize];
    for (const ImageHeader& header : headers)
        if (format_path(path, "%s%.*s", run.atlas_prefix, length_of(header.image),
                        header.image.data()))
            run.inputs.add(path, "the atlas image");
}

bool format_prefix(char (&prefix)[kPathBufferSize], const char* directory) {
    return format_path(prefix, "%s/", directory);
}

bool format_offset_name(char (&path)[kPathBufferSize], const char* output_prefix,
                        std::string_view name) {
    const std::string_view stem = offset_file_stem(name);
    return format_path(path, "%s%.*s.offset", output_prefix, length_of(stem), stem.data());
}

bool open_atlas_image(const AtlasRun& run, const ImageHeader& header, AtlasImage& image) {
    char path[kPathBufferSize];
    if (!format_path(path, "%s%.*s", run.atlas_prefix, length_of(header.image),
                     header.image.data())) {
        fprintf(stderr, "%s:%d: the path of atlas image %.*s is longer than %zu bytes\n",
                run.index_path, header.line, length_of(header.image), header.image.data(),
                kPathBufferSize - 1);
        return false;
    }
    LoadedImage loaded = load_image(path);
    if (!loaded) {
        fprintf(stderr, "Could not load atlas image: %s: %s (%s:%d)\n", path, loaded.error.c_str(),
                run.index_path, header.line);
        return false;
    }
    image.surface = std::move(loaded.surface);
    SDL_Surface* s = image.surface.get();
    if (header.has_size && (header.width != s->w || header.height != s->h))
        fprintf(stderr, "%s:%d: warning: atlas image %s is %dx%d pixels, the index says %dx%d\n",
                run.index_path, header.line, path, s->w, s->h, header.width, header.height);
    // Blits then copy every channel, alpha included, instead of blending or skipping pixels.
    image.keyed = s->flags & SDL_SRCCOLORKEY;
    image.key = s->format->colorkey;
    SDL_SetAlpha(s, 0, 0);
    SDL_SetColorKey(s, 0, 0);
    return true;
}

EntryOutcome explode_entry(const AtlasRun& run, const AtlasImage& image, const IndexEntry& entry,
                           WrittenFiles& written) {
    const int name_length = length_of(entry.name);
    const char* name = entry.name.data();
    if (entry.x < -32768 || entry.x > 32767 || entry.y < -32768 || entry.y > 32767 || entry.w < 1 ||
        entry.w > 65535 || entry.h < 1 || entry.h > 65535) {
        fprintf(stderr,
                "%s:%d: entry %.*s not written: x %d, y %d, w %d, h %d (x and y must lie in "
                "-32768..32767, w and h in 1..65535)\n",
                run.index_path, entry.line, name_length, name, entry.x, entry.y, entry.w, entry.h);
        return EntryOutcome::kNotWritten;
    }
    char png_path[kPathBufferSize], offset_path[kPathBufferSize];
    if (!format_path(png_path, "%s%.*s", run.output_prefix, name_length, name) ||
        !format_offset_name(offset_path, run.output_prefix, entry.name)) {
        fprintf(stderr, "%s:%d: entry %.*s not written: its file paths are longer than %zu bytes\n",
                run.index_path, entry.line, name_length, name, kPathBufferSize - 1);
        return EntryOutcome::kNotWritten;
    }
    // Neither file may replace the index or an atlas image: with the output directory equal to
    // the atlas directory, an entry named like one of them would destroy the run's own input.
    for (const char* path : {png_path, offset_path})
        if (const std::string* input = run.inputs.overwritten_by(path)) {
            fprintf(stderr, "%s:%d: entry %.*s not written: %s would replace %s\n", run.index_path,
                    entry.line, name_length, name, path, input->c_str());
            return EntryOutcome::kNotWritten;
        }

    WriteResult png;
    {
        SurfacePtr cut = create_entry_surface(image, entry.w, entry.h);
        if (!cut) {
            fprintf(stderr, "%s:%d: entry %.*s not written: could not create a %dx%d surface: %s\n",
                    run.index_path, entry.line, name_length, name, entry.w, entry.h,
                    SDL_GetError());
            return EntryOutcome::kNotWritten;
        }
        const SDL_Rect rect{Sint16(entry.x), Sint16(entry.y), Uint16(entry.w), Uint16(entry.h)};
        SDL_Rect clipped = rect;  // the blit clips its copy
        if (SDL_UpperBlit(image.surface.get(), &clipped, cut.get(), nullptr) < 0) {
            fprintf(stderr, "%s:%d: entry %.*s not written: could not cut it from the atlas: %s\n",
                    run.index_path, entry.line, name_length, name, SDL_GetError());
            return EntryOutcome::kNotWritten;
        }
        if (image.keyed) clear_keyed_pixels(image.surface.get(), rect, image.key, cut.get(), 0, 0);
        png = png_save_surface(png_path, cut.get());
    }
    if (png.written()) note_written(run, entry, png_path, entry.name, written);
    if (!png.written()) report_unwritten(run, entry, png, png_path, kImageFileWords);
    if (png.failed_part_way()) return EntryOutcome::kWriteFailed;
    // The offset file is written whether or not the PNG file could be created.
    const WriteResult offsets = write_offset_file(offset_path, entry);
    if (!offsets.written()) report_unwritten(run, entry, offsets, offset_path, kOffsetFileWords);
    if (offsets.failed_part_way()) return EntryOutcome::kWriteFailed;
    if (offsets.written())
        note_written(run, entry, offset_path, offset_path + strlen(run.output_prefix), written);
    return png.written() && offsets.written() ? EntryOutcome::kWritten : EntryOutcome::kNotWritten;
}

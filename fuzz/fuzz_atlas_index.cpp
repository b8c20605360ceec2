// The atlas index walk on arbitrary bytes, without images: it must never read past the text,
// and what it hands on must hold together.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "atlas_index.h"

namespace {

[[noreturn]] void fail(const char* what) {
    fprintf(stderr, "atlas index fuzz: %s\n", what);
    abort();
}

bool inside(std::string_view part, const std::string& text) {
    return part.data() >= text.data() && part.data() + part.size() <= text.data() + text.size();
}

bool has_space_or_nul(std::string_view s) {
    for (char c : s)
        if (c == '\0' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')
            return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The walk reads up to the first zero byte and reports it.
    const std::string text(reinterpret_cast<const char*>(data), size);
    int opened = 0, released = 0, last_line = 0, header_line = 0;
    bool open = false;
    // A line feed ends a line, and so does a carriage return that no line feed follows.
    int lines = 1;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')))
            ++lines;
    // The headers the walk opens are among those listed beforehand, in the same order.
    const std::vector<ImageHeader> listed = list_image_headers(text);
    size_t next_listed = 0;
    for (size_t i = 0; i < listed.size(); ++i) {
        const ImageHeader& h = listed[i];
        if (h.image.empty() || !inside(h.image, text) || has_space_or_nul(h.image))
            fail("bad listed image name");
        if (h.line > lines || (i > 0 && h.line <= listed[i - 1].line))
            fail("listed header line number out of order");
    }

    IndexVisitor visitor;
    visitor.open_image = [&](const ImageHeader& h) {
        if (open) fail("an image opened before the last was released");
        if (h.image.empty() || !inside(h.image, text) || has_space_or_nul(h.image))
            fail("bad image name");
        if (h.line <= last_line || h.line > lines) fail("header line number out of order");
        last_line = header_line = h.line;
        while (next_listed < listed.size() && listed[next_listed].line < h.line) ++next_listed;
        if (next_listed == listed.size() || listed[next_listed].line != h.line ||
            listed[next_listed].image != h.image)
            fail("an opened header was not listed");
        // Refuse every third image, as a missing atlas image would be refused.
        if (h.line % 3 == 0) return false;
        ++opened;
        open = true;
        return true;
    };
    visitor.process_entry = [&](const IndexEntry& e) {
        if (!open) fail("an entry outside an open image");
        if (e.name.empty() || !inside(e.name, text) || has_space_or_nul(e.name))
            fail("bad entry name");
        if (has_parent_component(e.name)) fail("an entry name with a \"..\" component");
        for (size_t at = e.name.find(".."); at != std::string_view::npos;
             at = e.name.find("..", at + 1))
            if ((at == 0 || e.name[at - 1] == '/') &&
                (at + 2 == e.name.size() || e.name[at + 2] == '/'))
                fail("an entry name with a \"..\" component");
        if (e.line <= last_line || e.line <= header_line || e.line > lines)
            fail("entry line number out of order");
        last_line = e.line;
    };
    visitor.release_image = [&] {
        if (!open) fail("an image released twice");
        open = false;
        ++released;
    };
    const int reported = walk_index(text, "fuzz.txt", visitor);
    if (open || opened != released) fail("an image was left open");
    if (reported < 0 || reported > lines) fail("more lines reported than the text holds");
    return 0;
}

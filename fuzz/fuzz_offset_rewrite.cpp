// Rewriting entries' offsets in arbitrary index text. The input's first byte says how many of
// the following bytes choose the wanted offsets (three bytes a choice: which entry line, and a
// value for each offset); the rest is the index. The rewritten text must walk to the wanted
// offsets on the wanted lines and to the old ones everywhere else, with the same headers, names,
// rectangles, skipped lines and line count, every line that the rewrite does not name as
// changed byte for byte as it was, and nothing changed when nothing had to be.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "atlas_index.h"

namespace {

[[noreturn]] void fail(const char* what, int line = 0) {
    fprintf(stderr, "offset rewrite fuzz: %s (line %d)\n", what, line);
    abort();
}

// Everything a walk of the text hands on, by line.
struct Walked {
    std::vector<IndexEntry> entries;
    std::vector<std::pair<int, std::string>> headers;  // line, image, size
    std::vector<int> skipped;
    int reported = 0;
};

Walked walk_all(const std::string& text) {
    Walked w;
    IndexVisitor v;
    v.open_image = [&](const ImageHeader& h) {
        w.headers.push_back({h.line, std::string(h.image) + (h.has_size ? " size " : " ") +
                                         std::to_string(h.width) + " " + std::to_string(h.height)});
        return true;
    };
    v.process_entry = [&](const IndexEntry& e) { w.entries.push_back(e); };
    v.skip_entry = [&](int line) { w.skipped.push_back(line); };
    w.reported = walk_index(text, "fuzz.txt", v);
    return w;
}

// The text's lines with their line ends, split as the walk splits them (a line feed, or a
// carriage return that no line feed follows). The part after a zero byte is one more piece.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
            lines.push_back(text.substr(start, i + 1 - start));
            start = i + 1;
        }
    lines.push_back(text.substr(start));
    return lines;
}

// An offset value from one byte: the extremes, small values either side of zero, or the old
// value (a wanted line that keeps its offsets).
int value_of(uint8_t b, int old) {
    switch (b % 8) {
        case 0:
            return old;
        case 1:
            return INT_MIN;
        case 2:
            return INT_MAX;
        case 3:
            return -int(b / 8);
        default:
            return int(b / 8) * (b % 8 - 3);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t choices = std::min<size_t>(data[0] % 16, (size - 1) / 3);
    const uint8_t* choice = data + 1;
    const std::string text(reinterpret_cast<const char*>(data + 1 + 3 * choices),
                           size - 1 - 3 * choices);

    const Walked before = walk_all(text);
    std::map<int, std::pair<int, int>> wanted;
    for (size_t c = 0; c < choices; ++c, choice += 3) {
        // Mostly entry lines the walk takes; now and then any line, which must be ignored.
        int line;
        int old_x = 0, old_y = 0;
        if (!before.entries.empty() && choice[0] < 224) {
            const IndexEntry& e = before.entries[choice[0] % before.entries.size()];
            line = e.line;
            old_x = e.offset_x;
            old_y = e.offset_y;
        } else {
            line = choice[0] % 32;
            bool is_entry = false;
            for (const IndexEntry& e : before.entries) is_entry = is_entry || e.line == line;
            if (is_entry) continue;
        }
        wanted[line] = {value_of(choice[1], old_x), value_of(choice[2], old_y)};
    }

    const IndexRewrite rewrite = set_entry_offsets(text, wanted);
    const std::string& after_text = rewrite.changed ? rewrite.text : text;
    if (!rewrite.changed && !rewrite.text.empty()) fail("text given for an unchanged index");
    const Walked after = walk_all(after_text);

    if (after.headers != before.headers) fail("the image headers changed");
    if (after.skipped != before.skipped) fail("the skipped lines changed");
    if (after.reported != before.reported) fail("the walk reports other lines");
    if (after.entries.size() != before.entries.size()) fail("the entry lines changed");
    std::set<int> changed_lines,
        explicit_lines(rewrite.made_explicit.begin(), rewrite.made_explicit.end());
    size_t next_change = 0;
    for (size_t k = 0; k < before.entries.size(); ++k) {
        const IndexEntry &a = before.entries[k], &b = after.entries[k];
        if (a.line != b.line || a.name != b.name || a.x != b.x || a.y != b.y || a.w != b.w ||
            a.h != b.h)
            fail("an entry's line, name or rectangle changed", a.line);
        const auto it = wanted.find(a.line);
        const std::pair<int, int> want =
            it != wanted.end() ? it->second : std::make_pair(a.offset_x, a.offset_y);
        if (b.offset_x != want.first || b.offset_y != want.second)
            fail("an entry reads other offsets than wanted", a.line);
        if (want != std::make_pair(a.offset_x, a.offset_y)) {
            // Reported as a change, in index order, with both sets of offsets.
            if (next_change == rewrite.changes.size()) fail("a change was not reported", a.line);
            const OffsetChange& c = rewrite.changes[next_change++];
            if (c.line != a.line || c.name != a.name || c.old_x != a.offset_x ||
                c.old_y != a.offset_y || c.new_x != want.first || c.new_y != want.second)
                fail("a change was reported wrong", a.line);
            changed_lines.insert(a.line);
            if (explicit_lines.count(a.line)) fail("a changed line reported as made explicit");
        }
    }
    if (next_change != rewrite.changes.size()) fail("a change was reported that is none");
    if (rewrite.changed != (!changed_lines.empty() || !explicit_lines.empty()))
        fail("the text changed without a reason, or not for one");
    if (rewrite.changes.empty() && rewrite.changed) fail("the text changed but no offsets did");

    // Lines the rewrite names as untouched stay byte for byte; so does the line count.
    const std::vector<std::string_view> old_lines = lines_of(text),
                                        new_lines = lines_of(after_text);
    if (old_lines.size() != new_lines.size()) fail("the line count changed");
    for (size_t i = 0; i < old_lines.size(); ++i) {
        const int line = int(i) + 1;
        if (changed_lines.count(line) || explicit_lines.count(line)) {
            // A rewritten line keeps its line end.
            const std::string_view o = old_lines[i], n = new_lines[i];
            const size_t o_end = o.find_last_not_of("\r\n"), n_end = n.find_last_not_of("\r\n");
            if (o.substr(o_end == std::string_view::npos ? 0 : o_end + 1) !=
                n.substr(n_end == std::string_view::npos ? 0 : n_end + 1))
                fail("a rewritten line lost its line end", line);
            continue;
        }
        if (old_lines[i] != new_lines[i])
            fail("a line changed that the rewrite did not name", line);
    }
    return 0;
}

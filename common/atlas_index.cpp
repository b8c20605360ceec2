#include "atlas_index.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>

#include "text_format.h"

namespace {

// Whitespace within a line; a line end ends the line instead.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

// The text as the walk reads it: up to its first zero byte, without a byte-order mark at the
// very start.
std::string_view walked_text(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return text;
}

// Splits the text into lines: a line ends at a line feed, or at a carriage return that no line
// feed follows (classic Mac line ends); the carriage return of CR LF stays in the line as
// whitespace.
struct Lines {
    const char* p;
    const char* text_end;
    int number = 0;

    // The next line as [start, end); false at the end of the text.
    bool next(const char*& start, const char*& end) {
        if (p == text_end) return false;
        start = p;
        const char* e = p;
        while (e < text_end && *e != '\n' && !(*e == '\r' && (e + 1 == text_end || e[1] != '\n')))
            ++e;
        end = e;
        p = e < text_end ? e + 1 : e;
        ++number;
        return true;
    }
};

enum class Number { kRead, kMissing, kTooLarge };

// Reads fields from one line the way the formatted scan reads them, without ever looking past
// the line's end.
struct LineScanner {
    const char* p;
    const char* end;

    void skip_blanks() {
        while (p < end && is_blank(*p)) ++p;
    }
    bool at_end() {
        skip_blanks();
        return p == end;
    }
    // The longest run of non-whitespace characters after any blanks; empty when there is none.
    std::string_view word() {
        skip_blanks();
        const char* start = p;
        while (p < end && !is_blank(*p)) ++p;
        return {start, size_t(p - start)};
    }
    // An optionally signed decimal integer after any blanks.
    Number number(int& value) {
        skip_blanks();
        const char* q = p;
        bool negative = false;
        if (q < end && (*q == '+' || *q == '-')) negative = *q++ == '-';
        if (q == end || *q < '0' || *q > '9') return Number::kMissing;
        long long magnitude = 0;
        bool too_large = false;
        for (; q < end && *q >= '0' && *q <= '9'; ++q) {
            magnitude = magnitude * 10 + (*q - '0');
            if (magnitude > 1LL + INT_MAX) {
                too_large = true;
                magnitude = 1LL + INT_MAX;
            }
        }
        p = q;
        long long v = negative ? -magnitude : magnitude;
        if (too_large || v > INT_MAX || v < INT_MIN) return Number::kTooLarge;
        value = int(v);
        return Number::kRead;
    }
    // A keyword after any blanks, matched character by character.
    bool keyword(std::string_view word) {
        skip_blanks();
        if (size_t(end - p) < word.size() || std::string_view(p, word.size()) != word) return false;
        p += word.size();
        return true;
    }
    // `word` as a keyword that a number, blanks or the end of the line follow ("off-5", not
    // "offset"); nothing is consumed when it is not there.
    bool keyword_before_number(std::string_view word) {
        const char* start = p;
        if (!keyword(word)) return false;
        if (p == end || is_blank(*p) || *p == '+' || *p == '-' || (*p >= '0' && *p <= '9'))
            return true;
        p = start;
        return false;
    }
    // The rest of the line from here, for a message: trailing blanks dropped, at most 40 bytes
    // shown, control characters shown as "?".
    std::string rest() {
        skip_blanks();
        const char* e = end;
        while (e > p && is_blank(e[-1])) --e;
        const size_t kShown = 40;
        std::string shown(p, std::min(size_t(e - p), kShown));
        for (char& c : shown)
            if ((unsigned char)c < 0x20 || c == 0x7f) c = '?';
        if (size_t(e - p) > kShown) shown += "...";
        return shown;
    }
};

// The entry numbers, which live for the whole walk.
struct EntryNumbers {
    int x = 0, y = 0, w = 0, h = 0, offset_x = 0, offset_y = 0;
};

const char kTooLarge[] = "a number on it does not fit in 32 bits";

// Where the parts of an entry line that give its offsets stand, for rewriting them.
struct OffsetSpans {
    const char* rectangle_end = nullptr;               // just after h
    const char* off_end = nullptr;                     // just after "off", when the line has it
    const char* number_begin[2] = {nullptr, nullptr};  // offset x and y, when the line gives them
    const char* number_end[2] = {nullptr, nullptr};
};

// Reads an entry line into `numbers`; false, with the reason in `why`, when the line must be
// skipped (then `numbers` stay as they were).
bool read_entry(LineScanner scan, std::string_view& name, EntryNumbers& numbers, std::string& why,
                OffsetSpans& spans) {
    name = scan.word();
    EntryNumbers next = numbers;
    int* rectangle[] = {&next.x, &next.y, &next.w, &next.h};
    for (int* field : rectangle) {
        Number n = scan.number(*field);
        if (n == Number::kMissing) {
            why = "it needs x, y, w and h on its line";
            return false;
        }
        if (n == Number::kTooLarge) {
            why = kTooLarge;
            return false;
        }
    }
    // The offsets are optional, and what the line lacks keeps its last value; but the line may
    // only end early at its end: other text there is most likely a typo, and reading past it
    // would silently give the entry offsets other than those the user wrote.
    spans.rectangle_end = scan.p;
    if (!scan.at_end()) {
        if (!scan.keyword_before_number("off")) {
            why = "\"" + scan.rest() +
                  "\" follows x, y, w and h, where only \"off <offset x> <offset y>\" may";
            return false;
        }
        // Only "off" itself ends here: blanks at the end of a line (the CR of CR LF among
        // them) are no "off", and offsets added there would lack it.
        spans.off_end = scan.p;
    }
    int* offsets[] = {&next.offset_x, &next.offset_y};
    for (int i = 0; i < 2; ++i) {
        if (scan.at_end()) break;
        spans.number_begin[i] = scan.p;
        Number n = scan.number(*offsets[i]);
        spans.number_end[i] = scan.p;
        if (n == Number::kTooLarge) {
            why = kTooLarge;
            return false;
        }
        if (n == Number::kMissing) {
            why = "\"" + scan.rest() + "\" stands where an offset should";
            return false;
        }
    }
    if (has_parent_component(name)) {
        why =
            "its name has a \"..\" component, and no file is written outside the output "
            "directory";
        return false;
    }
    numbers = next;
    return true;
}

ImageHeader read_header(LineScanner scan, int line) {
    ++scan.p;  // the "*"
    ImageHeader header{scan.word(), line, false, 0, 0};
    header.has_size = scan.keyword("size") && scan.number(header.width) == Number::kRead &&
                      scan.number(header.height) == Number::kRead;
    return header;
}

}  // namespace

std::string_view offset_file_stem(std::string_view name) {
    return name.substr(0, name.find(".png"));
}

bool has_parent_component(std::string_view name) {
    for (size_t start = 0; start <= name.size();) {
        size_t slash = name.find('/', start);
        if (slash == std::string_view::npos) slash = name.size();
        if (name.substr(start, slash - start) == "..") return true;
        start = slash + 1;
    }
    return false;
}

namespace {

// An entry line the walk took, with where its offsets stand.
struct TakenEntry {
    IndexEntry entry;
    OffsetSpans spans;
    const char* line_end;  // where the line's text ends, line end excluded
};

// Where the walk's reports go: to the visitor's `report` when it has one, otherwise to `stream`
// (none when that is null).
class Reports {
  public:
    Reports(FILE* stream, const IndexVisitor& visitor) : stream_(stream), visitor_(visitor) {}
    explicit operator bool() const { return stream_ || visitor_.report; }
    void say(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        if (visitor_.report)
            visitor_.report(format_text_v(format, args));
        else if (stream_)
            vfprintf(stream_, format, args);
        va_end(args);
    }

  private:
    FILE* stream_;
    const IndexVisitor& visitor_;
};

// The walk itself. Reports go to `stream` or the visitor's `report` (see Reports); `taken` sees
// every entry line the walk takes, before the visitor does.
template <typename Taken>
int walk(std::string_view whole_text, const char* index_path, FILE* stream,
         const IndexVisitor& visitor, Taken&& taken) {
    Reports report(stream, visitor);
    const std::string_view text = walked_text(whole_text);
    int reported = 0;
    bool image_open = false;
    EntryNumbers numbers;
    Lines lines{text.data(), text.data() + text.size()};
    const char *start, *end;
    while (lines.next(start, end)) {
        const int line = lines.number;
        LineScanner scan{start, end};
        if (scan.at_end()) continue;  // whitespace only

        if (*start == '*') {
            if (image_open && visitor.release_image) visitor.release_image();
            image_open = false;
            ImageHeader header = read_header(LineScanner{start, end}, line);
            if (header.image.empty()) {
                if (report)
                    report.say(
                        "%s:%d: image header line without an image name; the rest of the "
                        "index was not read\n",
                        index_path, line);
                return reported + 1;
            }
            if (visitor.open_image && !visitor.open_image(header)) return reported;
            image_open = true;
            continue;
        }
        if (!image_open) {
            if (report)
                report.say(
                    "%s:%d: expected an image header line (\"* <image> size <w> <h>\"); the "
                    "rest of the index was not read\n",
                    index_path, line);
            return reported + 1;
        }
        std::string_view name;
        std::string why;
        OffsetSpans spans;
        if (!read_entry(scan, name, numbers, why, spans)) {
            if (report)
                report.say("%s:%d: skipped entry %.*s: %s\n", index_path, line, int(name.size()),
                           name.data(), why.c_str());
            ++reported;
            if (visitor.skip_entry) visitor.skip_entry(line);
            continue;
        }
        const IndexEntry entry{name,      line,      numbers.x,        numbers.y,
                               numbers.w, numbers.h, numbers.offset_x, numbers.offset_y};
        taken(TakenEntry{entry, spans, end});
        if (visitor.process_entry) visitor.process_entry(entry);
    }
    const bool zero_byte = text.data() + text.size() < whole_text.data() + whole_text.size();
    // The line that holds the zero byte: the last one read, unless that one was ended.
    const bool ended = text.empty() || text.back() == '\n' || text.back() == '\r';
    const int zero_line = lines.number + (ended ? 1 : 0);
    if (zero_byte && image_open && visitor.cut_short_in_image)
        visitor.cut_short_in_image(zero_line);
    if (image_open && visitor.release_image) visitor.release_image();
    if (zero_byte) {
        if (report)
            report.say("%s:%d: the index holds a zero byte; the rest of the index was not read\n",
                       index_path, zero_line);
        ++reported;
    }
    return reported;
}

}  // namespace

int walk_index(std::string_view whole_text, const char* index_path, const IndexVisitor& visitor) {
    return walk(whole_text, index_path, stderr, visitor, [](const TakenEntry&) {});
}

std::string entry_rectangle_problem(const IndexEntry& entry) {
    if (entry.x >= -32768 && entry.x <= 32767 && entry.y >= -32768 && entry.y <= 32767 &&
        entry.w >= 1 && entry.w <= 65535 && entry.h >= 1 && entry.h <= 65535)
        return "";
    return "x " + std::to_string(entry.x) + ", y " + std::to_string(entry.y) + ", w " +
           std::to_string(entry.w) + ", h " + std::to_string(entry.h) +
           " (x and y must lie in -32768..32767, w and h in 1..65535)";
}

IndexRewrite set_entry_offsets(std::string_view whole_text,
                               const std::map<int, std::pair<int, int>>& wanted) {
    IndexRewrite result;
    // The edits, as (where, how many bytes they replace, the new bytes), in text order.
    struct Edit {
        size_t at, length;
        std::string bytes;
    };
    std::vector<Edit> edits;
    const char* base = whole_text.data();
    // The offsets an entry line that gives none reads in the rewritten text.
    int running[2] = {0, 0};
    walk(whole_text, "", nullptr, IndexVisitor{}, [&](const TakenEntry& taken) {
        const IndexEntry& e = taken.entry;
        const OffsetSpans& s = taken.spans;
        const int old_values[2] = {e.offset_x, e.offset_y};
        auto it = wanted.find(e.line);
        const int want[2] = {it != wanted.end() ? it->second.first : e.offset_x,
                             it != wanted.end() ? it->second.second : e.offset_y};
        if (want[0] != old_values[0] || want[1] != old_values[1])
            result.changes.push_back(
                {e.line, std::string(e.name), old_values[0], old_values[1], want[0], want[1]});
        const bool given[2] = {s.number_begin[0] != nullptr, s.number_begin[1] != nullptr};
        // What the line would read if left as it is, with the offsets the rewritten lines
        // above it hand down.
        const int reads[2] = {given[0] ? old_values[0] : running[0],
                              given[1] ? old_values[1] : running[1]};
        running[0] = want[0];
        running[1] = want[1];
        if (reads[0] == want[0] && reads[1] == want[1]) return;
        if (it == wanted.end() || (want[0] == old_values[0] && want[1] == old_values[1]))
            result.made_explicit.push_back(e.line);
        if (given[0] && given[1]) {
            // "off-7+8" gives two numbers only as long as the second keeps its sign.
            const bool joined = s.number_begin[1] == s.number_end[0];
            for (int i = 0; i < 2; ++i)
                if (old_values[i] != want[i])
                    edits.push_back(
                        {size_t(s.number_begin[i] - base),
                         size_t(s.number_end[i] - s.number_begin[i]),
                         (i == 1 && joined && want[1] >= 0 ? " " : "") + std::to_string(want[i])});
        } else if (given[0]) {
            if (old_values[0] != want[0])
                edits.push_back({size_t(s.number_begin[0] - base),
                                 size_t(s.number_end[0] - s.number_begin[0]),
                                 std::to_string(want[0])});
            edits.push_back({size_t(s.number_end[0] - base), 0, " " + std::to_string(want[1])});
        } else if (s.off_end) {
            edits.push_back({size_t(s.off_end - base), 0,
                             " " + std::to_string(want[0]) + " " + std::to_string(want[1])});
        } else {
            edits.push_back({size_t(s.rectangle_end - base), 0,
                             " off " + std::to_string(want[0]) + " " + std::to_string(want[1])});
        }
    });
    if (edits.empty()) return result;
    result.changed = true;
    size_t from = 0;
    for (const Edit& edit : edits) {
        result.text.append(whole_text.substr(from, edit.at - from));
        result.text += edit.bytes;
        from = edit.at + edit.length;
    }
    result.text.append(whole_text.substr(from));
    return result;
}

std::vector<ImageHeader> list_image_headers(std::string_view whole_text) {
    const std::string_view text = walked_text(whole_text);
    std::vector<ImageHeader> headers;
    Lines lines{text.data(), text.data() + text.size()};
    const char *start, *end;
    while (lines.next(start, end))
        if (start < end && *start == '*') {
            ImageHeader header = read_header(LineScanner{start, end}, lines.number);
            if (!header.image.empty()) headers.push_back(header);
        }
    return headers;
}

long count_entry_lines(std::string_view whole_text) {
    const std::string_view text = walked_text(whole_text);
    Lines lines{text.data(), text.data() + text.size()};
    const char *start, *end;
    long count = 0;
    bool header_seen = false;
    while (lines.next(start, end)) {
        LineScanner scan{start, end};
        scan.skip_blanks();
        if (scan.p == end) continue;
        if (*start == '*')
            header_seen = true;
        else if (header_seen)
            ++count;
    }
    return count;
}

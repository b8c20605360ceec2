/*
 * Formats printf-style text into a string in two passes, one to measure and one to fill.
 */
#include "text_format.h"

#include <cstdio>

std::string format_text_v(const char* format, va_list args) {
    va_list measure;
    // The measuring pass works on a copy, since using a va_list consumes it.
    va_copy(measure, args);
    const int length = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length <= 0) return {};
    std::string text(size_t(length) + 1, '\0');
    vsnprintf(text.data(), text.size(), format, args);
    text.resize(size_t(length));
    return text;
}

std::string format_text(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = format_text_v(format, args);
    va_end(args);
    return text;
}

// printf-style formatting into a std::string, for messages that are made on one thread and
// printed later on another.
#pragma once

#include <cstdarg>
#include <string>

// The text printf would print for `format` and its arguments.
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string format_text_v(const char* format, va_list args);

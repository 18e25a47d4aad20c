// The DOS build's formatted printing: a vsnprintf of its own, for the conversions the
// program's format strings use and the usual ones around them (d i u o x X c s p %, the
// flags - + space # 0, width and precision, * for either, and the length modifiers hh h l
// ll z t j). Floating point is not there.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace dos {

// As vsnprintf: writes at most size - 1 characters and a terminating zero (when size > 0),
// and returns the length the whole result would have; -1 for an unknown conversion.
int FormatV(char* out, size_t size, const char* format, va_list args);
int Format(char* out, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

}  // namespace dos

/*
 * Formats printf-style text into a caller's buffer of fixed size: integers, pointers, characters
 * and strings, but no floating point. FormatV walks the format once, reads each conversion's
 * flags, width, precision and length in that order, then fetches the argument and passes it to
 * Integer or Text, which work out the padding. Their output goes through a Sink that keeps
 * counting past the end of the buffer, so the result is the full length without the terminator,
 * and a result of size or more means the text was cut.
 */
#include "dos/format.h"

#include <cstdint>

namespace dos {
namespace {

// Collects the output, counting what does not fit.
struct Sink {
  char* out;
  size_t size;
  size_t length = 0;
  void Put(char c) {
    // One byte stays free for the terminator: with size 4, "hello" stores "hel" and still counts
    // 5. Size 0 stores nothing.
    if (length + 1 < size) out[length] = c;
    ++length;
  }
  void Repeat(char c, int count) {
    for (int i = 0; i < count; ++i) Put(c);
  }
};

// Precision -1 means none was given, which differs from 0: an explicit precision turns off zero
// padding and can shorten a string.
struct Conversion {
  bool left = false, plus = false, space = false, alternate = false, zero = false;
  int width = 0;
  int precision = -1;
};

// Digits of `value` in `base`, least significant first; returns their count.
int Digits(uint64_t value, unsigned base, bool upper, char* digits) {
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  int n = 0;
  // The test comes last so that 0 still yields one digit.
  do {
    digits[n++] = set[value % base];
    value /= base;
  } while (value != 0);
  return n;
}

void Integer(Sink& sink, const Conversion& conv, uint64_t magnitude, bool negative, unsigned base,
             bool upper, bool is_signed) {
  // The longest case is a 64-bit value in octal, 22 digits.
  char digits[24];
  int n = Digits(magnitude, base, upper, digits);
  if (conv.precision == 0 && magnitude == 0) n = 0;  // "%.0d" of 0 prints no digit
  const char* prefix = "";
  if (is_signed) {
    if (negative)
      prefix = "-";
    else if (conv.plus)
      prefix = "+";
    else if (conv.space)
      prefix = " ";
  } else if (conv.alternate && base == 16 && magnitude != 0) {
    prefix = upper ? "0X" : "0x";
  }
  int zeros = conv.precision > n ? conv.precision - n : 0;
  // Octal's "#" asks for a leading zero, added unless one is already there: 8 gives "010", and
  // "%#.0o" of 0 still prints "0".
  if (conv.alternate && base == 8 && zeros == 0 && (n == 0 || digits[n - 1] != '0')) zeros = 1;
  int prefix_length = 0;
  while (prefix[prefix_length] != 0) ++prefix_length;
  int body = prefix_length + zeros + n;
  int pad = conv.width > body ? conv.width - body : 0;
  // Zero padding goes between sign and digits, so the pad moves into zeros: "%05d" of -42 has a
  // body of 3 and a pad of 2, giving "-0042". A "-" flag or a precision overrides it.
  if (conv.zero && !conv.left && conv.precision < 0) {
    zeros += pad;
    pad = 0;
  }
  if (!conv.left) sink.Repeat(' ', pad);
  for (int i = 0; i < prefix_length; ++i) sink.Put(prefix[i]);
  sink.Repeat('0', zeros);
  while (n > 0) sink.Put(digits[--n]);
  if (conv.left) sink.Repeat(' ', pad);
}

void Text(Sink& sink, const Conversion& conv, const char* text) {
  if (text == nullptr) text = "(null)";
  int n = 0;
  while (text[n] != 0 && (conv.precision < 0 || n < conv.precision)) ++n;
  int pad = conv.width > n ? conv.width - n : 0;
  if (!conv.left) sink.Repeat(' ', pad);
  for (int i = 0; i < n; ++i) sink.Put(text[i]);
  if (conv.left) sink.Repeat(' ', pad);
}

}  // namespace

int FormatV(char* out, size_t size, const char* format, va_list args) {
  Sink sink{out, size};
  for (const char* p = format; *p != 0; ++p) {
    if (*p != '%') {
      sink.Put(*p);
      continue;
    }
    Conversion conv;
    // Flags come in any order and may repeat. A leading 0 is taken here, so "%08d" is the zero
    // flag and width 8.
    for (++p;; ++p) {
      if (*p == '-')
        conv.left = true;
      else if (*p == '+')
        conv.plus = true;
      else if (*p == ' ')
        conv.space = true;
      else if (*p == '#')
        conv.alternate = true;
      else if (*p == '0')
        conv.zero = true;
      else
        break;
    }
    if (*p == '*') {
      conv.width = va_arg(args, int);
      // A negative width argument means left-aligned: -6 acts as "%-6d".
      if (conv.width < 0) {
        conv.left = true;
        conv.width = -conv.width;
      }
      ++p;
    } else {
      while (*p >= '0' && *p <= '9') conv.width = conv.width * 10 + (*p++ - '0');
    }
    if (*p == '.') {
      ++p;
      // A "." with no digits after it means precision 0.
      conv.precision = 0;
      if (*p == '*') {
        conv.precision = va_arg(args, int);
        // A negative precision argument counts as none given.
        if (conv.precision < 0) conv.precision = -1;
        ++p;
      } else {
        while (*p >= '0' && *p <= '9') conv.precision = conv.precision * 10 + (*p++ - '0');
      }
    }
    // Length: 0 int, 1 long, 2 long long, -1 short, -2 char, 3 size_t / ptrdiff_t / intmax_t.
    int length = 0;
    if (*p == 'h') {
      length = -1;
      if (*++p == 'h') {
        length = -2;
        ++p;
      }
    } else if (*p == 'l') {
      length = 1;
      if (*++p == 'l') {
        length = 2;
        ++p;
      }
    } else if (*p == 'z' || *p == 't') {
      length = 3;
      ++p;
    } else if (*p == 'j') {
      length = 2;
      ++p;
    }
    const char c = *p;
    if (c == 'd' || c == 'i') {
      int64_t v;
      if (length == 2)
        v = va_arg(args, long long);
      else if (length == 1)
        v = va_arg(args, long);
      else if (length == 3)
        v = va_arg(args, ptrdiff_t);
      else
        v = va_arg(args, int);
      // Short and char arguments arrive promoted to int, so they are cut back here: "%hhd" of 300
      // prints 44.
      if (length == -1) v = static_cast<short>(v);
      if (length == -2) v = static_cast<signed char>(v);
      // Negating as unsigned also holds for the lowest int64_t, whose magnitude does not fit the
      // signed type.
      const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
      Integer(sink, conv, magnitude, v < 0, 10, false, true);
    } else if (c == 'u' || c == 'x' || c == 'X' || c == 'o') {
      uint64_t v;
      if (length == 2)
        v = va_arg(args, unsigned long long);
      else if (length == 1)
        v = va_arg(args, unsigned long);
      else if (length == 3)
        v = va_arg(args, size_t);
      else
        v = va_arg(args, unsigned);
      if (length == -1) v = static_cast<unsigned short>(v);
      if (length == -2) v = static_cast<unsigned char>(v);
      const unsigned base = c == 'u' ? 10 : c == 'o' ? 8 : 16;
      Integer(sink, conv, v, false, base, c == 'X', false);
    } else if (c == 'p') {
      Conversion pointer = conv;
      pointer.alternate = true;
      Integer(sink, pointer, reinterpret_cast<uintptr_t>(va_arg(args, void*)), false, 16, false,
              false);
    } else if (c == 'c') {
      const char one[2] = {static_cast<char>(va_arg(args, int)), 0};
      Conversion character = conv;
      // Without this, "%.0c" would print no character.
      character.precision = -1;
      if (one[0] == 0) {  // the zero byte is output too
        int pad = conv.width > 1 ? conv.width - 1 : 0;
        if (!conv.left) sink.Repeat(' ', pad);
        sink.Put(0);
        if (conv.left) sink.Repeat(' ', pad);
      } else {
        Text(sink, character, one);
      }
    } else if (c == 's') {
      Text(sink, conv, va_arg(args, const char*));
    } else if (c == '%') {
      sink.Put('%');
    } else {
      // An unknown conversion, or a "%" that ends the format, drops what was written so far.
      if (size > 0) out[0] = 0;
      return -1;
    }
  }
  if (size > 0) out[sink.length < size ? sink.length : size - 1] = 0;
  return static_cast<int>(sink.length);
}

int Format(char* out, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = FormatV(out, size, format, args);
  va_end(args);
  return n;
}

}  // namespace dos

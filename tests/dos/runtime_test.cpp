// The DOS build's own vsnprintf and 64-bit division, against the host's C library and
// processor on tables of cases.
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "dos/divide.h"
#include "dos/format.h"

namespace {

// Both formatters without the compiler's checks of the format: some cases write what the
// compiler would warn about (flags that are ignored, output cut short) on purpose.
int Ours(char* out, size_t size, const char* format, ...) {
  // A va_list that vsnprintf has read is indeterminate afterwards, so Ours and Host each start
  // their own from the same arguments rather than share one.
  va_list args;
  va_start(args, format);
  const int n = dos::FormatV(out, size, format, args);
  va_end(args);
  return n;
}
int Host(char* out, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(out, size, format, args);
  va_end(args);
  return n;
}

// Formats with both into buffers of `size` bytes; the results and returned lengths must
// agree.
#define EXPECT_FORMATS_LIKE_SNPRINTF(size, ...)                                                \
  do {                                                                                         \
    char ours[size + 1] = {};                                                                  \
    char host[size + 1] = {};                                                                  \
    ours[size] = host[size] = '#';                                                             \
    const int n_ours = Ours(ours, size, __VA_ARGS__);                                          \
    const int n_host = Host(host, size, __VA_ARGS__);                                          \
    EXPECT_EQ(n_ours, n_host) << #__VA_ARGS__;                                                 \
    EXPECT_EQ(std::string(ours, sizeof ours), std::string(host, sizeof host)) << #__VA_ARGS__; \
  } while (0)

TEST(DosFormat, IntegersAsTheCLibraryWritesThem) {
  // INT_MIN has no positive counterpart in an int, so its digits cannot come from plain negation.
  EXPECT_FORMATS_LIKE_SNPRINTF(64, "%d|%d|%d|%d", 0, -1, INT_MIN, INT_MAX);
  // The sign counts towards the width, so -42 under %05d is "-0042"; a minus flag overrides the
  // zero flag, so %-05d pads 42 with blanks on the right.
  EXPECT_FORMATS_LIKE_SNPRINTF(64, "%5d|%-5d|%05d|%-05d|", 42, 42, -42, 42);
  EXPECT_FORMATS_LIKE_SNPRINTF(64, "%+d|% d|%+d|% 5d", 7, 7, -7, -7);
  // A precision of 0 writes no digit at all for the value 0, and any precision cancels the zero
  // flag: 7 under %08.3d is five blanks and "007".
  EXPECT_FORMATS_LIKE_SNPRINTF(64, "%.3d|%.0d|%8.3d|%-8.3d|%08.3d", 7, 0, -7, 7, 7);
  // The prefix is left out for 0 but counts towards the width otherwise, so 0xBEEF under %#010x is
  // "0x0000beef".
  EXPECT_FORMATS_LIKE_SNPRINTF(64, "%x|%X|%#x|%#X|%#x|%08x|%#010x", 255u, 255u, 255u, 255u, 0u,
                               0xBEEFu, 0xBEEFu);
  // The # flag only ensures a leading zero: 0 stays "0", and 8 under %#.3o is "010", where the
  // precision has already supplied it.
  EXPECT_FORMATS_LIKE_SNPRINTF(64, "%o|%#o|%#o|%#.3o", 8u, 8u, 0u, 8u);
  EXPECT_FORMATS_LIKE_SNPRINTF(64, "%u|%i", 4294967295u, -12);
  EXPECT_FORMATS_LIKE_SNPRINTF(96, "%ld|%lu|%lld|%llu|%llx", -5L, 5UL, LLONG_MIN, ULLONG_MAX,
                               0x123456789ABCDEFULL);
  // The argument arrives as an int and is narrowed before printing: 70000 becomes 4464 as a short,
  // 300 becomes 44 as a char, and 0x1FF becomes ff.
  EXPECT_FORMATS_LIKE_SNPRINTF(64, "%hd|%hhd|%hu|%hhu|%hhx", 70000, 300, 70000, 300, 0x1FF);
  EXPECT_FORMATS_LIKE_SNPRINTF(64, "%zu|%td|%jd", size_t{12345}, ptrdiff_t{-3}, intmax_t{-9});
  // A negative width taken from the arguments means left alignment, so -6 with 1 gives "1" and
  // five blanks.
  EXPECT_FORMATS_LIKE_SNPRINTF(64, "%*d|%-*d|%*d|%.*d", 6, 1, 6, 1, -6, 1, 4, 3);
}

TEST(DosFormat, TextCharactersAndPercent) {
  EXPECT_FORMATS_LIKE_SNPRINTF(64, "%s|%10s|%-10s|%.2s|%5.1s|%.0s|", "hello", "hello", "hello",
                               "hello", "hello", "hello");
  EXPECT_FORMATS_LIKE_SNPRINTF(64, "%c|%5c|%-3c|%%|100%%", 'A', 'B', 'C');
  EXPECT_FORMATS_LIKE_SNPRINTF(64, "%.*s|%*s|", 3, "abcdef", -4, "x");
  EXPECT_FORMATS_LIKE_SNPRINTF(64, "%s", "");
}

TEST(DosFormat, TheProgramsOwnLines) {
  EXPECT_FORMATS_LIKE_SNPRINTF(128, "Sound Blaster detected on Port=%x Irq=%d Ldma=%d Hdma=%d\n",
                               0x220u, 7, 1, 5);
  EXPECT_FORMATS_LIKE_SNPRINTF(128, "\n             %s%-21s%s%s", "Tel: ", "(555) 0199",
                               "Fax: ", "none");
  EXPECT_FORMATS_LIKE_SNPRINTF(128, "\n    %-13s: %s", "High Council", "Grendel");
  EXPECT_FORMATS_LIKE_SNPRINTF(128, "\n%-12s-  %s", "Drumloop", "drumloop@bbs.example.net");
  // A width never cuts: this name has 13 characters in a field of 10 and is written whole.
  EXPECT_FORMATS_LIKE_SNPRINTF(128, "\n                   %-10s: %s", "a name longer", "x");
}

// The returned length is that of the uncut text, while at most size - 1 characters and a
// terminator are stored. The macro also compares the '#' behind each buffer, so a terminator
// written one place too far shows.
TEST(DosFormat, CutsToTheBufferAndCountsTheWhole) {
  EXPECT_FORMATS_LIKE_SNPRINTF(1, "%s", "hello");
  // The whole is "hello-12345", so 11 is returned while the buffer holds "hell".
  EXPECT_FORMATS_LIKE_SNPRINTF(5, "%s-%d", "hello", 12345);
  EXPECT_FORMATS_LIKE_SNPRINTF(8, "%20d|", -5);
  EXPECT_FORMATS_LIKE_SNPRINTF(3, "ab%%cd");
  // No buffer at all: only the count.
  EXPECT_EQ(Ours(nullptr, 0, "%d-%s", 123, "abc"), 7);
}

TEST(DosFormat, UnknownConversionIsAnError) {
  // The buffer starts with text so that the empty string expected below proves the formatter
  // cleared it, the 'a' before the bad conversion included.
  char out[16] = "untouched";
  EXPECT_EQ(Ours(out, sizeof out, "a%qb"), -1);
  EXPECT_STREQ(out, "");
}

TEST(DosDivide, UnsignedAsTheProcessorDivides) {
  // The pairs cross the 32-bit boundary on either side. In the last, the divisor's low half is 1,
  // so a division that dropped the high half would give 5 instead of 0 with rest 5.
  const uint64_t cases[][2] = {
      {0, 1},
      {1, 1},
      {7, 2},
      {0xFFFFFFFFu, 0xFFFFFFFFu},
      {0x100000000ULL, 3},
      {0xFFFFFFFFFFFFFFFFULL, 1},
      {0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFFULL},
      {0xFFFFFFFFFFFFFFFFULL, 0x100000000ULL},
      {0x123456789ABCDEF0ULL, 0x0FEDCBA9ULL},
      {0x123456789ABCDEF0ULL, 0x123456789ABCDEF1ULL},
      {0x8000000000000000ULL, 0x7FFFFFFFFFFFFFFFULL},
      {1000000ULL << 8, 22050},
      {5, 0x100000001ULL},
  };
  for (const auto& c : cases) {
    uint64_t rest = 0;
    const uint64_t q = dos::DivideUnsigned(c[0], c[1], &rest);
    EXPECT_EQ(q, c[0] / c[1]) << c[0] << " / " << c[1];
    EXPECT_EQ(rest, c[0] % c[1]) << c[0] << " % " << c[1];
  }
}

TEST(DosDivide, SignedTruncatesTowardsZero) {
  // The rest takes the dividend's sign: -7 / 2 is -3 rest -1, and 7 / -2 is -3 rest 1. INT64_MIN
  // by -1 is not among the pairs, since its quotient does not fit and the expected value would
  // itself be undefined.
  const int64_t cases[][2] = {
      {-7, 2},
      {7, -2},
      {-7, -2},
      {7, 2},
      {0, -5},
      {INT64_MIN, 1},
      {INT64_MIN, 2},
      {INT64_MIN, INT64_MAX},
      {INT64_MAX, INT64_MIN},
      {-1, INT64_MIN},
      {-0x123456789ABLL, 1000},
      {0x7FFFFFFF00000000LL, -0x100000000LL},
  };
  for (const auto& c : cases) {
    int64_t rest = 0;
    const int64_t q = dos::DivideSigned(c[0], c[1], &rest);
    EXPECT_EQ(q, c[0] / c[1]) << c[0] << " / " << c[1];
    EXPECT_EQ(rest, c[0] % c[1]) << c[0] << " % " << c[1];
  }
}

}  // namespace

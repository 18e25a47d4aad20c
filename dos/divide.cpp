#include "dos/divide.h"

namespace dos {

uint64_t DivideUnsigned(uint64_t n, uint64_t d, uint64_t* remainder) {
  if ((n >> 32) == 0 && (d >> 32) == 0) {  // the processor's own 32-bit division
    const uint32_t n32 = static_cast<uint32_t>(n), d32 = static_cast<uint32_t>(d);
    *remainder = n32 % d32;
    return n32 / d32;
  }
  // Long division, one bit at a time, from the highest bit of n that d can go into.
  uint64_t quotient = 0;
  uint64_t rest = 0;
  for (int bit = 63; bit >= 0; --bit) {
    rest = (rest << 1) | ((n >> bit) & 1);
    if (rest >= d) {
      rest -= d;
      quotient |= uint64_t{1} << bit;
    }
  }
  *remainder = rest;
  return quotient;
}

int64_t DivideSigned(int64_t n, int64_t d, int64_t* remainder) {
  const bool n_negative = n < 0, d_negative = d < 0;
  const uint64_t un = n_negative ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  const uint64_t ud = d_negative ? 0 - static_cast<uint64_t>(d) : static_cast<uint64_t>(d);
  uint64_t rest;
  uint64_t q = DivideUnsigned(un, ud, &rest);
  *remainder = static_cast<int64_t>(n_negative ? 0 - rest : rest);
  return static_cast<int64_t>(n_negative != d_negative ? 0 - q : q);
}

}  // namespace dos

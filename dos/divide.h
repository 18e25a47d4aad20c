// 64-bit division for the 32-bit DOS build, which links no compiler support library.
#pragma once

#include <cstdint>

namespace dos {

// The quotient of n / d, with the remainder in *remainder; d is not 0.
uint64_t DivideUnsigned(uint64_t n, uint64_t d, uint64_t* remainder);
// The same for signed values, truncating towards zero as C++ does; the remainder takes the
// sign of n.
int64_t DivideSigned(int64_t n, int64_t d, int64_t* remainder);

}  // namespace dos

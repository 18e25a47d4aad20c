#include "convert.h"

namespace host::audio {

void RateConverter::Reset(uint32_t from, uint32_t to) {
  from_ = from;
  to_ = to;
  phase_ = 0;
}

void RateConverter::Convert(const uint8_t* in, size_t count, std::vector<int16_t>* out) {
  if (from_ == 0 || to_ == 0 || count == 0) return;
  // Input sample i of this call is sample i + 1 after `last_`; an output frame at phase p
  // lies between samples p / to and p / to + 1 of that sequence.
  const uint64_t end = static_cast<uint64_t>(count) * to_;
  while (phase_ < end) {
    uint64_t i = phase_ / to_;
    int64_t frac = static_cast<int64_t>(phase_ % to_);
    int64_t a = i == 0 ? last_ : Widen(in[i - 1]);
    int64_t b = Widen(in[i]);
    out->push_back(static_cast<int16_t>(a + (b - a) * frac / static_cast<int64_t>(to_)));
    phase_ += from_;
  }
  phase_ -= end;
  last_ = Widen(in[count - 1]);
}

}  // namespace host::audio

// Writes the fuzz target's starting corpus into the directory given: small songs of the
// fixed layout and of each extension the loader reads.
#include <string>

#include "tools/xmwrite/xmwrite.h"

namespace {

xmw::Song Base() {
  xmw::Song song;
  song.name = "seed";
  song.channels = 3;
  song.orders = {0, 1, 0};
  for (int p = 0; p < 2; ++p) {
    xmw::Pattern pat;
    pat.rows = 8;
    // Six cells make two rows of three channels; the other six rows get none here.
    pat.cells = {{49, 1, 0x40, 0x0C, 0x20}, {}, {61, 2, 0x65, 0xA, 0x0F},
                 {97, 0, 0, 0xF, 3},        {}, {50, 3, 0x92, 0xD, 0}};
    song.patterns.push_back(pat);
  }
  for (int k = 0; k < 3; ++k) {
    xmw::Instrument in;
    xmw::Sample s;
    // The values run from -100 to 99, so they fit a signed byte as well as 16 bits.
    for (int i = 0; i < 64; ++i)
      s.data.push_back(static_cast<int16_t>((i * 13 + k * 7) % 200 - 100));
    s.loop = static_cast<uint8_t>(k);
    s.loop_start = 8;
    s.loop_length = 32;
    in.samples.push_back(s);
    // The middle instrument stays empty, without a sample.
    if (k != 1)
      song.instruments.push_back(in);
    else
      song.instruments.push_back(xmw::Instrument{});
  }
  return song;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string dir = argv[1];
  int n = 0;
  const auto put = [&](const xmw::Song& s) {
    return xmw::WriteFile(s, dir + "/seed-" + std::to_string(++n) + ".xm");
  };
  bool ok = put(Base());
  xmw::Song s = Base();
  s.patterns[0].unpacked = true;
  s.patterns[1].header_length = 11;
  // Unlike &&, &= still writes the later seeds after one fails.
  ok &= put(s);
  // Starting again from Base() keeps each seed's variations apart from the last one's.
  s = Base();
  s.instruments[0].samples[0].sixteen_bit = true;
  s.instruments[2].samples.push_back(s.instruments[2].samples[0]);
  ok &= put(s);
  s = Base();
  // Header sizes both longer and shorter than usual, and a pattern with no packed data.
  s.instruments[0].header_size = 300;
  s.instruments[0].sample_header_size = 48;
  s.instruments[1].header_size = 33;
  s.patterns[1].packed_size = 0;
  s.patterns[1].raw = std::vector<uint8_t>{};
  ok &= put(s);
  s = Base();
  // The cells still name instruments, but the song now has none, and the row field says 300 where
  // the pattern has 8.
  s.instruments.clear();
  s.patterns[0].rows_field = 300;
  ok &= put(s);
  return ok ? 0 : 1;
}

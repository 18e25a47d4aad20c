// Replays a frame record through the terminal renderer, as a terminal that keeps up would
// get it, and prints what each fade costs: frames, cells and bytes, in true colour and in
// 256 colours. A fade is a run of consecutive frames in which the palette moves one way
// (down: a fade-out, up: a fade-in); frames that change nothing of the palette belong to
// the run they are in.
//
//   terminal_fade_bytes RECORD
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/terminal_screen.h"

namespace {

struct Recorded {
  uint32_t number;
  uint8_t dac[48];
  uint8_t text[4000];
};

bool Read(const char* path, std::vector<Recorded>* frames) {
  std::ifstream in(path, std::ios::binary);
  char head[12];
  if (!in.read(head, 12) || std::memcmp(head, "INTROREC", 8) != 0) return false;
  for (;;) {
    uint8_t n[4];
    Recorded f;
    if (!in.read(reinterpret_cast<char*>(n), 4)) break;
    f.number = n[0] | (n[1] << 8) | (n[2] << 16) | (uint32_t{n[3]} << 24);
    if (!in.read(reinterpret_cast<char*>(f.dac), 48) ||
        !in.read(reinterpret_cast<char*>(f.text), 4000)) {
      return false;
    }
    frames->push_back(f);
  }
  return !frames->empty();
}

struct Span {
  size_t first, last;  // indices into the frames
  int direction;       // -1 out, +1 in
};

int PaletteSum(const Recorded& f) {
  int sum = 0;
  for (uint8_t v : f.dac) sum += v;
  return sum;
}

void Report(const std::vector<Recorded>& frames, const std::vector<Span>& fades,
            pc::term::ColorMode mode, const char* name) {
  pc::term::ScreenRenderer renderer(mode);
  std::vector<size_t> bytes(frames.size()), cells(frames.size());
  std::string out;
  for (size_t i = 0; i < frames.size(); i++) {
    pc::Frame f{};
    f.number = frames[i].number;
    f.dac = frames[i].dac;
    f.text = frames[i].text;
    f.blink_on = true;
    out.clear();
    cells[i] = renderer.Render(f, &out);
    bytes[i] = out.size();
  }
  size_t total = 0;
  for (size_t b : bytes) total += b;
  std::printf("%s: %zu recorded frames, %zu bytes in all\n", name, frames.size(), total);
  for (const Span& s : fades) {
    size_t b = 0, c = 0;
    for (size_t i = s.first; i <= s.last; i++) b += bytes[i], c += cells[i];
    const size_t n = s.last - s.first + 1;
    std::printf("  fade-%s at frame %u: %zu frames, %zu cells, %zu bytes (%zu bytes a frame)\n",
                s.direction < 0 ? "out" : "in ", frames[s.first].number, n, c, b, b / n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Recorded> frames;
  if (argc != 2 || !Read(argv[1], &frames)) {
    std::fprintf(stderr, "usage: terminal_fade_bytes RECORD (a frame record of the program)\n");
    return 1;
  }
  std::vector<Span> fades;
  int run = 0;  // direction of the run being collected, 0 for none
  for (size_t i = 1; i < frames.size(); i++) {
    const bool next = frames[i].number == frames[i - 1].number + 1;
    const int delta = PaletteSum(frames[i]) - PaletteSum(frames[i - 1]);
    const int dir = !next ? 0 : delta < 0 ? -1 : delta > 0 ? 1 : run;
    if (dir != run || !next) {
      if (run != 0 && fades.back().last - fades.back().first + 1 < 30) fades.pop_back();
      run = dir;
      if (run != 0) fades.push_back({i, i, run});
    } else if (run != 0) {
      fades.back().last = i;
    }
  }
  if (run != 0 && fades.back().last - fades.back().first + 1 < 30) fades.pop_back();
  Report(frames, fades, pc::term::ColorMode::TrueColor, "true colour");
  Report(frames, fades, pc::term::ColorMode::Palette256, "256 colours");
  return 0;
}

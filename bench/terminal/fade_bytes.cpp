// Replays a frame record through the terminal renderer, as a terminal that keeps up would
// get it, and prints what each fade costs: frames, cells and bytes, in true colour and in
// 256 colours. A fade is a run of consecutive frames in which the palette moves one way
// (down: a fade-out, up: a fade-in); frames that change nothing of the palette belong to
// the run they are in.
//
//   terminal_fade_bytes RECORD
#include <cstdio>
#include <string>
#include <vector>

#include "host/record/record.h"
#include "host/terminal/screen.h"

namespace {

struct Span {
  size_t first, last;  // indices into the frames
  int direction;       // -1 out, +1 in
};

int PaletteSum(const rec::Frame& f) {
  int sum = 0;
  for (uint8_t v : f.dac) sum += v;
  return sum;
}

void Report(const std::vector<rec::Frame>& frames, const std::vector<Span>& fades,
            pc::term::ColorMode mode, const char* name) {
  pc::term::ScreenRenderer renderer(mode, {.sync = true});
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
  if (argc != 2) {
    std::fprintf(stderr, "usage: terminal_fade_bytes RECORD (a frame record of the program)\n");
    return 1;
  }
  rec::Record record;
  std::string error;
  if (!rec::ReadRecord(argv[1], &record, &error)) {
    std::fprintf(stderr, "terminal_fade_bytes: %s\n", error.c_str());
    return 1;
  }
  if (record.frames.empty()) {
    std::fprintf(stderr, "terminal_fade_bytes: %s holds no frame\n", argv[1]);
    return 1;
  }
  const std::vector<rec::Frame>& frames = record.frames;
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

// Replays a frame record through the terminal renderer, as a terminal that keeps up would
// get it, and prints what each fade costs in bytes, in each colour mode, with the features
// the program finds in xterm (its entry: REP, ECH, scrolling), in tmux 3.3 (REP of ASCII,
// scrolling) and in a terminal with neither (screen-256color: scrolling). A fade is a run
// of consecutive frames in which the palette moves one way (down: a fade-out, up: a
// fade-in); frames that change nothing of the palette belong to the run they are in. The
// table is written in Markdown, for the README.
//
//   terminal_fade_bytes RECORD
#include <cstdio>
#include <string>
#include <vector>

#include "host/record/record.h"
#include "host/terminal/caps.h"
#include "host/terminal/screen.h"

namespace {

struct Span {
  size_t first, last;  // indices into the frames
  int direction;       // -1 out, +1 in
};

int PaletteSum(const host::record::Frame& f) {
  int sum = 0;
  for (uint8_t v : f.dac) sum += v;
  return sum;
}

struct Column {
  const char* colour;   // INTRO_TERMINAL_COLOUR
  const char* term;     // the terminfo entry whose features are used
  const char* version;  // what the terminal says it is
  const char* name;
};
constexpr Column kColumns[] = {
    {"palette", "xterm-256color", "XTerm(379)", "palette, xterm"},
    {"palette", "tmux-256color", "tmux 3.3a", "palette, tmux"},
    {"24bit", "xterm-256color", "XTerm(379)", "24-bit, xterm"},
    {"24bit", "tmux-256color", "tmux 3.3a", "24-bit, tmux"},
    {"24bit", "screen-256color", "", "24-bit, neither"},
    {"256", "xterm-256color", "XTerm(379)", "256, xterm"},
    {"256", "tmux-256color", "tmux 3.3a", "256, tmux"},
};

// The bytes the renderer writes for every frame, for one column.
std::vector<size_t> BytesPerFrame(const std::vector<host::record::Frame>& frames,
                                  const Column& column) {
  host::terminal::Answers answers;
  answers.complete = true;
  answers.version = column.version;
  host::terminal::Environment env;
  env.colour = column.colour;
  env.term = column.term;
  const host::terminal::Capabilities caps =
      host::terminal::Decide(env, host::terminal::ReadTermInfo(column.term), answers);
  host::terminal::ScreenRenderer renderer(caps.mode, caps.features);
  renderer.SetOrigin(0, 0, true);
  std::vector<size_t> bytes(frames.size());
  std::string out;
  for (size_t i = 0; i < frames.size(); i++) {
    pc::Frame f{};
    f.number = frames[i].number;
    f.dac = frames[i].dac;
    f.text = frames[i].text;
    f.blink_on = true;
    out.clear();
    renderer.Render(f, &out);
    bytes[i] = out.size();
  }
  return bytes;
}

std::string Kilobytes(size_t bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(bytes) / 1000);
  return buf;
}

void Report(const std::vector<host::record::Frame>& frames, const std::vector<Span>& fades) {
  std::vector<std::vector<size_t>> bytes;
  for (const Column& c : kColumns) bytes.push_back(BytesPerFrame(frames, c));
  std::printf("| fade (frames) |");
  for (const Column& c : kColumns) std::printf(" %s |", c.name);
  std::printf("\n|---|");
  for (size_t i = 0; i < std::size(kColumns); i++) std::printf("---:|");
  std::printf("\n");
  for (const Span& s : fades) {
    std::printf("| %s at %u (%zu) |", s.direction < 0 ? "out" : "in", frames[s.first].number,
                s.last - s.first + 1);
    for (const auto& column : bytes) {
      size_t b = 0;
      for (size_t i = s.first; i <= s.last; i++) b += column[i];
      std::printf(" %s |", Kilobytes(b).c_str());
    }
    std::printf("\n");
  }
  std::printf("| whole run (%zu recorded frames) |", frames.size());
  for (const auto& column : bytes) {
    size_t b = 0;
    for (size_t v : column) b += v;
    std::printf(" %s |", Kilobytes(b).c_str());
  }
  std::printf("\n\nKB (1000 bytes) written for each fade.\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: terminal_fade_bytes RECORD (a frame record of the program)\n");
    return 1;
  }
  host::record::Record record;
  std::string error;
  if (!host::record::ReadRecord(argv[1], &record, &error)) {
    std::fprintf(stderr, "terminal_fade_bytes: %s\n", error.c_str());
    return 1;
  }
  if (record.frames.empty()) {
    std::fprintf(stderr, "terminal_fade_bytes: %s holds no frame\n", argv[1]);
    return 1;
  }
  const std::vector<host::record::Frame>& frames = record.frames;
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
  Report(frames, fades);
  return 0;
}

#include "tests/dos/native.h"

#include <algorithm>
#include <cstring>

#include "tests/support/command.h"

namespace native {

using testcmd::Quote;

Run Start(const std::string& keys, const std::string& dir, const std::string& name,
          const char* blaster) {
  Run run;
  const std::string record = dir + "/" + name + ".rec";
  run.wav = dir + "/" + name + ".wav";
  const std::string env = blaster == nullptr ? "env -u BLASTER" : "env BLASTER=" + Quote(blaster);
  const testcmd::Result r =
      testcmd::Run("cd " + Quote(INTRO_BUILD_DIR) + " && " + env +
                   " INTRO_DISPLAY=none INTRO_CLOCK=virtual INTRO_KEYS=" + Quote(keys) +
                   " INTRO_RECORD=" + Quote(record) + " INTRO_AUDIO=wav:" + Quote(run.wav) + " " +
                   Quote(INTRO_BINARY) + " </dev/null 2>&1");
  if (r.status != 0) {
    run.error = "the native run ended with " + std::to_string(r.status) + ": " + r.out;
    return run;
  }
  run.ok = rec::ReadRecord(record, &run.record, &run.error);
  return run;
}

screens::Screen ScreenOf(const rec::Frame& f) {
  screens::Screen s;
  std::memcpy(s.text, f.text, sizeof s.text);
  std::memcpy(s.dac, f.dac, sizeof s.dac);
  return s;
}

Pictures::Pictures(const rec::Record& record, const raster::Font& font, int rest_frames)
    : record_(record), font_(font) {
  const std::vector<rec::Frame>& frames = record.frames;
  for (size_t i = 0; i < frames.size(); ++i) {
    const int id = static_cast<int>(i);
    index_.Add(Draw(id, true), id);
    if (screens::Blinks(ScreenOf(frames[i]))) index_.Add(Draw(id, false), id);
    const bool last = i + 1 == frames.size();
    if (last || frames[i + 1].number - frames[i].number >= uint32_t(rest_frames))
      rests_.push_back(id);
  }
}

screens::Dots Pictures::Draw(int i, bool blink_on) const {
  return screens::Draw(ScreenOf(record_.frames[i]), font_, blink_on);
}

bool Pictures::Shows(int i, const screens::Dots& dots) const {
  if (Draw(i, true) == dots) return true;
  return screens::Blinks(ScreenOf(record_.frames[i])) && Draw(i, false) == dots;
}

int Pictures::Find(const screens::Dots& dots) const {
  for (int id : index_.Find(dots))
    if (Shows(id, dots)) return id;
  return -1;
}

int Pictures::Nearest(const screens::Dots& dots, int* cells) const {
  int best = -1;
  *cells = 1 << 30;
  for (size_t i = 0; i < record_.frames.size(); ++i) {
    const int n = screens::CountDifferingCells(Draw(static_cast<int>(i), true), dots);
    if (n < *cells) *cells = n, best = static_cast<int>(i);
  }
  return best;
}

bool Pictures::IsRest(int i) const {
  return std::find(rests_.begin(), rests_.end(), i) != rests_.end();
}

}  // namespace native

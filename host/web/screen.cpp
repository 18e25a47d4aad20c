#include "screen.h"

#include <cstring>

namespace pc::web {

PageScreen::PageScreen(std::vector<uint64_t> holds, std::function<void()> on_change)
    : holds_(std::move(holds)),
      on_change_(std::move(on_change)),
      rgb_(raster::kBytes),
      rgba_(static_cast<size_t>(kWidth) * kHeight * 4, 255) {}

void PageScreen::OnFrame(const Frame& f) {
  if (held_) return;  // the held picture stays until Resume
  newest_.frame = f.number;
  std::memcpy(newest_.dac, f.dac, sizeof newest_.dac);
  std::memcpy(newest_.text, f.text, sizeof newest_.text);
  newest_.cursor_x = f.cursor_x;
  newest_.cursor_y = f.cursor_y;
  newest_.cursor_visible = f.cursor_visible;
  newest_.cursor_start = f.cursor_start;
  newest_.cursor_end = f.cursor_end;
  newest_.blink_on = f.blink_on;
  have_newest_ = true;
  if (!change_told_ && on_change_ && (!have_drawn_ || !SameDots(newest_, drawn_))) {
    change_told_ = true;
    on_change_();
  }
  while (next_hold_ < holds_.size() && holds_[next_hold_] < f.number) ++next_hold_;
  if (next_hold_ < holds_.size() && holds_[next_hold_] == f.number) {
    ++next_hold_;
    held_ = true;
    held_frame_ = f.number;
  }
}

void PageScreen::Resume() {
  held_ = false;
}

bool PageScreen::SameDots(const Shown& a, const Shown& b) {
  if (std::memcmp(a.text, b.text, sizeof a.text) != 0) return false;
  if (std::memcmp(a.dac, b.dac, sizeof a.dac) != 0) return false;
  if (a.blink_on != b.blink_on || a.cursor_visible != b.cursor_visible) return false;
  if (!a.cursor_visible) return true;
  return a.cursor_x == b.cursor_x && a.cursor_y == b.cursor_y && a.cursor_start == b.cursor_start &&
         a.cursor_end == b.cursor_end && (a.frame % 16 < 8) == (b.frame % 16 < 8);
}

bool PageScreen::Draw() {
  change_told_ = false;
  if (!have_newest_) return false;
  if (have_drawn_ && SameDots(newest_, drawn_)) {
    drawn_frame_ = newest_.frame;
    return false;
  }
  drawn_ = newest_;
  have_drawn_ = true;
  drawn_frame_ = newest_.frame;
  raster::Picture p;
  p.text = drawn_.text;
  p.dac = drawn_.dac;
  p.frame = drawn_.frame;
  p.blink_on = drawn_.blink_on;
  p.cursor_x = drawn_.cursor_x;
  p.cursor_y = drawn_.cursor_y;
  p.cursor_start = drawn_.cursor_start;
  p.cursor_end = drawn_.cursor_end;
  p.cursor_visible = drawn_.cursor_visible;
  raster::Draw(p, raster::DefaultFont(), rgb_.data());
  const uint8_t* in = rgb_.data();
  uint8_t* out = rgba_.data();
  for (int i = 0; i < kWidth * kHeight; ++i, in += 3, out += 4) {
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
  }
  return true;
}

}  // namespace pc::web

/*
 * Keeps the newest picture in OnFrame and turns it into RGBA in Draw. The two are linked by
 * change_told_: OnFrame sets it when it calls on_change_, and Draw clears it even when it draws
 * nothing, so the next differing picture is announced again.
 */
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
  newest_.Take(f);
  have_newest_ = true;
  if (!change_told_ && on_change_ && (!have_drawn_ || !SameDots(newest_, drawn_))) {
    change_told_ = true;
    on_change_();
  }
  while (next_hold_ < holds_.size() && holds_[next_hold_] < f.number) ++next_hold_;
  // newest_ already has this frame, so it is the picture held. With holds 100 and 200, a first
  // frame 150 passes over 100 and the hold comes at 200.
  if (next_hold_ < holds_.size() && holds_[next_hold_] == f.number) {
    ++next_hold_;
    held_ = true;
    held_frame_ = f.number;
  }
}

void PageScreen::Resume() {
  held_ = false;
}

raster::Picture PageScreen::PictureOf(const Shown& s) {
  return s.Get();
}

bool PageScreen::SameDots(const Shown& a, const Shown& b) {
  return raster::SameDots(PictureOf(a), PictureOf(b));
}

bool PageScreen::Draw() {
  change_told_ = false;
  if (!have_newest_) return false;
  // Same dots: only the frame number moves on.
  if (have_drawn_ && SameDots(newest_, drawn_)) {
    drawn_frame_ = newest_.Frame();
    return false;
  }
  drawn_ = newest_;
  have_drawn_ = true;
  drawn_frame_ = newest_.Frame();
  raster::Draw(PictureOf(drawn_), raster::DefaultFont(), rgb_.data());
  const uint8_t* in = rgb_.data();
  uint8_t* out = rgba_.data();
  // The fourth byte keeps the constructor's 255, so the pixels stay opaque.
  for (int i = 0; i < kWidth * kHeight; ++i, in += 3, out += 4) {
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
  }
  return true;
}

}  // namespace pc::web

// The page's picture: the newest retrace's screen, kept until the page's next animation
// frame asks for it, then drawn as the VGA's 720x400 dots into an RGBA buffer for the
// canvas. The machine's 70.087 pictures a second meet the display's own rate there: the page
// shows the newest one at each of its frames and skips the ones in between, so neither
// side ever waits for the other. A picture that looks as the one drawn last asks for no
// frame at all, so a still screen costs the browser nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "host/raster/frame_picture.h"
#include "machine/seams.h"

namespace pc::web {

class PageScreen : public VideoSink {
 public:
  static constexpr int kWidth = raster::kWidth, kHeight = raster::kHeight;

  // `holds`: frame numbers, ascending, at which the picture stays as it is until Resume
  // (a test looks at the canvas there): later frames are not taken until then.
  // `on_change` runs when a picture comes that differs from the one drawn, once until the
  // next Draw: the page asks for an animation frame there.
  explicit PageScreen(std::vector<uint64_t> holds = {}, std::function<void()> on_change = {});

  // A retrace's picture.
  void OnFrame(const Frame& frame) override;

  // Draws the newest picture into the RGBA buffer if it differs from the one drawn last;
  // returns whether it did.
  bool Draw();
  const uint8_t* Rgba() const { return rgba_.data(); }
  // Frame number of the picture in the buffer (0 before the first), and its text memory.
  uint64_t DrawnFrame() const { return drawn_frame_; }
  const uint8_t* DrawnText() const { return drawn_.Get().text; }
  // The text memory of the newest picture the machine gave (the held one while held).
  const uint8_t* NewestText() const { return newest_.Get().text; }

  // A held frame was reached and not yet resumed.
  bool Held() const { return held_; }
  uint64_t HeldFrame() const { return held_frame_; }
  void Resume();

 private:
  using Shown = raster::HeldPicture;
  static raster::Picture PictureOf(const Shown& s);
  // Whether two pictures give the same dots.
  static bool SameDots(const Shown& a, const Shown& b);

  std::vector<uint64_t> holds_;
  std::function<void()> on_change_;
  bool change_told_ = false;  // on_change ran since the last Draw
  size_t next_hold_ = 0;
  bool held_ = false;
  uint64_t held_frame_ = 0;

  Shown newest_;
  bool have_newest_ = false;
  Shown drawn_;
  bool have_drawn_ = false;
  uint64_t drawn_frame_ = 0;
  std::vector<uint8_t> rgb_;
  std::vector<uint8_t> rgba_;
};

}  // namespace pc::web

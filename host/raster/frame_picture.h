// The one way from a machine frame to the raster's picture: the window, its screenshots,
// the video, the web page and recdump all take theirs from here, so they draw the same
// cursor, colours and blink.
#pragma once

#include <cstdint>

#include "host/raster/raster.h"
#include "machine/seams.h"

namespace raster {

// The picture of `frame`: its text and its 16 colours as shown (pointing into the frame,
// so valid while the frame's are), the cursor's cell and the CRTC's cursor lines as they
// are (the video BIOS has already placed a shape in the 16-line cell), the blink.
Picture FramePicture(const pc::Frame& frame);

// A frame's picture with its own copy of the text and colours, to keep after the frame's
// call. Copies stay whole: Get points into the copy it is called on.
class HeldPicture {
 public:
  void Take(const pc::Frame& frame);
  Picture Get() const;
  uint64_t Frame() const { return shape_.frame; }

 private:
  uint8_t text_[kColumns * kRows * 2] = {};
  uint8_t dac_[48] = {};
  Picture shape_{};
};

}  // namespace raster

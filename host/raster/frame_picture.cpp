/*
 * Copies a machine frame's fields into a Picture that borrows the frame's text and colours, or
 * into a HeldPicture that keeps its own.
 */
#include "frame_picture.h"

#include <cstring>

namespace raster {

Picture FramePicture(const pc::Frame& frame) {
  Picture p{};
  p.text = frame.text;
  p.dac = frame.dac;
  p.frame = frame.number;
  p.blink_on = frame.blink_on;
  p.blink_enabled = frame.blink_enabled;
  p.cursor_x = frame.cursor_x;
  p.cursor_y = frame.cursor_y;
  p.cursor_start = frame.cursor_start;
  p.cursor_end = frame.cursor_end;
  p.cursor_visible = frame.cursor_visible;
  return p;
}

void HeldPicture::Take(const pc::Frame& frame) {
  std::memcpy(text_, frame.text, sizeof text_);
  std::memcpy(dac_, frame.dac, sizeof dac_);
  shape_ = FramePicture(frame);
}

Picture HeldPicture::Get() const {
  Picture p = shape_;
  // shape_ still points into the frame given to Take, so both pointers are replaced here.
  p.text = text_;
  p.dac = dac_;
  return p;
}

}  // namespace raster

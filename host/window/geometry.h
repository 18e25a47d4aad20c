// Where the 720x400 picture goes in a window, and the window's first size.
#pragma once

namespace host::window {

// INTRO_ASPECT: the shape the picture is shown in.
enum class Aspect {
  kFourThree,  // the screen the text mode was made for: dots of 20:27, 4:3 in all
  kSquare,     // square dots: 720x400 (9:5)
  kStretch,    // the whole window
};

// INTRO_SCALE: how the dots are drawn.
enum class Filter {
  kSharp,   // a whole number of rows per dot when the window allows it, edges weighted by area
  kSmooth,  // any size, bilinear
};

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
};

// The picture's place in a client area of `width` x `height` pixels, centred, the rest
// black (letter-boxed). Sharp, 4:3 or square: the largest whole multiple of 400 rows that
// fits (the width from it, rounded to the nearest pixel), or, in a window of fewer than
// 400 rows (or too narrow for them), the largest size of the shape that fits. Smooth: the
// largest size of the shape that fits. Stretch: the whole client area.
Rect PictureRect(int width, int height, Aspect aspect, Filter filter);

// The first client size on a display whose usable area is `width` x `height`: the picture
// at the largest whole vertical scale that fits (at least 1), nothing around it.
void DefaultSize(int width, int height, Aspect aspect, int* out_width, int* out_height);

}  // namespace host::window

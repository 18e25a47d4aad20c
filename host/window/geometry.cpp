#include "geometry.h"

#include <algorithm>
#include <cstdint>

namespace host::window {
namespace {

constexpr int kRows = 400, kDots = 720;

// The picture's width for `rows` rows: 4:3 or 9:5, rounded to the nearest pixel.
int WidthFor(int rows, Aspect aspect) {
  const int64_t num = aspect == Aspect::kSquare ? kDots : 4;
  const int64_t den = aspect == Aspect::kSquare ? kRows : 3;
  return static_cast<int>((rows * num * 2 + den) / (den * 2));
}

// The rows of the largest picture of the shape within width x height.
int FitRows(int width, int height, Aspect aspect) {
  const int64_t num = aspect == Aspect::kSquare ? kRows : 3;
  const int64_t den = aspect == Aspect::kSquare ? kDots : 4;
  int rows = static_cast<int>(std::min<int64_t>(height, width * num / den + 1));
  while (rows > 1 && WidthFor(rows, aspect) > width) --rows;
  return std::max(rows, 1);
}

// The largest whole number of 400-row blocks that fits; 0 when not even one does.
int WholeScale(int width, int height, Aspect aspect) {
  int k = height / kRows;
  while (k > 0 && WidthFor(k * kRows, aspect) > width) --k;
  return k;
}

}  // namespace

Rect PictureRect(int width, int height, Aspect aspect, Filter filter) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  if (aspect == Aspect::kStretch) return Rect{0, 0, width, height};
  int rows = 0;
  if (filter == Filter::kSharp) rows = WholeScale(width, height, aspect) * kRows;
  if (rows == 0) rows = FitRows(width, height, aspect);
  const int w = WidthFor(rows, aspect);
  return Rect{(width - w) / 2, (height - rows) / 2, w, rows};
}

void DefaultSize(int width, int height, Aspect aspect, int* out_width, int* out_height) {
  const Aspect shape = aspect == Aspect::kStretch ? Aspect::kFourThree : aspect;
  const int k = std::max(WholeScale(width, height, shape), 1);
  *out_height = k * kRows;
  *out_width = WidthFor(k * kRows, shape);
}

}  // namespace host::window

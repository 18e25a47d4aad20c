// The raster's RGB dots in the pixel formats the encoders take, converted without a
// general-purpose scaler: the pictures are flat colours at the encoder's own size, so a
// conversion is a plain pass over the dots.
#pragma once

#include <cstdint>
#include <vector>

namespace video {

// The pixel formats the picture encoders take.
enum class PixelFormat {
  Pal8,    // one byte a pixel, plane 0; the palette in plane 1 (256 words 0xAARRGGBB)
  Bgr0,    // 4 bytes a pixel: B, G, R, 0
  Yuv420,  // planes Y', Cb, Cr (see RgbToYuv420)
};

struct Planes {
  uint8_t* data[3];
  int stride[3];
};

// What a converting thread keeps between pictures, so that no picture allocates.
struct ConvertScratch {
  std::vector<uint8_t> rgb, across, strip;
};

// A picture given as colour numbers and its 16 colours (raster::DrawIndices) in `format`
// at `width` x `height`: the 720x400 dots as they are, or scaled by the raster's rules:
// colour numbers by the dot under each pixel's centre (raster::ScaleIndices), RGB by the
// area each dot covers (raster::Scale, a strip of rows at a time).
void ConvertPicture(PixelFormat format, const uint8_t* indices, const uint8_t* palette, int width,
                    int height, const Planes& out, ConvertScratch* scratch);

// RGB dots (3 bytes each, rows top first, `width` x `height`) as 4-byte B, G, R, 0 pixels
// (FFV1's RGB input), `stride` bytes a row.
void RgbToBgr0(const uint8_t* rgb, int width, int height, uint8_t* out, int stride);

// RGB dots (full range, 0-255) as limited-range BT.709 Y'CbCr 4:2:0 planes: Y' 16-235 for
// each dot, Cb and Cr 16-240 for each 2x2 block, from the mean of its four dots (the mean
// of the colours, so a block of one colour keeps that colour's exact chroma). `width` and
// `height` are even. Each value is the exact one rounded to the nearest, but where the
// exact one lies within 0.01 of halfway between two (the fixed point's error).
void RgbToYuv420(const uint8_t* rgb, int width, int height, uint8_t* y, int y_stride, uint8_t* cb,
                 int cb_stride, uint8_t* cr, int cr_stride);

}  // namespace video

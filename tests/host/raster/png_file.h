// Reading PNG files back for the screenshot tests: size, pHYs and dots.
#pragma once

#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

namespace testpng {

struct Image {
  bool ok = false;
  std::string error;
  int width = 0, height = 0;
  // Check this before unit: after a good read without a pHYs chunk, unit is 0, which is also
  // PNG_RESOLUTION_UNKNOWN.
  bool has_phys = false;
  uint32_t per_unit_x = 0, per_unit_y = 0;
  int unit = -1;
  int colour_type = -1, bit_depth = 0;
  // Stays empty unless the file is 8-bit RGB, even when ok is true.
  std::vector<uint8_t> rgb;  // width * height * 3
};

namespace detail {
inline bool ReadInto(std::FILE* f, Image* image) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back here, so a damaged file ends in this branch with both
  // structs freed.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_init_io(png, f);
  // The identity transform leaves the dots as stored, so colour type and depth describe the file
  // itself.
  png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  image->width = static_cast<int>(png_get_image_width(png, info));
  image->height = static_cast<int>(png_get_image_height(png, info));
  image->colour_type = png_get_color_type(png, info);
  image->bit_depth = png_get_bit_depth(png, info);
  png_uint_32 x = 0, y = 0;
  int unit = 0;
  image->has_phys = png_get_pHYs(png, info, &x, &y, &unit) != 0;
  image->per_unit_x = x;
  image->per_unit_y = y;
  image->unit = unit;
  if (image->colour_type == PNG_COLOR_TYPE_RGB && image->bit_depth == 8) {
    // The rows belong to the libpng structs and must be copied out before those are destroyed.
    png_bytepp rows = png_get_rows(png, info);
    image->rgb.resize(static_cast<size_t>(image->width) * image->height * 3);
    for (int r = 0; r < image->height; ++r)
      std::copy(rows[r], rows[r] + image->width * 3, &image->rgb[size_t(r) * image->width * 3]);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}
}  // namespace detail

// Failure is told through ok and error, never by an exception from libpng; the file is closed here
// whether or not ReadInto succeeds.
inline Image Read(const std::string& path) {
  Image image;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    image.error = "cannot open " + path;
    return image;
  }
  image.ok = detail::ReadInto(f, &image);
  if (!image.ok) image.error = path + " is not a readable PNG";
  std::fclose(f);
  return image;
}

}  // namespace testpng

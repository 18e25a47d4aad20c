// Pictures of the raster as PNG files (libpng).
#pragma once

#include <cstdint>
#include <string>

namespace raster {

// The upscaled screenshot: the picture at 4:3 with square dots, each picture dot 3 rows
// high (see Scale).
inline constexpr int kUpscaledWidth = 1600, kUpscaledHeight = 1200;

// Writes `width` x `height` RGB dots (rows top first) as an 8-bit RGB PNG whose pHYs
// chunk gives the shape of a dot: `per_unit_x` dots per unit across, `per_unit_y` down,
// the unit unknown (only their ratio counts). Nothing in the file depends on the time or
// place it was made, so the same dots give the same bytes. On failure returns false and
// says why in `error` (one line that names the file). It destroys nothing: a file made
// for it is removed again, an existing one keeps its contents unless the new picture is
// complete, and a device or a FIFO is never removed (see host::WholeFile). `reserved`:
// the path is an empty file this run made to hold the name; it goes if the write fails.
bool WritePng(const std::string& path, const uint8_t* rgb, int width, int height,
              uint32_t per_unit_x, uint32_t per_unit_y, std::string* error, bool reserved = false);

// A 720x400 picture (Draw's dots) as a screenshot: as it is, with dots of 20:27 (width to
// height, pHYs 27 across, 20 down, so a viewer that honours it shows 4:3), or `upscaled`
// to 1600x1200 square dots.
bool WriteScreenshot(const std::string& path, const uint8_t* rgb, bool upscaled, std::string* error,
                     bool reserved = false);

}  // namespace raster

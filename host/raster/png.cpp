/*
 * Encodes RGB dots with libpng into the path a host::WholeFile hands out, and commits that file
 * only once encoding, flush and close have all succeeded. WriteScreenshot picks the size and dot
 * shape, WritePng owns the file and the row table, and Encode drives libpng. A failure in libpng
 * or in the write callback leaves its reason in one shared WriteState and jumps back to Encode,
 * which frees libpng's structs and returns false; WritePng then puts the path in front of the
 * reason.
 */
#include "png.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/whole_file.h"
#include "raster.h"

namespace raster {
namespace {

struct WriteState {
  std::string error;
};

void OnError(png_structp png, png_const_charp message) {
  static_cast<WriteState*>(png_get_error_ptr(png))->error = message;
  // libpng requires that its error handler does not return; this lands at the setjmp in Encode.
  std::longjmp(png_jmpbuf(png), 1);
}

void OnWarning(png_structp, png_const_charp) {}

struct Sink {
  std::FILE* file;
  WriteState* state;
};

// libpng's own writer says only "Write Error"; this one keeps the system's reason.
void OnWrite(png_structp png, png_bytep bytes, png_size_t count) {
  Sink* sink = static_cast<Sink*>(png_get_io_ptr(png));
  if (std::fwrite(bytes, 1, count, sink->file) == count) return;
  // Read before another call can change it; a short write that left errno at 0 is reported as EIO.
  const int why = errno;
  sink->state->error = std::strerror(why != 0 ? why : EIO);
  std::longjmp(png_jmpbuf(png), 1);
}

void OnFlush(png_structp png) {
  std::fflush(static_cast<Sink*>(png_get_io_ptr(png))->file);
}

// The libpng part, apart from anything with a destructor: libpng reports errors by
// longjmp, which must not cross live C++ objects.
bool Encode(std::FILE* f, const uint8_t* rgb, int width, int height, uint32_t per_unit_x,
            uint32_t per_unit_y, png_bytep* rows, WriteState* state) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state, OnError, OnWarning);
  if (png == nullptr) {
    state->error = "out of memory";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    state->error = "out of memory";
    return false;
  }
  // A longjmp from either callback comes back here with a nonzero value. png and info do not
  // change after this point, so both still hold what must be freed.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  Sink sink{f, state};
  png_set_write_fn(png, &sink, OnWrite, OnFlush);
  png_set_compression_level(png, 9);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_pHYs(png, info, per_unit_x, per_unit_y, PNG_RESOLUTION_UNKNOWN);
  for (int y = 0; y < height; ++y) {
    rows[y] = const_cast<png_bytep>(rgb + static_cast<size_t>(y) * width * 3);
  }
  png_set_rows(png, info, rows);
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool WritePng(const std::string& path, const uint8_t* rgb, int width, int height,
              uint32_t per_unit_x, uint32_t per_unit_y, std::string* error, bool reserved) {
  host::WholeFile out;
  if (!out.Begin(path, error, reserved)) return false;
  std::FILE* f = std::fopen(out.WritePath().c_str(), "wb");
  if (f == nullptr) {
    *error = path + ": cannot be created (" + std::strerror(errno) + ")" + out.Abandon();
    return false;
  }
  std::vector<png_bytep> rows(static_cast<size_t>(height));
  WriteState state;
  bool ok = Encode(f, rgb, width, height, per_unit_x, per_unit_y, rows.data(), &state);
  if (std::fflush(f) != 0 && ok) {
    ok = false;
    state.error = std::strerror(errno);
  }
  // Buffered bytes may fail to reach the file only at the flush or here. fclose comes first in the
  // condition so that it runs even after an earlier failure, whose reason is kept.
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    state.error = std::strerror(errno);
  }
  if (!ok) {
    *error = path + ": cannot be written (" + state.error + ")" + out.Abandon();
    return false;
  }
  return out.Commit(error);
}

bool WriteScreenshot(const std::string& path, const uint8_t* rgb, bool upscaled, std::string* error,
                     bool reserved) {
  // 720 / 27 to 400 / 20 is 26.67 to 20, which is 4:3.
  if (!upscaled) return WritePng(path, rgb, kWidth, kHeight, 27, 20, error, reserved);
  std::vector<uint8_t> big(static_cast<size_t>(kUpscaledWidth) * kUpscaledHeight * 3);
  Scale(rgb, kUpscaledWidth, kUpscaledHeight, big.data());
  return WritePng(path, big.data(), kUpscaledWidth, kUpscaledHeight, 1, 1, error, reserved);
}

}  // namespace raster

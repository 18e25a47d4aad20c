// The program's icon, drawn from its title picture: the emulated PC shows the title as the
// program does (mode 3, its standard palette, the picture, the cursor hidden), the raster
// draws that retrace's picture, and a square around the floppy, as a 4:3 screen shows it,
// is scaled to each size asked for.
//
//   makeicon FOLDER SIZE...   writes FOLDER/SIZE.png for each size, e.g. 48.png
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/raster/frame_picture.h"
#include "host/raster/png.h"
#include "host/raster/raster.h"
#include "intro/intro.h"
#include "machine/pc.h"
#include "platform/platform.h"

namespace {

// The square taken from the picture: rows 1-20 of cells (the floppy, rows 2-19, and a row
// of sky on each side), centred across. A dot is 20:27 (width to height) on a 4:3
// screen, so the square is 27/20 as many dots across as down.
constexpr int kTop = 16, kHigh = 320;
constexpr int kWide = kHigh * 27 / 20;  // 432
constexpr int kLeft = (raster::kWidth - kWide) / 2;

std::vector<uint8_t> picture;  // the title's dots, once shown

int ShowTitle() {
  EnableDirectAccess();
  VGA = ConventionalBase() + 0xB8000;
  SetVgaMode(3);
  SetShape(0x20);
  ShowDisk();
  WaitForRetrace();
  return 0;
}

// The square as `size` x `size` pixels, each the mean of the dots under it, weighted by
// how much of each it covers.
void ScaleSquare(const std::vector<uint8_t>& rgb, int size, std::vector<uint8_t>* out) {
  out->assign(static_cast<size_t>(size) * size * 3, 0);
  // In units of 1/size of a dot, so that the bounds of every pixel are whole numbers.
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const long x0 = static_cast<long>(x) * kWide, x1 = x0 + kWide;
      const long y0 = static_cast<long>(y) * kHigh, y1 = y0 + kHigh;
      double sum[3] = {0, 0, 0};
      for (long dy = y0 / size; dy * size < y1; ++dy) {
        const long hy = std::min(y1, (dy + 1) * size) - std::max(y0, dy * size);
        for (long dx = x0 / size; dx * size < x1; ++dx) {
          const long wx = std::min(x1, (dx + 1) * size) - std::max(x0, dx * size);
          const uint8_t* dot =
              &rgb[((static_cast<size_t>(kTop + dy) * raster::kWidth) + kLeft + dx) * 3];
          for (int c = 0; c < 3; ++c) sum[c] += static_cast<double>(hy * wx) * dot[c];
        }
      }
      const double area = static_cast<double>(kWide) * kHigh;
      for (int c = 0; c < 3; ++c)
        (*out)[(static_cast<size_t>(y) * size + x) * 3 + c] =
            static_cast<uint8_t>(sum[c] / area + 0.5);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: makeicon FOLDER SIZE...\n");
    return 2;
  }
  pc::MachineSettings settings;
  settings.virtual_clock = true;
  pc::RunHosts hosts;
  hosts.open = [] {
    pc::AddFrameSink([](const pc::Frame& f) {
      picture.resize(raster::kBytes);
      raster::Draw(raster::FramePicture(f), raster::DefaultFont(), picture.data());
    });
  };
  if (pc::RunMachine(settings, hosts, ShowTitle) != 0 || picture.empty()) {
    std::fprintf(stderr, "makeicon: the title was not shown\n");
    return 1;
  }
  for (int i = 2; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    if (size < 1 || size > 1024) {
      std::fprintf(stderr, "makeicon: bad size %s\n", argv[i]);
      return 2;
    }
    std::vector<uint8_t> icon;
    ScaleSquare(picture, size, &icon);
    std::string error;
    if (!raster::WritePng(std::string(argv[1]) + "/" + argv[i] + ".png", icon.data(), size, size, 1,
                          1, &error)) {
      std::fprintf(stderr, "makeicon: %s\n", error.c_str());
      return 1;
    }
  }
  return 0;
}

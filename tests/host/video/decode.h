// What a video file holds, as Debian's ffmpeg and ffprobe read it: its streams' fields,
// every picture decoded to RGB and the sound decoded to bytes or floats.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/command.h"

namespace testvideo {

using testcmd::Quote;

// The fields ffprobe gives for stream `which` ("v:0", "a:0"), e.g. "codec_name",
// "sample_aspect_ratio", "r_frame_rate", "sample_rate", "width"; with `count_frames`
// "nb_read_frames" (every frame decoded), with `count_packets` "nb_read_packets".
inline std::map<std::string, std::string> Probe(const std::string& path, const std::string& which,
                                                bool count_frames = false,
                                                bool count_packets = false) {
  std::map<std::string, std::string> fields;
  const testcmd::Result r =
      testcmd::Run("ffprobe -v error " + std::string(count_frames ? "-count_frames " : "") +
                   std::string(count_packets ? "-count_packets " : "") + "-select_streams " +
                   which + " -show_streams -of default=nw=1 " + Quote(path));
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return fields;
}

// Every picture of the first video stream as RGB dots, in order, none dropped or doubled.
inline std::vector<std::vector<uint8_t>> Pictures(const std::string& path, int width, int height) {
  const testcmd::Result r = testcmd::Run("ffmpeg -v error -i " + Quote(path) +
                                         " -map 0:v:0 -fps_mode passthrough -f rawvideo"
                                         " -pix_fmt rgb24 -");
  const size_t size = static_cast<size_t>(width) * height * 3;
  std::vector<std::vector<uint8_t>> pictures;
  for (size_t at = 0; at + size <= r.out.size(); at += size) {
    pictures.emplace_back(reinterpret_cast<const uint8_t*>(r.out.data()) + at,
                          reinterpret_cast<const uint8_t*>(r.out.data()) + at + size);
  }
  return pictures;
}

// The first sound stream as 8-bit unsigned samples at its own rate.
inline std::vector<uint8_t> SoundBytes(const std::string& path) {
  const testcmd::Result r =
      testcmd::Run("ffmpeg -v error -i " + Quote(path) + " -map 0:a:0 -f u8 -ac 1 -");
  return std::vector<uint8_t>(r.out.begin(), r.out.end());
}

// The first sound stream as floats at its own rate.
inline std::vector<float> SoundFloats(const std::string& path) {
  const testcmd::Result r =
      testcmd::Run("ffmpeg -v error -i " + Quote(path) + " -map 0:a:0 -f f32le -ac 1 -");
  std::vector<float> v(r.out.size() / sizeof(float));
  std::memcpy(v.data(), r.out.data(), v.size() * sizeof(float));
  return v;
}

}  // namespace testvideo

// The video writer on its own: pictures and sound given by the test, the file read back
// with Debian's ffprobe and ffmpeg.
#include "host/video/writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "host/raster/raster.h"
#include "tests/host/video/decode.h"
#include "tests/support/command.h"

namespace {

using video::Nanos;

constexpr int kBytes = video::kDotsWidth * video::kDotsHeight * 3;
constexpr uint32_t kRate = 22222;

std::string TestPath(const std::string& name) {
  return std::string(VIDEO_TEST_DIR) + "/" + name;
}

Nanos RetraceStart(uint64_t n) {
  return pc::RetraceTime(n);
}
constexpr double kFrameSeconds = video::FramesToSeconds(1);

// A rate as ffprobe states it, "num/den".
double Rate(const std::string& fraction) {
  const size_t slash = fraction.find('/');
  if (slash == std::string::npos) return 0;
  return std::stod(fraction.substr(0, slash)) / std::stod(fraction.substr(slash + 1));
}

// A picture of flat colours, as the raster's colour numbers and palette: a background and
// a block, their colours from `seed`, so that the lossy encoder's error stays small and any
// two seeds differ.
struct Scene {
  std::vector<uint8_t> indices = std::vector<uint8_t>(raster::kDots);
  std::vector<uint8_t> palette = std::vector<uint8_t>(raster::kPaletteBytes);

  explicit Scene(int seed) {
    const uint8_t bg[3] = {static_cast<uint8_t>(seed * 37), static_cast<uint8_t>(90 + seed * 11),
                           static_cast<uint8_t>(200 - seed * 5)};
    for (int c = 0; c < 3; ++c) {
      palette[static_cast<size_t>(c)] = bg[c];
      palette[static_cast<size_t>(3 + c)] = static_cast<uint8_t>(255 - bg[c]);
    }
    const int bx = (seed * 45) % 540, by = (seed * 32) % 240;
    for (int y = 0; y < video::kDotsHeight; ++y) {
      for (int x = 0; x < video::kDotsWidth; ++x) {
        const bool block = x >= bx && x < bx + 180 && y >= by && y < by + 160;
        indices[static_cast<size_t>(y) * video::kDotsWidth + static_cast<size_t>(x)] = block;
      }
    }
  }
  // The same picture as RGB dots, as raster::Draw gives them.
  std::vector<uint8_t> Rgb() const {
    std::vector<uint8_t> rgb(kBytes);
    for (size_t i = 0; i < indices.size(); ++i)
      for (int c = 0; c < 3; ++c)
        rgb[i * 3 + static_cast<size_t>(c)] = palette[indices[i] * 3u + c];
    return rgb;
  }
};

// Emulated time of track sample k after `start`, to the nanosecond below.
Nanos SampleTime(Nanos start, int64_t k) {
  return start + static_cast<Nanos>(k * 1'000'000'000 / kRate);
}

// What the tests hand to the writer: retraces 7 to 31 with a repeated picture (given
// again, said to be the same, and two retraces missing), the last picture coming between
// two retraces (as the picture at the end of a run does), and sound: a chunk before the
// first picture, two chunks with a stall between them. A repeat said before the first
// picture has nothing to repeat and is no frame.
struct SampleRun {
  static constexpr uint64_t kFirst = 7;
  static constexpr uint64_t kLast = 31;
  std::vector<std::vector<uint8_t>> shown;  // the picture of every frame, in order
  std::vector<uint8_t> track;               // the sound track, sample by sample

  // Writes the run; returns the writer's word on finishing.
  bool Write(video::Writer* w, std::string* error) {
    const Nanos start = RetraceStart(kFirst);
    const std::vector<uint8_t> early(100, 7);
    std::vector<uint8_t> a(500), b(300, 255);
    for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(i * 3);
    bool ok = w->Repeat(kFirst - 1, RetraceStart(kFirst - 1));
    for (uint64_t n = kFirst; n <= kLast; ++n) {
      const int seed = n >= 17 && n <= 23 ? 16 : static_cast<int>(n);
      const Scene picture(seed);
      shown.push_back(picture.Rgb());
      if (n == 22 || n == 23) continue;  // missing: the one before stands for them
      const Nanos time = n == kLast ? RetraceStart(n - 1) + 5'000'000 : RetraceStart(n);
      if (n == kFirst + 1) ok &= w->Sound(early.data(), 100, kRate, start - 10'000'000);
      if (n == 19 || n == 20) {
        ok &= w->Repeat(n, time);
      } else {
        ok &= w->Picture(n, time, picture.indices.data(), picture.palette.data());
      }
      if (n == 10) ok &= w->Sound(a.data(), 500, kRate, SampleTime(start, 1000));
      if (n == 25) ok &= w->Sound(b.data(), 300, kRate, SampleTime(start, 6000));
    }
    ok &= w->Finish(error);
    // 25 frames last 25 x 4041 / 283220 s: 7926.6 samples, 7927.
    track.assign(1000, 128);
    track.insert(track.end(), a.begin(), a.end());
    track.resize(6000, a.back());
    track.insert(track.end(), b.begin(), b.end());
    track.resize(7927, b.back());
    return ok;
  }
};

// Each lossless file holds every picture and the track exactly: ZMBV in .mkv and .avi,
// FFV1 in .mkv by choice.
TEST(VideoWriter, LosslessFilesHoldEveryPictureAndTheTrackExactly) {
  struct Case {
    const char* name;
    video::Lossless lossless;
    const char* picture_codec;
    const char* sound_codec;
  } cases[] = {{"lossless.mkv", video::Lossless::Zmbv, "zmbv", "flac"},
               {"lossless.avi", video::Lossless::Zmbv, "zmbv", "pcm_s16le"},
               {"lossless-ffv1.mkv", video::Lossless::Ffv1, "ffv1", "flac"}};
  for (const Case& c : cases) {
    const std::string path = TestPath(c.name);
    std::string error;
    video::Options options{path, 0, kRate, 2};
    options.lossless = c.lossless;
    auto w = video::Writer::Open(options, &error);
    ASSERT_NE(w, nullptr) << error;
    SampleRun run;
    ASSERT_TRUE(run.Write(w.get(), &error)) << error;
    EXPECT_EQ(w->Frames(), 25);
    EXPECT_EQ(w->UniqueFrames(), 18) << "a repeated picture is not encoded again";

    auto v = testvideo::Probe(path, "v:0", false, true);
    EXPECT_EQ(v["codec_name"], c.picture_codec) << c.name;
    EXPECT_EQ(v["width"], "720");
    EXPECT_EQ(v["height"], "400");
    // The .avi states the frame's length as it is; Matroska keeps times in milliseconds
    // and the frame's length in nanoseconds, from which a player works out the rate.
    if (std::string(c.name).find(".avi") != std::string::npos) {
      EXPECT_EQ(v["r_frame_rate"], "283220/4041") << c.name;
    } else {
      EXPECT_NEAR(Rate(v["r_frame_rate"]), 283220.0 / 4041, 1e-5) << c.name << v["r_frame_rate"];
    }
    EXPECT_EQ(v["nb_read_packets"], "25") << c.name << ": a packet for every frame";
    if (std::string(c.name).find(".mkv") != std::string::npos) {
      EXPECT_EQ(v["sample_aspect_ratio"], "20:27");
      EXPECT_EQ(v["display_aspect_ratio"], "4:3");
    }
    auto a = testvideo::Probe(path, "a:0");
    EXPECT_EQ(a["codec_name"], c.sound_codec) << c.name;
    EXPECT_EQ(a["sample_rate"], "22222");
    EXPECT_EQ(a["channels"], "1");

    const auto pictures = testvideo::Pictures(path, 720, 400);
    ASSERT_EQ(pictures.size(), run.shown.size()) << c.name;
    for (size_t i = 0; i < pictures.size(); ++i)
      EXPECT_TRUE(pictures[i] == run.shown[i]) << c.name << ", frame " << i;
    const std::vector<uint8_t> sound = testvideo::SoundBytes(path);
    EXPECT_EQ(sound.size(), run.track.size()) << c.name;
    EXPECT_TRUE(sound == run.track) << c.name;

    // The repeats (frames 10 to 16 show the picture of frame 10) are ZMBV's cheapest frame,
    // an inter frame in which nothing moved, and a key frame only starts the file.
    if (std::string(c.picture_codec) == "zmbv") {
      const testcmd::Result r = testcmd::Run(
          "ffprobe -v error -select_streams v:0 -show_entries packet=size,flags -of "
          "csv=p=0 " +
          testvideo::Quote(path));
      std::istringstream in(r.out);
      std::string line;
      for (int k = 0; std::getline(in, line); ++k) {
        const int size = std::stoi(line);
        const bool key = line.find('K') != std::string::npos;
        EXPECT_EQ(key, k == 0) << c.name << ", packet " << k;
        if (k >= 11 && k <= 16) {
          EXPECT_LT(size, 40) << c.name << ", repeat " << k;
        }
      }
    }
  }
}

TEST(VideoWriter, SharingFileShowsTheSameRunAt4By3) {
  const std::string path = TestPath("share.mp4");
  std::string error;
  auto w = video::Writer::Open({path, 0, kRate, 2}, &error);
  ASSERT_NE(w, nullptr) << error;
  SampleRun run;
  ASSERT_TRUE(run.Write(w.get(), &error)) << error;

  auto v = testvideo::Probe(path, "v:0", true);
  EXPECT_EQ(v["codec_name"], "h264");
  EXPECT_EQ(v["pix_fmt"], "yuv420p");
  EXPECT_EQ(v["sample_aspect_ratio"], "20:27");
  EXPECT_EQ(v["display_aspect_ratio"], "4:3");
  EXPECT_EQ(v["r_frame_rate"], "283220/4041");
  EXPECT_EQ(v["nb_read_frames"], "25");
  auto a = testvideo::Probe(path, "a:0");
  EXPECT_EQ(a["codec_name"], "aac");
  EXPECT_EQ(a["sample_rate"], "48000");

  // Close to the pictures given (flat colours, so little is lost).
  const auto pictures = testvideo::Pictures(path, 720, 400);
  ASSERT_EQ(pictures.size(), run.shown.size());
  for (size_t i = 0; i < pictures.size(); ++i) {
    double error_sum = 0;
    for (size_t k = 0; k < pictures[i].size(); ++k)
      error_sum += std::abs(pictures[i][k] - run.shown[i][k]);
    EXPECT_LT(error_sum / static_cast<double>(pictures[i].size()), 2.0) << "frame " << i;
  }
  // The streams last as long as each other, and the full-level chunk starts where the
  // track has it (6000 / 22222 s), within a sample of the card's rate.
  EXPECT_NEAR(std::stod(a["duration"]), std::stod(v["duration"]), kFrameSeconds);
  EXPECT_NEAR(std::stod(v["duration"]), 25 * kFrameSeconds, 0.001);
  const std::vector<float> sound = testvideo::SoundFloats(path);
  size_t rise = 0;
  for (size_t i = 5800 * 48000 / kRate; i < sound.size(); ++i) {
    if (sound[i] > 0.85f) {  // above the level the first chunk left
      rise = i;
      break;
    }
  }
  EXPECT_NEAR(static_cast<double>(rise) / 48000, 6000.0 / kRate, 1.0 / kRate);
}

// The 4:3 picture of square pixels is the raster's own scaling: of the RGB dots (by the
// area each covers) for the RGB codecs, as the upscaled screenshots have it, and of the
// colour numbers (by the dot under each pixel's centre) for ZMBV, pixel for pixel.
TEST(VideoWriter, UpscaledPictureIsTheRastersScaling) {
  struct Case {
    const char* name;
    video::Lossless lossless;
    bool indices;  // scaled as colour numbers
  } cases[] = {{"upscaled.mkv", video::Lossless::Zmbv, true},
               {"upscaled.avi", video::Lossless::Zmbv, true},
               {"upscaled-ffv1.mkv", video::Lossless::Ffv1, false}};
  const Scene a(3), b(4);
  for (const Case& c : cases) {
    const std::string path = TestPath(c.name);
    std::string error;
    video::Options options{path, 960, kRate, 2};
    options.lossless = c.lossless;
    auto w = video::Writer::Open(options, &error);
    ASSERT_NE(w, nullptr) << error;
    ASSERT_TRUE(w->Picture(1, RetraceStart(1), a.indices.data(), a.palette.data()));
    ASSERT_TRUE(w->Picture(2, RetraceStart(2), b.indices.data(), b.palette.data()));
    ASSERT_TRUE(w->Finish(&error)) << error;
    EXPECT_EQ(w->Width(), 1280);
    EXPECT_EQ(w->Height(), 960);

    auto v = testvideo::Probe(path, "v:0");
    EXPECT_EQ(v["width"], "1280");
    EXPECT_EQ(v["height"], "960");
    const auto pictures = testvideo::Pictures(path, 1280, 960);
    ASSERT_EQ(pictures.size(), 2u) << c.name;
    for (int k = 0; k < 2; ++k) {
      const Scene& scene = k == 0 ? a : b;
      std::vector<uint8_t> scaled(1280 * 960 * 3);
      if (c.indices) {
        std::vector<uint8_t> numbers(1280 * 960);
        raster::ScaleIndices(scene.indices.data(), 1280, 960, 0, 960, numbers.data(), 1280);
        for (size_t i = 0; i < numbers.size(); ++i)
          for (int ch = 0; ch < 3; ++ch)
            scaled[i * 3 + size_t(ch)] = scene.palette[numbers[i] * 3u + ch];
      } else {
        raster::Scale(scene.Rgb().data(), 1280, 960, scaled.data());
      }
      EXPECT_TRUE(pictures[size_t(k)] == scaled) << c.name << ", picture " << k;
    }
  }
  // A height whose width is not a whole 4:3: pixels a shade off square, still 4:3.
  std::string error;
  auto odd = video::Writer::Open({TestPath("upscaled-800.mp4"), 800, kRate, 2}, &error);
  ASSERT_NE(odd, nullptr) << error;
  ASSERT_TRUE(odd->Picture(1, RetraceStart(1), a.indices.data(), a.palette.data()));
  ASSERT_TRUE(odd->Finish(&error)) << error;
  EXPECT_EQ(odd->Width(), 1066);
  auto o = testvideo::Probe(TestPath("upscaled-800.mp4"), "v:0");
  EXPECT_EQ(o["sample_aspect_ratio"], "1600:1599");
  EXPECT_EQ(o["display_aspect_ratio"], "4:3");
}

TEST(VideoWriter, RefusesWhatItCannotWrite) {
  struct Case {
    video::Options options;
    const char* says;
  };
  const Case cases[] = {
      {{"/nonexistent-folder/run.mkv", 0, kRate, 0}, "cannot be written"},
      {{TestPath("run.mov"), 0, kRate, 0}, "not a .mkv, .avi or .mp4 file"},
      {{TestPath("run"), 0, kRate, 0}, "not a .mkv, .avi or .mp4 file"},
      {{TestPath("run.mp4"), 401, kRate, 0}, "no such picture height"},
      {{TestPath("run.mp4"), 8640, kRate, 0}, "no such picture height"},
      {{TestPath("run.mkv"), 962, kRate, 0, video::Lossless::Ffv1}, "no such picture height"},
      {{TestPath("run.mp4"), 2162, kRate, 0}, "no such picture height"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(video::Writer::Open(c.options, &error), nullptr) << c.options.path;
    EXPECT_NE(error.find(c.options.path), std::string::npos) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
  // A folder where the file should be.
  const std::string folder = TestPath("folder.mkv");
  mkdir(folder.c_str(), 0755);
  std::string error;
  EXPECT_EQ(video::Writer::Open({folder, 0, kRate, 0}, &error), nullptr);
  EXPECT_NE(error.find("cannot be written"), std::string::npos) << error;
}

}  // namespace

// A video file of a run: the pictures of every retrace and the card's sound, through the
// FFmpeg libraries (libavformat, libavcodec, libswresample).
//
// Pictures: one video frame per retrace, at the machine's exact rate, a VGA's (retrace n
// starts at n x 404100 / 28322000 s, 70.087 frames a second), so the stream's time base is
// one frame, 4041 / 283220 s, and frame k is shown at k x 4041 / 283220 s. The 720x400 dots have a
// 20:27 sample aspect, set in the stream and the container, so that players show 4:3; on request
// the picture is scaled instead to a 4:3 frame of square pixels, as the raster scales its
// screenshots (each pixel the mean of the dots under it: sharp edges, no ringing).
//
// Sound: the card's bytes on a grid of samples (SoundTimeline), sample 0 at the start of
// the first picture, silence (the level held) where the card played nothing; at the end
// the track is carried on to the end of the last picture, so both streams last as long.
//
// The file's extension picks the container and codecs:
//   .mkv  lossless: ZMBV (the colour numbers and palette) and FLAC at the track's rate;
//         or, by choice, FFV1 (RGB, every frame a key frame) and FLAC
//   .avi  lossless, as PC emulators write it: ZMBV and 16-bit PCM
//   .mp4  for sharing: H.264 (4:2:0, BT.709) and AAC at 48000 Hz
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "timeline.h"

namespace video {

inline constexpr int kDotsWidth = 720, kDotsHeight = 400;

enum class Container { Mkv, Avi, Mp4 };
// The container for a path by its extension (case does not matter); false for another.
bool ContainerFor(const std::string& path, Container* out);

// The lossless picture codec of a .mkv.
enum class Lossless { Zmbv, Ffv1 };

struct Options {
  std::string path;
  // 0: the 720x400 dots as they are. Otherwise the number of lines of a 4:3 picture of
  // square pixels (e.g. 1080: 1440x1080); even, 400 to 4320.
  int height = 0;
  // The rate of the sound track on which the card's bytes are placed (the .mkv's; the
  // .mp4's is made from it): just above the card's, whose true rate for time constant 211
  // is 1,000,000 / 45 Hz (see SoundTimeline).
  uint32_t sound_rate = 22223;
  // Processors to use; 0: as many as the host has. The encoders' threads are capped
  // below it so that memory does not grow with it.
  int threads = 0;
  Lossless lossless = Lossless::Zmbv;  // .mkv only
};

// A valid height for Options::height (0 included), for some container.
bool ValidHeight(int height);
// The tallest picture each file takes, in lines: 4320 for ZMBV (.mkv, .avi), 2160 for the
// .mp4 and 960 for FFV1, whose encoders need more than 300 MB of memory beyond them.
int MaxHeight(Container container, Lossless lossless);

class Writer {
 public:
  // Creates the file and writes its header. On failure returns null with the reason in
  // `error` (one line, naming the path).
  static std::unique_ptr<Writer> Open(const Options& options, std::string* error);

  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer();  // Finish, when it was not called

  // The picture of retrace `number` (retraces since power-on), shown from emulated time
  // `time`, as the raster's colour numbers (720x400, rows top first) and their 16 colours
  // (8-bit r g b; see raster::DrawIndices). The first picture sets the video's start;
  // numbers rise, and a number skipped repeats the previous picture. Returns false once a
  // write has failed.
  bool Picture(uint64_t number, Nanos time, const uint8_t* indices, const uint8_t* palette);
  // The picture of retrace `number` is the same as the one before (known without drawing
  // it). Before the first picture there is nothing to repeat, and nothing is written.
  bool Repeat(uint64_t number, Nanos time);

  // Bytes the card played (8-bit unsigned mono) at `rate` Hz, the first at emulated time
  // `when`; placed by their time (see SoundTimeline). Sound before the first picture is
  // left out.
  bool Sound(const uint8_t* bytes, uint32_t count, uint32_t rate, Nanos when);

  // Carries the sound on to the end of the last picture, drains the encoders and writes
  // the trailer. On failure (of this or any write before) returns false with what failed
  // in `error`, e.g. "writing: No space left on device", "writing: its reader stopped
  // taking it". Once only.
  bool Finish(std::string* error);

  int64_t Frames() const;        // video frames so far
  int64_t UniqueFrames() const;  // of those, new pictures (the others repeat one)
  double Seconds() const;        // the video's length so far
  int Width() const;
  int Height() const;

 private:
  struct State;
  explicit Writer(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

}  // namespace video

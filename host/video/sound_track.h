// The video's sound stream: the card's bytes placed on the track's grid of samples
// (SoundTimeline), buffered into the encoder's frames and encoded: as 16-bit samples at the
// track's own rate (FLAC, PCM), or resampled to 48000 Hz floats (AAC). Its packets go to
// the muxer through `mux`.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "timeline.h"

struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct AVAudioFifo;
struct SwrContext;

namespace host::video {

class SoundTrack {
 public:
  enum class Codec { Flac, Pcm, Aac };
  // Hands an encoded packet (in the encoder's time base) to the muxer; false on failure.
  using Mux = std::function<bool(AVPacket*)>;

  SoundTrack() = default;
  SoundTrack(const SoundTrack&) = delete;
  SoundTrack& operator=(const SoundTrack&) = delete;
  ~SoundTrack();

  // Opens the encoder for a track of `track_rate` Hz. On failure returns false with what
  // failed in `what` and the library's code in `code`.
  bool Open(Codec codec, uint32_t track_rate, bool global_header, std::string* what, int* code);
  AVCodecContext* Encoder() const { return encoder_; }

  // The track starts at emulated time `start` (the first picture's).
  void Start(Nanos start) { timeline_.emplace(rate_, start); }
  bool Started() const { return timeline_.has_value(); }
  // Bytes the card played (see SoundTimeline::Add); encodes once enough has settled.
  bool Add(const uint8_t* bytes, uint32_t count, uint32_t rate, Nanos when);
  // Everything up to the start of video frame `index` (frames of kFrameNum / kFrameDen s)
  // is settled: held samples fill it, and it is encoded.
  bool SettleUntilFrame(int64_t index);
  // The track carried on to the end of `frames` frames, the rest encoded, the encoder
  // drained.
  bool Finish(int64_t frames);

  // Why the last call failed.
  const std::string& What() const { return what_; }
  int Code() const { return code_; }
  void SetMux(Mux mux) { mux_ = std::move(mux); }

 private:
  bool Feed();
  bool EncodeFrames(bool end);
  bool Encode(AVFrame* frame);
  void EndResampled(int64_t frames);
  bool Fail(const char* what, int code);

  Codec codec_ = Codec::Flac;
  uint32_t rate_ = 0;     // the track's
  int encoder_rate_ = 0;  // the encoder's
  AVCodecContext* encoder_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVAudioFifo* fifo_ = nullptr;     // encoder samples waiting for a whole frame
  SwrContext* resample_ = nullptr;  // AAC: the track's rate to the encoder's
  int frame_samples_ = 0;
  int64_t pts_ = 0;       // encoder samples sent to the encoder
  int to_skip_ = 0;       // track samples still to leave out where the encoder's delay goes
  float last_level_ = 0;  // AAC: the last encoder sample, for padding at the end
  std::optional<SoundTimeline> timeline_;
  std::vector<uint8_t> settled_;  // track samples to hand to the encoder
  Mux mux_;
  std::string what_;
  int code_ = 0;
};

}  // namespace host::video

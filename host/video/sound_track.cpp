#include "sound_track.h"

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

namespace host::video {
namespace {

constexpr int kShareRate = 48000;  // AAC's
constexpr int kShareBitRate = 128000;
// Settled sound is handed to its encoder in pieces of about this many samples.
constexpr size_t kPiece = 8192;

}  // namespace

SoundTrack::~SoundTrack() {
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  if (fifo_ != nullptr) av_audio_fifo_free(fifo_);
  swr_free(&resample_);
  avcodec_free_context(&encoder_);
}

bool SoundTrack::Fail(const char* what, int code) {
  what_ = what;
  code_ = code;
  return false;
}

bool SoundTrack::Open(Codec codec, uint32_t track_rate, bool global_header, std::string* what,
                      int* code) {
  codec_ = codec;
  rate_ = track_rate;
  const bool share = codec == Codec::Aac;
  const AVCodecID id = share                  ? AV_CODEC_ID_AAC
                       : codec == Codec::Flac ? AV_CODEC_ID_FLAC
                                              : AV_CODEC_ID_PCM_S16LE;
  auto fail = [&](const char* text, int c) {
    *what = text;
    *code = c;
    return false;
  };
  const AVCodec* found = avcodec_find_encoder(id);
  if (found == nullptr) {
    return fail(share                  ? "no AAC encoder"
                : codec == Codec::Flac ? "no FLAC encoder"
                                       : "no PCM encoder",
                0);
  }
  encoder_ = avcodec_alloc_context3(found);
  AVCodecContext* a = encoder_;
  encoder_rate_ = share ? kShareRate : static_cast<int>(track_rate);
  a->sample_rate = encoder_rate_;
  a->time_base = AVRational{1, encoder_rate_};
  av_channel_layout_default(&a->ch_layout, 1);
  a->sample_fmt = share ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16;
  if (share) a->bit_rate = kShareBitRate;
  if (global_header) a->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int r = avcodec_open2(a, found, nullptr);
  if (r < 0) return fail("opening the sound encoder", r);
  // PCM takes frames of any size: pieces of 2048 samples keep the file's chunks small.
  frame_samples_ = a->frame_size > 0 ? a->frame_size : 2048;
  // AAC's first packet decodes to the encoder's delay (1024 samples of its warming up),
  // which a container hides with an edit list: a fragmented .mp4 has none. So the track's
  // first samples of that length (the silence before the card's first block) are left
  // out, and the delay takes their place: every later sample plays at its own time, and
  // the packets start at 0.
  pts_ = 0;
  to_skip_ = share ? a->initial_padding : 0;
  fifo_ = av_audio_fifo_alloc(a->sample_fmt, 1, frame_samples_ * 2);
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (fifo_ == nullptr || frame_ == nullptr || packet_ == nullptr)
    return fail("no memory for sound", AVERROR(ENOMEM));
  frame_->format = a->sample_fmt;
  frame_->nb_samples = frame_samples_;
  frame_->sample_rate = encoder_rate_;
  av_channel_layout_copy(&frame_->ch_layout, &a->ch_layout);
  r = av_frame_get_buffer(frame_, 0);
  if (r < 0) return fail("no memory for sound", r);
  if (share) {
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    r = swr_alloc_set_opts2(&resample_, &mono, AV_SAMPLE_FMT_FLTP, encoder_rate_, &mono,
                            AV_SAMPLE_FMT_U8, static_cast<int>(track_rate), 0, nullptr);
    if (r >= 0) r = swr_init(resample_);
    if (r < 0) return fail("no sound resampler", r);
  }
  return true;
}

bool SoundTrack::Add(const uint8_t* bytes, uint32_t count, uint32_t rate, Nanos when) {
  if (!timeline_) return true;  // before the first picture: not part of the video
  timeline_->Add(bytes, count, rate, when, &settled_);
  return settled_.size() < kPiece || Feed();
}

bool SoundTrack::SettleUntilFrame(int64_t index) {
  // The track's sample nearest the frame's start: index x kFrameNum x rate / kFrameDen.
  const int64_t end = av_rescale(index * kFrameNum, timeline_->Rate(), kFrameDen);
  timeline_->HoldUntil(end, &settled_);
  return Feed();
}

// Hands the settled track samples to the encoder, in whole frames.
bool SoundTrack::Feed() {
  if (settled_.empty()) return true;
  const int n = static_cast<int>(settled_.size());
  if (codec_ != Codec::Aac) {
    std::vector<int16_t> s16(settled_.size());
    for (size_t i = 0; i < settled_.size(); ++i)
      s16[i] = static_cast<int16_t>((settled_[i] - 128) * 256);
    void* planes[1] = {s16.data()};
    if (av_audio_fifo_write(fifo_, planes, n) < n) return Fail("buffering sound", AVERROR(ENOMEM));
  } else {
    const int room = swr_get_out_samples(resample_, n);
    std::vector<float> out(static_cast<size_t>(std::max(room, 1)));
    uint8_t* out_planes[1] = {reinterpret_cast<uint8_t*>(out.data())};
    const uint8_t* in_planes[1] = {settled_.data()};
    const int got = swr_convert(resample_, out_planes, room, in_planes, n);
    if (got < 0) return Fail("resampling sound", got);
    if (got > 0) last_level_ = out[static_cast<size_t>(got - 1)];
    void* planes[1] = {out.data()};
    if (av_audio_fifo_write(fifo_, planes, got) < got)
      return Fail("buffering sound", AVERROR(ENOMEM));
  }
  settled_.clear();
  return EncodeFrames(false);
}

// Encodes whole frames from the FIFO; at the end also the short rest.
bool SoundTrack::EncodeFrames(bool end) {
  if (to_skip_ > 0) {
    const int n = std::min(to_skip_, av_audio_fifo_size(fifo_));
    av_audio_fifo_drain(fifo_, n);
    to_skip_ -= n;
    pts_ += n;
  }
  while (av_audio_fifo_size(fifo_) >= frame_samples_ || (end && av_audio_fifo_size(fifo_) > 0)) {
    const int n = std::min(av_audio_fifo_size(fifo_), frame_samples_);
    int r = av_frame_make_writable(frame_);
    if (r < 0) return Fail("encoding sound", r);
    frame_->nb_samples = n;
    if (av_audio_fifo_read(fifo_, reinterpret_cast<void**>(frame_->data), n) < n)
      return Fail("buffering sound", AVERROR(EIO));
    frame_->pts = pts_;
    pts_ += n;
    if (!Encode(frame_)) return false;
  }
  return true;
}

bool SoundTrack::Encode(AVFrame* f) {
  int r = avcodec_send_frame(encoder_, f);
  if (r < 0) return Fail("encoding sound", r);
  for (;;) {
    r = avcodec_receive_packet(encoder_, packet_);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) return Fail("encoding sound", r);
    if (!mux_(packet_)) return Fail("writing", 0);
  }
}

// AAC: the resampler's rest, then exactly as many samples as the pictures last.
void SoundTrack::EndResampled(int64_t frames) {
  const int rest = swr_get_out_samples(resample_, 0);
  std::vector<float> out(static_cast<size_t>(std::max(rest, 1)));
  uint8_t* planes[1] = {reinterpret_cast<uint8_t*>(out.data())};
  const int got = swr_convert(resample_, planes, rest, nullptr, 0);
  if (got > 0) {
    last_level_ = out[static_cast<size_t>(got - 1)];
    void* p[1] = {out.data()};
    av_audio_fifo_write(fifo_, p, got);
  }
  const int64_t want = av_rescale(frames * kFrameNum, encoder_rate_, kFrameDen);
  const int64_t have = pts_ + av_audio_fifo_size(fifo_);
  if (have > want) {
    av_audio_fifo_drain(
        fifo_, static_cast<int>(std::min<int64_t>(have - want, av_audio_fifo_size(fifo_))));
  } else if (have < want) {
    std::vector<float> pad(static_cast<size_t>(want - have), last_level_);
    void* p[1] = {pad.data()};
    av_audio_fifo_write(fifo_, p, static_cast<int>(pad.size()));
  }
}

bool SoundTrack::Finish(int64_t frames) {
  if (timeline_) {
    if (!SettleUntilFrame(frames)) return false;
    if (codec_ == Codec::Aac) EndResampled(frames);
    if (!EncodeFrames(true)) return false;
  }
  return Encode(nullptr);
}

}  // namespace host::video

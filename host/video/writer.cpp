#include "writer.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace video {
namespace {

constexpr int kShareSoundRate = 48000;  // the .mp4's AAC track
constexpr int kShareSoundBitRate = 128000;
constexpr int kDotsBytes = kDotsWidth * kDotsHeight * 3;

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() > tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

bool ContainerFor(const std::string& path, Container* out) {
  const std::string p = Lower(path);
  if (EndsWith(p, ".mkv")) {
    *out = Container::Mkv;
    return true;
  }
  if (EndsWith(p, ".mp4")) {
    *out = Container::Mp4;
    return true;
  }
  return false;
}

bool ValidHeight(int height) {
  return height == 0 || (height >= kDotsHeight && height <= 4320 && height % 2 == 0);
}

struct Writer::State {
  Options options;
  Container container = Container::Mkv;
  int width = kDotsWidth, height = kDotsHeight;

  AVFormatContext* format = nullptr;
  bool header_written = false;
  AVCodecContext* video = nullptr;
  AVStream* video_stream = nullptr;
  AVCodecContext* sound = nullptr;
  AVStream* sound_stream = nullptr;
  AVPacket* packet = nullptr;

  // Pictures.
  SwsContext* scale = nullptr;
  AVFrame* frame = nullptr;   // the encoder's picture
  int up_width = kDotsWidth;  // the dots repeated to whole multiples of the target
  int up_height = kDotsHeight;
  std::vector<uint8_t> upscaled;  // empty when the dots go to the scaler as they are
  bool intra_only = false;        // every frame stands alone: a repeat repeats its packets
  std::vector<uint8_t> previous;  // the last picture's dots
  std::vector<AVPacket*> repeat;  // the packets of the last encoded picture (intra only)
  bool have_picture = false;
  uint64_t first_number = 0;
  int64_t frames = 0;  // frames given to the file: the next one's index
  int64_t unique = 0;

  // Sound.
  std::optional<SoundTimeline> timeline;
  std::vector<uint8_t> settled;    // track samples to hand to the encoder
  SwrContext* resample = nullptr;  // .mp4: the track's rate to the AAC rate
  AVAudioFifo* fifo = nullptr;     // encoder samples waiting for a whole frame
  AVFrame* sound_frame = nullptr;
  int frame_samples = 0;  // samples per encoded frame
  int64_t sound_pts = 0;  // encoder samples sent to the encoder
  float last_level = 0;   // .mp4: the last encoder sample, for padding at the end

  bool failed = false;
  std::string error;
  bool finished = false;

  ~State() {
    for (AVPacket*& p : repeat) av_packet_free(&p);
    av_packet_free(&packet);
    av_frame_free(&frame);
    av_frame_free(&sound_frame);
    if (fifo != nullptr) av_audio_fifo_free(fifo);
    swr_free(&resample);
    sws_freeContext(scale);
    avcodec_free_context(&video);
    avcodec_free_context(&sound);
    if (format != nullptr) {
      if (format->pb != nullptr) avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }

  bool Fail(const std::string& what, int code) {
    if (!failed) error = "'" + options.path + "': " + what + ": " + AvError(code);
    failed = true;
    return false;
  }

  // Hands the encoder's packets to the file. For an intra-only picture stream, a copy of
  // each is kept to stand for a repeat of the same picture.
  bool Drain(AVCodecContext* codec, AVStream* stream, bool keep) {
    if (keep) {
      for (AVPacket*& p : repeat) av_packet_free(&p);
      repeat.clear();
    }
    for (;;) {
      int r = avcodec_receive_packet(codec, packet);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r < 0) return Fail("encoding", r);
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      if (keep) repeat.push_back(av_packet_clone(packet));
      r = av_interleaved_write_frame(format, packet);
      if (r < 0) return Fail("writing", r);
    }
  }

  bool Encode(AVCodecContext* codec, AVStream* stream, AVFrame* f, bool keep) {
    int r = avcodec_send_frame(codec, f);
    if (r < 0) return Fail("encoding", r);
    return Drain(codec, stream, keep);
  }

  // Frame `frames` repeats the one before it.
  bool RepeatPicture() {
    if (intra_only && !repeat.empty()) {
      const int64_t pts = av_rescale_q(frames, video->time_base, video_stream->time_base);
      const int64_t next = av_rescale_q(frames + 1, video->time_base, video_stream->time_base);
      for (AVPacket* p : repeat) {
        AVPacket* copy = av_packet_clone(p);
        copy->pts = copy->dts = pts;
        copy->duration = next - pts;
        int r = av_interleaved_write_frame(format, copy);
        av_packet_free(&copy);
        if (r < 0) return Fail("writing", r);
      }
    } else {
      int r = av_frame_make_writable(frame);
      if (r < 0) return Fail("encoding", r);
      frame->pts = frames;
      if (!Encode(video, video_stream, frame, false)) return false;
    }
    ++frames;
    return true;
  }

  // The dots repeated mx times across and my times down (nearest: each dot a block).
  void Upscale(const uint8_t* rgb) {
    const int mx = up_width / kDotsWidth, my = up_height / kDotsHeight;
    const size_t row_bytes = static_cast<size_t>(up_width) * 3;
    for (int y = 0; y < kDotsHeight; ++y) {
      uint8_t* row = upscaled.data() + static_cast<size_t>(y) * my * row_bytes;
      const uint8_t* src = rgb + static_cast<size_t>(y) * kDotsWidth * 3;
      uint8_t* d = row;
      for (int x = 0; x < kDotsWidth; ++x, src += 3) {
        for (int i = 0; i < mx; ++i, d += 3) std::memcpy(d, src, 3);
      }
      for (int i = 1; i < my; ++i) std::memcpy(row + i * row_bytes, row, row_bytes);
    }
  }

  bool NewPicture(const uint8_t* rgb) {
    int r = av_frame_make_writable(frame);
    if (r < 0) return Fail("encoding", r);
    const uint8_t* src = rgb;
    int src_stride = kDotsWidth * 3;
    if (!upscaled.empty()) {
      Upscale(rgb);
      src = upscaled.data();
      src_stride = up_width * 3;
    }
    sws_scale(scale, &src, &src_stride, 0, upscaled.empty() ? kDotsHeight : up_height, frame->data,
              frame->linesize);
    frame->pts = frames;
    if (!Encode(video, video_stream, frame, intra_only)) return false;
    ++frames;
    ++unique;
    return true;
  }

  // Hands the settled track samples to the sound encoder, in whole frames.
  bool FeedSound() {
    if (settled.empty()) return true;
    const int n = static_cast<int>(settled.size());
    if (container == Container::Mkv) {
      std::vector<int16_t> s16(settled.size());
      for (size_t i = 0; i < settled.size(); ++i)
        s16[i] = static_cast<int16_t>((settled[i] - 128) * 256);
      void* planes[1] = {s16.data()};
      if (av_audio_fifo_write(fifo, planes, n) < n) return Fail("buffering sound", AVERROR(ENOMEM));
    } else {
      const int room = swr_get_out_samples(resample, n);
      std::vector<float> out(static_cast<size_t>(std::max(room, 1)));
      uint8_t* out_planes[1] = {reinterpret_cast<uint8_t*>(out.data())};
      const uint8_t* in_planes[1] = {settled.data()};
      int got = swr_convert(resample, out_planes, room, in_planes, n);
      if (got < 0) return Fail("resampling sound", got);
      if (got > 0) last_level = out[static_cast<size_t>(got - 1)];
      void* planes[1] = {out.data()};
      if (av_audio_fifo_write(fifo, planes, got) < got)
        return Fail("buffering sound", AVERROR(ENOMEM));
    }
    settled.clear();
    return EncodeSoundFrames(false);
  }

  // Encodes whole frames from the FIFO; at the end also the short rest.
  bool EncodeSoundFrames(bool end) {
    while (av_audio_fifo_size(fifo) >= frame_samples || (end && av_audio_fifo_size(fifo) > 0)) {
      const int n = std::min(av_audio_fifo_size(fifo), frame_samples);
      int r = av_frame_make_writable(sound_frame);
      if (r < 0) return Fail("encoding sound", r);
      sound_frame->nb_samples = n;
      if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(sound_frame->data), n) < n)
        return Fail("buffering sound", AVERROR(EIO));
      sound_frame->pts = sound_pts;
      sound_pts += n;
      if (!Encode(sound, sound_stream, sound_frame, false)) return false;
    }
    return true;
  }

  // The track's samples up to the start of frame `index`.
  int64_t TrackSamplesAt(int64_t index) const {
    return (index * timeline->Rate() * 2 + kFramesPerSecond) / (2 * kFramesPerSecond);
  }
};

Writer::Writer(std::unique_ptr<State> state) : s_(std::move(state)) {}

Writer::~Writer() {
  if (!s_->finished) {
    std::string ignored;
    Finish(&ignored);
  }
}

std::unique_ptr<Writer> Writer::Open(const Options& options, std::string* error) {
  auto s = std::make_unique<State>();
  s->options = options;
  auto fail = [&](const std::string& what, int code = 0) -> std::unique_ptr<Writer> {
    *error = "'" + options.path + "': " + what + (code != 0 ? ": " + AvError(code) : "");
    return nullptr;
  };
  if (!ContainerFor(options.path, &s->container)) return fail("not a .mkv or .mp4 file");
  if (!ValidHeight(options.height)) return fail("no such picture height");
  if (options.sound_rate < 1000 || options.sound_rate > 192000) return fail("no such sound rate");
  const bool mkv = s->container == Container::Mkv;

  // The picture's size and the shape of its pixels.
  AVRational aspect{20, 27};  // the dots: 720x400 shown at 4:3
  if (options.height != 0) {
    s->height = options.height;
    s->width = (options.height * 4 / 3 + 1) & ~1;
    av_reduce(&aspect.num, &aspect.den, int64_t{4} * s->height, int64_t{3} * s->width, 1 << 30);
    s->up_width = (s->width + kDotsWidth - 1) / kDotsWidth * kDotsWidth;
    s->up_height = (s->height + kDotsHeight - 1) / kDotsHeight * kDotsHeight;
    s->upscaled.resize(static_cast<size_t>(s->up_width) * s->up_height * 3);
  }

  int r = avformat_alloc_output_context2(&s->format, nullptr, mkv ? "matroska" : "mp4",
                                         options.path.c_str());
  if (r < 0 || s->format == nullptr) return fail("no muxer", r);
  const bool global_header = (s->format->oformat->flags & AVFMT_GLOBALHEADER) != 0;

  // Pictures.
  const AVCodec* vcodec = avcodec_find_encoder_by_name(mkv ? "ffv1" : "libx264");
  if (vcodec == nullptr) return fail(mkv ? "no FFV1 encoder" : "no H.264 encoder (libx264)");
  s->video = avcodec_alloc_context3(vcodec);
  AVCodecContext* v = s->video;
  v->width = s->width;
  v->height = s->height;
  v->time_base = AVRational{1, kFramesPerSecond};
  v->framerate = AVRational{kFramesPerSecond, 1};
  v->sample_aspect_ratio = aspect;
  v->thread_count = options.threads;
  if (global_header) v->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVPixelFormat pix = AV_PIX_FMT_BGR0;
  if (mkv) {
    v->pix_fmt = pix;
    v->gop_size = 1;  // every frame a key frame: any one can stand for a repeat
    v->level = 3;
    v->slices = 4;
    v->thread_type = FF_THREAD_SLICE;
    s->intra_only = true;
  } else {
    pix = AV_PIX_FMT_YUV420P;
    v->pix_fmt = pix;
    v->color_range = AVCOL_RANGE_MPEG;
    v->colorspace = AVCOL_SPC_BT709;
    v->color_primaries = AVCOL_PRI_BT709;
    v->color_trc = AVCOL_TRC_BT709;
    av_opt_set(v->priv_data, "preset", "veryfast", 0);
    av_opt_set(v->priv_data, "crf", "18", 0);
    v->gop_size = 2 * kFramesPerSecond;
  }
  AVDictionary* codec_options = nullptr;
  r = avcodec_open2(v, vcodec, &codec_options);
  av_dict_free(&codec_options);
  if (r < 0) return fail("opening the picture encoder", r);
  s->video_stream = avformat_new_stream(s->format, nullptr);
  s->video_stream->time_base = v->time_base;
  s->video_stream->avg_frame_rate = v->framerate;
  s->video_stream->sample_aspect_ratio = aspect;
  avcodec_parameters_from_context(s->video_stream->codecpar, v);

  const int src_w = s->upscaled.empty() ? kDotsWidth : s->up_width;
  const int src_h = s->upscaled.empty() ? kDotsHeight : s->up_height;
  const bool same_size = src_w == s->width && src_h == s->height;
  s->scale = sws_getContext(src_w, src_h, AV_PIX_FMT_RGB24, s->width, s->height, pix,
                            (same_size ? SWS_POINT : SWS_AREA) | SWS_ACCURATE_RND, nullptr, nullptr,
                            nullptr);
  if (s->scale == nullptr) return fail("no picture scaler");
  if (!mkv) {
    // Full-range RGB to limited-range BT.709, as the stream says.
    sws_setColorspaceDetails(s->scale, sws_getCoefficients(SWS_CS_ITU709), 1,
                             sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
  }
  s->frame = av_frame_alloc();
  s->frame->format = pix;
  s->frame->width = s->width;
  s->frame->height = s->height;
  r = av_frame_get_buffer(s->frame, 0);
  if (r < 0) return fail("no memory for a picture", r);

  // Sound.
  const AVCodec* acodec = avcodec_find_encoder(mkv ? AV_CODEC_ID_FLAC : AV_CODEC_ID_AAC);
  if (acodec == nullptr) return fail(mkv ? "no FLAC encoder" : "no AAC encoder");
  s->sound = avcodec_alloc_context3(acodec);
  AVCodecContext* a = s->sound;
  const int sound_rate = mkv ? static_cast<int>(options.sound_rate) : kShareSoundRate;
  a->sample_rate = sound_rate;
  a->time_base = AVRational{1, sound_rate};
  av_channel_layout_default(&a->ch_layout, 1);
  a->sample_fmt = mkv ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLTP;
  if (!mkv) a->bit_rate = kShareSoundBitRate;
  if (global_header) a->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  r = avcodec_open2(a, acodec, nullptr);
  if (r < 0) return fail("opening the sound encoder", r);
  s->sound_stream = avformat_new_stream(s->format, nullptr);
  s->sound_stream->time_base = a->time_base;
  avcodec_parameters_from_context(s->sound_stream->codecpar, a);
  s->frame_samples = a->frame_size > 0 ? a->frame_size : 4096;
  s->fifo = av_audio_fifo_alloc(a->sample_fmt, 1, s->frame_samples * 2);
  s->sound_frame = av_frame_alloc();
  s->sound_frame->format = a->sample_fmt;
  s->sound_frame->nb_samples = s->frame_samples;
  s->sound_frame->sample_rate = sound_rate;
  av_channel_layout_copy(&s->sound_frame->ch_layout, &a->ch_layout);
  r = av_frame_get_buffer(s->sound_frame, 0);
  if (s->fifo == nullptr || r < 0) return fail("no memory for sound", r);
  if (!mkv) {
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    r = swr_alloc_set_opts2(&s->resample, &mono, AV_SAMPLE_FMT_FLTP, sound_rate, &mono,
                            AV_SAMPLE_FMT_U8, static_cast<int>(options.sound_rate), 0, nullptr);
    if (r >= 0) r = swr_init(s->resample);
    if (r < 0) return fail("no sound resampler", r);
  }
  s->packet = av_packet_alloc();

  r = avio_open(&s->format->pb, options.path.c_str(), AVIO_FLAG_WRITE);
  if (r < 0) return fail("cannot be written", r);
  AVDictionary* muxer_options = nullptr;
  if (!mkv) av_dict_set(&muxer_options, "movflags", "+faststart", 0);
  r = avformat_write_header(s->format, &muxer_options);
  av_dict_free(&muxer_options);
  if (r < 0) return fail("writing the header", r);
  s->header_written = true;
  return std::unique_ptr<Writer>(new Writer(std::move(s)));
}

bool Writer::Picture(uint64_t number, Nanos time, const uint8_t* rgb) {
  State& s = *s_;
  if (s.failed || s.finished) return false;
  if (!s.have_picture) {
    s.have_picture = true;
    s.first_number = number;
    s.timeline.emplace(s.options.sound_rate, time);
    s.previous.assign(rgb, rgb + kDotsBytes);
  } else if (number < s.first_number + static_cast<uint64_t>(s.frames)) {
    return true;  // a frame already given
  }
  const auto index = static_cast<int64_t>(number - s.first_number);
  while (s.frames < index) {
    if (!s.RepeatPicture()) return false;
  }
  // Everything the card played before this picture has come: the track is settled up to
  // its start.
  s.timeline->HoldUntil(s.TrackSamplesAt(index), &s.settled);
  if (!s.FeedSound()) return false;
  if (s.unique > 0 && std::memcmp(rgb, s.previous.data(), kDotsBytes) == 0) {
    return s.RepeatPicture();
  }
  std::memcpy(s.previous.data(), rgb, kDotsBytes);
  return s.NewPicture(rgb);
}

bool Writer::Sound(const uint8_t* bytes, uint32_t count, uint32_t rate, Nanos when) {
  State& s = *s_;
  if (s.failed || s.finished) return false;
  if (!s.have_picture) return true;  // before the first picture: not part of the video
  s.timeline->Add(bytes, count, rate, when, &s.settled);
  // Hand over in pieces of a few hundred milliseconds.
  if (s.settled.size() < 8192) return true;
  return s.FeedSound();
}

bool Writer::Finish(std::string* error) {
  State& s = *s_;
  if (s.finished) {
    *error = s.error;
    return !s.failed;
  }
  s.finished = true;
  if (!s.failed && s.have_picture) {
    // The sound carried on to the end of the last picture.
    const int64_t end = s.TrackSamplesAt(s.frames);
    s.timeline->HoldUntil(end, &s.settled);
    if (s.settled.size() > static_cast<size_t>(0)) s.FeedSound();
    if (!s.failed && s.container == Container::Mp4) {
      // The resampler's rest, then exactly as many samples as the pictures last.
      const int rest = swr_get_out_samples(s.resample, 0);
      std::vector<float> out(static_cast<size_t>(std::max(rest, 1)));
      uint8_t* planes[1] = {reinterpret_cast<uint8_t*>(out.data())};
      int got = swr_convert(s.resample, planes, rest, nullptr, 0);
      if (got > 0) {
        s.last_level = out[static_cast<size_t>(got - 1)];
        void* p[1] = {out.data()};
        av_audio_fifo_write(s.fifo, p, got);
      }
      const int64_t want = av_rescale(s.frames, kShareSoundRate, kFramesPerSecond);
      const int64_t have = s.sound_pts + av_audio_fifo_size(s.fifo);
      if (have > want) {
        av_audio_fifo_drain(
            s.fifo, static_cast<int>(std::min<int64_t>(have - want, av_audio_fifo_size(s.fifo))));
      } else if (have < want) {
        std::vector<float> pad(static_cast<size_t>(want - have), s.last_level);
        void* p[1] = {pad.data()};
        av_audio_fifo_write(s.fifo, p, static_cast<int>(pad.size()));
      }
    }
    if (!s.failed) s.EncodeSoundFrames(true);
  }
  if (!s.failed) s.Encode(s.video, s.video_stream, nullptr, false);
  if (!s.failed) s.Encode(s.sound, s.sound_stream, nullptr, false);
  if (s.header_written) {
    int r = av_write_trailer(s.format);
    if (r < 0) s.Fail("writing the trailer", r);
  }
  if (s.format->pb != nullptr) {
    int r = avio_closep(&s.format->pb);
    if (r < 0) s.Fail("closing", r);
  }
  *error = s.error;
  return !s.failed;
}

int64_t Writer::Frames() const {
  return s_->frames;
}
int64_t Writer::UniqueFrames() const {
  return s_->unique;
}
double Writer::Seconds() const {
  return static_cast<double>(s_->frames) / kFramesPerSecond;
}
const SoundTimeline* Writer::Timeline() const {
  return s_->timeline ? &*s_->timeline : nullptr;
}
int Writer::Width() const {
  return s_->width;
}
int Writer::Height() const {
  return s_->height;
}

}  // namespace video

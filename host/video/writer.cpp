#include "writer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/cpu.h>
#include <libavutil/mathematics.h>
}

#include "av_log.h"
#include "encoders.h"
#include "host/raster/raster.h"
#include "output_io.h"
#include "pipeline.h"
#include "sound_track.h"

namespace host::video {
namespace {

constexpr AVRational kFrameTime{kFrameNum, kFrameDen};
// The pictures in flight between the caller and the muxer, in bytes at the file's size.
constexpr size_t kPicturesBudget = 32u << 20;
// Converting threads at most (their scratch grows with the picture's width).
constexpr int kMaxLanes = 4;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() > tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

PictureCodec CodecOf(Container container, Lossless lossless) {
  if (container == Container::Mp4) return PictureCodec::H264;
  if (container == Container::Mkv && lossless == Lossless::Ffv1) return PictureCodec::Ffv1;
  return PictureCodec::Zmbv;
}

}  // namespace

bool ContainerFor(const std::string& path, Container* out) {
  const std::string p = Lower(path);
  const struct {
    const char* tail;
    Container container;
  } kinds[] = {{".mkv", Container::Mkv}, {".avi", Container::Avi}, {".mp4", Container::Mp4}};
  for (const auto& k : kinds) {
    if (EndsWith(p, k.tail)) {
      *out = k.container;
      return true;
    }
  }
  return false;
}

bool ValidHeight(int height) {
  return height == 0 || (height >= kDotsHeight && height <= 4320 && height % 2 == 0);
}

int MaxHeight(Container container, Lossless lossless) {
  return MaxHeight(CodecOf(container, lossless));
}

// The caller's thread compares each picture with the one before (a repeat is not
// converted again) and hands frames to the picture pipeline; it also settles and encodes
// the sound. The muxer takes packets from the pipeline's writing thread and from the
// caller under one lock, and interleaves them; its bytes go through OutputIo.
struct Writer::State {
  Options options;
  Container container = Container::Mkv;
  PictureCodec codec = PictureCodec::Zmbv;
  int width = kDotsWidth, height = kDotsHeight;

  OutputIo io;
  AVFormatContext* format = nullptr;
  bool header_written = false;
  std::mutex mux;
  AVStream* video_stream = nullptr;
  AVStream* sound_stream = nullptr;
  PicturePipeline pipeline;
  SoundTrack sound;

  // The caller's side of the pictures.
  std::vector<uint8_t> previous;  // the last picture's colour numbers, then its palette
  bool have_picture = false;
  uint64_t first_number = 0;
  int64_t frames = 0;  // frames handed on: the next one's index
  int64_t unique = 0;

  std::atomic<bool> failed{false};
  std::mutex error_mutex;
  std::string error;
  bool finished = false;

  ~State() {
    pipeline.Stop();
    io.Close(false);
    if (format != nullptr) {
      format->pb = nullptr;  // OutputIo's
      avformat_free_context(format);
    }
  }

  // Records the first failure. A failed write says why the file took no more.
  void Fail(const std::string& what, int code) {
    std::lock_guard<std::mutex> lock(error_mutex);
    if (!failed) {
      const std::string why = io.Failed() ? io.Problem() : AvError(code);
      error = code != 0 || io.Failed() ? what + ": " + why : what;
    }
    failed = true;
  }

  std::string Error() {
    std::lock_guard<std::mutex> lock(error_mutex);
    return error;
  }

  bool Mux(AVPacket* p, AVRational from, AVStream* stream) {
    av_packet_rescale_ts(p, from, stream->time_base);
    p->stream_index = stream->index;
    std::lock_guard<std::mutex> lock(mux);
    const int r = av_interleaved_write_frame(format, p);
    if (r < 0) Fail("writing", r);
    return r >= 0;
  }

  bool SoundFailed() {
    Fail(sound.What(), sound.Code());
    pipeline.Wake();
    return false;
  }

  // The picture of retrace `number`; null `indices`: the same as the picture before.
  bool Take(uint64_t number, Nanos time, const uint8_t* indices, const uint8_t* palette) {
    if (failed || finished) return false;
    if (!have_picture) {
      if (indices == nullptr) return true;  // nothing to repeat yet
      have_picture = true;
      first_number = number;
      sound.Start(time);
    } else if (number < first_number + static_cast<uint64_t>(frames)) {
      return true;  // a frame already given
    }
    const auto index = static_cast<int64_t>(number - first_number);
    for (; frames < index; ++frames) {
      if (!pipeline.Submit(frames, nullptr, nullptr)) return false;
    }
    // Everything the card played before this picture has come: the track is settled up to
    // its start.
    if (!sound.SettleUntilFrame(index)) return SoundFailed();
    const bool same =
        indices == nullptr ||
        (unique > 0 && std::memcmp(indices, previous.data(), raster::kDots) == 0 &&
         std::memcmp(palette, previous.data() + raster::kDots, raster::kPaletteBytes) == 0);
    if (!same) {
      std::memcpy(previous.data(), indices, raster::kDots);
      std::memcpy(previous.data() + raster::kDots, palette, raster::kPaletteBytes);
      ++unique;
    }
    if (!pipeline.Submit(index, same ? nullptr : indices, palette)) return false;
    ++frames;
    return true;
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
  CaptureLibraryLog();
  TakeLibraryError();
  auto s = std::make_unique<State>();
  s->options = options;
  s->previous.resize(raster::kDots + raster::kPaletteBytes);
  auto fail = [&](const std::string& what, int code = 0) -> std::unique_ptr<Writer> {
    const std::string why = s->io.Failed() ? s->io.Problem() : code != 0 ? AvError(code) : "";
    *error = "'" + options.path + "': " + what + (why.empty() ? "" : ": " + why);
    const std::string said = TakeLibraryError();
    if (!said.empty()) *error += " (" + said + ")";
    return nullptr;
  };
  if (!ContainerFor(options.path, &s->container)) return fail("not a .mkv, .avi or .mp4 file");
  s->codec = CodecOf(s->container, options.lossless);
  if (!ValidHeight(options.height) || options.height > MaxHeight(s->codec))
    return fail("no such picture height");
  if (options.sound_rate < 1000 || options.sound_rate > 192000) return fail("no such sound rate");
  const int processors = options.threads > 0 ? options.threads : av_cpu_count();

  // The picture's size and the shape of its pixels.
  AVRational aspect{20, 27};  // the dots: 720x400 shown at 4:3
  if (options.height != 0) {
    s->height = options.height;
    s->width = (options.height * 4 / 3 + 1) & ~1;
    av_reduce(&aspect.num, &aspect.den, int64_t{4} * s->height, int64_t{3} * s->width, 1 << 30);
  }

  const char* muxer = s->container == Container::Mkv   ? "matroska"
                      : s->container == Container::Avi ? "avi"
                                                       : "mp4";
  int r = avformat_alloc_output_context2(&s->format, nullptr, muxer, options.path.c_str());
  if (r < 0 || s->format == nullptr) return fail("no muxer", r);
  const bool global_header = (s->format->oformat->flags & AVFMT_GLOBALHEADER) != 0;

  // Pictures: for frames that stand alone one encoder per lane, so that they are encoded
  // side by side; otherwise one, in order.
  PictureEncoding encoding{s->codec, s->width, s->height, aspect, 1, global_header};
  PicturePipeline::Setup setup;
  setup.format = FormatOf(s->codec);
  setup.av_format = AvFormatOf(s->codec);
  setup.width = s->width;
  setup.height = s->height;
  setup.budget_bytes = kPicturesBudget;
  // A palette picture's conversion is a copy: one lane. RGB ones take a lane a processor.
  setup.lanes = setup.format == PixelFormat::Pal8 ? 1
                : IntraOnly(s->codec)             ? Ffv1Encoders(s->width, s->height, processors)
                                                  : std::clamp(processors, 1, kMaxLanes);
  const char* what = nullptr;
  AVCodecContext* described = nullptr;  // the encoder whose parameters the stream takes
  if (IntraOnly(s->codec)) {
    for (int i = 0; i < setup.lanes; ++i) {
      AVCodecContext* lane = nullptr;
      r = OpenPictureEncoder(encoding, &lane, &what);
      setup.lane_encoders.push_back(lane);
      if (r < 0) break;
      AVCodecContext* first = setup.lane_encoders.front();
      if (lane->extradata_size != first->extradata_size ||
          std::memcmp(lane->extradata, first->extradata,
                      static_cast<size_t>(first->extradata_size)) != 0) {
        what = "the picture encoders disagree";
        r = AVERROR_BUG;
        break;
      }
    }
    described = setup.lane_encoders.front();
  } else {
    encoding.threads =
        s->codec == PictureCodec::H264 ? H264Threads(s->width, s->height, processors) : 1;
    r = OpenPictureEncoder(encoding, &setup.in_order, &what);
    described = setup.in_order;
  }
  if (r < 0) {
    for (AVCodecContext*& c : setup.lane_encoders) avcodec_free_context(&c);
    avcodec_free_context(&setup.in_order);
    return fail(what, r);
  }
  s->video_stream = avformat_new_stream(s->format, nullptr);
  s->video_stream->time_base = kFrameTime;
  s->video_stream->avg_frame_rate = described->framerate;
  s->video_stream->sample_aspect_ratio = aspect;
  avcodec_parameters_from_context(s->video_stream->codecpar, described);

  // Sound.
  const SoundTrack::Codec sound_codec = s->container == Container::Mp4   ? SoundTrack::Codec::Aac
                                        : s->container == Container::Avi ? SoundTrack::Codec::Pcm
                                                                         : SoundTrack::Codec::Flac;
  std::string sound_what;
  int sound_code = 0;
  if (!s->sound.Open(sound_codec, options.sound_rate, global_header, &sound_what, &sound_code)) {
    for (AVCodecContext*& c : setup.lane_encoders) avcodec_free_context(&c);
    avcodec_free_context(&setup.in_order);
    return fail(sound_what, sound_code);
  }
  s->sound_stream = avformat_new_stream(s->format, nullptr);
  s->sound_stream->time_base = s->sound.Encoder()->time_base;
  avcodec_parameters_from_context(s->sound_stream->codecpar, s->sound.Encoder());
  State* state = s.get();
  s->sound.SetMux([state](AVPacket* p) {
    return state->Mux(p, state->sound.Encoder()->time_base, state->sound_stream);
  });
  setup.mux = [state](AVPacket* p) { return state->Mux(p, kFrameTime, state->video_stream); };
  setup.fail = [state](const std::string& w, int code) { state->Fail(w, code); };
  setup.failed = [state] { return state->failed.load(); };

  // The header, and everything the muxer holds of it, into the file now: a file that
  // cannot take it (a full device) is refused before the run.
  std::string io_error;
  if (!s->io.Open(options.path, &io_error)) {
    for (AVCodecContext*& c : setup.lane_encoders) avcodec_free_context(&c);
    avcodec_free_context(&setup.in_order);
    *error =
        io_error.empty() ? std::string() : "'" + options.path + "': cannot be written: " + io_error;
    return nullptr;
  }
  s->format->pb = s->io.Context();
  AVDictionary* muxer_options = nullptr;
  // What the muxer has made goes to the file at once, not when 64 KB have gathered: a run
  // killed outright leaves a file that plays up to shortly before the kill. A .mkv's
  // clusters (which the muxer writes whole) last a second at most for the same reason.
  av_dict_set(&muxer_options, "flush_packets", "1", 0);
  if (s->container == Container::Mkv) av_dict_set(&muxer_options, "cluster_time_limit", "1000", 0);
  if (s->container == Container::Mp4) {
    // Fragments behind an index at the front (a moov without samples), each at most a
    // second long and each a whole that plays: a run killed outright (no trailer) leaves a
    // file that plays up to its last fragment, as a .mkv or .avi does up to its last
    // cluster or chunk. (The sound's packets start at 0: see SoundTrack.)
    av_dict_set(&muxer_options, "movflags", "+frag_keyframe+empty_moov+default_base_moof", 0);
    av_dict_set(&muxer_options, "frag_duration", "1000000", 0);
  }
  r = avformat_write_header(s->format, &muxer_options);
  av_dict_free(&muxer_options);
  if (r >= 0 && !s->io.Flush()) r = AVERROR(EIO);
  if (r < 0) {
    for (AVCodecContext*& c : setup.lane_encoders) avcodec_free_context(&c);
    avcodec_free_context(&setup.in_order);
    return fail("writing the header", r);
  }
  s->header_written = true;
  s->pipeline.Start(std::move(setup));
  return std::unique_ptr<Writer>(new Writer(std::move(s)));
}

bool Writer::Picture(uint64_t number, Nanos time, const uint8_t* indices, const uint8_t* palette) {
  return s_->Take(number, time, indices, palette);
}

bool Writer::Repeat(uint64_t number, Nanos time) {
  return s_->Take(number, time, nullptr, nullptr);
}

bool Writer::Sound(const uint8_t* bytes, uint32_t count, uint32_t rate, Nanos when) {
  State& s = *s_;
  if (s.failed || s.finished) return false;
  return s.sound.Add(bytes, count, rate, when) || s.SoundFailed();
}

bool Writer::Finish(std::string* error) {
  State& s = *s_;
  if (s.finished) {
    *error = s.Error();
    return !s.failed;
  }
  s.finished = true;
  s.pipeline.Stop();  // every picture written, the encoder drained
  if (!s.failed && !s.sound.Finish(s.frames)) s.SoundFailed();
  if (!s.failed) {
    const int r = av_write_trailer(s.format);
    if (r < 0) s.Fail("writing the trailer", r);
  }
  if (!s.io.Close(!s.failed) && !s.failed) s.Fail("closing", AVERROR(EIO));
  *error = s.Error();
  return !s.failed;
}

int64_t Writer::Frames() const {
  return s_->frames;
}
int64_t Writer::UniqueFrames() const {
  return s_->unique;
}
double Writer::Seconds() const {
  return FramesToSeconds(s_->frames);
}
int Writer::Width() const {
  return s_->width;
}
int Writer::Height() const {
  return s_->height;
}

}  // namespace host::video

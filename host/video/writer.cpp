#include "writer.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/cpu.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "host/raster/raster.h"
#include "host/signals.h"
#include "pixels.h"

namespace video {
namespace {

constexpr int kShareSoundRate = 48000;  // the .mp4's AAC track
constexpr int kShareSoundBitRate = 128000;
constexpr int kDotsBytes = kDotsWidth * kDotsHeight * 3;
constexpr AVRational kFrameTime{1, kFramesPerSecond};
// Pictures on their way through the pipeline, per converting thread.
constexpr size_t kPicturesPerLane = 2;
constexpr int kMaxLanes = 8;
// Settled sound is handed to its encoder in pieces of about this many samples.
constexpr size_t kSoundPiece = 8192;

// The libraries' own lines never reach the screen (a terminal display may be up); the last
// error line is kept, to say more when opening fails.
std::mutex log_mutex;
std::string last_log_error;

void KeepLogError(void* context, int level, const char* format, va_list args) {
  if (level > AV_LOG_ERROR) return;
  char line[512];
  int prefix = 1;
  av_log_format_line2(context, level, format, args, line, sizeof line, &prefix);
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  std::lock_guard<std::mutex> lock(log_mutex);
  last_log_error = text;
}

std::string TakeLogError() {
  std::lock_guard<std::mutex> lock(log_mutex);
  std::string text;
  text.swap(last_log_error);
  return text;
}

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

void FreePackets(std::vector<AVPacket*>* packets) {
  for (AVPacket*& p : *packets) av_packet_free(&p);
  packets->clear();
}

// One frame of the video on its way: a new picture, converted (and, for a stream of
// frames that stand alone, encoded) by a lane, then written in order; or a repeat of the
// picture before it.
struct Job {
  int64_t index = 0;
  bool repeat = false;
  bool done = false;
  std::vector<uint8_t> rgb;        // the dots
  AVFrame* frame = nullptr;        // the picture in the encoder's format and size
  std::vector<AVPacket*> packets;  // encoded by the lane
  int error = 0;                   // what failed in the lane
  const char* failed = nullptr;

  ~Job() {
    av_frame_free(&frame);
    FreePackets(&packets);
  }
};

// A converting thread's own buffer for an upscaled picture and, for a stream of frames
// that stand alone, an encoder of its own, so that frames are encoded side by side.
struct Lane {
  AVCodecContext* encoder = nullptr;
  AVPacket* packet = nullptr;
  std::vector<uint8_t> upscaled;
  std::thread thread;

  ~Lane() {
    avcodec_free_context(&encoder);
    av_packet_free(&packet);
  }
};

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

// The pictures go through a pipeline: the caller's thread compares each with the one
// before (a repeat is not converted again) and hands new ones to the lanes; the lanes
// convert them side by side (scaled, in the encoder's pixel format) and, for FFV1, encode
// them too; the writing thread takes them in order and writes their packets (for H.264
// it runs the one encoder, in order). The sound is settled and encoded on the caller's
// thread. The muxer takes packets from both threads under a lock and interleaves them.
struct Writer::State {
  Options options;
  Container container = Container::Mkv;
  int width = kDotsWidth, height = kDotsHeight;
  AVPixelFormat pix = AV_PIX_FMT_BGR0;

  AVFormatContext* format = nullptr;
  bool header_written = false;
  std::mutex mux;  // the muxer: the writing thread's pictures, the caller's sound

  // Pictures.
  AVStream* video_stream = nullptr;
  AVCodecContext* encoder = nullptr;  // the in-order encoder (H.264); none for FFV1
  bool intra_only = false;            // every frame stands alone: encoded in the lanes
  std::deque<Lane> lanes;
  AVPacket* video_packet = nullptr;     // writing thread
  std::vector<AVPacket*> last_packets;  // writing thread: the last new picture's packets
  AVFrame* last_frame = nullptr;        // writing thread: the last new picture (H.264)
  std::thread writing;

  std::mutex mutex;  // the pipeline below
  std::condition_variable to_lanes, to_writer, to_caller;
  std::deque<Job*> waiting;  // new pictures for a lane
  std::deque<Job*> order;    // every frame, in order, for the writing thread
  std::vector<Job*> spare;
  std::vector<std::unique_ptr<Job>> jobs;
  size_t window = 0;
  bool ending = false;

  // The caller's side of the pictures.
  std::vector<uint8_t> previous;  // the last picture's dots
  bool have_picture = false;
  uint64_t first_number = 0;
  int64_t frames = 0;  // frames handed on: the next one's index
  int64_t unique = 0;

  // Sound (the caller's thread).
  AVStream* sound_stream = nullptr;
  AVCodecContext* sound = nullptr;
  AVPacket* sound_packet = nullptr;
  std::optional<SoundTimeline> timeline;
  std::vector<uint8_t> settled;    // track samples to hand to the encoder
  SwrContext* resample = nullptr;  // .mp4: the track's rate to the AAC rate
  AVAudioFifo* fifo = nullptr;     // encoder samples waiting for a whole frame
  AVFrame* sound_frame = nullptr;
  int frame_samples = 0;  // samples per encoded frame
  int64_t sound_pts = 0;  // encoder samples sent to the encoder
  float last_level = 0;   // .mp4: the last encoder sample, for padding at the end

  std::atomic<bool> failed{false};
  std::mutex error_mutex;
  std::string error;
  bool finished = false;

  ~State() {
    StopThreads();
    FreePackets(&last_packets);
    av_frame_free(&last_frame);
    av_packet_free(&video_packet);
    av_packet_free(&sound_packet);
    av_frame_free(&sound_frame);
    if (fifo != nullptr) av_audio_fifo_free(fifo);
    swr_free(&resample);
    avcodec_free_context(&encoder);
    avcodec_free_context(&sound);
    lanes.clear();
    if (format != nullptr) {
      if (format->pb != nullptr) avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }

  bool Fail(const std::string& what, int code) {
    std::lock_guard<std::mutex> lock(error_mutex);
    if (!failed) error = what + ": " + AvError(code);
    failed = true;
    return false;
  }

  std::string Error() {
    std::lock_guard<std::mutex> lock(error_mutex);
    return error;
  }

  bool Mux(AVPacket* p, AVRational from, AVStream* stream) {
    av_packet_rescale_ts(p, from, stream->time_base);
    p->stream_index = stream->index;
    std::lock_guard<std::mutex> lock(mux);
    int r = av_interleaved_write_frame(format, p);
    return r < 0 ? Fail("writing", r) : true;
  }

  // ---- Threads ----

  void StartThreads() {
    for (Lane& lane : lanes) lane.thread = std::thread([this, &lane] { RunLane(lane); });
    writing = std::thread([this] { RunWriting(); });
  }

  // Lets the lanes and the writing thread finish what was handed to them, and waits.
  void StopThreads() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ending = true;
    }
    to_lanes.notify_all();
    to_writer.notify_all();
    for (Lane& lane : lanes) {
      if (lane.thread.joinable()) lane.thread.join();
    }
    if (writing.joinable()) writing.join();
  }

  void RunLane(Lane& lane) {
    for (;;) {
      Job* job;
      {
        std::unique_lock<std::mutex> lock(mutex);
        to_lanes.wait(lock, [this] { return !waiting.empty() || ending; });
        if (waiting.empty()) return;
        job = waiting.front();
        waiting.pop_front();
      }
      Convert(lane, job);
      {
        std::lock_guard<std::mutex> lock(mutex);
        job->done = true;
      }
      to_writer.notify_one();
    }
  }

  void Convert(Lane& lane, Job* job) {
    if (failed) return;
    int r = av_frame_make_writable(job->frame);
    if (r < 0) {
      job->failed = "converting a picture";
      job->error = r;
      return;
    }
    const uint8_t* src = job->rgb.data();
    if (!lane.upscaled.empty()) {
      raster::Scale(src, width, height, lane.upscaled.data());
      src = lane.upscaled.data();
    }
    AVFrame* f = job->frame;
    if (pix == AV_PIX_FMT_BGR0) {
      RgbToBgr0(src, width, height, f->data[0], f->linesize[0]);
    } else {
      RgbToYuv420(src, width, height, f->data[0], f->linesize[0], f->data[1], f->linesize[1],
                  f->data[2], f->linesize[2]);
    }
    job->frame->pts = job->index;
    if (lane.encoder == nullptr) return;
    r = avcodec_send_frame(lane.encoder, job->frame);
    while (r >= 0) {
      r = avcodec_receive_packet(lane.encoder, lane.packet);
      if (r >= 0) job->packets.push_back(av_packet_clone(lane.packet));
      av_packet_unref(lane.packet);
    }
    if (r != AVERROR(EAGAIN) && r != AVERROR_EOF) {
      job->failed = "encoding a picture";
      job->error = r;
    }
  }

  void RunWriting() {
    for (;;) {
      Job* job;
      {
        std::unique_lock<std::mutex> lock(mutex);
        to_writer.wait(lock, [this] {
          return (!order.empty() && (order.front()->repeat || order.front()->done)) ||
                 (ending && order.empty());
        });
        if (order.empty()) break;
        job = order.front();
        order.pop_front();
      }
      if (!failed) Write(job);
      {
        std::lock_guard<std::mutex> lock(mutex);
        FreePackets(&job->packets);
        job->repeat = job->done = false;
        spare.push_back(job);
      }
      to_caller.notify_one();
    }
    if (!failed && encoder != nullptr) Encode(nullptr);  // the in-order encoder drained
  }

  // The in-order encoder's packets for `frame` (nullptr: the end) to the muxer.
  bool Encode(AVFrame* frame) {
    int r = avcodec_send_frame(encoder, frame);
    if (r < 0) return Fail("encoding a picture", r);
    for (;;) {
      r = avcodec_receive_packet(encoder, video_packet);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r < 0) return Fail("encoding a picture", r);
      if (!Mux(video_packet, kFrameTime, video_stream)) return false;
    }
  }

  void Write(Job* job) {
    if (job->failed != nullptr) {
      Fail(job->failed, job->error);
      return;
    }
    if (intra_only) {
      // A repeat writes the last picture's packets again, at its own time.
      if (!job->repeat) {
        FreePackets(&last_packets);
        last_packets.swap(job->packets);
      }
      for (AVPacket* p : last_packets) {
        AVPacket* copy = av_packet_clone(p);
        copy->pts = copy->dts = job->index;
        copy->duration = 1;
        const bool ok = Mux(copy, kFrameTime, video_stream);
        av_packet_free(&copy);
        if (!ok) return;
      }
      return;
    }
    if (!job->repeat) std::swap(last_frame, job->frame);  // the job takes the old one
    if (last_frame == nullptr) return;
    last_frame->pts = job->index;
    Encode(last_frame);
  }

  // A job once the pipeline has room (none once a write failed).
  Job* TakeJob() {
    Job* job = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex);
      to_caller.wait(lock, [this] { return order.size() < window || failed; });
      if (failed) return nullptr;
      if (spare.empty()) {
        jobs.push_back(std::make_unique<Job>());
        jobs.back()->rgb.resize(kDotsBytes);
        job = jobs.back().get();
      } else {
        job = spare.back();
        spare.pop_back();
      }
    }
    if (job->frame == nullptr) {  // new, or its picture kept by the writing thread
      job->frame = av_frame_alloc();
      job->frame->format = pix;
      job->frame->width = width;
      job->frame->height = height;
      if (av_frame_get_buffer(job->frame, 0) < 0) {
        Fail("no memory for a picture", AVERROR(ENOMEM));
        return nullptr;
      }
    }
    return job;
  }

  bool Submit(int64_t index, const uint8_t* rgb) {
    Job* job = TakeJob();
    if (job == nullptr) return false;
    const bool repeat = rgb == nullptr;
    job->index = index;
    job->repeat = repeat;
    if (!repeat) std::memcpy(job->rgb.data(), rgb, kDotsBytes);
    {
      // From here the job is the other threads' (a repeat may be written and taken back
      // at once).
      std::lock_guard<std::mutex> lock(mutex);
      order.push_back(job);
      if (!repeat) waiting.push_back(job);
    }
    if (!repeat) to_lanes.notify_one();
    to_writer.notify_one();
    ++frames;
    return true;
  }

  // ---- Sound ----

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
      if (!EncodeSound(sound_frame)) return false;
    }
    return true;
  }

  bool EncodeSound(AVFrame* f) {
    int r = avcodec_send_frame(sound, f);
    if (r < 0) return Fail("encoding sound", r);
    for (;;) {
      r = avcodec_receive_packet(sound, sound_packet);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r < 0) return Fail("encoding sound", r);
      if (!Mux(sound_packet, sound->time_base, sound_stream)) return false;
    }
  }

  // .mp4: the resampler's rest, then exactly as many samples as the pictures last.
  void EndResampledSound() {
    const int rest = swr_get_out_samples(resample, 0);
    std::vector<float> out(static_cast<size_t>(std::max(rest, 1)));
    uint8_t* planes[1] = {reinterpret_cast<uint8_t*>(out.data())};
    const int got = swr_convert(resample, planes, rest, nullptr, 0);
    if (got > 0) {
      last_level = out[static_cast<size_t>(got - 1)];
      void* p[1] = {out.data()};
      av_audio_fifo_write(fifo, p, got);
    }
    const int64_t want = av_rescale(frames, kShareSoundRate, kFramesPerSecond);
    const int64_t have = sound_pts + av_audio_fifo_size(fifo);
    if (have > want) {
      av_audio_fifo_drain(
          fifo, static_cast<int>(std::min<int64_t>(have - want, av_audio_fifo_size(fifo))));
    } else if (have < want) {
      std::vector<float> pad(static_cast<size_t>(want - have), last_level);
      void* p[1] = {pad.data()};
      av_audio_fifo_write(fifo, p, static_cast<int>(pad.size()));
    }
  }

  // The track's samples up to the start of frame `index`.
  int64_t TrackSamplesAt(int64_t index) const {
    return (index * timeline->Rate() * 2 + kFramesPerSecond) / (2 * kFramesPerSecond);
  }

  // The picture of retrace `number`; null `rgb`: the same dots as the picture before.
  bool Take(uint64_t number, Nanos time, const uint8_t* rgb) {
    if (failed || finished) return false;
    if (!have_picture) {
      if (rgb == nullptr) return true;  // nothing to repeat yet
      have_picture = true;
      first_number = number;
      timeline.emplace(options.sound_rate, time);
      previous.assign(rgb, rgb + kDotsBytes);
    } else if (number < first_number + static_cast<uint64_t>(frames)) {
      return true;  // a frame already given
    }
    const auto index = static_cast<int64_t>(number - first_number);
    while (frames < index) {
      if (!Submit(frames, nullptr)) return false;
    }
    // Everything the card played before this picture has come: the track is settled up to
    // its start.
    timeline->HoldUntil(TrackSamplesAt(index), &settled);
    if (!FeedSound()) return false;
    if (rgb == nullptr || (unique > 0 && std::memcmp(rgb, previous.data(), kDotsBytes) == 0)) {
      return Submit(index, nullptr);
    }
    std::memcpy(previous.data(), rgb, kDotsBytes);
    ++unique;
    return Submit(index, rgb);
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
  static std::once_flag log_once;
  std::call_once(log_once, [] { av_log_set_callback(KeepLogError); });
  TakeLogError();
  auto s = std::make_unique<State>();
  s->options = options;
  auto fail = [&](const std::string& what, int code = 0) -> std::unique_ptr<Writer> {
    *error = "'" + options.path + "': " + what + (code != 0 ? ": " + AvError(code) : "");
    const std::string said = TakeLogError();
    if (!said.empty()) *error += " (" + said + ")";
    return nullptr;
  };
  if (!ContainerFor(options.path, &s->container)) return fail("not a .mkv or .mp4 file");
  if (!ValidHeight(options.height)) return fail("no such picture height");
  if (options.sound_rate < 1000 || options.sound_rate > 192000) return fail("no such sound rate");
  const bool mkv = s->container == Container::Mkv;
  const int threads = options.threads > 0 ? options.threads : av_cpu_count();
  const int lane_count = std::clamp(threads, 1, kMaxLanes);

  // The picture's size and the shape of its pixels.
  AVRational aspect{20, 27};  // the dots: 720x400 shown at 4:3
  if (options.height != 0) {
    s->height = options.height;
    s->width = (options.height * 4 / 3 + 1) & ~1;
    av_reduce(&aspect.num, &aspect.den, int64_t{4} * s->height, int64_t{3} * s->width, 1 << 30);
  }

  int r = avformat_alloc_output_context2(&s->format, nullptr, mkv ? "matroska" : "mp4",
                                         options.path.c_str());
  if (r < 0 || s->format == nullptr) return fail("no muxer", r);
  const bool global_header = (s->format->oformat->flags & AVFMT_GLOBALHEADER) != 0;

  // Pictures: for FFV1 one encoder per lane (every frame a key frame, so any one can stand
  // for a repeat and the lanes' frames can be put together in order); for H.264 one.
  const AVCodec* vcodec = avcodec_find_encoder_by_name(mkv ? "ffv1" : "libx264");
  if (vcodec == nullptr) return fail(mkv ? "no FFV1 encoder" : "no H.264 encoder (libx264)");
  s->pix = mkv ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_YUV420P;
  s->intra_only = mkv;
  auto open_encoder = [&](AVCodecContext** out) -> int {
    AVCodecContext* v = avcodec_alloc_context3(vcodec);
    *out = v;
    v->width = s->width;
    v->height = s->height;
    v->time_base = kFrameTime;
    v->framerate = AVRational{kFramesPerSecond, 1};
    v->sample_aspect_ratio = aspect;
    v->pix_fmt = s->pix;
    if (global_header) v->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (mkv) {
      v->gop_size = 1;
      v->level = 3;
      v->slices = 4;
      v->thread_count = 1;  // the lanes encode side by side
    } else {
      v->color_range = AVCOL_RANGE_MPEG;
      v->colorspace = AVCOL_SPC_BT709;
      v->color_primaries = AVCOL_PRI_BT709;
      v->color_trc = AVCOL_TRC_BT709;
      v->gop_size = 2 * kFramesPerSecond;
      // One thread per processor: the 1.5 per processor it would take by itself only
      // adds waiting.
      v->thread_count = threads;
      // The fastest preset, with CABAC back on (a quarter smaller for little time); no
      // deblocking keeps the text's edges. The quality is that of CRF 18.
      av_opt_set(v->priv_data, "preset", "ultrafast", 0);
      av_opt_set(v->priv_data, "x264-params", "cabac=1", 0);
      av_opt_set(v->priv_data, "crf", "18", 0);
    }
    host::signals::BlockHandled quiet;  // the encoder's threads start here
    return avcodec_open2(v, vcodec, nullptr);
  };
  AVCodecContext* described = nullptr;  // the encoder whose parameters the stream takes
  for (int i = 0; i < lane_count; ++i) {
    Lane& lane = s->lanes.emplace_back();
    // The lane's picture has the file's size already (scaled by the raster when asked):
    // the conversion only changes the pixel format (for H.264 full-range RGB to
    // limited-range BT.709, as the stream says).
    if (options.height != 0) lane.upscaled.resize(static_cast<size_t>(s->width) * s->height * 3);
    if (mkv) {
      r = open_encoder(&lane.encoder);
      if (r < 0) return fail("opening the picture encoder", r);
      lane.packet = av_packet_alloc();
      AVCodecContext* first = s->lanes.front().encoder;
      if (lane.encoder->extradata_size != first->extradata_size ||
          std::memcmp(lane.encoder->extradata, first->extradata,
                      static_cast<size_t>(first->extradata_size)) != 0) {
        return fail("the picture encoders disagree");
      }
      described = first;
    }
  }
  if (!mkv) {
    r = open_encoder(&s->encoder);
    if (r < 0) return fail("opening the picture encoder", r);
    described = s->encoder;
  }
  s->video_packet = av_packet_alloc();
  s->video_stream = avformat_new_stream(s->format, nullptr);
  s->video_stream->time_base = kFrameTime;
  s->video_stream->avg_frame_rate = described->framerate;
  s->video_stream->sample_aspect_ratio = aspect;
  avcodec_parameters_from_context(s->video_stream->codecpar, described);
  s->window = static_cast<size_t>(lane_count) * kPicturesPerLane + 2;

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
  s->sound_packet = av_packet_alloc();

  r = avio_open(&s->format->pb, options.path.c_str(), AVIO_FLAG_WRITE);
  if (r < 0) return fail("cannot be written", r);
  AVDictionary* muxer_options = nullptr;
  if (!mkv) av_dict_set(&muxer_options, "movflags", "+faststart", 0);
  r = avformat_write_header(s->format, &muxer_options);
  av_dict_free(&muxer_options);
  if (r < 0) return fail("writing the header", r);
  s->header_written = true;
  {
    host::signals::BlockHandled quiet;
    s->StartThreads();
  }
  return std::unique_ptr<Writer>(new Writer(std::move(s)));
}

bool Writer::Picture(uint64_t number, Nanos time, const uint8_t* rgb) {
  return s_->Take(number, time, rgb);
}

bool Writer::Repeat(uint64_t number, Nanos time) {
  return s_->Take(number, time, nullptr);
}

bool Writer::Sound(const uint8_t* bytes, uint32_t count, uint32_t rate, Nanos when) {
  State& s = *s_;
  if (s.failed || s.finished) return false;
  if (!s.have_picture) return true;  // before the first picture: not part of the video
  s.timeline->Add(bytes, count, rate, when, &s.settled);
  if (s.settled.size() < kSoundPiece) return true;
  return s.FeedSound();
}

bool Writer::Finish(std::string* error) {
  State& s = *s_;
  if (s.finished) {
    *error = s.Error();
    return !s.failed;
  }
  s.finished = true;
  s.StopThreads();  // every picture written, the encoder drained
  if (!s.failed && s.have_picture) {
    // The sound carried on to the end of the last picture.
    s.timeline->HoldUntil(s.TrackSamplesAt(s.frames), &s.settled);
    s.FeedSound();
    if (!s.failed && s.container == Container::Mp4) s.EndResampledSound();
    if (!s.failed) s.EncodeSoundFrames(true);
  }
  if (!s.failed) s.EncodeSound(nullptr);
  if (s.header_written) {
    int r = av_write_trailer(s.format);
    if (r < 0) s.Fail("writing the trailer", r);
  }
  if (s.format->pb != nullptr) {
    int r = avio_closep(&s.format->pb);
    if (r < 0) s.Fail("closing", r);
  }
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

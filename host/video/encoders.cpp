#include "encoders.h"

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include "host/signals.h"
#include "timeline.h"

namespace host::video {
namespace {

// ZMBV, measured on the example run of docs/video.md (22.8 s) on two processors: a key frame every
// 3 s (a player seeks to one at most that far back; every 1 s makes the file 7% larger); a motion
// search of one dot: a range of 16 lines finds the one-row moves of the sinking fades (the file 0.3
// MB instead of 0.8 MB) but the encoder then searches every changed block over 33x33 places, 3.1 s
// instead of 0.8 s for the run; zlib at level 7 (6: 5% larger, as fast; 8: 17% smaller, 1.7 times
// as slow).
constexpr int kZmbvKeyFrameEvery = 210;  // frames: 3.0 s
constexpr int kZmbvMotionRange = 1;
constexpr int kZmbvZlibLevel = 7;
// H.264: the bytes the encoder's frames may take. Measured, each of its threads holds
// about 8 pictures' worth (at 2160 lines, 72 MB a thread); with one thread a picture of
// 4320 lines takes 400 MB, so the .mp4 goes to 2160 lines only.
constexpr long long kH264Bytes = 160ll << 20;
constexpr int kH264PicturesPerThread = 8;
constexpr int kH264MaxThreads = 4;
// FFV1: Debian's encoder takes some 200 bytes of memory for each pixel (312 MB for one
// encoder at 1440x1080, as ffmpeg itself measures), so its encoders side by side are as
// many as fit in 200 MB.
constexpr long long kFfv1Bytes = 200ll << 20;
constexpr long long kFfv1BytesPerPixel = 200;

}  // namespace

PixelFormat FormatOf(PictureCodec codec) {
  switch (codec) {
    case PictureCodec::Zmbv:
      return PixelFormat::Pal8;
    case PictureCodec::Ffv1:
      return PixelFormat::Bgr0;
    case PictureCodec::H264:
      break;
  }
  return PixelFormat::Yuv420;
}

int AvFormatOf(PictureCodec codec) {
  switch (FormatOf(codec)) {
    case PixelFormat::Pal8:
      return AV_PIX_FMT_PAL8;
    case PixelFormat::Bgr0:
      return AV_PIX_FMT_BGR0;
    case PixelFormat::Yuv420:
      break;
  }
  return AV_PIX_FMT_YUV420P;
}

bool IntraOnly(PictureCodec codec) {
  return codec == PictureCodec::Ffv1;
}

int MaxHeight(PictureCodec codec) {
  // ZMBV's encoder keeps three pictures of its own (the last, its work, its output): 190 MB
  // of memory in all at 4320 lines. H.264's encoder (above) does not fit in 300 MB beyond
  // 2160 lines, nor FFV1's (below) beyond 960.
  switch (codec) {
    case PictureCodec::Zmbv:
      return 4320;
    case PictureCodec::Ffv1:
      return 960;
    case PictureCodec::H264:
      break;
  }
  return 2160;
}

int Ffv1Encoders(int width, int height, int processors) {
  const long long fit = kFfv1Bytes / (kFfv1BytesPerPixel * static_cast<long long>(width) * height);
  return static_cast<int>(std::clamp<long long>(std::min<long long>(processors, fit), 1, 4));
}

int H264Threads(int width, int height, int processors) {
  const long long picture = static_cast<long long>(width) * height * 3 / 2;
  const long long fit = kH264Bytes / (kH264PicturesPerThread * picture);
  return static_cast<int>(
      std::clamp<long long>(std::min<long long>(processors, fit), 1, kH264MaxThreads));
}

int OpenPictureEncoder(const PictureEncoding& e, AVCodecContext** out, const char** what) {
  *out = nullptr;
  const char* name = e.codec == PictureCodec::Zmbv   ? "zmbv"
                     : e.codec == PictureCodec::Ffv1 ? "ffv1"
                                                     : "libx264";
  const AVCodec* codec = avcodec_find_encoder_by_name(name);
  if (codec == nullptr) {
    *what = e.codec == PictureCodec::Zmbv   ? "no ZMBV encoder"
            : e.codec == PictureCodec::Ffv1 ? "no FFV1 encoder"
                                            : "no H.264 encoder (libx264)";
    return AVERROR_ENCODER_NOT_FOUND;
  }
  AVCodecContext* v = avcodec_alloc_context3(codec);
  *out = v;
  v->width = e.width;
  v->height = e.height;
  v->time_base = AVRational{kFrameNum, kFrameDen};  // one frame, the VGA's
  v->framerate = AVRational{kFrameDen, kFrameNum};
  v->sample_aspect_ratio = e.aspect;
  v->pix_fmt = static_cast<AVPixelFormat>(AvFormatOf(e.codec));
  if (e.global_header) v->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  switch (e.codec) {
    case PictureCodec::Zmbv:
      v->gop_size = v->keyint_min = kZmbvKeyFrameEvery;
      v->me_range = kZmbvMotionRange;
      v->compression_level = kZmbvZlibLevel;
      break;
    case PictureCodec::Ffv1:
      v->gop_size = 1;
      v->level = 3;
      v->slices = 4;
      v->thread_count = 1;  // the lanes encode side by side
      break;
    case PictureCodec::H264:
      v->color_range = AVCOL_RANGE_MPEG;
      v->colorspace = AVCOL_SPC_BT709;
      v->color_primaries = AVCOL_PRI_BT709;
      v->color_trc = AVCOL_TRC_BT709;
      v->gop_size = 140;  // frames: 2.0 s
      v->thread_count = e.threads;
      // The fastest preset, with CABAC back on (a quarter smaller for little time); no
      // deblocking keeps the text's edges. The quality is that of CRF 18.
      av_opt_set(v->priv_data, "preset", "ultrafast", 0);
      av_opt_set(v->priv_data, "x264-params", "cabac=1", 0);
      av_opt_set(v->priv_data, "crf", "18", 0);
      break;
  }
  *what = "opening the picture encoder";
  host::signals::BlockHandled quiet;  // the encoder's threads start here
  return avcodec_open2(v, codec, nullptr);
}

}  // namespace host::video

// The picture encoders and their settings, chosen by measurement on the disk's own run
// (see docs/video.md):
//   ZMBV  colour numbers and palette (pal8), the capture codec of PC emulators: inter
//         frames of 16x16 blocks, each moved by a vector and XORed, zlib over the lot.
//   FFV1  RGB (BGR0), every frame a key frame, 4 slices.
//   H.264 4:2:0 BT.709 limited range, the fastest preset with CABAC, CRF 18.
#pragma once

extern "C" {
#include <libavutil/rational.h>
}

#include "pixels.h"

struct AVCodecContext;

namespace host::video {

enum class PictureCodec { Zmbv, Ffv1, H264 };

struct PictureEncoding {
  PictureCodec codec = PictureCodec::Zmbv;
  int width = 0, height = 0;
  AVRational aspect{1, 1};  // the pixels' shape
  int threads = 1;          // the encoder's own (H.264)
  bool global_header = false;
};

PixelFormat FormatOf(PictureCodec codec);
int AvFormatOf(PictureCodec codec);  // the AVPixelFormat
// Frames stand alone: each can be encoded on its own, and repeated as the same packet.
bool IntraOnly(PictureCodec codec);
// The tallest picture the codec takes (4:3, width from height), in lines.
int MaxHeight(PictureCodec codec);
// The H.264 encoder's threads for a picture of `width` x `height` on `processors`: at
// most as many as keep its frames in flight within the writer's memory bound.
int H264Threads(int width, int height, int processors);
// FFV1 encoders side by side for such a picture: as many as fit the memory bound.
int Ffv1Encoders(int width, int height, int processors);

// Opens an encoder; returns the library's code (negative on failure), with `*out` set
// either way (to be freed by the caller). `what` names the part that failed.
int OpenPictureEncoder(const PictureEncoding& e, AVCodecContext** out, const char** what);

}  // namespace host::video

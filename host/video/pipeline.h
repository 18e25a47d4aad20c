// The pictures' way through the video writer's threads. The caller hands each frame on in
// order: a new picture (colour numbers and palette) or a repeat of the one before. Lanes
// convert new pictures side by side into the encoder's pixel format and size and, for a
// codec whose frames stand alone (FFV1), encode them too, each with an encoder of its
// own; the writing thread takes the frames in order and hands their packets to the muxer
// (for a codec whose frames depend on the ones before, it runs the one encoder, in order).
//
// Frames in flight are bounded in bytes (their pictures at the encoder's size), not in
// number, so a tall picture holds no more memory than a small one.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pixels.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace video {

class PicturePipeline {
 public:
  struct Setup {
    PixelFormat format = PixelFormat::Pal8;
    int av_format = 0;  // the same as an AVPixelFormat
    int width = 0, height = 0;
    // One per lane for frames that stand alone; otherwise one lane and `in_order`. The
    // pipeline owns them.
    std::vector<AVCodecContext*> lane_encoders;
    AVCodecContext* in_order = nullptr;
    int lanes = 1;
    size_t budget_bytes = 0;  // for the frames in flight; at least two are
    // A packet (pts in frames) to the muxer; false when the write failed.
    std::function<bool(AVPacket*)> mux;
    // Records the first failure; Failed() tells whether one has happened anywhere.
    std::function<void(const std::string&, int)> fail;
    std::function<bool()> failed;
  };

  PicturePipeline();
  PicturePipeline(const PicturePipeline&) = delete;
  PicturePipeline& operator=(const PicturePipeline&) = delete;
  ~PicturePipeline();

  // Starts the threads (they take no stop signals).
  void Start(Setup setup);
  // Frame `index`: a new picture, or with null `indices` a repeat of the one before.
  // Waits while the frames in flight fill their budget; false once a write has failed.
  bool Submit(int64_t index, const uint8_t* indices, const uint8_t* palette);
  // Everything handed on is written, the in-order encoder drained; the threads end.
  void Stop();
  // Wakes a caller waiting for room, after a failure outside the pipeline.
  void Wake();
  size_t Window() const { return window_; }

 private:
  struct Job;
  struct Lane;
  void RunLane(Lane& lane);
  void Convert(Lane& lane, Job* job);
  void RunWriting();
  void Write(Job* job);
  bool Encode(AVFrame* frame);
  Job* TakeJob();
  void Failure(const std::string& what, int code);

  Setup setup_;
  size_t window_ = 0;
  std::vector<std::unique_ptr<Lane>> lanes_;
  std::thread writing_;
  AVPacket* packet_ = nullptr;           // writing thread
  std::vector<AVPacket*> last_packets_;  // writing thread: the last new picture's (FFV1)
  AVFrame* last_frame_ = nullptr;        // writing thread: the last new picture (in order)

  std::mutex mutex_;
  std::condition_variable to_lanes_, to_writer_, to_caller_;
  std::deque<Job*> waiting_;  // new pictures for a lane
  std::deque<Job*> order_;    // every frame, in order, for the writing thread
  std::vector<Job*> spare_;
  std::vector<std::unique_ptr<Job>> jobs_;
  bool ending_ = false;
  bool started_ = false;
};

}  // namespace video

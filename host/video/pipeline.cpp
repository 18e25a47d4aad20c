#include "pipeline.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
}

#include "host/raster/raster.h"
#include "host/signals.h"

namespace video {
namespace {

// At most this many frames in flight for each lane, whatever the budget allows.
constexpr size_t kPicturesPerLane = 2;

void FreePackets(std::vector<AVPacket*>* packets) {
  for (AVPacket*& p : *packets) av_packet_free(&p);
  packets->clear();
}

}  // namespace

// One frame on its way: a new picture, converted (and, for frames that stand alone,
// encoded) by a lane, then written in order; or a repeat of the picture before it.
struct PicturePipeline::Job {
  int64_t index = 0;
  bool repeat = false;
  bool done = false;
  std::vector<uint8_t> indices = std::vector<uint8_t>(raster::kDots);
  uint8_t palette[raster::kPaletteBytes] = {};
  AVFrame* frame = nullptr;        // the picture in the encoder's format and size
  std::vector<AVPacket*> packets;  // encoded by the lane
  int error = 0;                   // what failed in the lane
  const char* failed = nullptr;

  ~Job() {
    av_frame_free(&frame);
    FreePackets(&packets);
  }
};

struct PicturePipeline::Lane {
  AVCodecContext* encoder = nullptr;
  AVPacket* packet = nullptr;
  ConvertScratch scratch;
  std::thread thread;

  ~Lane() {
    avcodec_free_context(&encoder);
    av_packet_free(&packet);
  }
};

PicturePipeline::PicturePipeline() = default;

PicturePipeline::~PicturePipeline() {
  Stop();
  FreePackets(&last_packets_);
  av_frame_free(&last_frame_);
  av_packet_free(&packet_);
  avcodec_free_context(&setup_.in_order);
  lanes_.clear();
}

void PicturePipeline::Start(Setup setup) {
  setup_ = std::move(setup);
  const int lanes = setup_.lane_encoders.empty() ? std::max(setup_.lanes, 1)
                                                 : static_cast<int>(setup_.lane_encoders.size());
  for (int i = 0; i < lanes; ++i) {
    Lane& lane = *lanes_.emplace_back(std::make_unique<Lane>());
    if (!setup_.lane_encoders.empty()) {
      lane.encoder = setup_.lane_encoders[static_cast<size_t>(i)];
      lane.packet = av_packet_alloc();
    }
  }
  setup_.lane_encoders.clear();  // the lanes own them now
  packet_ = av_packet_alloc();
  const size_t picture =
      static_cast<size_t>(av_image_get_buffer_size(static_cast<AVPixelFormat>(setup_.av_format),
                                                   setup_.width, setup_.height, 1)) +
      raster::kDots;
  window_ = std::clamp(setup_.budget_bytes / picture, size_t{2},
                       static_cast<size_t>(lanes) * kPicturesPerLane + 2);
  host::signals::BlockHandled quiet;
  for (auto& lane : lanes_) lane->thread = std::thread([this, l = lane.get()] { RunLane(*l); });
  writing_ = std::thread([this] { RunWriting(); });
  started_ = true;
}

void PicturePipeline::Failure(const std::string& what, int code) {
  setup_.fail(what, code);
  Wake();
}

void PicturePipeline::Wake() {
  { std::lock_guard<std::mutex> lock(mutex_); }
  to_caller_.notify_all();
}

void PicturePipeline::Stop() {
  if (!started_) return;
  started_ = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  to_lanes_.notify_all();
  to_writer_.notify_all();
  for (auto& lane : lanes_) {
    if (lane->thread.joinable()) lane->thread.join();
  }
  if (writing_.joinable()) writing_.join();
}

void PicturePipeline::RunLane(Lane& lane) {
  for (;;) {
    Job* job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      to_lanes_.wait(lock, [this] { return !waiting_.empty() || ending_; });
      if (waiting_.empty()) return;
      job = waiting_.front();
      waiting_.pop_front();
    }
    Convert(lane, job);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      job->done = true;
    }
    to_writer_.notify_one();
  }
}

void PicturePipeline::Convert(Lane& lane, Job* job) {
  if (setup_.failed()) return;
  int r = av_frame_make_writable(job->frame);
  if (r < 0) {
    job->failed = "converting a picture";
    job->error = r;
    return;
  }
  AVFrame* f = job->frame;
  const Planes planes{{f->data[0], f->data[1], f->data[2]},
                      {f->linesize[0], f->linesize[1], f->linesize[2]}};
  ConvertPicture(setup_.format, job->indices.data(), job->palette, setup_.width, setup_.height,
                 planes, &lane.scratch);
  f->pts = job->index;
  if (lane.encoder == nullptr) return;
  r = avcodec_send_frame(lane.encoder, f);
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

void PicturePipeline::RunWriting() {
  for (;;) {
    Job* job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      to_writer_.wait(lock, [this] {
        return (!order_.empty() && (order_.front()->repeat || order_.front()->done)) ||
               (ending_ && order_.empty());
      });
      if (order_.empty()) break;
      job = order_.front();
      order_.pop_front();
    }
    if (!setup_.failed()) Write(job);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      FreePackets(&job->packets);
      job->repeat = job->done = false;
      spare_.push_back(job);
    }
    to_caller_.notify_one();
  }
  if (!setup_.failed() && setup_.in_order != nullptr) Encode(nullptr);  // drained
}

// The in-order encoder's packets for `frame` (null: the end) to the muxer.
bool PicturePipeline::Encode(AVFrame* frame) {
  int r = avcodec_send_frame(setup_.in_order, frame);
  if (r < 0) {
    Failure("encoding a picture", r);
    return false;
  }
  for (;;) {
    r = avcodec_receive_packet(setup_.in_order, packet_);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) {
      Failure("encoding a picture", r);
      return false;
    }
    if (!setup_.mux(packet_)) {
      Wake();
      return false;
    }
  }
}

void PicturePipeline::Write(Job* job) {
  if (job->failed != nullptr) {
    Failure(job->failed, job->error);
    return;
  }
  if (setup_.in_order == nullptr) {
    // A repeat writes the last picture's packets again, at its own time.
    if (!job->repeat) {
      FreePackets(&last_packets_);
      last_packets_.swap(job->packets);
    }
    for (AVPacket* p : last_packets_) {
      AVPacket* copy = av_packet_clone(p);
      copy->pts = copy->dts = job->index;
      copy->duration = 1;
      const bool ok = setup_.mux(copy);
      av_packet_free(&copy);
      if (!ok) {
        Wake();
        return;
      }
    }
    return;
  }
  // A repeat is the last picture encoded again: for a codec of inter frames, the
  // cheapest frame it has (nothing moved, nothing changed).
  if (!job->repeat) std::swap(last_frame_, job->frame);  // the job takes the old one
  last_frame_->pts = job->index;
  Encode(last_frame_);
}

// A job once the pipeline has room (none once a write failed).
PicturePipeline::Job* PicturePipeline::TakeJob() {
  Job* job = nullptr;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    to_caller_.wait(lock, [this] { return order_.size() < window_ || setup_.failed(); });
    if (setup_.failed()) return nullptr;
    if (spare_.empty()) {
      jobs_.push_back(std::make_unique<Job>());
      job = jobs_.back().get();
    } else {
      job = spare_.back();
      spare_.pop_back();
    }
  }
  if (job->frame == nullptr) {  // new, or its picture kept by the writing thread
    job->frame = av_frame_alloc();
    job->frame->format = setup_.av_format;
    job->frame->width = setup_.width;
    job->frame->height = setup_.height;
    if (av_frame_get_buffer(job->frame, 0) < 0) {
      Failure("no memory for a picture", AVERROR(ENOMEM));
      return nullptr;
    }
  }
  return job;
}

bool PicturePipeline::Submit(int64_t index, const uint8_t* indices, const uint8_t* palette) {
  Job* job = TakeJob();
  if (job == nullptr) return false;
  const bool repeat = indices == nullptr;
  job->index = index;
  job->repeat = repeat;
  if (!repeat) {
    std::memcpy(job->indices.data(), indices, raster::kDots);
    std::memcpy(job->palette, palette, raster::kPaletteBytes);
  }
  {
    // From here the job is the other threads' (a repeat may be written and taken back at
    // once).
    std::lock_guard<std::mutex> lock(mutex_);
    order_.push_back(job);
    if (!repeat) waiting_.push_back(job);
  }
  if (!repeat) to_lanes_.notify_one();
  to_writer_.notify_one();
  return true;
}

}  // namespace video

// The video file host (INTRO_VIDEO=PATH): the run's pictures and sound as a video, made
// while the run goes on, in real time or in virtual time, beside any display.
//
// The emulation thread only copies each retrace's picture (text, DAC, cursor: 4 KB) and
// each chunk of the card's sound into a queue; one worker thread draws the pictures with
// the raster (as colour numbers and palette) and encodes them with the sound (the encoders
// add threads of their own). The queue is bounded in bytes: when the worker falls behind, the
// machine waits for it, never inside a video sink (where a stop signal could not wait) but in an
// event of its own at the same emulated moment, which gives way to a stop. So no picture and no
// sound is ever dropped, and every way the run ends leaves a finished file.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/raster/raster.h"
#include "host/video/writer.h"
#include "machine/seams.h"

namespace host::video {

// The progress line for the video at `path` with `counts` ("N frames, S s, Xx"), for a
// terminal `width` columns wide (0: not known), one column short of the width at most:
// "intro: video PATH: COUNTS real time", the path (escaped) shortened from the left behind
// an ellipsis where it does not fit, or left out where too little of it would.
std::string ProgressLine(const std::string& path, const std::string& counts, int width);

class VideoHost : public pc::VideoSink, public pc::AudioSink {
 public:
  struct Options {
    video::Options file;
    bool virtual_clock = false;
    // A progress line on standard error (frames, emulated seconds, speed), kept up to
    // date in place.
    bool progress = false;
    const raster::Font* font = &raster::DefaultFont();
  };

  VideoHost() = default;
  VideoHost(const VideoHost&) = delete;
  VideoHost& operator=(const VideoHost&) = delete;
  ~VideoHost() override { Close(); }

  // Creates the file and starts the worker; on failure returns false with the reason.
  bool Open(const Options& options, std::string* error);

  void OnFrame(const pc::Frame& frame) override;
  void OnLastFrame(const pc::Frame& frame) override;
  void OnSound(const uint8_t* bytes, uint32_t count, uint32_t rate, pc::Nanos time) override;

  // Encodes what is still queued and finishes the file.
  void Close();
  // What went wrong writing the file (empty when nothing did), e.g. "writing: No space
  // left on device"; the file then holds less than the run.
  const std::string& Problem() const { return problem_; }
  bool IsOpen() const { return worker_.joinable(); }

  // The figures of the file so far (those of the worker, once it has finished them).
  int64_t Frames() const;
  double Seconds() const;

 private:
  struct Item {
    bool picture = true;
    uint64_t number = 0;
    pc::Nanos time = 0;
    uint32_t rate = 0;
    raster::Picture shape{};     // cursor and blink; the pointers are set when drawn
    std::vector<uint8_t> bytes;  // picture: 4000 bytes of text then 48 of DAC; sound: bytes
  };

  void Push(const pc::Frame& frame);
  // Queues an item for the worker, counting its bytes.
  void Queue(Item item);
  void WaitForRoom();
  void Work();
  void Progress(bool last);

  Options options_;
  std::unique_ptr<Writer> writer_;
  std::string problem_;
  std::thread worker_;
  mutable std::mutex mutex_;
  std::condition_variable work_;  // an item came, or the end
  std::condition_variable room_;  // a picture was taken
  std::deque<Item> queue_;
  size_t bytes_queued_ = 0;  // the items' bytes
  size_t limit_ = 0;
  bool closing_ = false;
  bool wait_scheduled_ = false;  // emulation thread only
  pc::HostTimer room_timer_;     // the wait for room, as an event of its own
  int64_t frames_ = 0;           // done by the worker
  double seconds_ = 0;
  std::chrono::steady_clock::time_point opened_, last_progress_;
  std::chrono::steady_clock::duration waited_{};  // the machine waiting for the worker
};

}  // namespace host::video

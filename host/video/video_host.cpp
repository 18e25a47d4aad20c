#include "video_host.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "host/escape.h"
#include "host/raster/frame_picture.h"
#include "host/signals.h"
#include "machine/seams.h"

namespace host::video {
namespace {

using Clock = std::chrono::steady_clock;

// The bytes the queue may hold (pictures and sound) before the machine waits for the
// worker: in virtual time a few pictures' worth (the worker is what sets the pace), in
// real time some seconds, for an encoder that is slow for a moment.
constexpr size_t kPictureBytes = raster::kColumns * raster::kRows * 2 + 48;
constexpr size_t kVirtualLimit = 8 * kPictureBytes;
constexpr size_t kRealTimeLimit = 3 * 71 * kPictureBytes + 3 * 22223;  // 3 s of pictures, sound
constexpr auto kProgressEvery = std::chrono::milliseconds(100);
constexpr auto kStopLook = std::chrono::milliseconds(20);
// Seconds of finishing the file at the end beyond which the video was behind real time.
constexpr double kEndingBehind = 0.5;

double SecondsOf(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// The columns `text` takes: one a character (the escaped path holds no controls).
size_t Columns(const std::string& text) {
  size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The last `columns` characters of `text`.
std::string LastColumns(const std::string& text, size_t columns) {
  size_t at = text.size();
  for (size_t n = 0; at > 0 && n < columns;) {
    --at;
    n += (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
  }
  return text.substr(at);
}

}  // namespace

std::string ProgressLine(const std::string& path, const std::string& counts, int width) {
  const std::string head = "intro: video ", shown = Escaped(path), speed = " real time";
  const std::string whole = head + shown + ": " + counts + speed;
  // The last column stays free: a line that fills it wraps on some terminals, and the
  // next update would then start on a new line.
  if (width <= 0 || Columns(whole) < static_cast<size_t>(width)) return whole;
  const size_t room = static_cast<size_t>(width) - 1;
  // The path's end behind an ellipsis, while a few of its characters fit.
  constexpr size_t kFewest = 6;
  const size_t fixed = Columns(head) + 1 + 2 + Columns(counts) + Columns(speed);
  if (fixed + kFewest <= room)
    return head + "\u2026" + LastColumns(shown, room - fixed) + ": " + counts + speed;
  // Then the figures alone, as far as they fit (ASCII: cut anywhere).
  const std::string figures = "intro: video: " + counts;
  if (Columns(figures + speed) <= room) return figures + speed;
  return figures.substr(0, room);
}

bool VideoHost::Open(const Options& options, std::string* error) {
  Close();
  options_ = options;
  limit_ = options.virtual_clock ? kVirtualLimit : kRealTimeLimit;
  closing_ = false;
  wait_scheduled_ = false;
  frames_ = 0;
  seconds_ = 0;
  waited_ = {};
  queue_.clear();
  bytes_queued_ = 0;
  problem_.clear();
  writer_ = Writer::Open(options.file, error);
  if (!writer_) return false;
  opened_ = last_progress_ = Clock::now();
  host::signals::BlockHandled blocked;
  worker_ = std::thread([this] { Work(); });
  return true;
}

void VideoHost::Push(const pc::Frame& frame) {
  Item item;
  item.number = frame.number;
  item.time = frame.time;
  item.shape = raster::FramePicture(frame);  // its text and colours are copied below
  item.bytes.resize(kPictureBytes);
  std::memcpy(item.bytes.data(), frame.text, raster::kColumns * raster::kRows * 2);
  std::memcpy(item.bytes.data() + raster::kColumns * raster::kRows * 2, frame.dac, 48);
  Queue(std::move(item));
}

void VideoHost::Queue(Item item) {
  std::lock_guard<std::mutex> lock(mutex_);
  bytes_queued_ += item.bytes.size();
  queue_.push_back(std::move(item));
  work_.notify_one();
}

void VideoHost::OnFrame(const pc::Frame& frame) {
  if (!IsOpen()) return;
  Push(frame);
  bool full;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    full = bytes_queued_ >= limit_;
  }
  // Waiting here would hold the machine inside a video sink, where a stop signal ends the
  // process at once: the wait is an event of its own instead, at this same moment.
  if (full && !wait_scheduled_) {
    wait_scheduled_ = true;
    room_timer_.After(0, [this] { WaitForRoom(); });
  }
}

void VideoHost::OnLastFrame(const pc::Frame& frame) {
  if (IsOpen()) Push(frame);
}

void VideoHost::OnSound(const uint8_t* bytes, uint32_t count, uint32_t rate, pc::Nanos time) {
  if (!IsOpen()) return;
  Item item;
  item.picture = false;
  item.rate = rate;
  item.time = time;
  item.bytes.assign(bytes, bytes + count);
  // The card's chunks are small and come between pictures: the wait for room is the next
  // picture's.
  Queue(std::move(item));
}

void VideoHost::WaitForRoom() {
  wait_scheduled_ = false;
  const Clock::time_point start = Clock::now();
  std::unique_lock<std::mutex> lock(mutex_);
  // Down to half the bound, so that the machine runs on in stretches, not frame by frame.
  while (bytes_queued_ > limit_ / 2 && !pc::StopRequested()) room_.wait_for(lock, kStopLook);
  waited_ += Clock::now() - start;
}

void VideoHost::Work() {
  std::vector<uint8_t> indices(raster::kDots), palette(raster::kPaletteBytes);
  // What the last picture drawn showed: a retrace that shows the same needs no drawing.
  Item drawn;
  bool have_drawn = false;
  bool ok = true;
  for (;;) {
    Item item;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      work_.wait(lock, [this] { return !queue_.empty() || closing_; });
      if (queue_.empty()) break;
      item = std::move(queue_.front());
      queue_.pop_front();
      // The machine waits for the queue to be down to half its bound.
      const size_t before = bytes_queued_;
      bytes_queued_ -= item.bytes.size();
      if (before > limit_ / 2 && bytes_queued_ <= limit_ / 2) room_.notify_all();
    }
    if (!ok) continue;  // a write failed: the rest is only taken off the queue
    if (item.picture) {
      raster::Picture p = item.shape;
      p.text = item.bytes.data();
      p.dac = item.bytes.data() + raster::kColumns * raster::kRows * 2;
      raster::Picture last = drawn.shape;
      last.text = drawn.bytes.data();
      last.dac = drawn.bytes.data() + raster::kColumns * raster::kRows * 2;
      if (have_drawn && raster::SameDots(p, last)) {
        ok = writer_->Repeat(item.number, item.time);
      } else {
        raster::DrawIndices(p, *options_.font, indices.data(), palette.data());
        ok = writer_->Picture(item.number, item.time, indices.data(), palette.data());
        std::swap(drawn, item);
        have_drawn = true;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      frames_ = writer_->Frames();
      seconds_ = writer_->Seconds();
    } else {
      ok = writer_->Sound(item.bytes.data(), static_cast<uint32_t>(item.bytes.size()), item.rate,
                          item.time);
    }
    if (options_.progress && Clock::now() - last_progress_ >= kProgressEvery) Progress(false);
  }
}

void VideoHost::Progress(bool last) {
  last_progress_ = Clock::now();
  const double wall = SecondsOf(last_progress_ - opened_);
  const double emulated = FramesToSeconds(writer_->Frames());
  char counts[96];
  std::snprintf(counts, sizeof counts, "%lld frames, %.1f s, %.1fx",
                static_cast<long long>(writer_->Frames()), emulated,
                wall > 0 ? emulated / wall : 0.0);
  // One line, rewritten in place: never wider than the terminal (asked each time, as it
  // may be resized), so that it never wraps; what a longer earlier line left is erased.
  winsize size{};
  const int width = ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
  const std::string line = ProgressLine(options_.file.path, counts, width);
  std::fprintf(stderr, "\r%s\x1b[K%s", line.c_str(), last ? "\n" : "");
  std::fflush(stderr);
}

void VideoHost::Close() {
  if (!worker_.joinable()) return;
  const Clock::time_point closing = Clock::now();
  room_timer_.Cancel();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  work_.notify_all();
  worker_.join();
  const bool ok = writer_->Finish(&problem_);
  frames_ = writer_->Frames();
  seconds_ = writer_->Seconds();
  if (options_.progress) Progress(true);
  writer_.reset();
  if (ok) problem_.clear();
  // In real time the queue holds some seconds of pictures: an encoder slower than real
  // time all along (a tall picture) may never fill it, and is behind by what is left to
  // do at the end. Finishing a file that kept up takes a moment only.
  const double waited = SecondsOf(waited_), ending = SecondsOf(Clock::now() - closing);
  if (!options_.virtual_clock && (waited >= 0.1 || ending >= kEndingBehind)) {
    char line[200];
    std::snprintf(line, sizeof line,
                  "intro: the video's encoder fell behind real time: the run waited %.1f s for it",
                  waited + (ending >= kEndingBehind ? ending : 0.0));
    pc::Notice(line);
  }
}

int64_t VideoHost::Frames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_;
}

double VideoHost::Seconds() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return seconds_;
}

}  // namespace host::video

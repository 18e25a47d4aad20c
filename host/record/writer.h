// The frame record (INTRO_RECORD) as a video sink: the format is described in record.h,
// whose reader tools and tests use.
#pragma once

#include <cstdint>
#include <string>

#include "host/output.h"
#include "host/record/record.h"
#include "machine/seams.h"

namespace host {

class RecordWriter : public pc::VideoSink {
 public:
  RecordWriter() = default;
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;
  ~RecordWriter() override { Close(); }

  // Creates (or truncates) the file and writes the header; false, with the reason in
  // `error`, when it cannot.
  bool Open(const std::string& path, std::string* error);
  // Completes the file; false when it could not be written completely (Problem says why:
  // the file then holds the records up to the failure).
  bool Close();
  std::string Problem() const { return file_.Problem(); }

  // A record (version 2) for every frame whose colours, text or cursor differ from the
  // last record's, and for the first and the last frame.
  void OnFrame(const pc::Frame& frame) override { Write(frame, false); }
  void OnLastFrame(const pc::Frame& frame) override { Write(frame, true); }

 private:
  void Write(const pc::Frame& frame, bool always);

  OutputFile file_;
  bool have_previous_ = false;
  uint8_t previous_[rec::kDacBytes + rec::kTextBytes + rec::kCursorBytes];
};

}  // namespace host

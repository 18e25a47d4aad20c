// The files a run writes, when they cannot be written completely: a device that takes
// nothing (/dev/full) and a disk that fills during the run (a file size limit). Each file
// gets one line naming it and why, holds what was written up to there in a form that
// still reads (whole records and lines, a WAV header that counts the sound it holds), and
// the run ends with status 5; a file that cannot even be created is a bad setting.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/record/record.h"
#include "tests/support/command.h"
#include "tests/support/files.h"

namespace {

std::string TempPath(const std::string& name) {
  return testing::TempDir() + "intro-outputs-" + std::to_string(getpid()) + "-" + name;
}

uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

TEST(Outputs, FilesNotWrittenCompletelyAreNamedAndEndTheRunWithStatusFive) {
  const std::string file = TempPath("out");
  struct Case {
    const char* what;
    std::string setting;  // NAME=VALUE
    int limit_kb;         // a file size limit for the run: 0 for none
    int status;
    std::string line;             // the line on standard error
    std::function<void()> check;  // what the file holds
  };
  const Case kCases[] = {
      {"frame record on /dev/full", "INTRO_RECORD=/dev/full", 0, 5,
       "intro: the frame record /dev/full was not written completely: No space left on device",
       nullptr},
      {"port log on /dev/full", "INTRO_PORTLOG=/dev/full", 0, 5,
       "intro: the port log /dev/full was not written completely: No space left on device",
       nullptr},
      {"audio figures on /dev/full", "INTRO_AUDIO_STATS=/dev/full", 0, 5,
       "intro: the audio figures file /dev/full was not written completely: No space left on "
       "device",
       nullptr},
      {"WAV file on /dev/full", "INTRO_AUDIO=wav:/dev/full", 0, 2,
       "intro: bad setting INTRO_AUDIO=\"wav:/dev/full\": it accepts device, none or wav:PATH of "
       "a file that can be created ('/dev/full': No space left on device)",
       nullptr},
      {"frame record on a full disk", "INTRO_RECORD=" + file, 100, 5,
       "intro: the frame record " + file + " was not written completely: File too large",
       [&] {
         const auto bytes = testfiles::ReadBytes(file);
         EXPECT_GT(bytes.size(), 12u);
         EXPECT_EQ((bytes.size() - 12) % rec::kRecordBytes, 0u) << "whole records only";
         rec::Record record;
         std::string error;
         EXPECT_TRUE(rec::ReadRecord(file, &record, &error)) << error;
       }},
      {"port log on a full disk", "INTRO_PORTLOG=" + file, 100, 5,
       "intro: the port log " + file + " was not written completely: File too large",
       [&] {
         const auto bytes = testfiles::ReadBytes(file);
         ASSERT_GT(bytes.size(), 50'000u);
         EXPECT_EQ(bytes.back(), '\n') << "whole lines only";
       }},
      {"WAV file on a full disk", "INTRO_AUDIO=wav:" + file, 100, 5,
       "intro: the WAV file " + file + " was not written completely: File too large",
       [&] {
         const auto bytes = testfiles::ReadBytes(file);
         ASSERT_GT(bytes.size(), 50'000u);
         const uint32_t data = U32(bytes, 40);
         EXPECT_EQ(data + 44 + (data & 1), bytes.size()) << "the header counts what the file holds";
         EXPECT_EQ(U32(bytes, 4), bytes.size() - 8);
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::remove(file.c_str());
    // SIGXFSZ ignored: a write past the limit fails with EFBIG, as one on a full disk does.
    std::string command = "trap '' XFSZ; ";
    if (c.limit_kb > 0) command += "ulimit -f " + std::to_string(c.limit_kb) + "; ";
    command += "cd " + testing::TempDir() +
               " && env INTRO_CLOCK=virtual INTRO_DISPLAY=none INTRO_AUDIO=none "
               "INTRO_KEYS='+2000 Space +1000 Enter +2000 Esc +1000 Esc' " +
               c.setting + " " + INTRO_BINARY + " 2>&1 >/dev/null";
    const testcmd::Result run = testcmd::Run("sh -c \"" + command + "\"");
    EXPECT_EQ(run.status, c.status) << run.out;
    EXPECT_EQ(run.out, c.line + "\n");
    if (c.check) c.check();
  }
  std::remove(file.c_str());
}

}  // namespace

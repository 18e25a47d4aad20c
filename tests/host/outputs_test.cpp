// The files a run writes, when they cannot be written completely: a device that takes
// nothing (/dev/full) and a disk that fills during the run (a file size limit). Each file
// gets one line naming it and why, holds what was written up to there in a form that
// still reads (whole records and lines, a WAV header that counts the sound it holds), and
// the run ends with status 5; a file that cannot even be created is a bad setting.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/record/record.h"
#include "tests/support/command.h"
#include "tests/support/files.h"

extern char** environ;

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
    int limit_blocks;     // a file size limit for the run in sh's 512-byte blocks: 0 for none
    int status;
    std::string line;             // the line on standard error
    std::function<void()> check;  // what the file holds
  };
  // What a file cut short holds, beyond `at_least` bytes: whole records that read, whole
  // lines, or a WAV whose header counts the sound it holds.
  auto whole_records = [&](size_t at_least) {
    return [&file, at_least] {
      const auto bytes = testfiles::ReadBytes(file);
      EXPECT_GT(bytes.size(), at_least);
      EXPECT_EQ((bytes.size() - 12) % rec::kRecordBytesV2, 0u) << "whole records only";
      rec::Record record;
      std::string error;
      EXPECT_TRUE(rec::ReadRecord(file, &record, &error)) << error;
    };
  };
  auto whole_lines = [&](size_t at_least) {
    return [&file, at_least] {
      const auto bytes = testfiles::ReadBytes(file);
      ASSERT_GT(bytes.size(), at_least);
      EXPECT_EQ(bytes.back(), '\n') << "whole lines only";
    };
  };
  auto counted_sound = [&](size_t at_least) {
    return [&file, at_least] {
      const auto bytes = testfiles::ReadBytes(file);
      ASSERT_GT(bytes.size(), at_least);
      const uint32_t data = U32(bytes, 40);
      EXPECT_EQ(data + 44 + (data & 1), bytes.size()) << "the header counts what the file holds";
      EXPECT_EQ(U32(bytes, 4), bytes.size() - 8);
    };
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
       whole_records(12)},
      {"port log on a full disk", "INTRO_PORTLOG=" + file, 100, 5,
       "intro: the port log " + file + " was not written completely: File too large",
       whole_lines(50'000)},
      {"WAV file on a full disk", "INTRO_AUDIO=wav:" + file, 100, 5,
       "intro: the WAV file " + file + " was not written completely: File too large",
       counted_sound(50'000)},
      // The limits above stop the first 64 KB flush; these let several go first.
      {"frame record, the disk full after earlier writes", "INTRO_RECORD=" + file, 1000, 5,
       "intro: the frame record " + file + " was not written completely: File too large",
       whole_records(400'000)},
      {"port log, the disk full after earlier writes", "INTRO_PORTLOG=" + file, 1000, 5,
       "intro: the port log " + file + " was not written completely: File too large",
       whole_lines(400'000)},
      {"WAV file, the disk full after earlier writes", "INTRO_AUDIO=wav:" + file, 400, 5,
       "intro: the WAV file " + file + " was not written completely: File too large",
       counted_sound(150'000)},
  };
  for (const Case& c : kCases) {
    // Under a file size limit, SIGXFSZ left to the program (whose default would kill it)
    // and ignored from outside: either way a write past the limit fails with EFBIG, as one
    // on a full disk does.
    for (const bool trap : {false, true}) {
      if (c.limit_blocks == 0 && !trap) continue;
      SCOPED_TRACE(std::string(c.what) + (trap ? ", SIGXFSZ ignored" : ", SIGXFSZ as inherited"));
      std::remove(file.c_str());
      std::string command = trap ? "trap '' XFSZ; " : "";
      if (c.limit_blocks > 0) command += "ulimit -f " + std::to_string(c.limit_blocks) + "; ";
      command += "cd " + std::string(INTRO_SONG_DIR) +
                 " && env INTRO_CLOCK=virtual INTRO_DISPLAY=none INTRO_AUDIO=none "
                 "INTRO_KEYS='+2000 Space +1000 Enter +2000 Esc +1000 Esc' " +
                 c.setting + " " + INTRO_BINARY + " 2>&1 >/dev/null";
      const testcmd::Result run = testcmd::Run("sh -c \"" + command + "\"");
      EXPECT_EQ(run.status, c.status) << run.out;
      EXPECT_EQ(run.out, c.line + "\n");
      if (c.check) c.check();
    }
  }
  std::remove(file.c_str());
}

// A run written over an existing file of the same name that is longer than what the run
// writes: the file then holds this run's bytes alone, as a run that made it anew.
TEST(Outputs, ARunOverALongerFileLeavesOnlyItsOwnBytes) {
  const std::string file = TempPath("over");
  const char* kSettings[] = {"INTRO_RECORD", "INTRO_PORTLOG",
                             "INTRO_AUDIO=wav:", "INTRO_AUDIO_STATS"};
  for (const char* setting : kSettings) {
    SCOPED_TRACE(setting);
    const std::string name = setting;
    const std::string assignment = name.back() == ':' ? name + file : name + "=" + file;
    const std::string command = "cd " + std::string(INTRO_SONG_DIR) +
                                " && env INTRO_CLOCK=virtual INTRO_DISPLAY=none INTRO_AUDIO=none "
                                "INTRO_KEYS='+2000 Space +1000 Esc +500 Esc' " +
                                testcmd::Quote(assignment) + " " + INTRO_BINARY + " 2>&1";
    std::remove(file.c_str());
    ASSERT_EQ(testcmd::Run(command).status, 0);
    const std::vector<uint8_t> fresh = testfiles::ReadBytes(file);
    ASSERT_FALSE(fresh.empty());
    {
      std::FILE* f = std::fopen(file.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      const std::vector<uint8_t> junk(fresh.size() * 2 + 100'000, 'x');
      std::fwrite(junk.data(), 1, junk.size(), f);
      std::fclose(f);
    }
    ASSERT_EQ(testcmd::Run(command).status, 0);
    const std::vector<uint8_t> over = testfiles::ReadBytes(file);
    if (name == "INTRO_AUDIO_STATS") {
      // Its figures of time vary from run to run: one line, and nothing of the old file.
      EXPECT_EQ(std::count(over.begin(), over.end(), '\n'), 1);
      EXPECT_EQ(over.back(), '\n');
      EXPECT_EQ(std::count(over.begin(), over.end(), 'x'), 0);
    } else {
      EXPECT_EQ(over.size(), fresh.size());
      EXPECT_TRUE(over == fresh) << "the run's bytes differ from a run that made the file";
    }
  }
  std::remove(file.c_str());
}

// An output that is a FIFO with no reader waits for one in its open, and a song that is
// one is no song at once. Ctrl+C (SIGINT) while the run waits there ends it at once, as
// an interrupted run (130), and says nothing more: no "bad setting".
TEST(Outputs, CtrlCWhileAFifoWaitsForItsReaderEndsTheRunAt130) {
  const std::string fifo = TempPath("fifo");
  struct Case {
    const char* what;
    std::string setting;
  };
  const Case kCases[] = {
      {"frame record", "INTRO_RECORD=" + fifo},
      {"port log", "INTRO_PORTLOG=" + fifo},
      {"WAV file", "INTRO_AUDIO=wav:" + fifo},
      {"audio figures", "INTRO_AUDIO_STATS=" + fifo},
  };
  const std::string err_path = TempPath("stderr");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "INTRO_", 6) != 0) env.push_back(*e);
    }
    env.push_back(c.setting);  // first: the one getenv finds
    for (const char* s : {"INTRO_CLOCK=virtual", "INTRO_DISPLAY=none", "INTRO_AUDIO=none",
                          "INTRO_KEYS=+2000 Space +1000 Esc"}) {
      env.push_back(s);
    }
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char binary[] = INTRO_BINARY;
    char* argv[] = {binary, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, binary, &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int wstatus = 0;
    ASSERT_EQ(waitpid(pid, &wstatus, WNOHANG), 0) << "the run waits for the FIFO's reader";
    const auto sent = std::chrono::steady_clock::now();
    kill(pid, SIGINT);
    // Ended within a fraction of a second: waited for at most five seconds, then killed.
    bool ended = false;
    while (std::chrono::steady_clock::now() - sent < std::chrono::seconds(5)) {
      if (waitpid(pid, &wstatus, WNOHANG) == pid) {
        ended = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
    }
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    ASSERT_TRUE(ended) << "Ctrl+C did not end the run";
    EXPECT_LT(took, 1.0);
    const int status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    EXPECT_EQ(status, 130);
    const auto err = testfiles::ReadBytes(err_path);
    EXPECT_EQ(std::string(err.begin(), err.end()), "");
  }
  std::remove(fifo.c_str());
  std::remove(err_path.c_str());
}

// A FIFO whose reader stops reading, or goes away, holds the run only while it goes on: a
// stop ends it within a fraction of a second even while the reader takes nothing, and a
// reader that left makes the write fail (EPIPE) instead of killing the run by SIGPIPE
// with the terminal still taken. Either way the file is named as incomplete.
TEST(Outputs, AFifoWhoseReaderStallsOrLeavesNeverHoldsTheRun) {
  const std::string fifo = TempPath("stalled-fifo");
  const std::string err = TempPath("stalled-stderr");
  struct Case {
    const char* what;
    const char* reader;  // what reads the FIFO, in the background
    bool stop;           // SIGTERM after 1.5 s
    int status;
    const char* says;
  };
  const Case kCases[] = {
      {"a reader that takes nothing", "sleep 20 <", true, 143, "its reader stopped taking it"},
      {"a reader that leaves", "head -c 100000 >/dev/null", false, 5, "Broken pipe"},
      // A pause while the run goes on only sets the pace: nothing is lost, nothing said.
      {"a reader that stalls for 2 s, then reads on",
       "{ dd bs=1000 count=100 of=/dev/null 2>/dev/null; sleep 2; cat >/dev/null; } <", false, 0,
       ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Built by appending: GCC 12 at -O2 reports a false overlap in a chain of operator+.
    std::string script = "(";
    script.append(c.reader).append(" '").append(fifo).append("' &) ; env INTRO_CLOCK=virtual");
    script.append(" INTRO_DISPLAY=none INTRO_AUDIO=none INTRO_RECORD='").append(fifo).append("'");
    script.append(" INTRO_KEYS='+2000 Space +1500 Down Enter +3000 Esc +1000 Esc' ");
    script.append(INTRO_BINARY).append(" 2>'").append(err).append("' & p=$!; ");
    if (c.stop) script.append("sleep 1.5; kill -TERM $p; ");
    script.append("s=$(date +%s%N); wait $p; r=$?; echo $r $(( ($(date +%s%N) - s) / 1000000 ))");
    const std::string script_path = TempPath("stalled.sh");
    std::FILE* f = std::fopen(script_path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(script.c_str(), f);
    std::fclose(f);
    const testcmd::Result run = testcmd::Run("sh '" + script_path + "'");
    std::remove(script_path.c_str());
    int status = -1;
    long ms = -1;
    ASSERT_EQ(std::sscanf(run.out.c_str(), "%d %ld", &status, &ms), 2) << run.out;
    EXPECT_EQ(status, c.status);
    if (c.stop) {
      EXPECT_LT(ms, 1500) << "the stop waited for the reader";
    }
    const auto said = testfiles::ReadBytes(err);
    EXPECT_NE(std::string(said.begin(), said.end()).find(c.says), std::string::npos)
        << std::string(said.begin(), said.end());
    if (*c.says == '\0') {
      EXPECT_EQ(std::string(said.begin(), said.end()).find("record"), std::string::npos)
          << std::string(said.begin(), said.end());
      EXPECT_GE(ms, 1900) << "the run did not wait for its reader";
    }
  }
  std::remove(fifo.c_str());
  std::remove(err.c_str());
}

}  // namespace

// The text display as a person meets it: the real program on a pseudo-terminal of 80x25,
// its keys typed there. What it writes is compared with what the screens' words
// (host/shown/shown.h, the web page's live region) make of the same run's frame record, so
// the two cannot drift apart; and nothing but text and CR LF may reach the terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/record/record.h"
#include "host/shown/shown.h"
#include "host/terminal/terminal.h"
#include "intro/intro.h"
#include "tests/support/command.h"

extern char** environ;

namespace {

const host::shown::ProgramScreens kProgram{DISK,        MAIN,      kEntryRow,  kEntryLeft,
                                           kEntryRight, kSelected, kUnselected};

// The program on a pseudo-terminal of its own: its output as the terminal got it.
class PtyRun {
 public:
  // `env`: variables added to the test's, whose INTRO_ settings, TERM and COLORTERM are
  // left out.
  explicit PtyRun(const std::vector<std::string>& env) {
    struct winsize size = {};
    size.ws_col = 80;
    size.ws_row = 25;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      std::vector<std::string> vars;
      for (char** e = environ; *e != nullptr; ++e) {
        const std::string v = *e;
        if (v.rfind("INTRO_", 0) == 0 || v.rfind("TERM=", 0) == 0 || v.rfind("COLORTERM=", 0) == 0)
          continue;
        vars.push_back(v);
      }
      vars.insert(vars.end(), env.begin(), env.end());
      std::vector<char*> envp;
      for (std::string& v : vars) envp.push_back(v.data());
      envp.push_back(nullptr);
      if (chdir(INTRO_BUILD_DIR) != 0) _exit(126);
      char* argv[] = {const_cast<char*>(INTRO_BINARY), nullptr};
      execve(INTRO_BINARY, argv, envp.data());
      _exit(127);
    }
  }
  ~PtyRun() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  bool Started() const { return pid_ > 0; }

  // Reads until the output holds `text` (after `from`) or the program ends or `seconds`
  // pass; true when it holds it.
  bool WaitFor(const std::string& text, double seconds = 20, size_t from = 0) {
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (out_.find(text, from) == std::string::npos) {
      if (std::chrono::steady_clock::now() > until || !ReadSome(100)) break;
    }
    return out_.find(text, from) != std::string::npos;
  }
  void Type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // Reads to the end; the exit status (-1 when it did not end within `seconds`).
  int Wait(double seconds = 30) {
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (std::chrono::steady_clock::now() < until && ReadSome(100)) {
    }
    int status = 0;
    while (status_ < 0 && std::chrono::steady_clock::now() < until) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      } else {
        usleep(10000);
      }
    }
    return status_;
  }
  const std::string& Output() const { return out_; }
  size_t Size() const { return out_.size(); }

 private:
  // False at the end of the output (the program and its terminal gone).
  bool ReadSome(int ms) {
    struct pollfd p = {master_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return true;
    char buffer[4096];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;  // EIO: the terminal's other side is closed
    out_.append(buffer, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  int status_ = -1;
  std::string out_;
};

// What the screens' words say over a frame record, each thing said ending its line in CR
// LF: every frame from the first to the last, each the screen of the last record at or
// before it, as the run's own video sinks saw them.
std::string SpokenOver(const std::string& record_path) {
  host::record::Record record;
  std::string error;
  if (!host::record::ReadRecord(record_path, &record, &error) || record.frames.empty()) {
    ADD_FAILURE() << "the frame record: " << error;
    return "";
  }
  std::string said;
  host::shown::ScreenReader reader(kProgram, [&](const std::string& words, uint64_t) {
    said += words;
    if (said.back() != '\n') said += '\n';
  });
  size_t at = 0;
  const uint32_t last = record.frames.back().number;
  for (uint32_t n = record.frames.front().number; n <= last; ++n) {
    while (at + 1 < record.frames.size() && record.frames[at + 1].number <= n) ++at;
    const host::record::Frame& r = record.frames[at];
    pc::Frame f = {};
    f.number = n;
    f.dac = r.dac;
    f.text = r.text;
    if (n == last) {
      reader.OnLastFrame(f);
    } else {
      reader.OnFrame(f);
    }
  }
  std::string crlf;
  for (char c : said) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return crlf;
}

// The first byte that is neither text (printable ASCII, UTF-8) nor a CR LF pair, or npos.
size_t FirstControl(const std::string& out) {
  for (size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    if (c == '\r' && i + 1 < out.size() && out[i + 1] == '\n') {
      ++i;
      continue;
    }
    if (c < 0x20 || c == 0x7F) return i;
  }
  return std::string::npos;
}

size_t Count(const std::string& out, const std::string& what) {
  size_t n = 0;
  for (size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1)) ++n;
  return n;
}

class TextDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/intro-text-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    ASSERT_NE(mkdtemp(buffer.data()), nullptr);
    dir_ = buffer.data();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

// A session by keys typed at a dumb terminal in real time: the title, the menu, a move of
// the highlight, the ABOUT page, the menu again and the closing line, each written once as
// it settles, and nothing else.
TEST_F(TextDisplay, DumbTerminalGetsEachScreenOnceAsTheSharedWordsSayIt) {
  const std::string record = dir_ + "/session.rec";
  PtyRun run({"TERM=dumb", "INTRO_AUDIO=none", "INTRO_RECORD=" + record});
  ASSERT_TRUE(run.Started());
  // Each key once the screen it is for has been written: the text comes when it settled.
  ASSERT_TRUE(run.WaitFor("Press a key!\r\n")) << run.Output();
  run.Type(" ");
  ASSERT_TRUE(run.WaitFor("Chosen: Tarvok\r\n")) << run.Output();
  size_t mark = run.Size();
  run.Type("\x1b[B");
  ASSERT_TRUE(run.WaitFor("ABOUT\r\n", 20, mark)) << run.Output();
  run.Type("\r");
  ASSERT_TRUE(run.WaitFor("Welcome to MUSIC DISK 1")) << run.Output();
  mark = run.Size();
  run.Type("x");
  ASSERT_TRUE(run.WaitFor("Chosen: ABOUT\r\n", 20, mark)) << run.Output();
  run.Type("\x1b");
  ASSERT_EQ(run.Wait(), 0) << run.Output();
  const std::string& out = run.Output();

  const size_t control = FirstControl(out);
  EXPECT_EQ(control, std::string::npos)
      << "a control byte at " << control << ": " << out.substr(control > 20 ? control - 20 : 0, 40);
  // Every screen once, in order, and the closing line last.
  EXPECT_EQ(Count(out, "Press a key!"), 1u);
  EXPECT_EQ(Count(out, "Welcome to MUSIC DISK 1"), 1u);
  EXPECT_EQ(Count(out, "Chosen: "), 2u);
  const size_t title = out.find("Press a key!"), menu = out.find("Chosen: Tarvok\r\nABOUT\r\n"),
               page = out.find("Welcome to MUSIC DISK 1"), again = out.find("Chosen: ABOUT");
  EXPECT_TRUE(title < menu && menu < page && page < again) << out;
  const std::string closing = "\r\nTarvok\r\n";
  EXPECT_TRUE(out.size() > closing.size() &&
              out.compare(out.size() - closing.size(), closing.size(), closing) == 0)
      << out.substr(out.size() > 40 ? out.size() - 40 : 0);
  // Word for word what the screens' words say over the same run's frames.
  EXPECT_EQ(out, SpokenOver(record));
}

// INTRO_DISPLAY=text anywhere, and the default on an entry without cursor addressing: a
// whole session from a key script in virtual time, against the same run's record.
TEST_F(TextDisplay, AskedForOrChosenFromTerminfo) {
  struct Case {
    const char* term;
    const char* display;  // INTRO_DISPLAY, "" for none
  };
  const Case kCases[] = {{"xterm-256color", "text"}, {"glasstty", ""}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.term) + " " + c.display);
    const std::string record = dir_ + "/" + c.term + ".rec";
    std::vector<std::string> env = {
        std::string("TERM=") + c.term, "INTRO_AUDIO=none", "INTRO_CLOCK=virtual",
        "INTRO_RECORD=" + record,
        "INTRO_KEYS=+3000 Space +3000 Down +1000 Enter +3000 Esc +1500 Esc"};
    if (*c.display) env.push_back(std::string("INTRO_DISPLAY=") + c.display);
    PtyRun run(env);
    ASSERT_TRUE(run.Started());
    ASSERT_EQ(run.Wait(), 0) << run.Output();
    EXPECT_EQ(FirstControl(run.Output()), std::string::npos) << run.Output();
    EXPECT_EQ(Count(run.Output(), "Welcome to MUSIC DISK 1"), 1u) << run.Output();
    EXPECT_EQ(run.Output(), SpokenOver(record));
  }
}

// Text that cannot be written is an output that failed, as for any file the run writes:
// a line after the run, and status 5.
TEST(TextDisplayOutput, AFullOneIsAFailedRun) {
  const testcmd::Result r =
      testcmd::Run("cd " + testcmd::Quote(INTRO_BUILD_DIR) +
                   " && env -u TERM INTRO_DISPLAY=text INTRO_CLOCK=virtual INTRO_AUDIO=none "
                   "INTRO_KEYS='+3000 Space +3000 Esc' " +
                   testcmd::Quote(INTRO_BINARY) + " 2>&1 >/dev/full </dev/null");
  EXPECT_EQ(r.status, 5) << r.out;
  EXPECT_EQ(
      r.out,
      "intro: the text display could not write to standard output: No space left on device\n");
}

TEST(TextDisplayChoice, TerminalsThatCannotShowThePicture) {
  struct Case {
    const char* term;
    bool picture;
  };
  const Case kCases[] = {
      {"dumb", false},
      {"glasstty", false},
      {"xterm-256color", true},
      {"linux", true},
      {"", true},  // no TERM: the terminal's answers decide
      {"no-such-terminal", true},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(host::terminal::TerminalHost::CanShowPicture(c.term), c.picture) << c.term;
}

}  // namespace

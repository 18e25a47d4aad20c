// The terminal host.
//
// Output goes through a non-blocking descriptor of its own: a frame that comes while the
// terminal has not yet taken the previous one is dropped (see FramePump), so the emulated
// time never waits for the terminal. The terminal is put back (termios, alternate screen,
// cursor, colours) by one idempotent, async-signal-safe restore reached from the normal
// end and from the signal handlers of the composition root.
#include "terminal.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "caps.h"
#include "data/cp437.h"
#include "host/signals.h"
#include "keys.h"
#include "machine/seams.h"
#include "screen.h"

namespace host::terminal {

namespace {

using pc::Frame;
using pc::Nanos;

// CAN first: it cancels an escape sequence left half-written by a dropped write, so the
// rest is read as meant. Then: synchronized update off, the scrolling region back to the
// whole terminal, the terminal's own palette back (palette mode), colours reset, cursor
// shown, autowrap back on, the alternate screen left. Made once the colour mode is known.
constexpr char kRestoreStart[] = "\x18\x1b[?2026l\x1b[r";
constexpr char kRestoreEnd[] = "\x1b[0m\x1b[?25h\x1b[?7h\x1b[?1049l";
constexpr char kEnter[] = "\x1b[?1049h\x1b[?7l\x1b[?25l\x1b[0m\x1b[H\x1b[2J";

// Writes everything, waiting for a slow terminal a bounded time. Async-signal-safe.
void WriteAll(int fd, const char* p, size_t n) {
  int waits = 0;
  while (n > 0) {
    const ssize_t k = write(fd, p, n);
    if (k > 0) {
      p += k;
      n -= static_cast<size_t>(k);
      continue;
    }
    if (k < 0 && errno == EINTR) continue;
    if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waits++ < 50) {
      struct pollfd pfd = {fd, POLLOUT, 0};
      poll(&pfd, 1, 100);
      continue;
    }
    return;  // the terminal is gone or stuck: nothing more to do for it
  }
}

// ---------------------------------------------------------------------------------------
// The terminal as the process holds it: the one owner of the state that taking it and
// giving it back need. Its members are plain values, so that a signal handler may use
// them: Take and Restore are async-signal-safe, and so is what the suspend, resume and
// resize handlers below do with it. There is one, as a process has one terminal.
struct HeldTerminal {
  std::atomic<int> active{0};  // taken: the restore has something to give back
  int out_fd = -1;
  int termios_fd = -1;
  bool have_termios = false;
  struct termios saved_termios;
  struct termios raw_termios;  // the settings the run gives the terminal
  int flags_fd = -1;           // a descriptor whose O_NONBLOCK was set and must be cleared again
  int saved_flags = 0;
  int keys_fd = -1;    // the process's terminal, opened for keys only
  bool shows = false;  // the screen is drawn (else keys only)
  volatile sig_atomic_t resized = 0;
  std::atomic<int> suspended{0};  // given back for a stop (SIGTSTP), to be taken again

  // The restore's bytes, in two copies so that a signal's restore always finds a whole
  // one: the new one is made in the copy not in use, then made the one in use.
  struct RestoreBytes {
    char bytes[sizeof kRestoreStart + kResetPaletteRoom + sizeof kRestoreEnd];
    size_t size;
  };
  RestoreBytes restores[2];
  std::atomic<int> restore_in_use{0};

  void SetRestore(const std::string& reset_palette) {
    const std::string restore =
        kRestoreStart + reset_palette.substr(0, kResetPaletteRoom) + kRestoreEnd;
    const int next = 1 - restore_in_use.load();
    std::memcpy(restores[next].bytes, restore.data(), restore.size());
    restores[next].size = restore.size();
    restore_in_use.store(next);
  }

  // The one restore. Idempotent.
  void Restore() {
    if (active.exchange(0) == 0) return;
    if (shows) {
      const RestoreBytes& restore = restores[restore_in_use.load()];
      WriteAll(out_fd, restore.bytes, restore.size);
    }
    if (have_termios) tcsetattr(termios_fd, TCSANOW, &saved_termios);
    if (flags_fd >= 0) fcntl(flags_fd, F_SETFL, saved_flags);
  }

  // Takes the terminal as the run has it: its line settings, and when the screen is
  // drawn, the alternate screen.
  void Take() {
    if (have_termios) tcsetattr(termios_fd, TCSANOW, &raw_termios);
    if (flags_fd >= 0) fcntl(flags_fd, F_SETFL, saved_flags | O_NONBLOCK);
    active.store(1);
    if (shows) WriteAll(out_fd, kEnter, sizeof kEnter - 1);
  }
};
HeldTerminal held;

// Whether the terminal is a Linux virtual console: only there is the console's own
// palette syntax understood.
bool IsVirtualConsole(int fd) {
  int mode = 0;
  return ioctl(fd, KDGETMODE, &mode) == 0;
}

// How long the terminal may take to answer the start-up query.
constexpr int kQueryTimeoutMs = 300;

// ---------------------------------------------------------------------------------------
class Terminal final : public TerminalHost {
 public:
  // `out_fd` -1: keys only, nothing is drawn.
  Terminal(int in_fd, int out_fd, const Capabilities& caps, std::vector<uint64_t> holds, bool stats)
      : in_fd_(in_fd),
        out_fd_(out_fd),
        caps_(caps),
        renderer_(caps.mode, caps.features),
        pump_(&renderer_, [this](const char* p, size_t n) { return WriteSome(p, n); }),
        holds_(std::move(holds)),
        stats_(stats) {
    std::memset(last_text_, 0x20, sizeof last_text_);
    if (out_fd_ >= 0) CheckSize();
  }

  void OnFrame(const pc::Frame& f) override {
    // Closed, or the terminal given back by a signal: the machine's last frame still
    // comes then.
    if (closed_ || held.active.load() == 0) return;
    DrainKeys();
    if (out_fd_ < 0) return;
    const bool same = std::memcmp(last_text_, f.text, sizeof last_text_) == 0 &&
                      std::memcmp(last_dac_, f.dac, sizeof last_dac_) == 0 &&
                      f.cursor_x == last_cursor_x_ && f.cursor_y == last_cursor_y_ &&
                      f.cursor_visible == last_cursor_visible_ && f.blink_on == last_blink_ &&
                      f.blink_enabled == last_blink_enabled_;
    std::memcpy(last_text_, f.text, sizeof last_text_);
    std::memcpy(last_dac_, f.dac, sizeof last_dac_);
    last_cursor_x_ = f.cursor_x;
    last_cursor_y_ = f.cursor_y;
    last_cursor_visible_ = f.cursor_visible;
    last_blink_ = f.blink_on;
    last_blink_enabled_ = f.blink_enabled;
    if (held.resized) {
      held.resized = 0;
      CheckSize();
      dirty_ = true;
    }
    const bool hold = next_hold_ < holds_.size() && f.number >= holds_[next_hold_];
    if (same && !dirty_ && pump_.Pending() == 0 && !hold) return;
    if (hold) {
      while (!pump_.Flush() && !pc::StopRequested()) WaitWritable(100);
    }
    if (too_small_) {
      pump_.Flush();
      if (hold) Hold(f);
      return;
    }
    {
      host::signals::BlockHandled block;
      const uint64_t dropped = pump_.Stats().frames_dropped;
      pump_.OnFrame(f);
      dirty_ = pump_.Stats().frames_dropped != dropped || pump_.Pending() > 0;
    }
    if (hold) Hold(f);
  }

  // The start of an answer to the start-up query that had not all come in time: the rest
  // comes as input, and is known as the answer's.
  void TakeUnfinishedAnswer(const std::string& bytes) {
    std::vector<Key> keys;
    decoder_.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &keys);
    Queue(keys);
  }

  void OnReadable() {
    uint8_t buf[256];
    const ssize_t n = read(in_fd_, buf, sizeof buf);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
      // The terminal hung up (raw mode reads block until a byte comes otherwise): the
      // run ends as on the hang-up signal.
      held.Restore();
      pc::RequestStop(128 + SIGHUP);
      return;
    }
    if (n < 0) return;
    std::vector<Key> keys;
    decoder_.Feed(buf, static_cast<size_t>(n), &keys);
    Queue(keys);
    if (decoder_.Pending()) {
      last_input_ = std::chrono::steady_clock::now();
      ScheduleEscCheck(kEscWait);
    }
  }

  void Close() override {
    if (closed_) return;
    closed_ = true;
    // The rest of a frame still on its way, unless a signal already gave the terminal
    // back: then it would land on the normal screen.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (held.active.load() != 0 && !pump_.Flush() &&
           std::chrono::steady_clock::now() < deadline) {
      WaitWritable(50);
    }
    held.Restore();
    held.suspended.store(0);
    if (out_fd_ < 0) return;
    const std::string text = LastScreenText();
    WriteAll(out_fd_, text.data(), text.size());
    if (stats_) {
      const PumpStats& s = pump_.Stats();
      std::fprintf(stderr,
                   "intro: terminal: %llu frames sent, %llu dropped; %llu cells sent, %llu "
                   "skipped; %llu bytes sent, %llu skipped\n",
                   static_cast<unsigned long long>(s.frames_sent),
                   static_cast<unsigned long long>(s.frames_dropped),
                   static_cast<unsigned long long>(s.cells_sent),
                   static_cast<unsigned long long>(s.cells_skipped),
                   static_cast<unsigned long long>(s.bytes_sent),
                   static_cast<unsigned long long>(s.bytes_skipped));
      std::fprintf(stderr, "intro: terminal: colour %s\n", Describe(caps_).c_str());
    }
  }

 private:
  static constexpr Nanos kEscWait = 25'000'000;

  size_t WriteSome(const char* p, size_t n) {
    for (;;) {
      const ssize_t k = write(out_fd_, p, n);
      if (k >= 0) return static_cast<size_t>(k);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      return n;  // the terminal is gone: nothing to wait for
    }
  }

  void WaitWritable(int ms) {
    struct pollfd pfd = {out_fd_, POLLOUT, 0};
    poll(&pfd, 1, ms);
  }

  void CheckSize() {
    struct winsize ws;
    std::memset(&ws, 0, sizeof ws);
    int cols = kCols, rows = kRows;
    if (ioctl(out_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
      cols = ws.ws_col;
      rows = ws.ws_row;
    }
    renderer_.Invalidate();
    std::string out = "\x1b[0m\x1b[H\x1b[2J";
    too_small_ = cols < kCols || rows < kRows;
    if (too_small_) {
      const std::string notice = SmallTerminalNotice(cols, rows);
      char move[32];
      std::snprintf(move, sizeof move, "\x1b[%d;%dH", (rows + 1) / 2,
                    (cols - static_cast<int>(notice.size())) / 2 + 1);
      out += "\x1b[?25l";
      out += move;
      out += notice;
    } else {
      const int origin_x = (cols - kCols) / 2;
      renderer_.SetOrigin(origin_x, (rows - kRows) / 2, origin_x + kCols == cols);
    }
    host::signals::BlockHandled block;
    pump_.Send(out);
  }

  void Queue(const std::vector<Key>& keys) {
    for (const Key& k : keys) {
      if (k == kCtrlC) {
        // Ctrl+C ends the run through the normal way out, with the status of an
        // interrupted program.
        pc::RequestStop(128 + SIGINT);
        return;
      }
      if (k == kCtrlZ) {
        // Ctrl+Z stops the job, as the terminal's suspend key would: the terminal is
        // given back until the shell continues it.
        kill(0, SIGTSTP);
        continue;
      }
      // Each key in turn, so that only what finds no room in the BIOS buffer waits.
      queue_.Push(k);
      DrainKeys();
    }
  }

  // Keys the BIOS buffer has no room for wait here, a few at most; every retrace tries
  // again, and so does every key taken out of the buffer.
  void TypeHeldKeys() override { DrainKeys(); }

  void DrainKeys() {
    queue_.Drain([](const Key& k) { return pc::KeyboardPush(k.ascii, k.scan); });
  }

  void ScheduleEscCheck(Nanos after) {
    esc_timer_.After(after, [this] {
      if (!decoder_.Pending()) return;
      const auto waited = std::chrono::steady_clock::now() - last_input_;
      const Nanos left =
          kEscWait - std::chrono::duration_cast<std::chrono::nanoseconds>(waited).count();
      if (left > 0) {
        ScheduleEscCheck(left);
        return;
      }
      std::vector<Key> keys;
      decoder_.Timeout(&keys);
      Queue(keys);
    });
  }

  // A test hook: the screen at a given frame, fully drawn and held until a key is typed
  // at the terminal (the key is taken, not typed; Ctrl+C still ends the run). What comes
  // in goes through the key decoder, so that a late answer to the start-up query is
  // dropped as anywhere else and lets nothing go. The window title, set after the
  // frame's bytes, tells that it is all out, and which frame and blink phase it shows.
  // A stop (a signal) ends the wait, so that the run ends through the normal way out.
  void Hold(const pc::Frame& f) {
    next_hold_++;
    while (!pump_.Flush() && !pc::StopRequested()) WaitWritable(100);
    char title[80];
    std::snprintf(title, sizeof title, "\x1b]2;intro held at frame %llu blink %s\x1b\\",
                  static_cast<unsigned long long>(f.number), f.blink_on ? "on" : "off");
    WriteAll(out_fd_, title, std::strlen(title));
    std::vector<Key> keys;
    while (in_fd_ >= 0 && !pc::StopRequested() && keys.empty()) {
      struct pollfd pfd = {in_fd_, POLLIN, 0};
      // A sequence begun waits as long as a lone Esc does, then is what it is.
      const int wait_ms = decoder_.Pending() ? static_cast<int>(kEscWait / 1'000'000) : -1;
      const int ready = poll(&pfd, 1, wait_ms);
      if (ready == 0) {
        decoder_.Timeout(&keys);
        continue;
      }
      if (ready < 0 && errno == EINTR) {
        // Taken again after a stop, or resized: the held screen drawn anew.
        if (held.resized && held.active.load() != 0) {
          held.resized = 0;
          CheckSize();
          if (!too_small_) pump_.OnFrame(f);
          while (!pump_.Flush() && !pc::StopRequested()) WaitWritable(100);
          WriteAll(out_fd_, title, std::strlen(title));
        }
        continue;
      }
      uint8_t buf[256];
      const ssize_t n = read(in_fd_, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) break;  // the terminal hung up: the next read says so
      decoder_.Feed(buf, static_cast<size_t>(n), &keys);
    }
    // The first key let go of the hold; those after it are typed.
    if (!keys.empty() && !(keys.front() == kCtrlC)) keys.erase(keys.begin());
    Queue(keys);
    if (decoder_.Pending()) {
      last_input_ = std::chrono::steady_clock::now();
      ScheduleEscCheck(kEscWait);
    }
  }

  std::string LastScreenText() const {
    std::vector<std::string> rows(kRows);
    int last = -1;
    for (int y = 0; y < kRows; y++) {
      std::string& row = rows[y];
      size_t end = 0;
      for (int x = 0; x < kCols; x++) {
        const uint8_t code = last_text_[(y * kCols + x) * 2];
        row += pc::Cp437Glyph(code);
        if (std::strcmp(pc::Cp437Glyph(code), " ") != 0) end = row.size();
      }
      row.resize(end);
      if (end > 0) last = y;
    }
    int count = last + 1;
    if (last_cursor_y_ > count && last_cursor_y_ <= kRows) count = last_cursor_y_;
    std::string text;
    for (int y = 0; y < count; y++) text += rows[y] + "\n";
    return text;
  }

  int in_fd_, out_fd_;
  Capabilities caps_;
  ScreenRenderer renderer_;
  FramePump pump_;
  KeyDecoder decoder_;
  KeyQueue queue_;
  std::chrono::steady_clock::time_point last_input_;
  pc::HostTimer esc_timer_;      // the wait for the rest of an escape sequence
  std::vector<uint64_t> holds_;  // frames to hold at, ascending
  size_t next_hold_ = 0;
  bool stats_;
  bool too_small_ = false;
  bool closed_ = false;
  bool dirty_ = true;
  uint8_t last_text_[kCols * kRows * 2];
  uint8_t last_dac_[48] = {};
  int last_cursor_x_ = -1, last_cursor_y_ = -1;
  bool last_cursor_visible_ = false, last_blink_ = false, last_blink_enabled_ = true;
};

}  // namespace

void TerminalHost::RestoreAfterSignal() {
  held.Restore();
}

void TerminalHost::Suspend() {
  if (held.active.load() == 0) return;
  held.Restore();
  held.suspended.store(1);
}

void TerminalHost::Resume() {
  if (held.suspended.exchange(0) == 1) {
    held.Take();
  } else if (held.active.load() != 0 && held.have_termios) {
    // Stopped without a word (SIGSTOP): the shell may have put its own line settings
    // back meanwhile. Only those are taken again here (a frame may be half written); the
    // redraw clears whatever the shell printed.
    tcsetattr(held.termios_fd, TCSANOW, &held.raw_termios);
  } else {
    return;
  }
  held.resized = 1;  // everything redrawn at the next frame
}

void TerminalHost::NoteResize() {
  held.resized = 1;
}

std::unique_ptr<TerminalHost> TerminalHost::Open(const TerminalOptions& options, EventLoop* loop) {
  if (held.out_fd > STDERR_FILENO && held.active.load() == 0)
    close(held.out_fd);  // an earlier run's
  if (held.keys_fd >= 0 && held.active.load() == 0) close(held.keys_fd);
  held.out_fd = -1;
  held.keys_fd = -1;
  held.flags_fd = -1;
  held.suspended.store(0);
  int out_fd = -1, in_fd = -1;
  const TermInfo info = ReadTermInfo(options.term.c_str());
  Environment env{options.true_color, options.colour,    options.term,
                  options.in_tmux,    options.in_screen, false};
  const bool picture = ShowsPicture(env, info);
  held.shows = !options.text && options.keys_only_why.empty() && isatty(STDOUT_FILENO) && picture;
  if (held.shows) {
    // A descriptor of our own for the output, so that its non-blocking mode touches
    // neither standard output nor the shell that shares it.
    if (const char* name = ttyname(STDOUT_FILENO)) {
      out_fd = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }
    if (out_fd < 0) {
      out_fd = STDOUT_FILENO;
      held.saved_flags = fcntl(out_fd, F_GETFL);
      held.flags_fd = out_fd;
      fcntl(out_fd, F_SETFL, held.saved_flags | O_NONBLOCK);
    }
    // Keys come from standard input when it is the terminal, else from the terminal itself
    // (input redirected: the person at the terminal still has to be able to quit).
    in_fd = isatty(STDIN_FILENO) ? STDIN_FILENO : held.flags_fd < 0 ? out_fd : -1;
  } else {
    // Nothing can be shown; keys still come from the terminal, if there is one: standard
    // input, else the process's terminal.
    if (isatty(STDIN_FILENO)) {
      in_fd = STDIN_FILENO;
    } else {
      held.keys_fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      in_fd = held.keys_fd;
    }
    std::string line = !options.keys_only_why.empty()
                           ? "intro: " + options.keys_only_why + ": nothing shown"
                       : isatty(STDOUT_FILENO) && !picture
                           ? "intro: this terminal cannot show the picture (TERM=" + options.term +
                                 "): nothing shown"
                       : options.chosen ? "intro: INTRO_DISPLAY=terminal, but standard output is "
                                          "not a terminal: nothing shown"
                                        : "intro: standard output is not a terminal: nothing shown";
    if (in_fd >= 0) line += "; keys come from the terminal";
    if (!options.text) pc::Notice(line);
    if (in_fd < 0) return nullptr;
  }
  held.out_fd = out_fd;
  held.termios_fd = in_fd >= 0 ? in_fd : out_fd;
  held.have_termios = tcgetattr(held.termios_fd, &held.saved_termios) == 0;
  held.SetRestore("");
  if (held.have_termios) {
    struct termios raw = held.saved_termios;
    raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_oflag &= ~OPOST;
    raw.c_lflag &= ~(ECHO | ECHONL | ICANON | IEXTEN);
    // With no keys read, Ctrl+C stays the terminal's interrupt key.
    if (in_fd >= 0) raw.c_lflag &= ~ISIG;
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // Keys only: the terminal's output as it was (the program's notices still go there).
    if (!held.shows && !(options.text && isatty(STDOUT_FILENO)))
      raw.c_oflag = held.saved_termios.c_oflag;
    held.raw_termios = raw;
  }
  Capabilities caps;
  std::string unfinished_answer;
  if (held.shows) {
    env.linux_console = options.term == "linux" && IsVirtualConsole(out_fd);
    // Asked in raw mode, so that the answers come at once and are not echoed.
    if (held.have_termios) tcsetattr(held.termios_fd, TCSANOW, &held.raw_termios);
    held.active.store(1);
    const Answers answers = QueryTerminal(in_fd, out_fd, kQueryTimeoutMs);
    caps = Decide(env, info, answers);
    held.SetRestore(caps.reset_palette);
    unfinished_answer = answers.unfinished;
  }
  held.Take();

  auto terminal = std::make_unique<Terminal>(in_fd, held.shows ? out_fd : -1, caps, options.holds,
                                             options.stats);
  Terminal* t = terminal.get();
  t->TakeUnfinishedAnswer(unfinished_answer);
  if (in_fd >= 0) loop->Watch(in_fd, [t] { t->OnReadable(); });
  return terminal;
}

std::string SmallTerminalNotice(int cols, int rows) {
  char forms[4][96];
  std::snprintf(forms[0], sizeof forms[0],
                "intro needs a terminal of at least %dx%d - this one is %dx%d", kCols, kRows, cols,
                rows);
  std::snprintf(forms[1], sizeof forms[1], "intro needs %dx%d, this is %dx%d", kCols, kRows, cols,
                rows);
  std::snprintf(forms[2], sizeof forms[2], "needs %dx%d, is %dx%d", kCols, kRows, cols, rows);
  std::snprintf(forms[3], sizeof forms[3], "%dx%d", cols, rows);
  for (const char* form : forms) {
    if (static_cast<int>(std::strlen(form)) <= cols) return form;
  }
  return forms[3];
}

bool TerminalHost::Shows() {
  return held.shows;
}

bool TerminalHost::CanShowPicture(const std::string& term) {
  Environment env;
  env.term = term;
  return ShowsPicture(env, ReadTermInfo(term.c_str()));
}

}  // namespace host::terminal

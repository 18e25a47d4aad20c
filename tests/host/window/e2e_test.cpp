// The window as a person meets it: the real program in real time on a private X server
// (Xvfb with a window manager, started and stopped by the test), keys typed through the
// X server with xdotool, the window's client area read back from the X server. Each
// capture must equal the raster of the frame the window says it shows, scaled by the
// window's rule, dot for dot; after a resize and in fullscreen the picture keeps 4:3;
// closing the window ends the run with the status of an interrupt.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/raster/frame_picture.h"
#include "host/raster/raster.h"
#include "host/record/record.h"
#include "machine/seams.h"
#include "tests/host/raster/png_file.h"
#include "tests/support/command.h"
#include "tests/support/spawn.h"

// Xlib last: its macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using testcmd::WaitFor;

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env,
            const std::string& dir = "", const std::string& err_path = "/dev/null",
            int pass_fd = -1) {
  testspawn::Child child;
  child.args = args;
  child.drop = {"INTRO_", "DISPLAY=", "WAYLAND_DISPLAY=", "ASAN_OPTIONS="};
  child.env = extra_env;
  child.dir = dir;
  child.err = err_path;
  child.pass_fd = pass_fd;
  return testspawn::Spawn(child);
}

// Waits for `pid` up to `seconds`; its exit status, or -1 (then it is killed).
int Reap(pid_t pid, double seconds) {
  int status = 0;
  const bool done = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, seconds);
  if (!done) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A private X server with a window manager, for the whole suite.
class XServer {
 public:
  bool Start() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    // -noreset: by default the server resets when its last client leaves, refusing a
    // client that connects meanwhile (the program's window while xdotool comes and goes).
    xvfb_ = Spawn(
        {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"},
        {}, "", "/dev/null", fds[1]);
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (xvfb_ < 0 || number.empty()) return false;
    name_ = ":" + number;
    // Windows come and go while the tree is walked: an error about one is no failure.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    display_ = XOpenDisplay(name_.c_str());
    if (display_ == nullptr) return false;
    wm_ = Spawn({"openbox"}, {"DISPLAY=" + name_});
    // The window manager is up when it has named itself on the root window.
    const Atom check = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
    return WaitFor([&] { return HasProperty(DefaultRootWindow(display_), check); }, 10);
  }

  void Stop() {
    if (display_ != nullptr) XCloseDisplay(display_);
    display_ = nullptr;
    for (pid_t pid : {wm_, xvfb_}) {
      if (pid > 0) {
        kill(pid, SIGTERM);
        Reap(pid, 5);
      }
    }
    wm_ = xvfb_ = -1;
  }

  const std::string& Name() const { return name_; }
  Display* X() const { return display_; }

  // The client window named `title` that is mapped; 0 when there is none.
  Window Find(const std::string& title) {
    XSync(display_, False);
    return FindUnder(DefaultRootWindow(display_), title);
  }

  // The client area's dots, RGB rows.
  bool Capture(Window w, int* width, int* height, std::vector<uint8_t>* rgb) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(display_, w, &a)) return false;
    XImage* image = XGetImage(display_, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    *width = a.width;
    *height = a.height;
    rgb->resize(static_cast<size_t>(a.width) * a.height * 3);
    for (int y = 0; y < a.height; ++y) {
      for (int x = 0; x < a.width; ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        uint8_t* d = &(*rgb)[(static_cast<size_t>(y) * a.width + x) * 3];
        d[0] = static_cast<uint8_t>((p & image->red_mask) >> 16);
        d[1] = static_cast<uint8_t>((p & image->green_mask) >> 8);
        d[2] = static_cast<uint8_t>(p & image->blue_mask);
      }
    }
    XDestroyImage(image);
    return true;
  }

  // What the window manager's close button does: WM_DELETE_WINDOW.
  void AskToClose(Window w) {
    XEvent e;
    std::memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, w, False, NoEventMask, &e);
    XFlush(display_);
  }

  testcmd::Result Xdotool(const std::string& args) {
    return testcmd::Run("DISPLAY=" + name_ + " xdotool " + args + " 2>&1");
  }

 private:
  bool HasProperty(Window w, Atom property) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    const int r = XGetWindowProperty(display_, w, property, 0, 1, False, AnyPropertyType, &type,
                                     &format, &count, &after, &data);
    if (data != nullptr) XFree(data);
    return r == Success && type != None;
  }

  Window FindUnder(Window w, const std::string& title) {
    char* name = nullptr;
    if (XFetchName(display_, w, &name) && name != nullptr) {
      const bool match = title == name;
      XFree(name);
      XWindowAttributes a;
      if (match && XGetWindowAttributes(display_, w, &a) && a.map_state == IsViewable) return w;
    }
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(display_, w, &root, &parent, &children, &n)) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < n && found == 0; ++i) found = FindUnder(children[i], title);
    if (children != nullptr) XFree(children);
    return found;
  }

  pid_t xvfb_ = -1, wm_ = -1;
  std::string name_;
  Display* display_ = nullptr;
};

XServer* g_x = nullptr;

// One line of the window's trace: the picture it has just shown, and where.
struct Shown {
  uint64_t frame = 0;
  int client_w = 0, client_h = 0;
  int x = 0, y = 0, w = 0, h = 0;
  int fullscreen = 0;
  bool ok = false;
  bool operator==(const Shown& o) const {
    return frame == o.frame && client_w == o.client_w && client_h == o.client_h && x == o.x &&
           y == o.y && w == o.w && h == o.h && fullscreen == o.fullscreen;
  }
};

struct Capture {
  Shown shown;                  // what the window had shown when the capture was taken
  std::vector<Shown> possible;  // that, and what it showed soon after: the capture is one
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

// The real program in a window, in its own folder (where its screenshots land).
class WindowRun {
 public:
  // `env` first: a setting named there is the one the program reads. On `x`'s display.
  explicit WindowRun(const std::string& name, std::vector<std::string> env = {}, XServer* x = g_x) {
    dir_ = fs::path(TEST_WORK_DIR) / name;
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::create_symlink(fs::path(INTRO_BUILD_DIR) / "intro.xm", dir_ / "intro.xm");
    x_ = x;
    env.push_back("DISPLAY=" + x->Name());
    env.push_back("INTRO_AUDIO=none");
    env.push_back("INTRO_RECORD=" + Path("run.rec"));
    env.push_back("INTRO_WINDOW_TRACE=" + Path("trace.txt"));
    // Under AddressSanitizer the program is checked as everywhere, but for leaks: Mesa's
    // GL driver, which SDL loads and unloads again, leaves a few hundred bytes behind that
    // LeakSanitizer can no longer put a name to, and D-Bus keeps its connection.
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":detect_leaks=0");
    pid_ = Spawn({INTRO_BINARY}, env, dir_.string(), Path("stderr.txt"));
  }
  ~WindowRun() {
    if (pid_ > 0) Reap(pid_, 0);
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // The program's window, once it has shown a picture: before its renderer is made, the
  // window it first opens may still be replaced by another.
  Window WaitForWindow() {
    Window w = 0;
    WaitFor([&] { return !Lines().empty() && (w = x_->Find("intro")) != 0; }, 20);
    return w;
  }

  // The trace's frame lines so far, in order.
  std::vector<Shown> Lines() const {
    std::ifstream in(Path("trace.txt"));
    std::string line;
    std::vector<Shown> lines;
    while (std::getline(in, line)) {
      if (line.rfind("frame ", 0) != 0) continue;
      Shown s;
      unsigned long long frame = 0;
      s.ok =
          std::sscanf(line.c_str(), "frame %llu client %dx%d picture %d,%d %dx%d fullscreen %d",
                      &frame, &s.client_w, &s.client_h, &s.x, &s.y, &s.w, &s.h, &s.fullscreen) == 8;
      s.frame = frame;
      if (s.ok) lines.push_back(s);
    }
    return lines;
  }

  Shown Last() const {
    const std::vector<Shown> lines = Lines();
    return lines.empty() ? Shown{} : lines.back();
  }

  // Waits until the window has shown a frame from `frame` on and then nothing new for
  // `still_ms` (the screen stands still), with `also` true of it.
  Shown WaitForStill(uint64_t frame, const std::function<bool(const Shown&)>& also = nullptr,
                     int still_ms = 500) {
    Shown seen;
    auto since = Clock::now();
    const bool stood = WaitFor(
        [&] {
          const Shown now = Last();
          if (!(now == seen)) {
            seen = now;
            since = Clock::now();
            return false;
          }
          return seen.ok && seen.frame >= frame && (!also || also(seen)) &&
                 Clock::now() - since >= std::chrono::milliseconds(still_ms);
        },
        30);
    if (!stood) {
      ADD_FAILURE() << "the window never stood still from frame " << frame
                    << "; it last showed frame " << seen.frame << " in " << seen.client_w << "x"
                    << seen.client_h << (seen.fullscreen != 0 ? ", full screen" : "");
    }
    return seen;
  }

  // A capture of the client area with the frames it may show. The window writes a
  // frame's line just after it shows the picture, and the title changes at nearly every
  // retrace: the capture shows the frame of the last line before it or of a line written
  // soon after (a picture shown just before the capture has its line a moment later).
  Capture Take(Window w) {
    Capture c;
    for (int tries = 0; tries < 20; ++tries) {
      if (TryTake(w, 100, &c)) return c;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "no capture of the window";
    return c;
  }

  // One try at a capture, with the lines of the next `settle_ms`; false when the window
  // gives none (it is gone, or has shown nothing yet).
  bool TryTake(Window w, int settle_ms, Capture* c) {
    const size_t before = Lines().size();
    if (before == 0 || !g_x->Capture(w, &c->width, &c->height, &c->rgb)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
    const std::vector<Shown> lines = Lines();
    c->possible.assign(lines.begin() + static_cast<std::ptrdiff_t>(before) - 1, lines.end());
    c->shown = c->possible.front();
    return true;
  }

  int Wait(double seconds) {
    const int status = Reap(pid_, seconds);
    pid_ = -1;
    return status;
  }

  std::string Stderr() const {
    std::ifstream in(Path("stderr.txt"));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  host::record::Record Record() const {
    host::record::Record r;
    std::string error;
    EXPECT_TRUE(host::record::ReadRecord(Path("run.rec"), &r, &error)) << error;
    return r;
  }

 private:
  fs::path dir_;
  XServer* x_ = nullptr;
  pid_t pid_ = -1;
};

// The 720x400 dots of frame n of a record, as the machine shows it, cursor included.
std::vector<uint8_t> Raster(const host::record::Record& record, uint64_t n) {
  std::vector<uint8_t> rgb(host::raster::kBytes);
  const host::record::Frame* f = record.At(static_cast<uint32_t>(n));
  EXPECT_NE(f, nullptr) << "frame " << n;
  if (f == nullptr) return rgb;
  host::raster::Draw(host::raster::FramePicture(f->MachineFrame(n)), host::raster::DefaultFont(),
                     rgb.data());
  return rgb;
}

// How many dots of the capture differ from frame `shown` of the record scaled into its
// rect, black around; the first such dot in `first`.
size_t DotsDiffering(const Capture& c, const Shown& shown, const host::record::Record& record,
                     int* first_x, int* first_y) {
  std::vector<uint8_t> want(static_cast<size_t>(shown.w) * shown.h * 3);
  host::raster::Scale(Raster(record, shown.frame).data(), shown.w, shown.h, want.data());
  size_t differ = 0;
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      const uint8_t* got = &c.rgb[(static_cast<size_t>(y) * c.width + x) * 3];
      const int px = x - shown.x, py = y - shown.y;
      const bool inside = px >= 0 && py >= 0 && px < shown.w && py < shown.h;
      static const uint8_t kBlack[3] = {0, 0, 0};
      const uint8_t* expect = inside ? &want[(static_cast<size_t>(py) * shown.w + px) * 3] : kBlack;
      if (std::memcmp(got, expect, 3) != 0 && differ++ == 0) {
        *first_x = x;
        *first_y = y;
      }
    }
  }
  return differ;
}

// The frame of the capture's possible ones that it shows, scaled into its rect, black
// around; nullptr when none (`tried` then says how each differs).
const Shown* Matching(const Capture& c, const host::record::Record& record, std::string* tried) {
  for (const Shown& s : c.possible) {
    if (s.client_w != c.width || s.client_h != c.height) continue;
    int first_x = 0, first_y = 0;
    const size_t differ = DotsDiffering(c, s, record, &first_x, &first_y);
    if (differ == 0) return &s;
    *tried += "; frame " + std::to_string(s.frame) + ": " + std::to_string(differ) +
              " dots differ, the first at " + std::to_string(first_x) + "," +
              std::to_string(first_y);
  }
  return nullptr;
}

// The capture against the window's rule: one of the frames it may show.
void ExpectShows(const Capture& c, const host::record::Record& record, const std::string& what) {
  ASSERT_TRUE(c.shown.ok) << what;
  ASSERT_EQ(c.width, c.shown.client_w) << what;
  ASSERT_EQ(c.height, c.shown.client_h) << what;
  std::string tried;
  if (Matching(c, record, &tried) == nullptr)
    ADD_FAILURE() << what << " (" << c.width << "x" << c.height << ")" << tried;
}

void ExpectFourThree(const Shown& s, const std::string& what) {
  EXPECT_NEAR(double(s.w) / s.h / (4.0 / 3.0), 1.0, 0.005) << what << ": " << s.w << "x" << s.h;
}

class WindowE2e : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_x = new XServer;
    if (!g_x->Start()) {
      g_x->Stop();
      delete g_x;
      g_x = nullptr;
    }
  }
  static void TearDownTestSuite() {
    if (g_x != nullptr) g_x->Stop();
    delete g_x;
    g_x = nullptr;
  }
  void SetUp() override { ASSERT_NE(g_x, nullptr) << "no X server (Xvfb and openbox)"; }
};

TEST_F(WindowE2e, ShowsTheRasterDotForDotThroughResizeFullscreenAndScreenshot) {
  WindowRun run("session", {"INTRO_DISPLAY=window"});
  const Window w = run.WaitForWindow();
  ASSERT_NE(w, 0u) << run.Stderr();

  // The title (its prompt blinking), at the default size: the largest whole vertical
  // scale on 1280x1024.
  run.WaitForStill(200, nullptr, 0);
  const Capture title = run.Take(w);
  EXPECT_EQ(title.shown.w, 1067);
  EXPECT_EQ(title.shown.h, 800);

  g_x->Xdotool("windowfocus --sync " + std::to_string(w));
  g_x->Xdotool("key space");
  const Shown menu_shown = run.WaitForStill(title.shown.frame + 100);
  const Capture menu = run.Take(w);

  // A resize: the largest whole scale that fits the new size, centred.
  g_x->Xdotool("windowsize --sync " + std::to_string(w) + " 900 700");
  run.WaitForStill(0, [](const Shown& s) { return s.client_w == 900 && s.client_h == 700; });
  const Capture resized = run.Take(w);
  ExpectFourThree(resized.shown, "resized");

  // Alt+Enter: fullscreen, letter-boxed at 4:3; again: back in the window.
  g_x->Xdotool("key alt+Return");
  run.WaitForStill(0, [](const Shown& s) { return s.fullscreen == 1 && s.client_w == 1280; });
  const Capture full = run.Take(w);
  ExpectFourThree(full.shown, "fullscreen");
  g_x->Xdotool("key alt+Return");
  run.WaitForStill(0, [](const Shown& s) { return s.fullscreen == 0 && s.client_w < 1280; });

  // Ctrl+F5: the picture shown, as a PNG in the program's folder.
  g_x->Xdotool("key ctrl+F5");
  EXPECT_TRUE(WaitFor(
      [&] {
        std::error_code ec;
        return fs::file_size(run.Path("intro-0001.png"), ec) > 0 && !ec;
      },
      10));

  // Down, Enter: the second page, typed through the X server.
  g_x->Xdotool("key Down");
  g_x->Xdotool("key Return");
  run.WaitForStill(menu_shown.frame + 100);
  const Capture page = run.Take(w);

  g_x->AskToClose(w);
  EXPECT_EQ(run.Wait(20), 130) << "closing the window ends the run as Ctrl+C does";
  const std::string err = run.Stderr();
  EXPECT_NE(err.find("intro: screenshot " + run.Path("intro-0001.png")), std::string::npos) << err;

  const host::record::Record record = run.Record();
  ExpectShows(title, record, "title");
  ExpectShows(menu, record, "menu");
  ExpectShows(resized, record, "resized to 900x700");
  EXPECT_EQ(resized.shown.h, 400);
  ExpectShows(full, record, "fullscreen");
  ExpectShows(page, record, "page");
  const host::record::Frame* shown_page = record.At(static_cast<uint32_t>(page.shown.frame));
  ASSERT_NE(shown_page, nullptr);
  EXPECT_TRUE(shown_page->Contains("Welcome to MUSIC DISK 1")) << shown_page->Screen();

  // The screenshot is the menu as the raster draws it, 720x400 with its dot shape.
  const testpng::Image shot = testpng::Read(run.Path("intro-0001.png"));
  ASSERT_TRUE(shot.ok) << shot.error;
  EXPECT_EQ(shot.width, 720);
  EXPECT_EQ(shot.per_unit_x, 27u);
  EXPECT_EQ(shot.per_unit_y, 20u);
  EXPECT_TRUE(shot.rgb == Raster(record, menu.shown.frame)) << "the screenshot is not the menu";
}

// Without INTRO_DISPLAY, standard output not a terminal and an X display there: a window.
// Square dots at the whole scale that fits (720x400 on 1280x1024): the raster itself.
TEST_F(WindowE2e, DefaultDisplayIsAWindowAndSquareDotsAreTheRasterItself) {
  WindowRun run("square", {"INTRO_ASPECT=square"});
  const Window w = run.WaitForWindow();
  ASSERT_NE(w, 0u) << run.Stderr();
  run.WaitForStill(200, nullptr, 0);
  const Capture title = run.Take(w);
  EXPECT_EQ(title.width, 720);
  EXPECT_EQ(title.height, 400);
  g_x->Xdotool("windowfocus --sync " + std::to_string(w));
  g_x->Xdotool("key ctrl+c");
  EXPECT_EQ(run.Wait(20), 130) << "Ctrl+C in the window ends the run";
  ExpectShows(title, run.Record(), "title, square dots");
}

// The closing line's fade-in shows the cursor again (the program's last mode set brings
// the mode's shape back) under the line: the captures of it equal the record's raster,
// whose cursor is where the CRTC has it, on lines 13 and 14 of its cell.
TEST_F(WindowE2e, TheCursorAtTheEndIsDrawnOnTheCrtcsLines) {
  WindowRun run("cursor", {"INTRO_DISPLAY=window", "INTRO_ASPECT=square"});
  const Window w = run.WaitForWindow();
  ASSERT_NE(w, 0u) << run.Stderr();
  run.WaitForStill(200, nullptr, 0);
  g_x->Xdotool("windowfocus --sync " + std::to_string(w));
  g_x->Xdotool("key space");
  run.WaitForStill(run.Last().frame + 100, nullptr, 0);
  g_x->Xdotool("key Escape");
  // Captures until the window is gone.
  std::vector<Capture> captures;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  for (Capture c; Clock::now() < deadline && g_x->Find("intro") != 0; c = Capture{}) {
    if (run.TryTake(w, 30, &c)) captures.push_back(std::move(c));
  }
  EXPECT_EQ(run.Wait(20), 0);

  const host::record::Record record = run.Record();
  const host::record::Frame& last = *record.Last();
  ASSERT_TRUE(last.flags & host::record::kCursorShown);
  EXPECT_EQ(last.cursor_start, 13);
  EXPECT_EQ(last.cursor_end, 14);
  int with_cursor = 0;
  for (const Capture& c : captures) {
    std::string tried;
    const Shown* s = c.shown.ok ? Matching(c, record, &tried) : nullptr;
    if (s == nullptr) continue;  // the window closing under the capture
    const host::record::Frame* f = record.At(static_cast<uint32_t>(s->frame));
    const uint8_t* fg = &f->dac[(f->Attr(f->cursor_x, f->cursor_y) & 15) * 3];
    with_cursor += (f->flags & host::record::kCursorShown) != 0 && s->frame % 16 < 8 && fg[0] != 0;
  }
  EXPECT_GE(with_cursor, 1) << "of " << captures.size() << " captures, none showed the cursor";
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// The display going away under the window: another program destroys the window, or kills
// its connection (as xkill does), or the X server itself dies. Each ends the run as a
// closed window does, through the normal way out, with one line saying why: status 130,
// the WAV holding every byte the card played, the frame record whole.
TEST_F(WindowE2e, TheDisplayGoingAwayEndsTheRunAsAClosedWindow) {
  struct Case {
    const char* what;
    bool own_server;  // on a server of its own, which is then stopped
    std::function<void(XServer*, Window)> away;
    const char* line;
  };
  const Case kCases[] = {
      {"the window destroyed", false,
       [](XServer* x, Window w) {
         XDestroyWindow(x->X(), w);
         XSync(x->X(), False);
       },
       "intro: another program destroyed the window; the run ends as when it is closed"},
      {"the client killed", false,
       [](XServer* x, Window w) {
         XKillClient(x->X(), w);
         XSync(x->X(), False);
       },
       "intro: the connection to the window's X display was lost; the run ends as when it is "
       "closed"},
      {"the X server gone", true, [](XServer* x, Window) { x->Stop(); },
       "intro: the connection to the window's X display was lost; the run ends as when it is "
       "closed"},
  };
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    XServer own;
    if (c.own_server) {
      ASSERT_TRUE(own.Start()) << "no second X server";
    }
    XServer* x = c.own_server ? &own : g_x;
    const std::string name = "gone" + std::to_string(n++);
    const fs::path dir = fs::path(TEST_WORK_DIR) / name;
    WindowRun run(name,
                  {"INTRO_AUDIO=wav:" + (dir / "run.wav").string(),
                   "INTRO_AUDIO_STATS=" + (dir / "stats.txt").string()},
                  x);
    const Window w = run.WaitForWindow();
    ASSERT_NE(w, 0u) << run.Stderr();
    run.WaitForStill(70, nullptr, 0);  // a second in: the music has started
    c.away(x, w);
    EXPECT_EQ(run.Wait(20), 130) << run.Stderr();
    EXPECT_EQ(run.Stderr(), std::string(c.line) + "\n");
    const std::vector<uint8_t> wav = [&] {
      std::ifstream in(run.Path("run.wav"), std::ios::binary);
      return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }();
    std::ifstream stats_in(run.Path("stats.txt"));
    std::string stats;
    std::getline(stats_in, stats);
    const size_t at = stats.find(" card_bytes=");
    ASSERT_NE(at, std::string::npos) << "no audio figures: the run did not end normally";
    const uint32_t played = static_cast<uint32_t>(std::atoll(stats.c_str() + at + 12));
    ASSERT_GE(wav.size(), 44u);
    EXPECT_GT(played, 0u);
    EXPECT_EQ(Le32(wav, 40), played) << "the WAV holds every byte the card played";
    EXPECT_EQ(wav.size(), 44 + played + (played & 1));
    EXPECT_FALSE(run.Record().frames.empty());
    own.Stop();
  }
}

// Standard input a terminal, standard output a pipe (`intro | tee log`) and a display
// there: the default display is a window, not the terminal and not none, and closing it
// ends the run.
TEST_F(WindowE2e, OutputToAPipeFromATerminalWithADisplayShowsAWindow) {
  if (testcmd::Run("command -v tmux").out.empty()) GTEST_SKIP() << "no tmux for a terminal";
  const fs::path dir = fs::path(TEST_WORK_DIR) / "piped";
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::create_symlink(fs::path(INTRO_BUILD_DIR) / "intro.xm", dir / "intro.xm");
  const std::string tmux =
      "tmux -L intro-window-pipe-" + std::to_string(getpid()) + " -f /dev/null";
  const std::string command =
      // Mesa's leaks under LeakSanitizer are not the program's (see WindowRun).
      "cd " + testcmd::Quote(dir.string()) +
      " && { env -u INTRO_DISPLAY ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" DISPLAY=" +
      g_x->Name() + " INTRO_AUDIO=none INTRO_WINDOW_TRACE=trace.txt " +
      testcmd::Quote(INTRO_BINARY) + " 2>err.txt; echo $? >status.txt; } | cat >log.txt";
  testcmd::Run(tmux + " new-session -d -x 80 -y 25 " + testcmd::Quote(command) + " 2>&1");
  Window w = 0;
  EXPECT_TRUE(
      WaitFor([&] { return fs::exists(dir / "trace.txt") && (w = g_x->Find("intro")) != 0; }, 20))
      << "no window";
  if (w != 0) g_x->AskToClose(w);
  EXPECT_TRUE(WaitFor(
      [&] { return fs::exists(dir / "status.txt") && fs::file_size(dir / "status.txt") > 0; }, 20));
  testcmd::Run(tmux + " kill-server 2>&1");
  std::ifstream status(dir / "status.txt"), err(dir / "err.txt");
  std::string ended, said((std::istreambuf_iterator<char>(err)), {});
  std::getline(status, ended);
  EXPECT_EQ(ended, "130") << said;
  EXPECT_EQ(said.find("nothing shown"), std::string::npos) << said;
  fs::remove_all(dir);
}

}  // namespace

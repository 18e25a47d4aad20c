#include "window.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "host/raster/frame_picture.h"
#include "host/raster/png.h"
#include "host/sdl.h"
#include "host/signals.h"
#include "host/stderr_capture.h"
#include "host/window/keys.h"
#include "host/window/shots.h"
#include "machine/seams.h"

#if INTRO_HAVE_SDL2
#include <SDL.h>
#include <SDL_syswm.h>  // and with it Xlib's types, for a display that goes away
#include <dlfcn.h>
#endif

namespace host::window {

#if !INTRO_HAVE_SDL2

std::unique_ptr<WindowHost> WindowHost::Open(const WindowOptions&, EventLoop*, std::string* why) {
  *why = "this build has no SDL2";
  return nullptr;
}

bool WindowHost::DisplayLost() {
  return false;
}

#else

namespace {

constexpr int kInterruptStatus = 128 + SIGINT;

// The SDL2 functions the window uses. As for the audio device, the library is loaded when
// a window is first opened, not when the program starts: a run without a window (the
// terminal, the tools) never loads it nor the libraries it pulls in.
// clang-format off
#define INTRO_WINDOW_SDL(X) X(CreateRenderer) X(CreateTexture) X(CreateWindow) X(DestroyRenderer) X(DestroyTexture) X(DestroyWindow) X(EventState) X(GetCurrentVideoDriver) X(GetDisplayUsableBounds) X(GetError) X(GetRendererInfo) X(GetRendererOutputSize) X(GetWindowWMInfo) X(InitSubSystem) X(PollEvent) X(PushEvent) X(Quit) X(QuitSubSystem) X(RegisterEvents) X(RenderClear) X(RenderCopy) X(RenderPresent) X(SetHint) X(SetRenderDrawColor) X(SetTextureScaleMode) X(SetWindowFullscreen) X(SetWindowMinimumSize) X(StopTextInput) X(UpdateTexture) X(WaitEventTimeout) X(WasInit)
// clang-format on

struct SdlFunctions {
#define INTRO_FIELD(name) decltype(&SDL_##name) name = nullptr;
  INTRO_WINDOW_SDL(INTRO_FIELD)
#undef INTRO_FIELD
};

// The functions, or null with the reason in `why` when the library cannot be loaded.
const SdlFunctions* LoadSdl(std::string* why) {
  static SdlFunctions functions;
  static const std::string failure = host::sdl::Load([](auto bind) {
#define INTRO_FIND(name) bind(&functions.name, "SDL_" #name);
    INTRO_WINDOW_SDL(INTRO_FIND)
#undef INTRO_FIND
  });
  if (!failure.empty()) {
    *why = failure;
    return nullptr;
  }
  return &functions;
}

// One retrace's picture, copied out of the machine.
struct Snapshot : raster::HeldPicture {
  // Whether the two draw the same dots.
  bool LooksLike(const Snapshot& o) const { return raster::SameDots(Get(), o.Get()); }
};

pc::Nanos SteadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string CurrentFolder() {
  char buf[4096];
  return getcwd(buf, sizeof buf) != nullptr ? std::string(buf) : std::string(".");
}

class Window;

std::atomic<bool> display_lost{false};  // for the process: see WindowHost::DisplayLost

// The X display under the window going away: the X library's own answer to an error about
// the window (another program destroyed it) or to a lost connection (the server died, the
// client was killed) is to print a line and end the process with status 1, before any
// output is complete. While the window is open, handlers of ours take those errors
// instead, and the run ends as when the window is closed. They are put in place before
// SDL starts its video, so that SDL takes them for the library's own: its handler of
// errors passes them on to ours, and it puts ours back, not the library's, when it closes
// the display. The library is loaded here when it is there (SDL then uses the same one)
// and kept loaded until its handlers are given back.
//
// Either is noticed inside some call of SDL's or of the GL driver's on the window's
// thread, which would go on from there with a display that answers nothing or a window
// that is no more: the software renderer then sees a window of no size, frees the buffers
// its drawing threads are still writing to, and the process dies of SIGSEGV. So the
// handler never returns into them: it tells the run and then holds the window's thread
// for the rest of the process, which ends without closing anything of the display's (see
// EndProcess). The library's exit handler (libX11 1.7 and later) is ours too, for a call
// that gets past the handler of a lost connection.
class XErrors {
 public:
  using ErrorHandler = int (*)(::Display*, XErrorEvent*);
  using IoHandler = int (*)(::Display*);
  using IoExitHandler = void (*)(::Display*, void*);

  // Before SDL's video starts; false when there is no X library.
  bool Install(Window* owner) {
    library_ = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr) return false;
    set_error_ =
        reinterpret_cast<ErrorHandler (*)(ErrorHandler)>(dlsym(library_, "XSetErrorHandler"));
    set_io_ = reinterpret_cast<IoHandler (*)(IoHandler)>(dlsym(library_, "XSetIOErrorHandler"));
    set_io_exit_ = reinterpret_cast<void (*)(::Display*, IoExitHandler, void*)>(
        dlsym(library_, "XSetIOErrorExitHandler"));
    if (set_error_ == nullptr || set_io_ == nullptr) {
      dlclose(library_);
      library_ = nullptr;
      return false;
    }
    owner_.store(owner);
    saved_error_ = set_error_(OnError);
    saved_io_ = set_io_(OnIoError);
    return true;
  }

  // The window, once SDL has made it on `display` as X window `id`.
  void Watch(::Display* display, unsigned long id) {
    window_id_.store(id);
    if (set_io_exit_ != nullptr) set_io_exit_(display, OnIoExit, nullptr);
  }

  // No window to tell of errors any more; the handlers stay, ignoring them.
  void Forget() {
    owner_.store(nullptr);
    window_id_.store(0);
  }

  // Once SDL has let go of the display: the handlers as they were.
  void Remove() {
    if (library_ == nullptr) return;
    set_error_(saved_error_);
    set_io_(saved_io_);
    owner_.store(nullptr);
    window_id_.store(0);
    dlclose(library_);
    library_ = nullptr;
  }

 private:
  static int OnError(::Display*, XErrorEvent* e);
  static int OnIoError(::Display*);
  static void OnIoExit(::Display* display, void*) { OnIoError(display); }
  // Never back into the library: the process ends by EndProcess, with this thread here.
  [[noreturn]] static void Hold() {
    for (;;) pause();
  }

  static inline std::atomic<Window*> owner_{nullptr};
  static inline std::atomic<unsigned long> window_id_{0};
  void* library_ = nullptr;
  ErrorHandler (*set_error_)(ErrorHandler) = nullptr;
  IoHandler (*set_io_)(IoHandler) = nullptr;
  void (*set_io_exit_)(::Display*, IoExitHandler, void*) = nullptr;
  ErrorHandler saved_error_ = nullptr;
  IoHandler saved_io_ = nullptr;
};

class Window final : public WindowHost {
 public:
  explicit Window(const WindowOptions& options)
      : options_(options), font_(options.font ? options.font : &raster::DefaultFont()) {}
  ~Window() override { Close(); }

  // Starts the window's thread and waits until it has a window or knows it has none.
  bool Start(EventLoop* loop, std::string* why) {
    sdl_ = LoadSdl(why);
    if (sdl_ == nullptr) return false;
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
      *why = std::string("no pipe: ") + std::strerror(errno);
      return false;
    }
    if (!options_.trace_path.empty()) trace_ = std::fopen(options_.trace_path.c_str(), "w");
    thread_ = std::thread([this] { Thread(); });
    std::unique_lock<std::mutex> lock(mu_);
    started_.wait(lock, [this] { return state_ != State::kStarting; });
    if (state_ == State::kFailed) {
      *why = failure_;
      lock.unlock();
      EndThread();
      return false;
    }
    loop->Watch(wake_[0], [this] { OnWake(); });
    return true;
  }

  // ---- the emulation thread ----
  void OnFrame(const pc::Frame& frame) override {
    TypeHeldKeys();
    if (gone_.load()) return;  // nothing to show it in
    Snapshot next;
    next.Take(frame);
    if (have_last_ && next.LooksLike(last_)) return;
    last_ = next;
    have_last_ = true;
    bool post = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      shared_picture_ = next;
      fresh_ = true;
      post = !posted_;
      posted_ = true;
    }
    if (post) Post();
  }

  void TypeHeldKeys() override {
    while (!held_.empty() && pc::KeyboardPush(held_.front().ascii, held_.front().scan)) {
      held_.pop_front();
    }
  }

  void Close() override {
    if (thread_.joinable()) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        closing_ = true;
      }
      if (!gone_.load()) Post();
      EndThread();
    }
    for (int& fd : wake_) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
    if (trace_ != nullptr) std::fclose(trace_);
    trace_ = nullptr;
    for (const std::string& line : shot_notices_) pc::Notice(line);
    shot_notices_.clear();
  }

 private:
  enum class State { kStarting, kRunning, kFailed };

  // Joins the window's thread once it has ended, or leaves it where the handler of a lost
  // connection holds it (nothing of the display's can be closed then).
  void EndThread() {
    bool held = false;
    {
      std::unique_lock<std::mutex> lock(mu_);
      settled_.wait(lock, [this] { return ended_ || thread_held_; });
      held = thread_held_;
    }
    if (held) {
      x_errors_.Forget();
      thread_.detach();
    } else {
      thread_.join();
    }
  }

  // Keys and the close from the window's thread, on the emulation thread.
  void OnWake() {
    char buf[64];
    while (read(wake_[0], buf, sizeof buf) > 0) {
    }
    bool quit = false;
    std::string gone_why;
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (const PcKey& k : keys_) held_.push_back(k);
      keys_.clear();
      quit = quit_;
      gone_why.swap(gone_why_);
    }
    TypeHeldKeys();
    if (!gone_why.empty()) pc::Notice("intro: " + gone_why + "; the run ends as when it is closed");
    // Closing the window, or Ctrl+C in it, ends the run as an interrupt does; so does the
    // window or its display going away.
    if (quit) pc::RequestStop(kInterruptStatus);
  }

 public:
  // The window, or the connection to its display, is gone (on the window's thread, from
  // the X library's handlers): said once, and the run ends as on a close.
  void Gone(const char* why, bool connection_lost) {
    if (connection_lost) {
      connection_lost_.store(true);
      display_lost.store(true);
    }
    if (gone_.exchange(true)) return;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Found on the window's thread while it opens the window, which is then held: Start
      // says why there is no window.
      if (on_window_thread == this && state_ == State::kStarting) {
        failure_ = why;
        state_ = State::kFailed;
        started_.notify_all();
        return;
      }
      gone_why_ = why;
      quit_ = true;
    }
    Wake();
  }

  // Called by a handler of the X library's before it holds its thread for good: when that
  // is the window's thread, it is never joined, and the process ends without its exit
  // handlers. False on any other thread.
  static bool Holding() {
    Window* w = on_window_thread;
    if (w == nullptr) return false;
    display_lost.store(true);
    std::lock_guard<std::mutex> lock(w->mu_);
    w->thread_held_ = true;
    w->settled_.notify_all();
    return true;
  }

 private:
  // ---- the window's thread ----
  void Post() {
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = wake_event_;
    sdl_->PushEvent(&e);
  }

  void Wake() {
    const char byte = 1;
    (void)!write(wake_[1], &byte, 1);
  }

  void SendKey(PcKey key) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      keys_.push_back(key);
    }
    Wake();
  }

  void SendQuit() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      quit_ = true;
    }
    Wake();
  }

  // No window: SDL is put back as it was found (its hints and its D-Bus connection are
  // SDL_Quit's to free when nothing else uses SDL).
  void Fail(const std::string& why) {
    x_errors_.Remove();
    if (sdl_->WasInit(SDL_INIT_EVERYTHING) == 0) sdl_->Quit();
    std::lock_guard<std::mutex> lock(mu_);
    failure_ = why;
    state_ = State::kFailed;
    started_.notify_all();
  }

  bool OpenWindow() {
    sdl_->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    sdl_->SetHint(SDL_HINT_RENDER_VSYNC, "1");
    // A window that goes fullscreen keeps its desktop mode; leaving it, or losing focus,
    // never minimises it.
    sdl_->SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    // What the X and Wayland libraries print on the way (no server, no runtime folder) is
    // kept off standard error: the notice says why there is no window.
    StderrCapture quiet;
    x_errors_installed_ = x_errors_.Install(this);
    if (sdl_->InitSubSystem(SDL_INIT_VIDEO) != 0) {
      quiet.Restore();
      Fail(sdl_->GetError());
      return false;
    }
    // SDL falls back on drivers that show nothing to anyone; those only when asked for.
    const std::string driver = sdl_->GetCurrentVideoDriver() ? sdl_->GetCurrentVideoDriver() : "";
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    if ((driver == "offscreen" || driver == "dummy") && (asked == nullptr || driver != asked)) {
      quiet.Restore();
      sdl_->QuitSubSystem(SDL_INIT_VIDEO);
      Fail("no graphical display to open it on");
      return false;
    }
    wake_event_ = sdl_->RegisterEvents(1);
    SDL_Rect usable{0, 0, 1024, 768};
    sdl_->GetDisplayUsableBounds(0, &usable);
    int w = 0, h = 0;
    DefaultSize(usable.w, usable.h, options_.aspect, &w, &h);
    window_ = sdl_->CreateWindow("intro", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                                 SDL_WINDOW_RESIZABLE);
    if (window_ == nullptr) {
      const std::string why = sdl_->GetError();
      sdl_->QuitSubSystem(SDL_INIT_VIDEO);
      Fail(why);
      return false;
    }
    sdl_->SetWindowMinimumSize(window_, 160, 120);
    renderer_ =
        sdl_->CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    if (renderer_ == nullptr) renderer_ = sdl_->CreateRenderer(window_, -1, 0);
    if (renderer_ == nullptr) {
      const std::string why = sdl_->GetError();
      sdl_->DestroyWindow(window_);
      sdl_->QuitSubSystem(SDL_INIT_VIDEO);
      Fail(why);
      return false;
    }
    quiet.Restore();
    // The X window as it is once the renderer is made (which may have made it anew).
    SDL_SysWMinfo wm;
    SDL_VERSION(&wm.version);
    if (x_errors_installed_ && sdl_->GetWindowWMInfo(window_, &wm) == SDL_TRUE &&
        wm.subsystem == SDL_SYSWM_X11) {
      x_window_ = static_cast<unsigned long>(wm.info.x11.window);
      x_errors_.Watch(wm.info.x11.display, x_window_);
      sdl_->EventState(SDL_SYSWMEVENT, SDL_ENABLE);  // to see it destroyed
    }
    sdl_->StopTextInput();  // keys only: no input method in the way
    if (trace_ != nullptr) {
      SDL_RendererInfo info;
      if (sdl_->GetRendererInfo(renderer_, &info) == 0) {
        std::fprintf(trace_, "video %s renderer %s%s\n", sdl_->GetCurrentVideoDriver(), info.name,
                     (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0 ? " vsync" : "");
      }
    }
    std::lock_guard<std::mutex> lock(mu_);
    state_ = State::kRunning;
    started_.notify_all();
    return true;
  }

  void CloseWindow() {
    StderrCapture quiet;
    if (texture_ != nullptr) sdl_->DestroyTexture(texture_);
    sdl_->DestroyRenderer(renderer_);
    sdl_->DestroyWindow(window_);
    sdl_->QuitSubSystem(SDL_INIT_VIDEO);
    x_errors_.Remove();
    if (sdl_->WasInit(SDL_INIT_EVERYTHING) == 0) sdl_->Quit();
  }

  static constexpr int kLongestWaitMs = 200;

  void Thread() {
    host::signals::BlockHandled blocked;  // the window's thread takes no signal
    on_window_thread = this;
    Run();
    std::lock_guard<std::mutex> lock(mu_);
    ended_ = true;
    settled_.notify_all();
  }

  void Run() {
    if (!OpenWindow()) return;
    for (;;) {
      const pc::Nanos due = typematic_.NextDue();
      SDL_Event e;
      bool got;
      // Never a wait without end: on a display whose connection was lost, SDL's wait
      // would be one, and nothing could wake it.
      if (due == Typematic::kNever) {
        got = sdl_->WaitEventTimeout(&e, kLongestWaitMs) != 0;
      } else {
        const pc::Nanos left = std::max<pc::Nanos>(due - SteadyNow(), 0);
        got = sdl_->WaitEventTimeout(&e, static_cast<int>((left + 999'999) / 1'000'000)) != 0;
      }
      while (got) {
        Handle(e);
        got = sdl_->PollEvent(&e) != 0;
      }
      PcKey key;
      for (int n = typematic_.TakeDue(SteadyNow(), &key); n > 0; --n) SendKey(key);
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (closing_) break;
      }
      if (gone_.load()) break;  // the window destroyed: nothing more to draw in it
      if (redraw_) Render();
    }
    // A window that is gone is not closed: SDL would wait for ever for it to be unmapped
    // (or on a display whose connection is lost, for any answer). What SDL holds of it
    // goes with the process, and the handlers stay, taking no more notice of errors.
    if (gone_.load()) {
      x_errors_.Forget();
    } else {
      CloseWindow();
    }
  }

  void Handle(const SDL_Event& e) {
    if (e.type == wake_event_) {
      redraw_ = true;
      return;
    }
    switch (e.type) {
      case SDL_QUIT:
        SendQuit();
        break;
      case SDL_SYSWMEVENT:
        if (e.syswm.msg != nullptr && e.syswm.msg->subsystem == SDL_SYSWM_X11) {
          const XEvent& x = e.syswm.msg->msg.x11.event;
          if (x.type == DestroyNotify && x.xdestroywindow.window == x_window_)
            Gone("another program destroyed the window", false);
        }
        break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) SendQuit();
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) typematic_.Stop();
        if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
            e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SHOWN)
          redraw_ = true;
        break;
      case SDL_KEYDOWN:
        if (e.key.repeat == 0) Press(e.key.keysym.scancode, e.key.keysym.mod);
        break;
      case SDL_KEYUP:
        typematic_.Release(e.key.keysym.scancode);
        break;
      default:
        break;
    }
  }

  void Press(SDL_Scancode code, uint16_t mod) {
    PcKey key;
    switch (ActionOf(code, mod, &key)) {
      case KeyAction::kKey:
        SendKey(key);
        typematic_.Press(code, key, SteadyNow());
        break;
      case KeyAction::kQuit:
        SendQuit();
        break;
      case KeyAction::kFullscreen:
        fullscreen_ = !fullscreen_;
        sdl_->SetWindowFullscreen(window_, fullscreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
        redraw_ = true;
        break;
      case KeyAction::kScreenshot:
        Shot(false);
        break;
      case KeyAction::kScreenshotUpscaled:
        Shot(true);
        break;
      case KeyAction::kNone:
        break;
    }
  }

  // The picture shown, as a PNG in the current folder; named at the end of the run.
  void Shot(bool upscaled) {
    if (!have_picture_) return;
    std::string error;
    const std::string path = ReserveShot(CurrentFolder(), &error);
    // The name is reserved as an empty file of this run's: it goes if the write fails.
    if (!path.empty() && raster::WriteScreenshot(path, rgb_.data(), upscaled, &error, true)) {
      shot_notices_.push_back("intro: screenshot " + path);
    } else {
      shot_notices_.push_back("intro: no screenshot: " + error);
    }
  }

  void Render() {
    redraw_ = false;
    bool picture_changed = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (fresh_) {
        shown_ = shared_picture_;
        fresh_ = false;
        picture_changed = true;
      }
      posted_ = false;
    }
    // The rows of dots the new picture changed: a blinking prompt is a band of 16.
    int first_row = 0, rows = 0;
    if (picture_changed) {
      raster::Draw(shown_.Get(), *font_, next_.data());
      const size_t row_bytes = raster::kWidth * 3;
      int last = -1;
      first_row = raster::kHeight;
      for (int y = 0; y < raster::kHeight; ++y) {
        if (have_picture_ &&
            std::memcmp(&next_[y * row_bytes], &rgb_[y * row_bytes], row_bytes) == 0)
          continue;
        first_row = std::min(first_row, y);
        last = y;
      }
      rows = last + 1 - first_row;
      rgb_.swap(next_);
      have_picture_ = true;
    }
    if (!have_picture_) return;
    int width = 0, height = 0;
    sdl_->GetRendererOutputSize(renderer_, &width, &height);
    const Rect rect = PictureRect(width, height, options_.aspect, options_.filter);
    // Sharp: the CPU draws the columns by the area rule (and the rows too, at a height that
    // is no whole multiple of 400), the GPU repeats rows a whole number of times. Smooth:
    // the GPU filters the 720x400 picture.
    int tw = raster::kWidth, th = raster::kHeight;
    if (options_.filter == Filter::kSharp) {
      tw = rect.w;
      th = rect.h % raster::kHeight == 0 ? raster::kHeight : rect.h;
    }
    const bool new_texture = texture_ == nullptr || tw != texture_w_ || th != texture_h_;
    if (new_texture) {
      if (texture_ != nullptr) sdl_->DestroyTexture(texture_);
      texture_ = sdl_->CreateTexture(renderer_, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING,
                                     tw, th);
      if (texture_ == nullptr) return;
      sdl_->SetTextureScaleMode(
          texture_, options_.filter == Filter::kSharp ? SDL_ScaleModeNearest : SDL_ScaleModeLinear);
      texture_w_ = tw;
      texture_h_ = th;
    }
    if (new_texture) {
      first_row = 0;
      rows = raster::kHeight;
    }
    if (rows > 0) {
      // Only the rows that changed go up (all of them at a height of no whole scale).
      const size_t row_bytes = static_cast<size_t>(tw) * 3;
      if (tw == raster::kWidth && th == raster::kHeight) {
        const SDL_Rect band{0, first_row, tw, rows};
        sdl_->UpdateTexture(texture_, &band, &rgb_[first_row * row_bytes], tw * 3);
      } else if (th == raster::kHeight) {
        scaled_.resize(row_bytes * th);
        raster::ScaleAcross(rgb_.data(), tw, first_row, rows, &scaled_[first_row * row_bytes]);
        const SDL_Rect band{0, first_row, tw, rows};
        sdl_->UpdateTexture(texture_, &band, &scaled_[first_row * row_bytes], tw * 3);
      } else {
        scaled_.resize(row_bytes * th);
        raster::Scale(rgb_.data(), tw, th, scaled_.data());
        sdl_->UpdateTexture(texture_, nullptr, scaled_.data(), tw * 3);
      }
    }
    sdl_->SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    sdl_->RenderClear(renderer_);
    const SDL_Rect dst{rect.x, rect.y, rect.w, rect.h};
    sdl_->RenderCopy(renderer_, texture_, nullptr, &dst);
    sdl_->RenderPresent(renderer_);
    if (trace_ != nullptr) {
      std::fprintf(trace_, "frame %llu client %dx%d picture %d,%d %dx%d fullscreen %d\n",
                   static_cast<unsigned long long>(shown_.Frame()), width, height, rect.x, rect.y,
                   rect.w, rect.h, fullscreen_ ? 1 : 0);
      std::fflush(trace_);
    }
  }

  const WindowOptions options_;
  const raster::Font* font_;
  std::thread thread_;
  int wake_[2] = {-1, -1};  // the window's thread -> the emulation thread
  std::FILE* trace_ = nullptr;

  // Shared, under mu_.
  std::mutex mu_;
  std::condition_variable started_;
  State state_ = State::kStarting;
  std::string failure_;
  Snapshot shared_picture_;
  bool fresh_ = false;   // shared_picture_ not yet shown
  bool posted_ = false;  // a wake event is on its way to the window's thread
  bool closing_ = false;
  std::deque<PcKey> keys_;
  bool quit_ = false;
  std::condition_variable settled_;  // the window's thread ended or is held
  bool ended_ = false;
  bool thread_held_ = false;  // by the handler of a lost connection, for good

  // The emulation thread's.
  Snapshot last_;
  bool have_last_ = false;
  std::deque<PcKey> held_;  // keys waiting for room in the BIOS buffer

  // The window's thread's.
  const SdlFunctions* sdl_ = nullptr;
  Uint32 wake_event_ = 0;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  int texture_w_ = 0, texture_h_ = 0;
  bool fullscreen_ = false;
  bool redraw_ = true;
  bool have_picture_ = false;
  Snapshot shown_;
  std::vector<uint8_t> rgb_ = std::vector<uint8_t>(raster::kBytes);   // the picture shown
  std::vector<uint8_t> next_ = std::vector<uint8_t>(raster::kBytes);  // the one coming
  std::vector<uint8_t> scaled_;
  Typematic typematic_;
  std::vector<std::string> shot_notices_;  // read by Close after the thread ended
  XErrors x_errors_;
  bool x_errors_installed_ = false;
  unsigned long x_window_ = 0;  // the X window's id, when the display is X

  static inline thread_local Window* on_window_thread = nullptr;

  // Set by Gone, on the window's thread.
  std::atomic<bool> gone_{false};             // the window cannot be drawn in any more
  std::atomic<bool> connection_lost_{false};  // the display is dead: no call to it
  std::string gone_why_;                      // under mu_, until the emulation thread says it
};

int XErrors::OnError(::Display*, XErrorEvent* e) {
  // Errors about other resources are SDL's business, and no reason to end the process.
  Window* w = owner_.load();
  if (w == nullptr || window_id_.load() == 0 || e->resourceid != window_id_.load()) return 0;
  w->Gone("another program destroyed the window", false);
  // The call that met it would go on drawing into a window that is no more, as into a
  // display that is gone.
  if (Window::Holding()) Hold();
  return 0;
}

int XErrors::OnIoError(::Display*) {
  display_lost.store(true);
  if (Window* w = owner_.load()) w->Gone("the connection to the window's X display was lost", true);
  Window::Holding();
  Hold();
}

}  // namespace

bool WindowHost::DisplayLost() {
  return display_lost.load();
}

std::unique_ptr<WindowHost> WindowHost::Open(const WindowOptions& options, EventLoop* loop,
                                             std::string* why) {
  auto w = std::make_unique<Window>(options);
  if (!w->Start(loop, why)) return nullptr;
  return w;
}

#endif  // INTRO_HAVE_SDL2

}  // namespace host::window

// The music disk in a web page: the program on the emulated machine, its screen in the
// page's canvas, its keys from the page, its sound through the page's audio worklet.
//
// One thread runs everything, the browser's main thread. The machine's waits are where
// the page gets its turn: a wait sleeps through an asynchronous import (Asyncify unwinds
// the machine's stack down to the browser and winds it up again when the sleep ends), so
// between two steps of the machine the browser draws, takes keys and runs the audio
// messages. Only the functions on the way from the program down to that wait are built
// for unwinding (see CMakeLists.txt).
//
// The page's script (page.js) does the browser's part: the canvas and its scaling, the
// keys, full screen, the audio context and the worklet; it calls the exports below.
#include <emscripten.h>
#include <poll.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "host/web/keys.h"
#include "host/web/screen.h"
#include "host/web/sound.h"
#include "intro/intro.h"
#include "machine/pc.h"

// ---- The page's script, as the machine's side calls it ----------------------------------

// Sleeps `ms` milliseconds, or less when a key, a click or a resume comes; returns 1 when
// one came.
EM_ASYNC_JS(int, page_sleep, (double ms), { return await Module.page.sleep(ms); });
// Hands card bytes to the worklet.
EM_JS(void, page_post_sound, (const uint8_t* bytes, size_t count, uint32_t rate),
      { Module.page.postSound(HEAPU8.slice(bytes, bytes + count), rate); });
EM_JS(void, page_held, (double frame), { Module.page.held(frame); });
EM_JS(void, page_ended, (int status), { Module.page.ended(status); });

namespace pc::web {
namespace {

// The page's keys reach the machine as a watched input: the machine's real-time wait
// polls it through ppoll (below), the one poll of the page.
constexpr int kPageInput = 1000;
// In virtual time the machine runs ahead of any real pace; it lets the browser draw and
// take keys once per display frame or so.
constexpr double kVirtualSliceMs = 16;

class Page {
 public:
  Page(bool virtual_clock, std::vector<uint64_t> holds)
      : screen_(virtual_clock ? std::move(holds) : std::vector<uint64_t>{}),
        sound_(
            virtual_clock,
            [](const uint8_t* bytes, size_t count, uint32_t rate) {
              page_post_sound(bytes, count, rate);
            },
            [] { return emscripten_get_now(); }) {}

  PageScreen& Screen() { return screen_; }
  PageSound& Sound() { return sound_; }

  void QueueKey(uint8_t ascii, uint8_t scan) { keys_.push_back(term::Key{ascii, scan}); }

  // Keys the BIOS buffer has no room for wait here; every retrace tries again.
  void DeliverKeys() {
    while (!keys_.empty() && KeyboardPush(keys_.front().ascii, keys_.front().scan)) {
      keys_.pop_front();
    }
  }

  // The machine's poll of its watched input: `timeout_ms` 0 is a glance (virtual time),
  // otherwise the real-time wait's sleep.
  bool Poll(double timeout_ms) {
    if (!keys_.empty()) return true;
    sound_.Flush();
    if (timeout_ms <= 0) {
      if (screen_.Held()) {
        page_held(static_cast<double>(screen_.HeldFrame()));
        while (screen_.Held()) page_sleep(1e9);
        last_slice_ms_ = emscripten_get_now();
      } else if (emscripten_get_now() - last_slice_ms_ >= kVirtualSliceMs) {
        page_sleep(0);
        last_slice_ms_ = emscripten_get_now();
      }
    } else {
      page_sleep(timeout_ms);
    }
    return !keys_.empty();
  }

 private:
  PageScreen screen_;
  PageSound sound_;
  std::deque<term::Key> keys_;
  double last_slice_ms_ = 0;
};

std::unique_ptr<Page> g_page;

// INTRO_PAGE_HOLD: frame numbers, ascending, separated by commas (the page's ?hold=).
std::vector<uint64_t> HoldSetting() {
  std::vector<uint64_t> holds;
  const char* v = std::getenv("INTRO_PAGE_HOLD");
  if (v == nullptr || *v == '\0') return holds;
  const char* p = v;
  for (;;) {
    char* end = nullptr;
    const unsigned long long n = std::strtoull(p, &end, 10);
    if (end == p || *p == '-' || (!holds.empty() && n <= holds.back()) ||
        (*end != ',' && *end != '\0')) {
      SettingError("INTRO_PAGE_HOLD", "frame numbers in ascending order, separated by commas");
    }
    holds.push_back(n);
    if (*end == '\0') break;
    p = end + 1;
  }
  return holds;
}

}  // namespace
}  // namespace pc::web

// ---- The machine's host side, as the page provides it ------------------------------------

namespace pc {

void OpenDisplay(const Settings& settings) {
  web::g_page = std::make_unique<web::Page>(settings.virtual_clock, web::HoldSetting());
  web::Page* page = web::g_page.get();
  AddFrameSink([page](const Frame& f) {
    page->Screen().OnFrame(f);
    page->DeliverKeys();
  });
  WatchInput(web::kPageInput, [page] { page->DeliverKeys(); });
}

void OpenAudio(const Settings&) {
  OnExit([] {
    if (web::g_page) web::g_page->Sound().Flush();
  });
}

void AudioPlay(const uint8_t* bytes, uint32_t count, uint32_t rate, Nanos) {
  if (web::g_page) web::g_page->Sound().Play(bytes, count, rate);
}

}  // namespace pc

// The machine's poll of the watched input (the C library of the web build has none).
extern "C" int ppoll(struct pollfd* fds, nfds_t count, const struct timespec* timeout,
                     const sigset_t*) {
  double ms = timeout == nullptr ? 1e9 : timeout->tv_sec * 1e3 + timeout->tv_nsec / 1e6;
  bool input = pc::web::g_page && pc::web::g_page->Poll(ms);
  int ready = 0;
  for (nfds_t i = 0; i < count; ++i) {
    fds[i].revents = 0;
    if (input && fds[i].fd == pc::web::kPageInput) {
      fds[i].revents = POLLIN;
      ++ready;
    }
  }
  return ready;
}

// ---- What the page's script calls ---------------------------------------------------------

extern "C" {

// A keydown of the page: `mods` bit 0 Shift, 1 Ctrl, 2 Alt, 3 Meta. Returns 1 when it is a
// key for the program (queued), 0 when the program is not to see it.
EMSCRIPTEN_KEEPALIVE int page_key_event(const char* code, const char* key, int mods) {
  pc::web::KeyEvent event;
  event.code = code;
  event.key = key;
  event.shift = (mods & 1) != 0;
  event.ctrl = (mods & 2) != 0;
  event.alt = (mods & 4) != 0;
  event.meta = (mods & 8) != 0;
  pc::term::Key k;
  if (!pc::web::g_page || !pc::web::KeyOfEvent(event, &k)) return 0;
  pc::web::g_page->QueueKey(k.ascii, k.scan);
  return 1;
}

// Draws the newest picture; returns the RGBA buffer when it changed, else null.
EMSCRIPTEN_KEEPALIVE const uint8_t* page_draw() {
  if (!pc::web::g_page || !pc::web::g_page->Screen().Draw()) return nullptr;
  return pc::web::g_page->Screen().Rgba();
}

EMSCRIPTEN_KEEPALIVE double page_drawn_frame() {
  return pc::web::g_page ? static_cast<double>(pc::web::g_page->Screen().DrawnFrame()) : 0;
}

EMSCRIPTEN_KEEPALIVE void page_resume() {
  if (pc::web::g_page) pc::web::g_page->Screen().Resume();
}

EMSCRIPTEN_KEEPALIVE void page_sound_started(int context_rate) {
  if (pc::web::g_page) pc::web::g_page->Sound().Started(context_rate);
}

EMSCRIPTEN_KEEPALIVE void page_sound_report(double received, double queued, int playing) {
  if (pc::web::g_page) pc::web::g_page->Sound().Report(received, queued, playing != 0);
}

// Figures for the page's stats line: fill (ms) now, min, average, max; clock factor.
EMSCRIPTEN_KEEPALIVE double page_sound_figure(int which) {
  if (!pc::web::g_page) return 0;
  const pc::web::PageSound& s = pc::web::g_page->Sound();
  const pc::web::PageSound::Stats st = s.GetStats();
  switch (which) {
    case 0:
      return 1000 * s.FillSeconds();
    case 1:
      return 1000 * st.fill_min;
    case 2:
      return 1000 * st.fill_avg;
    case 3:
      return 1000 * st.fill_max;
    case 4:
      return st.factor;
    case 5:
      return static_cast<double>(st.card_bytes);
    case 6:
      return static_cast<double>(st.posted_bytes);
    default:
      return 0;
  }
}

}  // extern "C"

int main() {
  const int status = pc::RunMachine(IntroMain);
  page_ended(status);
  return status;
}

// The music disk in a web page: the composition root of the page's run. The program on the
// emulated machine, its screen in the page's canvas and in the page's live region (for
// screen readers), its keys from the page's keys and gestures, its sound through the
// page's audio worklet, and the page's settings (read from the address, before the run,
// with the native program's parsers).
//
// One thread runs everything, the browser's main thread. The machine's waits are where
// the page gets its turn: the host wait sleeps through an asynchronous import (Asyncify
// unwinds the machine's stack down to the browser and winds it up again when the sleep
// ends), so between two steps of the machine the browser draws, takes keys and passes the
// audio worklet's messages. Only the functions on the way from the program down to that
// sleep are built for unwinding (see CMakeLists.txt).
//
// The page's script (page.js) does the browser's part: the canvas and its scaling, the
// keys and pointer events, full screen, the audio context and the worklet; it calls the
// exports below.
#include <emscripten.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/shown/shown.h"
#include "host/web/address.h"
#include "host/web/keys.h"
#include "host/web/screen.h"
#include "host/web/sound.h"
#include "host/web/touch.h"
#include "intro/intro.h"
#include "machine/dsp.h"
#include "machine/keyscript.h"
#include "machine/pc.h"

// ---- The page's script, as the machine's side calls it ------------------------------------

// Sleeps `ms` milliseconds, or less when a key, a click or a resume comes first (then 1).
EM_ASYNC_JS(int, page_sleep, (double ms), { return await Module.page.sleep(ms); });
// Hands card bytes to the worklet.
EM_JS(void, page_post_sound, (const uint8_t* bytes, size_t count, uint32_t rate),
      { Module.page.postSound(HEAPU8.slice(bytes, bytes + count), rate); });
EM_JS(void, page_notice, (const char* line), { Module.page.notice(UTF8ToString(line)); });
EM_JS(void, page_picture, (), { Module.page.picture(); });
EM_JS(void, page_held, (double frame), { Module.page.held(frame); });
// What the live region is to say, settled at `frame`.
EM_JS(void, page_say, (const char* text, double frame),
      { Module.page.say(UTF8ToString(text), frame); });
EM_JS(void, page_ended, (int status), { Module.page.ended(status); });
// The page's address: the length of its query, then the query into `out`.
EM_JS(int, page_query_length, (), { return lengthBytesUTF8(location.search); });
EM_JS(void, page_query, (char* out, int size), { stringToUTF8(location.search, out, size); });

namespace host::web {
namespace {

// In virtual time the machine runs ahead of any real pace; it lets the browser draw and
// take keys once per display frame or so.
constexpr double kVirtualSliceMs = 16;

// The page's keys, typed as the buffer has room. As from the terminal, a few wait for the
// program to take the next key and the rest are dropped (terminal::KeyQueue).
class PageKeys : public pc::InputSource {
 public:
  void Queue(terminal::Key key) {
    queue_.Push(key);
    arrived_ = true;
  }
  // Whether a key came since the last look: host input for the machine's wait. Keys that
  // only wait for room in the buffer are not (they go in when the program takes a key).
  bool TakeArrived() {
    const bool arrived = arrived_;
    arrived_ = false;
    return arrived;
  }
  bool Arrived() const { return arrived_; }
  void TypeHeldKeys() override {
    queue_.Drain([](const terminal::Key& k) { return pc::KeyboardPush(k.ascii, k.scan); });
  }

 private:
  terminal::KeyQueue queue_;
  bool arrived_ = false;
};

// How real time passes on the page: the browser's clock, and sleeps that return to the
// browser. A glance in virtual time is where a held picture waits for its resume.
class PageWait : public pc::HostWait {
 public:
  PageWait(PageScreen* screen, PageSound* sound, PageKeys* keys)
      : screen_(screen), sound_(sound), keys_(keys) {}

  pc::Nanos HostNow() override { return static_cast<pc::Nanos>(emscripten_get_now() * 1e6); }

  bool Wait(pc::Nanos timeout) override {
    sound_->Flush();
    if (!keys_->Arrived()) {
      if (timeout > 0) {
        page_sleep(static_cast<double>(timeout) / 1e6);
      } else if (screen_->Held()) {
        page_held(static_cast<double>(screen_->HeldFrame()));
        while (screen_->Held()) page_sleep(1e9);
        last_slice_ms_ = emscripten_get_now();
      } else if (emscripten_get_now() - last_slice_ms_ >= kVirtualSliceMs) {
        page_sleep(0);
        last_slice_ms_ = emscripten_get_now();
      }
    }
    if (!keys_->TakeArrived()) return false;
    keys_->TypeHeldKeys();
    return true;
  }

 private:
  PageScreen* screen_;
  PageSound* sound_;
  PageKeys* keys_;
  double last_slice_ms_ = 0;
};

class PageNotices : public pc::NoticeSink {
 public:
  void Notice(const std::string& line) override { page_notice(line.c_str()); }
};

// The program's screens as the page's taps and live region tell them (host/shown/shown.h).
constexpr shown::ProgramScreens kProgramScreens{DISK,        MAIN,      kEntryRow,  kEntryLeft,
                                                kEntryRight, kSelected, kUnselected};

// The hosts of the page's one run.
struct Page {
  explicit Page(const PageSettings& s)
      : settings(s),
        screen(s.virtual_clock ? s.holds : std::vector<uint64_t>{}, [] { page_picture(); }),
        sound(
            s.virtual_clock, &pc::MachineClock(),
            [](const uint8_t* bytes, size_t count, uint32_t rate) {
              page_post_sound(bytes, count, rate);
            },
            [] { return emscripten_get_now(); }),
        wait(&screen, &sound, &keys) {}

  void Open() {
    script = std::make_unique<pc::KeyScript>(settings.keys);
    pc::AddInputSource(script.get());
    script->TypeHeldKeys();
    pc::AddInputSource(&keys);
    pc::AddVideoSink(&screen);
    pc::AddVideoSink(&reader);
    pc::AddAudioSink(&sound);
    pc::InstallCard(settings.jumpers);
  }

  const PageSettings& settings;
  PageScreen screen;
  PageSound sound;
  PageKeys keys;
  PageWait wait;
  PageNotices notices;
  shown::ScreenReader reader{kProgramScreens, [](const std::string& text, uint64_t frame) {
                               page_say(text.c_str(), static_cast<double>(frame));
                             }};
  std::unique_ptr<pc::KeyScript> script;
};

std::unique_ptr<Page> g_page;
PageSettings g_settings;
bool g_settings_good = false;
// A keydown's code and key, written by the page (page_key_buffer).
constexpr int kKeyText = 64;
char g_key_text[2 * kKeyText];

}  // namespace
}  // namespace host::web

// ---- What the page's script calls ---------------------------------------------------------

extern "C" {

// Reads the settings from the page's address, before the run: -1 for a bad one (its line
// already shown), else bit 0 for virtual time and bit 1 for the stats line.
EMSCRIPTEN_KEEPALIVE int page_read_settings() {
  std::string query(static_cast<size_t>(page_query_length()), '\0');
  page_query(query.data(), static_cast<int>(query.size()) + 1);
  std::string bad_line;
  host::web::g_settings_good =
      host::web::ReadPageSettings(query, &host::web::g_settings, &bad_line);
  if (!host::web::g_settings_good) {
    page_notice(bad_line.c_str());
    return -1;
  }
  return (host::web::g_settings.virtual_clock ? 1 : 0) | (host::web::g_settings.stats ? 2 : 0);
}

// Where the page puts a keydown's code and key, as two strings of up to kKeyText bytes.
EMSCRIPTEN_KEEPALIVE char* page_key_buffer() {
  return host::web::g_key_text;
}

// The keydown in the key buffer: `mods` bit 0 Shift, 1 Ctrl, 2 Alt, 3 Meta. Returns 1 when
// it is a key for the program (queued), 0 when the program is not to see it.
EMSCRIPTEN_KEEPALIVE int page_key_event(int mods) {
  using host::web::kKeyText;
  host::web::g_key_text[kKeyText - 1] = host::web::g_key_text[2 * kKeyText - 1] = '\0';
  host::web::KeyEvent event;
  event.code = host::web::g_key_text;
  event.key = host::web::g_key_text + kKeyText;
  event.shift = (mods & 1) != 0;
  event.ctrl = (mods & 2) != 0;
  event.alt = (mods & 4) != 0;
  event.meta = (mods & 8) != 0;
  host::terminal::Key k;
  if (!host::web::g_page || !host::web::KeyOfEvent(event, &k)) return 0;
  host::web::g_page->keys.Queue(k);
  return 1;
}

// A gesture (touch.h's Gesture) at cell (`column`, `row`) of the picture, -1 outside it:
// its keys go into the same queue as the keyboard's. Returns how many it typed.
EMSCRIPTEN_KEEPALIVE int page_gesture(int gesture, int column, int row) {
  if (!host::web::g_page || gesture < 0 || gesture > 3) return 0;
  const std::vector<host::terminal::Key> keys =
      host::web::KeysOfGesture(static_cast<host::web::Gesture>(gesture), column, row,
                               host::web::g_page->screen.NewestText(), host::web::kProgramScreens);
  for (const host::terminal::Key& k : keys) host::web::g_page->keys.Queue(k);
  return static_cast<int>(keys.size());
}

// Draws the newest picture; returns the RGBA buffer when it changed, else null.
EMSCRIPTEN_KEEPALIVE const uint8_t* page_draw() {
  if (!host::web::g_page || !host::web::g_page->screen.Draw()) return nullptr;
  return host::web::g_page->screen.Rgba();
}

EMSCRIPTEN_KEEPALIVE double page_drawn_frame() {
  return host::web::g_page ? static_cast<double>(host::web::g_page->screen.DrawnFrame()) : 0;
}

// The text memory of the picture on the canvas (4000 bytes: character, attribute).
EMSCRIPTEN_KEEPALIVE const uint8_t* page_drawn_text() {
  return host::web::g_page ? host::web::g_page->screen.DrawnText() : nullptr;
}

EMSCRIPTEN_KEEPALIVE void page_resume() {
  if (host::web::g_page) host::web::g_page->screen.Resume();
}

EMSCRIPTEN_KEEPALIVE void page_sound_started(int context_rate) {
  if (host::web::g_page) host::web::g_page->sound.Started(context_rate);
}

EMSCRIPTEN_KEEPALIVE void page_sound_report(double received, double queued, int playing) {
  if (host::web::g_page) host::web::g_page->sound.Report(received, queued, playing != 0);
}

// Figures for the page's stats line: 0 the fill now, 1 its minimum, 2 its average, 3 its
// maximum (ms); 4 the clock factor; 5 the card's bytes, 6 those handed to the worklet.
EMSCRIPTEN_KEEPALIVE double page_sound_figure(int which) {
  if (!host::web::g_page) return 0;
  const host::web::PageSound& s = host::web::g_page->sound;
  const host::web::PageSound::Stats st = s.GetStats();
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
  if (!host::web::g_settings_good) {
    page_ended(host::kBadSettingStatus);
    return host::kBadSettingStatus;
  }
  const host::web::PageSettings& settings = host::web::g_settings;
  pc::MachineSettings machine;
  machine.virtual_clock = settings.virtual_clock;
  machine.blaster = settings.card;

  host::web::g_page = std::make_unique<host::web::Page>(settings);
  host::web::Page* page = host::web::g_page.get();
  pc::RunHosts hosts;
  hosts.wait = &page->wait;
  hosts.notices = &page->notices;
  hosts.open = [page] { page->Open(); };
  const int status = pc::RunMachine(machine, hosts, IntroMain);
  page->sound.Flush();
  page_ended(status);
  return status;
}

// What the page tells from the machine's text memory: which screen it shows, what a tap
// types there, and what the live region says as a whole session goes by.
#include "host/shown/shown.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "host/web/touch.h"
#include "intro/intro.h"
#include "machine/keyscript.h"
#include "machine/pc.h"
#include "machine/seams.h"
#include "tests/support/boot.h"

namespace {

using host::shown::Screen;
using host::shown::ShownIn;
using host::web::Gesture;
using host::web::KeysOfGesture;

const host::shown::ProgramScreens kProgram{DISK,        MAIN,      kEntryRow,  kEntryLeft,
                                           kEntryRight, kSelected, kUnselected};

struct Kept {
  uint64_t number;
  uint8_t dac[48];
  uint8_t text[4000];
};

class Keeper : public pc::VideoSink {
 public:
  void OnFrame(const pc::Frame& f) override {
    Kept k;
    k.number = f.number;
    std::memcpy(k.dac, f.dac, 48);
    std::memcpy(k.text, f.text, 4000);
    frames.push_back(k);
  }
  std::vector<Kept> frames;
};

struct Said {
  std::string text;
  uint64_t frame;
};

// A whole session in virtual time, each key once the screen before it has come to rest:
// the menu, ABOUT, back, MUSIC DISK 1, back, the end.
constexpr const char* kSession =
    "+3000 Space +3000 Down +1000 Enter +3000 Esc +3000 Down +1000 Enter +3000 Esc +1500 Esc";

TEST(ScreenReader, SaysEachScreenOnceSettledAndEachEntryAsTheHighlightMoves) {
  std::vector<pc::ScriptKey> keys;
  ASSERT_TRUE(pc::ParseKeyScript(kSession, &keys, nullptr));
  pc::KeyScript script(keys);
  Keeper keeper;
  std::vector<Said> said;
  host::shown::ScreenReader reader(kProgram, [&](const std::string& text, uint64_t frame) {
    said.push_back({text, frame});
  });
  boot::Bare bare;
  bare.open = [&] {
    pc::AddInputSource(&script);
    script.TypeHeldKeys();
    pc::AddVideoSink(&keeper);
    pc::AddVideoSink(&reader);
  };
  ASSERT_EQ(boot::RunBare(bare, IntroMain), 0);
  ASSERT_FALSE(keeper.frames.empty());

  // What is said, in order: each screen once, the entries as the highlight moves, and not
  // the sound card's line at the start (a line alone before the menu is no closing line).
  const struct {
    const char* shows;
    std::vector<const char*> has;  // lines it holds
    bool whole;                    // ... and nothing else
  } kExpected[] = {
      {"the title", {"TARVOK\n", "MUSIC DISK # 1\n", "Tarvok 1995 Press a key!\n"}, false},
      {"the menu",
       {"music disk one\n", "Tarvok\n", "ABOUT\n", "MUSIC DISK 1\n", "Chosen: Tarvok\n"},
       false},
      {"Down", {"ABOUT"}, true},
      {"the ABOUT page", {"Welcome to MUSIC DISK 1, the first music disk from Tarvok!\n"}, false},
      {"the menu again", {"music disk one\n", "Chosen: ABOUT\n"}, false},
      {"Down", {"MUSIC DISK 1"}, true},
      {"the song list", {"Title : Sunrise over Io Title : Chip Cafe\n"}, false},
      {"the closing line", {"Tarvok\n"}, true},
  };
  ASSERT_EQ(said.size(), std::size(kExpected));
  for (size_t i = 0; i < said.size(); ++i) {
    SCOPED_TRACE(std::string(kExpected[i].shows) + " at frame " + std::to_string(said[i].frame) +
                 ":\n" + said[i].text);
    for (const char* line : kExpected[i].has) {
      EXPECT_NE(said[i].text.find(line), std::string::npos) << line;
      if (kExpected[i].whole) {
        EXPECT_EQ(said[i].text, line);
      }
    }
    // Said once the fade is over: the palette of that frame is one the screen rests at,
    // shown for many frames around it (the session waits a quarter of a second or more on
    // each screen; a fade holds a palette for a frame or two), or the last.
    size_t at = 0;
    while (at < keeper.frames.size() && keeper.frames[at].number != said[i].frame) ++at;
    ASSERT_LT(at, keeper.frames.size());
    const auto same = [&](size_t k) {
      return std::memcmp(keeper.frames[k].dac, keeper.frames[at].dac, 48) == 0;
    };
    size_t first = at, last = at;
    while (first > 0 && same(first - 1)) --first;
    while (last + 1 < keeper.frames.size() && same(last + 1)) ++last;
    EXPECT_TRUE(last - first >= 10 || last + 1 == keeper.frames.size())
        << "the palette of frame " << said[i].frame << " is shown from frame "
        << keeper.frames[first].number << " to " << keeper.frames[last].number;
  }
}

// Text memories of the screens a tap can meet.
struct Screens {
  uint8_t title[4000], menu1[4000], menu3[4000], page[4000], line[4000], sinking[4000];

  Screens() {
    std::memcpy(title, DISK, 4000);
    Menu(menu1, 1);
    Menu(menu3, 3);
    // A page and the closing line: text in attribute 7 on a cleared screen.
    for (uint8_t* t : {page, line}) {
      for (int i = 0; i < 4000; i += 2) t[i] = 0, t[i + 1] = 7;
    }
    std::memcpy(page + 160 + 4, "H\7e\7l\7l\7o", 9);
    std::memcpy(line, "T\7a\7r\7v\7o\7k", 11);
    // The menu as a fade-out starts to sink it: one row down.
    std::memcpy(sinking, menu1, 160);
    std::memcpy(sinking + 160, menu1, 4000 - 160);
  }
  static void Menu(uint8_t* t, int chosen) {
    std::memcpy(t, MAIN, 4000);
    for (int e = 1; e <= 3; ++e) {
      for (int x = kEntryLeft; x <= kEntryRight; ++x)
        t[(kEntryRow + e) * 160 + x * 2 + 1] = e == chosen ? kSelected : kUnselected;
    }
  }
};

// The PC keys by name, as the keyboard types them.
std::string Names(const std::vector<host::terminal::Key>& keys) {
  std::string out;
  for (const host::terminal::Key& k : keys) {
    const char* name = "?";
    if (k.ascii == ' ' && k.scan == 0x39) name = "Space";
    if (k.ascii == 0 && k.scan == 0x48) name = "Up";
    if (k.ascii == 0 && k.scan == 0x50) name = "Down";
    if (k.ascii == 13 && k.scan == 0x1C) name = "Enter";
    if (k.ascii == 27 && k.scan == 0x01) name = "Esc";
    if (!out.empty()) out += ' ';
    out += name;
  }
  return out;
}

TEST(Touch, GesturesTypeTheKeysForTheScreenShown) {
  static const Screens s;
  EXPECT_EQ(ShownIn(s.title, kProgram).screen, Screen::kTitle);
  EXPECT_EQ(ShownIn(s.menu1, kProgram).screen, Screen::kMenu);
  EXPECT_EQ(ShownIn(s.menu3, kProgram).chosen, 3);
  EXPECT_EQ(ShownIn(s.menu3, kProgram).entries, 3);
  EXPECT_EQ(ShownIn(s.page, kProgram).screen, Screen::kPage);
  EXPECT_EQ(ShownIn(s.line, kProgram).screen, Screen::kLine);
  EXPECT_EQ(ShownIn(s.sinking, kProgram).screen, Screen::kOther);
  const struct {
    const char* what;
    const uint8_t* text;
    Gesture gesture;
    int column, row;
    const char* keys;
  } kCases[] = {
      {"a tap on the title", s.title, Gesture::kTap, 40, 12, "Space"},
      {"a tap beside the picture, on the title", s.title, Gesture::kTap, -1, -1, "Space"},
      {"a tap on a page", s.page, Gesture::kTap, 0, 0, "Space"},
      {"a tap on the chosen entry", s.menu1, Gesture::kTap, 40, 16, "Enter"},
      {"a tap on the next entry", s.menu1, Gesture::kTap, 40, 17, "Down"},
      {"a tap two entries on", s.menu1, Gesture::kTap, 40, 18, "Down Down"},
      {"a tap two entries back", s.menu3, Gesture::kTap, 40, 16, "Up Up"},
      {"a tap on the entry before", s.menu3, Gesture::kTap, 46, 17, "Up"},
      {"a tap just above the first entry", s.menu1, Gesture::kTap, 40, 15, "Enter"},
      {"a tap just below the last entry", s.menu1, Gesture::kTap, 40, 19, "Down Down"},
      {"a tap on the panel's left edge", s.menu1, Gesture::kTap, 30, 17, "Down"},
      {"a tap on the panel's right edge", s.menu1, Gesture::kTap, 51, 17, "Down"},
      {"a tap two rows below the entries", s.menu1, Gesture::kTap, 40, 20, ""},
      {"a tap left of the panel", s.menu1, Gesture::kTap, 29, 17, ""},
      {"a tap right of the panel", s.menu1, Gesture::kTap, 52, 17, ""},
      {"a tap beside the picture, on the menu", s.menu1, Gesture::kTap, -1, -1, ""},
      {"a tap while the menu sinks", s.sinking, Gesture::kTap, 40, 17, ""},
      {"a tap on the closing line", s.line, Gesture::kTap, 3, 0, ""},
      {"a swipe up on the title", s.title, Gesture::kSwipeUp, 40, 12, "Up"},
      {"a swipe down while the menu sinks", s.sinking, Gesture::kSwipeDown, 0, 0, "Down"},
      {"back on the menu", s.menu3, Gesture::kBack, -1, -1, "Esc"},
      {"back on a page", s.page, Gesture::kBack, -1, -1, "Esc"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Names(KeysOfGesture(c.gesture, c.column, c.row, c.text, kProgram)), c.keys) << c.what;
  }
}

}  // namespace

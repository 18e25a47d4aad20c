// The window's keys: every key gives the PC code that the terminal's decoder gives for
// the bytes a terminal sends for the same key (Alt with a character key included); the window's own
// keys reach no program; the typematic repeat's timing.
#include "host/window/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/terminal/keys.h"

namespace {

using host::window::ActionOf;
using host::window::KeyAction;
using host::window::PcKey;
using host::window::Typematic;

// What the terminal's decoder makes of `bytes`: exactly one key, or a failure.
PcKey Terminal(const std::string& bytes) {
  pc::term::KeyDecoder d;
  std::vector<pc::term::Key> keys;
  d.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &keys);
  d.Timeout(&keys);
  EXPECT_EQ(keys.size(), 1u) << "terminal bytes of " << bytes.size();
  return keys.empty() ? PcKey{} : PcKey{keys[0].ascii, keys[0].scan};
}

struct Case {
  SDL_Scancode code;
  uint16_t mod;
  std::string terminal;  // what a terminal (xterm, tmux) sends for the same key
};

TEST(WindowKeys, EveryKeyGivesTheTerminalsCode) {
  std::vector<Case> cases = {
      {SDL_SCANCODE_RETURN, 0, "\r"},
      {SDL_SCANCODE_KP_ENTER, 0, "\x1bOM"},
      {SDL_SCANCODE_ESCAPE, 0, "\x1b"},
      {SDL_SCANCODE_BACKSPACE, 0, "\x7f"},
      {SDL_SCANCODE_TAB, 0, "\t"},
      {SDL_SCANCODE_TAB, KMOD_LSHIFT, "\x1b[Z"},
      {SDL_SCANCODE_SPACE, 0, " "},
      {SDL_SCANCODE_UP, 0, "\x1b[A"},
      {SDL_SCANCODE_DOWN, 0, "\x1b[B"},
      {SDL_SCANCODE_RIGHT, 0, "\x1b[C"},
      {SDL_SCANCODE_LEFT, 0, "\x1b[D"},
      {SDL_SCANCODE_HOME, 0, "\x1b[H"},
      {SDL_SCANCODE_END, 0, "\x1b[F"},
      {SDL_SCANCODE_PAGEUP, 0, "\x1b[5~"},
      {SDL_SCANCODE_PAGEDOWN, 0, "\x1b[6~"},
      {SDL_SCANCODE_INSERT, 0, "\x1b[2~"},
      {SDL_SCANCODE_DELETE, 0, "\x1b[3~"},
      {SDL_SCANCODE_F1, 0, "\x1bOP"},
      {SDL_SCANCODE_F2, 0, "\x1bOQ"},
      {SDL_SCANCODE_F3, 0, "\x1bOR"},
      {SDL_SCANCODE_F4, 0, "\x1bOS"},
      {SDL_SCANCODE_F5, 0, "\x1b[15~"},
      {SDL_SCANCODE_F6, 0, "\x1b[17~"},
      {SDL_SCANCODE_F7, 0, "\x1b[18~"},
      {SDL_SCANCODE_F8, 0, "\x1b[19~"},
      {SDL_SCANCODE_F9, 0, "\x1b[20~"},
      {SDL_SCANCODE_F10, 0, "\x1b[21~"},
      {SDL_SCANCODE_BACKSLASH, KMOD_LCTRL, "\x1c"},
      {SDL_SCANCODE_RIGHTBRACKET, KMOD_RCTRL, "\x1d"},
      {SDL_SCANCODE_6, KMOD_LCTRL, "\x1e"},
      {SDL_SCANCODE_MINUS, KMOD_LCTRL, "\x1f"},
      // The keypad: digits with Num Lock, else the keys under them (the cursor keys).
      {SDL_SCANCODE_KP_8, KMOD_NUM, "8"},
      {SDL_SCANCODE_KP_0, KMOD_NUM, "0"},
      {SDL_SCANCODE_KP_PERIOD, KMOD_NUM, "."},
      {SDL_SCANCODE_KP_8, 0, "\x1b[A"},
      {SDL_SCANCODE_KP_2, 0, "\x1b[B"},
      {SDL_SCANCODE_KP_7, 0, "\x1b[H"},
      {SDL_SCANCODE_KP_3, 0, "\x1b[6~"},
      {SDL_SCANCODE_KP_PERIOD, 0, "\x1b[3~"},
      {SDL_SCANCODE_KP_PLUS, 0, "+"},
      {SDL_SCANCODE_KP_MULTIPLY, KMOD_NUM, "*"},
  };
  // Letters: plain, shifted, with Caps Lock, with both; Ctrl gives the control codes.
  for (int i = 0; i < 26; ++i) {
    const auto code = static_cast<SDL_Scancode>(SDL_SCANCODE_A + i);
    const std::string lower(1, static_cast<char>('a' + i)), upper(1, static_cast<char>('A' + i));
    cases.push_back({code, 0, lower});
    cases.push_back({code, KMOD_LSHIFT, upper});
    cases.push_back({code, KMOD_CAPS, upper});
    cases.push_back({code, KMOD_CAPS | KMOD_RSHIFT, lower});
    // Ctrl+C is the interrupt; Ctrl+H, Ctrl+I and Ctrl+M send the bytes of Backspace, Tab
    // and Enter, so a terminal cannot tell them apart (below).
    if (std::string("chim").find(static_cast<char>('a' + i)) == std::string::npos)
      cases.push_back({code, KMOD_LCTRL, std::string(1, static_cast<char>(i + 1))});
    // Alt: what a terminal sends is ESC, then the character; the PC's Alt code either way.
    cases.push_back({code, KMOD_LALT, std::string{'\x1b', lower[0]}});
    cases.push_back({code, KMOD_RALT | KMOD_LSHIFT, std::string{'\x1b', upper[0]}});
  }
  cases.push_back({SDL_SCANCODE_SPACE, KMOD_LALT, "\x1b "});
  // Digits and punctuation of a US keyboard, plain and shifted; Caps Lock leaves them.
  const struct {
    SDL_Scancode code;
    char plain, shifted;
  } kRow[] = {
      {SDL_SCANCODE_1, '1', '!'},           {SDL_SCANCODE_2, '2', '@'},
      {SDL_SCANCODE_3, '3', '#'},           {SDL_SCANCODE_4, '4', '$'},
      {SDL_SCANCODE_5, '5', '%'},           {SDL_SCANCODE_6, '6', '^'},
      {SDL_SCANCODE_7, '7', '&'},           {SDL_SCANCODE_8, '8', '*'},
      {SDL_SCANCODE_9, '9', '('},           {SDL_SCANCODE_0, '0', ')'},
      {SDL_SCANCODE_MINUS, '-', '_'},       {SDL_SCANCODE_EQUALS, '=', '+'},
      {SDL_SCANCODE_LEFTBRACKET, '[', '{'}, {SDL_SCANCODE_RIGHTBRACKET, ']', '}'},
      {SDL_SCANCODE_BACKSLASH, '\\', '|'},  {SDL_SCANCODE_SEMICOLON, ';', ':'},
      {SDL_SCANCODE_APOSTROPHE, '\'', '"'}, {SDL_SCANCODE_GRAVE, '`', '~'},
      {SDL_SCANCODE_COMMA, ',', '<'},       {SDL_SCANCODE_PERIOD, '.', '>'},
      {SDL_SCANCODE_SLASH, '/', '?'},
  };
  for (const auto& k : kRow) {
    cases.push_back({k.code, 0, std::string(1, k.plain)});
    cases.push_back({k.code, KMOD_RSHIFT, std::string(1, k.shifted)});
    cases.push_back({k.code, KMOD_CAPS, std::string(1, k.plain)});
    cases.push_back({k.code, KMOD_LALT, std::string{'\x1b', k.plain}});
    cases.push_back({k.code, KMOD_LALT | KMOD_LSHIFT, std::string{'\x1b', k.shifted}});
  }
  for (const Case& c : cases) {
    PcKey key;
    ASSERT_EQ(ActionOf(c.code, c.mod, &key), KeyAction::kKey)
        << "scancode " << int{c.code} << " mod " << c.mod;
    const PcKey want = Terminal(c.terminal);
    EXPECT_EQ(key, want) << "scancode " << int{c.code} << " mod " << c.mod << ": window "
                         << int{key.ascii} << "/" << int{key.scan} << ", terminal "
                         << int{want.ascii} << "/" << int{want.scan};
  }
}

// Where a terminal sends one byte for two keys, the window tells them apart as a PC does:
// Ctrl+H is the control code with H's scan code, Backspace has its own.
TEST(WindowKeys, ControlLettersKeepTheirScanCodes) {
  const struct {
    SDL_Scancode code;
    uint16_t mod;
    PcKey want;
  } cases[] = {
      {SDL_SCANCODE_H, KMOD_LCTRL, {8, 0x23}},  {SDL_SCANCODE_BACKSPACE, 0, {8, 0x0E}},
      {SDL_SCANCODE_I, KMOD_LCTRL, {9, 0x17}},  {SDL_SCANCODE_TAB, 0, {9, 0x0F}},
      {SDL_SCANCODE_M, KMOD_LCTRL, {13, 0x32}}, {SDL_SCANCODE_RETURN, 0, {13, 0x1C}},
  };
  for (const auto& c : cases) {
    PcKey key;
    ASSERT_EQ(ActionOf(c.code, c.mod, &key), KeyAction::kKey);
    EXPECT_EQ(key, c.want) << "scancode " << int{c.code};
  }
}

TEST(WindowKeys, TheWindowsOwnKeysReachNoProgram) {
  const struct {
    SDL_Scancode code;
    uint16_t mod;
    KeyAction action;
  } cases[] = {
      {SDL_SCANCODE_RETURN, KMOD_LALT, KeyAction::kFullscreen},
      {SDL_SCANCODE_RETURN, KMOD_RALT, KeyAction::kFullscreen},
      {SDL_SCANCODE_F11, 0, KeyAction::kFullscreen},
      {SDL_SCANCODE_F5, KMOD_LCTRL, KeyAction::kScreenshot},
      {SDL_SCANCODE_F5, KMOD_LCTRL | KMOD_LSHIFT, KeyAction::kScreenshotUpscaled},
      {SDL_SCANCODE_C, KMOD_LCTRL, KeyAction::kQuit},
      {SDL_SCANCODE_C, KMOD_RCTRL | KMOD_CAPS, KeyAction::kQuit},
      {SDL_SCANCODE_LSHIFT, KMOD_LSHIFT, KeyAction::kNone},
      {SDL_SCANCODE_LCTRL, KMOD_LCTRL, KeyAction::kNone},
      {SDL_SCANCODE_UP, KMOD_LALT, KeyAction::kNone},
      {SDL_SCANCODE_F1, KMOD_RALT, KeyAction::kNone},
      {SDL_SCANCODE_F12, 0, KeyAction::kNone},
      {SDL_SCANCODE_KP_5, 0, KeyAction::kNone},
      {SDL_SCANCODE_1, KMOD_LCTRL, KeyAction::kNone},
  };
  for (const auto& c : cases) {
    PcKey key;
    EXPECT_EQ(ActionOf(c.code, c.mod, &key), c.action)
        << "scancode " << int{c.code} << " mod " << c.mod;
  }
  // Ctrl+C is what the terminal's decoder takes for the interrupt key, too.
  EXPECT_EQ(Terminal("\x03"), (PcKey{pc::term::kCtrlC.ascii, pc::term::kCtrlC.scan}));
}

constexpr pc::Nanos kMs = 1'000'000;

TEST(WindowTypematic, RepeatsAfterHalfASecondThenElevenTimesASecond) {
  const PcKey down{0, 0x50};
  struct Case {
    pc::Nanos held;  // since the press
    int repeats;     // given by then
  } cases[] = {
      {0, 0},         {499 * kMs, 0},  {500 * kMs, 1},   {591 * kMs, 1},
      {592 * kMs, 2}, {1000 * kMs, 6}, {1500 * kMs, 11}, {10500 * kMs, 110},
  };
  for (const Case& c : cases) {
    Typematic t;
    t.Press(SDL_SCANCODE_DOWN, down, 1000 * kMs);
    PcKey key;
    EXPECT_EQ(t.TakeDue(1000 * kMs + c.held, &key), c.repeats) << c.held / kMs << " ms";
    EXPECT_EQ(key, down);
  }
  // Taken in small steps, the repeats are the same: each is due at its own time.
  Typematic t;
  t.Press(SDL_SCANCODE_DOWN, down, 0);
  int total = 0;
  PcKey key;
  for (pc::Nanos now = 0; now <= 10500 * kMs; now += 7 * kMs + 123) total += t.TakeDue(now, &key);
  total += t.TakeDue(10500 * kMs, &key);
  EXPECT_EQ(total, 110);
  EXPECT_EQ(t.NextDue(), 500 * kMs + 110 * Typematic::kPeriod);
}

TEST(WindowTypematic, OnlyTheLastKeyRepeatsUntilItIsLetGo) {
  Typematic t;
  PcKey key;
  t.Press(SDL_SCANCODE_A, PcKey{'a', 0x1E}, 0);
  t.Press(SDL_SCANCODE_B, PcKey{'b', 0x30}, 300 * kMs);  // B now, its own delay
  EXPECT_EQ(t.TakeDue(700 * kMs, &key), 0);
  EXPECT_EQ(t.TakeDue(800 * kMs, &key), 1);
  EXPECT_EQ(key, (PcKey{'b', 0x30}));
  t.Release(SDL_SCANCODE_A);  // A was let go: B goes on
  EXPECT_EQ(t.TakeDue(900 * kMs, &key), 1);
  t.Release(SDL_SCANCODE_B);
  EXPECT_EQ(t.NextDue(), Typematic::kNever);
  EXPECT_EQ(t.TakeDue(5000 * kMs, &key), 0);
  t.Press(SDL_SCANCODE_A, PcKey{'a', 0x1E}, 6000 * kMs);
  t.Stop();  // the window lost the keyboard
  EXPECT_EQ(t.TakeDue(7000 * kMs, &key), 0);
}

}  // namespace

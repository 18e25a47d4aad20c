// The program's entry point: start-up, the title, the menu loop with its pages, and the
// shutdown with the fade of the music.
#include "../platform/platform.h"
#include "../sb/sb.h"
#include "../xm/xm.h"
#include "intro.h"

int8_t Sel = 1;
int8_t Min = 1;
int8_t Max = 3;

namespace {

// The pause of one poll of the row counter that found no change.
constexpr unsigned kMusicFadePollMs = 10;
// Row changes over which the music fades; the volume drops on every second one.
constexpr int kMusicFadeRows = 32;

void FadeOut() {
  FadeUp(0, 0, 0, 0, 0, 0, 1);
}
void FadeInStandard() {
  FadeUp(42, 42, 42, 0, 0, 42, 0);
}

// One key as one code: the character, or for an extended key the scan code that follows
// its 0 byte.
int ReadKeyCode() {
  int code = KeyRead();
  if (code == 0) code = KeyRead();
  return code;
}

void ShowMenu() {
  FadeOut();
  ShowMain();
  printmeny();
  FadeInStandard();
}

// Opens page `Sel` (fading it in in its own colour), waits for any key and returns to
// the menu. The colours aim at 64 and 32: a fade stops 1/64 of the way short, so they
// land on full intensity 63 and on 31.
void PageRoundTrip() {
  FadeOut();
  if (Sel == 1) {
    Tarvok();
    FadeUp(64, 32, 0, 0, 0, 0, 0);
  } else if (Sel == 2) {
    About();
    FadeUp(0, 32, 64, 0, 0, 0, 0);
  } else if (Sel == 3) {
    Music();
    FadeUp(64, 0, 32, 0, 0, 0, 0);
  }
  while (!KeyTest()) {
  }
  ReadKeyCode();
  ShowMenu();
}

}  // namespace

// Lowers the master volume by one on every second change of the song's row, 32 changes
// in all. `row` starts as the last key code, so the first reading normally counts at
// once. The row counter and the volume belong to the sound interrupt as much as to us:
// both are read from memory on every pass.
void FadeMusic(int row) {
  volatile int32_t& curr_row = ModStatus.CurrRow;
  volatile int8_t& volume = GlobalVolume;
  int counts = 0;
  unsigned stalled_ms = 0;
  while (counts < kMusicFadeRows) {
    if (curr_row != row) {
      if (counts & 1) volume = static_cast<int8_t>(volume - 1);
      row = curr_row;
      ++counts;
      stalled_ms = 0;
    } else {
      if (stalled_ms >= kMusicFadeStallMs) break;
      DelayMs(kMusicFadePollMs);
      stalled_ms += kMusicFadePollMs;
    }
  }
}

int IntroMain() {
  EnableDirectAccess();
  VGA = ConventionalBase() + 0xB8000;
  for (int i = 0; i < 48; ++i) Col[i] = OrgPal[i] * 65536;
  FadeOut();
  SetVgaMode(3);
  SetDispPage(0);

  bool no_sound = (InstallSb(22050) & 0xFF) == 1;
  if (!no_sound) {
    LoadXm("intro.xm");
    StartPlayMod();
  }
  SetShape(0x20);

  FadeOut();
  ShowDisk();
  FadeInStandard();
  KeyRead();  // any key; an extended key's scan code stays queued for the menu
  ShowMenu();

  int key = 0;
  while (key != 27) {
    key = ReadKeyCode();
    if (key == 72) Sel = static_cast<int8_t>(Sel - 1);
    if (key == 80) Sel = static_cast<int8_t>(Sel + 1);
    if (key == 13) {
      PageRoundTrip();
      key = 1;  // the key that left the page, Esc included, never ends the menu
    }
    if (Sel < Min) Sel = Min;
    if (Sel > Max) Sel = Max;
    printmeny();
  }

  FadeOut();
  if (!no_sound) {
    FadeMusic(key);
    UninstallSb();
  }
  FadeOut();
  SetVgaMode(3);
  DosPrintf("Tarvok");
  DosPrintf("\n");
  FadeInStandard();
  // Keys typed since Esc, during the fades, are the program's: none is left for DOS to
  // type at its prompt (DOS's flush of the keyboard's type-ahead, INT 21h AX=0C00h).
  RmRegs flush{};
  flush.x.ax = 0x0C00;
  RealModeInt(0x21, &flush);
  DisableDirectAccess();
  return 0;
}

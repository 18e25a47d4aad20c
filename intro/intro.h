// The music disk itself: start-up, menu loop and shutdown, the text screen, the palette
// and its fades, the menu highlight and the three pages.
#pragma once

#include <cstdint>

// ---- Start-up, menu loop and shutdown -------------------------------------------------
extern int8_t Sel;  // selected menu entry, kept across pages
extern int8_t Min;
extern int8_t Max;

// The program's entry point; the platform's start-up calls it once the machine runs.
int IntroMain();

// The fade of the music at the end: lowers GlobalVolume by one on every second change of
// ModStatus.CurrRow, 32 changes in all, taking `row` as the row before the first. Gives
// up once the row has not moved for kMusicFadeStallMs (no song, one-row patterns, or a
// stalled card).
constexpr unsigned kMusicFadeStallMs = 3000;
void FadeMusic(int row);

// ---- Text screen ----------------------------------------------------------------------
extern unsigned char* VGA;              // the colour text screen, once direct access is enabled
extern const unsigned char MAIN[4000];  // the menu picture
extern const unsigned char DISK[4000];  // the title picture

void SetVgaMode(int nr);
void SetDispPage(int nr);
void SetCursorpos(int x, int y);
void SetShape(int sort);
void ClearScreen();
void ShowMain();
void ShowDisk();

// ---- Palette and fades ----------------------------------------------------------------
extern const int8_t OrgPal[48];
extern int32_t Col[48];   // the palette model, 16.16
extern int32_t Fade[48];  // per-step increments of the running fade, 16.16

void setpalette(int color, int red, int green, int blue);
void WaitForRetrace();
void FadeUp(int red, int gren, int blue, int red1, int gren1, int blue1, int t);

// ---- Menu and pages -------------------------------------------------------------------
// The menu's entry fields as printmeny draws them: entry e (1 to Max) is row kEntryRow + e,
// columns kEntryLeft to kEntryRight, in kSelected when it is Sel and kUnselected otherwise.
constexpr int kEntryRow = 15;
constexpr int kEntryLeft = 35;
constexpr int kEntryRight = 46;
constexpr uint8_t kSelected = 0x12;    // green on blue
constexpr uint8_t kUnselected = 0x17;  // grey on blue

void printmeny();
void Tarvok();
void About();
void Music();

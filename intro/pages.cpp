// The menu highlight and the three pages: the group, its messages and the song list.
// A page is printed at the cursor onto a cleared screen in attribute 7, with colour 7
// black, so nothing shows until the fade-in that follows gives colour 7 the page's tint.
#include "../platform/platform.h"
#include "intro.h"

namespace {

// Every line starts with its own line break, so row 0 stays empty; a page ends with a
// lone line break that leaves the cursor at the start of the next row.
void OpenPage() {
  setpalette(7, 0, 0, 0);
  ClearScreen();
  SetCursorpos(0, 0);
}

const char* const kLogo[9] = {
    "   $$$$$$$$$$    $$$$$$    $$$$$$$$    $$      $$    $$$$$$    $$      $$",
    "    :::$$::::: $$ :::::$$  $$::::::$$  $$:     $$: $$ :::::$$  $$:   $$ ::",
    "       $$:     $$:     $$: $$$$$$$$ :: $$:     $$: $$:     $$: $$$$$$ ::",
    "       $$:     $$$$$$$$$$: $$::$$:::   $$:     $$: $$:     $$: $$::::$$",
    "       $$:     $$::::::$$: $$:  :$$     :$$  $$ :: $$:     $$: $$:    :$$",
    "       $$:     $$:     $$: $$:    :$$     :$$ ::    :$$$$$$ :: $$:     $$:",
    "        ::      ::      ::  ::      ::      ::        ::::::    ::      ::",
    "",
    "                   -=*  M U S I C   D I S K   O N E  *=-",
};

// Role, then the members in it, separated by a small filled square.
const char* const kRoles[7][2] = {
    {"Leaders", "Zyklon \xFE Moira"},
    {"High Council", "Grendel \xFE Nyx \xFE Hexmaster"},
    {"Bot Master", "Sparky"},
    {"Musicans", "Moira \xFE Kaleido \xFE Drumloop \xFE Vesper"},
    {"Coders", "Zyklon \xFE Bitrot"},
    {"Atists", "Nyx \xFE Pixelwitch"},
    {"Couriers", "Postman \xFE Floppy Joe \xFE Zero Baud"},
};

// The two members under "Others", and what they bring.
const char* const kOthers[2][2] = {
    {"Grendel", "moral support, cold pizza and the 486"},
    {"Toaster", "our BBS, online 23 hours a day at 2400 baud"},
};

struct Song {
  const char* title;
  const char* artist;
  const char* style;
  const char* length;
  const char* format;
};

// Left and right song of each block of the list.
const Song kSongs[6] = {
    {"Sunrise over Io", "Moira", "Trance", "4m 25s", "XM"},
    {"Chip Cafe", "Kaleido", "Chiptune", "2m 58s", "MOD"},
    {"Rainy Modem Nights", "Vesper", "Ambient", "6m 12s", "IT"},
    {"Revenge of the Loop", "Drumloop", "Breakbeat", "3m 40s", "S3M"},
    {"Pizza at 3 AM", "Kaleido & Moira", "Funk", "3m 07s", "XM"},
    {"Tarvok Theme", "Moira", "Synth pop", "1m 52s", "XM"},
};

// One line of the song list: the left song's field at column 13, its value at column
// 22; the right song's field at column 43, its value at column 52.
void SongLine(const char* left_label, const char* left, const char* right_label,
              const char* right) {
  DosPrintf("\n             %s%-21s%s%s", left_label, left, right_label, right);
}

}  // namespace

void printmeny() {
  for (int e = 1; e <= Max; ++e) {
    const uint8_t attribute = e == Sel ? kSelected : kUnselected;
    unsigned char* row = VGA + (kEntryRow + e) * 160;
    for (int x = kEntryLeft; x <= kEntryRight; ++x) row[x * 2 + 1] = attribute;
  }
}

void Tarvok() {
  OpenPage();
  for (const char* line : kLogo) DosPrintf("\n%s", line);
  DosPrintf("\n");
  for (const auto& role : kRoles) DosPrintf("\n    %-13s: %s", role[0], role[1]);
  DosPrintf("\n    %-13s:", "Others");
  for (const auto& other : kOthers) DosPrintf("\n                   %-10s: %s", other[0], other[1]);
  DosPrintf("\n");
}

void About() {
  OpenPage();
  DosPrintf("\n  Welcome to MUSIC DISK 1, the first music disk from Tarvok!");
  DosPrintf(
      "\n  Six songs by our four musicians, played by our very own XM player straight"
      "\n  through your Sound Blaster, block by block. No GUS? No problem. Turn the");
  DosPrintf(
      "\n  speakers up, lean back and browse the pages while the music plays. Press"
      "\n  any key to get back to the menu, Esc there when you've had enough.");
  DosPrintf("\n");
  DosPrintf("\n  The player was written in a week of nights on a 486DX2 with 4 MB of RAM.");
  DosPrintf("\n  It mixes every row in one go and keeps all samples in memory, so it needs");
  DosPrintf("\n  a little of both. If it crashes your machine, blame Bitrot. If the music");
  DosPrintf("\n  crashes your ears, blame Drumloop. We blame the compiler.");
  DosPrintf("\n");
  DosPrintf("\n  Greetings fly out to all the sceners at the last party place, to every");
  DosPrintf("\n  sysop who kept a board running for us, to our swappers and their stamps,");
  DosPrintf("\n  and to Moira's cat, who sat on the keyboard while the intro tune was made");
  DosPrintf("\n  and is credited on two patterns. Support the scene, buy the disks!");
  DosPrintf("\n");
  DosPrintf("\n  Write to our musicians, new samples and fan mail are always welcome:");
  DosPrintf("\n%-12s-  %s", "Moira", "moira@tarvok.example.org");
  DosPrintf("\n%-12s-  %s", "Kaleido", "kaleido@tarvok.example.org");
  DosPrintf("\n%-12s-  %s", "Drumloop", "drumloop@bbs.example.net");
  DosPrintf("\n%-12s-  %s", "Vesper", "vesper@tarvok.example.org");
  DosPrintf("\n%-12s-  %s", "Zyklon", "zyklon@example.net");
  DosPrintf("\n%-12s-  %s", "Nyx", "nyx@tarvok.example.com");
  DosPrintf("\n");
}

void Music() {
  OpenPage();
  for (int block = 0; block < 3; ++block) {
    const Song& left = kSongs[block * 2];
    const Song& right = kSongs[block * 2 + 1];
    if (block > 0) DosPrintf("\n");
    SongLine("Title  : ", left.title, "Title  : ", right.title);
    SongLine("Artist : ", left.artist, "Artist : ", right.artist);
    SongLine("Style  : ", left.style, "Style  : ", right.style);
    SongLine(block < 2 ? "Length : " : "Lenght : ", left.length, "Lenght : ", right.length);
    SongLine("Format : ", left.format, "Format : ", right.format);
  }
  DosPrintf("\n");
}

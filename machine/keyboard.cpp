// The BIOS type-ahead buffer and the key script that types into it.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "core.h"
#include "keyscript.h"
#include "scan_codes.h"

namespace pc {
namespace {

// The buffer lives in the BIOS data area as on a real PC: 16 words from 0x41E, head and
// tail offsets (from 0x400) at 0x41A and 0x41C; one slot stays empty, so 15 keys fit.
constexpr uint16_t kStart = kBdaKbdStart - 0x400;
constexpr uint16_t kEnd = kBdaKbdEnd - 0x400;

uint16_t Next(uint16_t offset) {
  offset = static_cast<uint16_t>(offset + 2);
  return offset == kEnd ? kStart : offset;
}

struct Named {
  const char* name;
  uint8_t ascii, scan;
};
constexpr Named kNamed[] = {
    {"Up", 0, scan::kUp},        {"Down", 0, scan::kDown},    {"Left", 0, scan::kLeft},
    {"Right", 0, scan::kRight},  {"Enter", 13, scan::kEnter}, {"Esc", 27, scan::kEsc},
    {"Space", 32, scan::kSpace}, {"Tab", 9, scan::kTab},      {"Backspace", 8, scan::kBackspace},
    {"Home", 0, scan::kHome},    {"End", 0, scan::kEnd},      {"PgUp", 0, scan::kPgUp},
    {"PgDn", 0, scan::kPgDn},    {"Ins", 0, scan::kIns},      {"Del", 0, scan::kDel},
    {"F1", 0, scan::kF(1)},      {"F2", 0, scan::kF(2)},      {"F3", 0, scan::kF(3)},
    {"F4", 0, scan::kF(4)},      {"F5", 0, scan::kF(5)},      {"F6", 0, scan::kF(6)},
    {"F7", 0, scan::kF(7)},      {"F8", 0, scan::kF(8)},      {"F9", 0, scan::kF(9)},
    {"F10", 0, scan::kF(10)},
};

bool SameName(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

bool ParseToken(const std::string& token, ScriptKey* key) {
  if (token.size() > 1 && token[0] == '+') {
    long ms = 0;
    for (size_t i = 1; i < token.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(token[i]))) return false;
      ms = ms * 10 + (token[i] - '0');
      if (ms > kLongestScriptPauseMs) return false;
    }
    key->pause_ms = static_cast<int>(ms);
    return true;
  }
  if (token.size() == 1) {
    unsigned char c = static_cast<unsigned char>(token[0]);
    if (c < 0x21 || c > 0x7E) return false;
    key->ascii = c;
    key->scan = UsScanCode(c);
    return true;
  }
  for (const Named& n : kNamed) {
    if (SameName(token, n.name)) {
      key->ascii = n.ascii;
      key->scan = n.scan;
      return true;
    }
  }
  return false;
}

}  // namespace

bool ParseKeyScript(const std::string& text, std::vector<ScriptKey>* keys, std::string* bad) {
  keys->clear();
  size_t i = 0;
  while (i < text.size()) {
    if (std::isspace(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j]))) ++j;
    std::string token = text.substr(i, j - i);
    ScriptKey key;
    if (!ParseToken(token, &key)) {
      if (bad != nullptr) *bad = token;
      return false;
    }
    keys->push_back(key);
    i = j;
  }
  return true;
}

void ResetKeyboard() {
  SetMemWord(kBdaKbdHead, kStart);
  SetMemWord(kBdaKbdTail, kStart);
}

// Head and tail as the BIOS keeps them; words that point outside the buffer (memory never
// set up, or overwritten by the program) are taken as an empty buffer.
static void CheckPointers() {
  uint16_t head = MemWord(kBdaKbdHead);
  uint16_t tail = MemWord(kBdaKbdTail);
  auto good = [](uint16_t p) { return p >= kStart && p < kEnd && (p - kStart) % 2 == 0; };
  if (!good(head) || !good(tail)) {
    SetMemWord(kBdaKbdHead, kStart);
    SetMemWord(kBdaKbdTail, kStart);
  }
}

bool KeyboardPush(uint8_t ascii, uint8_t scan) {
  CheckPointers();
  uint16_t tail = MemWord(kBdaKbdTail);
  uint16_t next = Next(tail);
  if (next == MemWord(kBdaKbdHead)) return false;
  SetMemWord(0x400u + tail, static_cast<uint16_t>(scan << 8 | ascii));
  SetMemWord(kBdaKbdTail, next);
  return true;
}

int KeyboardCount() {
  CheckPointers();
  int head = MemWord(kBdaKbdHead);
  int tail = MemWord(kBdaKbdTail);
  int n = (tail - head) / 2;
  if (n < 0) n += (kEnd - kStart) / 2;
  return n;
}

// Takes the oldest key: the scan code in the high byte, the character in the low byte.
uint16_t KeyboardPop() {
  CheckPointers();
  uint16_t head = MemWord(kBdaKbdHead);
  uint16_t word = MemWord(0x400u + head);
  SetMemWord(kBdaKbdHead, Next(head));
  return word;
}

KeyScript::~KeyScript() {
  CancelEvents(this);
}

// Types the script's keys as the buffer has room, up to the next pause.
void KeyScript::TypeHeldKeys() {
  while (!paused_ && next_ < keys_.size()) {
    const ScriptKey& key = keys_[next_];
    if (key.pause_ms >= 0) {
      paused_ = true;
      ++next_;
      Schedule(Now() + Nanos{key.pause_ms} * 1'000'000, this, [this] {
        paused_ = false;
        TypeHeldKeys();
      });
      return;
    }
    if (!KeyboardPush(key.ascii, key.scan)) return;  // again when a key is read
    ++next_;
  }
}

}  // namespace pc

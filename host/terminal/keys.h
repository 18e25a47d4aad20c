// Terminal key bytes as a PC keyboard delivers keys: a character with its scan code, or
// 0 with the scan code of an extended key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pc::term {

struct Key {
  uint8_t ascii = 0;
  uint8_t scan = 0;
  bool operator==(const Key&) const = default;
};

// Character code 3 with the scan code of C: what Ctrl+C gives on a PC.
inline constexpr Key kCtrlC{3, 0x2E};

// Parses the bytes a terminal sends for keys: characters, control codes, and the CSI
// (ESC [) and SS3 (ESC O) sequences of xterm, tmux and the Linux console. A byte that
// cannot continue a sequence ends it; an Esc followed by nothing is only known to be the
// Esc key once some time has passed, which the caller tells with Timeout().
class KeyDecoder {
 public:
  void Feed(const uint8_t* bytes, size_t count, std::vector<Key>* out);
  // Nothing more came for a while: a pending Esc is the Esc key, and any bytes of an
  // unfinished sequence are keys of their own.
  void Timeout(std::vector<Key>* out);
  bool Pending() const { return !seq_.empty(); }

 private:
  void Byte(uint8_t b, std::vector<Key>* out);
  void Finish(std::vector<Key>* out);
  std::string seq_;  // the sequence so far, from its ESC
};

// The key a single byte stands for outside a sequence; false for bytes no key sends.
bool KeyOfByte(uint8_t b, Key* key);

}  // namespace pc::term

// Terminal key bytes as a PC keyboard delivers keys: a character with its scan code, or
// 0 with the scan code of an extended key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace host::terminal {

struct Key {
  uint8_t ascii = 0;
  uint8_t scan = 0;
  bool operator==(const Key&) const = default;
};

// Character code 3 with the scan code of C: what Ctrl+C gives on a PC.
inline constexpr Key kCtrlC{3, 0x2E};
// Character code 26 with the scan code of Z: Ctrl+Z.
inline constexpr Key kCtrlZ{26, 0x2C};

// How the terminal's answers to the program's start-up query that are strings begin: the
// colour of a palette entry (OSC 4) and of the default foreground and background (OSC 10
// and 11), ended by BEL,
// ST or a lone ESC, and the terminal's name and version (XTVERSION, a DCS string ended by
// ST). The query's other answers are CSI
// sequences (DECRQM, DA1), which are no key anyway.
inline constexpr char kPaletteAnswer[] = "\x1b]4;";
inline constexpr char kForegroundAnswer[] = "\x1b]10;";
inline constexpr char kBackgroundAnswer[] = "\x1b]11;";
inline constexpr char kVersionAnswer[] = "\x1bP>|";

// Parses the bytes a terminal sends for keys: characters, control codes, the CSI (ESC [)
// and SS3 (ESC O) sequences of xterm, tmux and the Linux console, and ESC followed by a
// printable character, which terminals send for Alt with that key: it becomes the PC's
// Alt key (0, then the Alt scan code). A byte that cannot continue a sequence ends it; an
// Esc followed by nothing is only known to be the Esc key once some time has passed,
// which the caller tells with Timeout(). The answers to the start-up query are no keys,
// however late they come: a string that begins as one of them is dropped up to its end.
class KeyDecoder {
 public:
  void Feed(const uint8_t* bytes, size_t count, std::vector<Key>* out);
  // Nothing more came for a while: a pending Esc is the Esc key, and any bytes of an
  // unfinished sequence are keys of their own. An answer under way waits for its end
  // (at most kLongestAnswer bytes).
  void Timeout(std::vector<Key>* out);
  bool Pending() const { return !seq_.empty() || answer_ || discarding_; }

  // The most bytes a sequence may have; a longer one is no key and is dropped up to its
  // final byte.
  static constexpr size_t kLongestSequence = 32;
  // The most bytes of an answer string dropped; after them, bytes are keys again.
  static constexpr size_t kLongestAnswer = 512;

 private:
  void Byte(uint8_t b, std::vector<Key>* out);
  void AnswerByte(uint8_t b, std::vector<Key>* out);
  void OpeningByte(uint8_t b, std::vector<Key>* out);
  void Finish(std::vector<Key>* out);
  void Unfinished(std::vector<Key>* out);
  std::string seq_;                // the sequence so far, from its ESC
  bool answer_ = false;            // inside an answer string (seq_ is empty)
  bool answer_esc_ = false;        // its last byte was ESC: ST's first half, or a new sequence
  bool after_answer_esc_ = false;  // an answer ended by a lone ESC: a backslash next is ST's
  size_t answer_bytes_ = 0;        // its length so far
  bool discarding_ = false;        // inside a sequence too long to be a key, up to its final byte
};

// The key a single byte stands for outside a sequence; false for bytes no key sends.
bool KeyOfByte(uint8_t b, Key* key);

// The key Alt with the printable character `c` gives on a PC (0, then the Alt scan code:
// the key's own code for letters and punctuation, 78h-83h for the digit row); false for
// a byte that is not a printable character.
bool AltKeyOfByte(uint8_t c, Key* key);

// Keys from the terminal on their way to the BIOS keyboard buffer. The BIOS buffer holds
// 15 keys and a PC's keyboard drops what does not fit; this queue holds a few more for
// the moment the program takes the next key, and drops the rest, so that a held key or
// pasted text stops soon after it stops coming.
class KeyQueue {
 public:
  static constexpr size_t kBound = 4;

  // False when the queue is full and `key` was dropped.
  bool Push(Key key);
  // Hands the keys on in order while `take` accepts them (returns true).
  template <typename Take>
  void Drain(Take take) {
    while (!keys_.empty() && take(keys_.front())) keys_.pop_front();
  }
  size_t Size() const { return keys_.size(); }
  uint64_t Dropped() const { return dropped_; }

 private:
  std::deque<Key> keys_;
  uint64_t dropped_ = 0;
};

}  // namespace host::terminal

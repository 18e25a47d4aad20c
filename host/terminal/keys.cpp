#include "keys.h"

#include <cstdlib>
#include <string_view>

#include "machine/scan_codes.h"

namespace host::terminal {

namespace {

constexpr Key kEsc{27, pc::scan::kEsc};
constexpr Key Ext(uint8_t scan) {
  return Key{0, scan};
}

// The final byte of a CSI or SS3 sequence without a number: arrows, Home, End, F1-F4.
bool KeyOfFinal(uint8_t final, Key* key) {
  static constexpr struct {
    uint8_t final;
    uint8_t scan;
  } kFinals[] = {
      {'A', pc::scan::kUp},   {'B', pc::scan::kDown}, {'C', pc::scan::kRight},
      {'D', pc::scan::kLeft}, {'H', pc::scan::kHome}, {'F', pc::scan::kEnd},
      {'P', pc::scan::kF(1)}, {'Q', pc::scan::kF(2)}, {'R', pc::scan::kF(3)},
      {'S', pc::scan::kF(4)},
  };
  for (const auto& f : kFinals) {
    if (f.final == final) {
      *key = Ext(f.scan);
      return true;
    }
  }
  return false;
}

// CSI n ~ (VT220 editing and function keys).
bool KeyOfTilde(int n, Key* key) {
  switch (n) {
    case 1:
    case 7:
      *key = Ext(pc::scan::kHome);
      return true;
    case 2:
      *key = Ext(pc::scan::kIns);
      return true;
    case 3:
      *key = Ext(pc::scan::kDel);
      return true;
    case 4:
    case 8:
      *key = Ext(pc::scan::kEnd);
      return true;
    case 5:
      *key = Ext(pc::scan::kPgUp);
      return true;
    case 6:
      *key = Ext(pc::scan::kPgDn);
      return true;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:  // F1-F5
      *key = Ext(pc::scan::kF(n - 10));
      return true;
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:  // F6-F10
      *key = Ext(pc::scan::kF(n - 11));
      return true;
    default:
      return false;
  }
}

// The bytes that follow ESC in the sequences a terminal sends: CSI, SS3, OSC and DCS.
bool IsSequenceOpening(uint8_t b) {
  return b == '[' || b == 'O' || b == ']' || b == 'P';
}

bool IsFinal(uint8_t b) {
  return b >= 0x40 && b <= 0x7E;
}

// Whether `seq` is the start of an answer's opening, and whether it is all of it.
bool OpensAnswer(const std::string& seq, bool* whole) {
  for (const std::string_view o :
       {std::string_view(kPaletteAnswer), std::string_view(kForegroundAnswer),
        std::string_view(kBackgroundAnswer), std::string_view(kVersionAnswer)}) {
    if (seq.size() <= o.size() && o.substr(0, seq.size()) == seq) {
      *whole = seq.size() == o.size();
      return true;
    }
  }
  return false;
}

}  // namespace

bool AltKeyOfByte(uint8_t c, Key* key) {
  return pc::AltKey(c, &key->ascii, &key->scan);
}

bool KeyQueue::Push(Key key) {
  if (keys_.size() >= kBound) {
    dropped_++;
    return false;
  }
  keys_.push_back(key);
  return true;
}

bool KeyOfByte(uint8_t b, Key* key) {
  switch (b) {
    case 13:
      *key = Key{13, pc::scan::kEnter};
      return true;  // Enter
    case 8:
    case 127:
      *key = Key{8, pc::scan::kBackspace};
      return true;  // Backspace
    case 9:
      *key = Key{9, pc::scan::kTab};
      return true;  // Tab
    case 27:
      *key = kEsc;
      return true;
    case 28:
      *key = Key{28, 0x2B};
      return true;  // Ctrl+Backslash
    case 29:
      *key = Key{29, 0x1B};
      return true;  // Ctrl+]
    case 30:
      *key = Key{30, 0x07};
      return true;  // Ctrl+^
    case 31:
      *key = Key{31, 0x0C};
      return true;  // Ctrl+_
    default:
      break;
  }
  if (b >= 1 && b <= 26) {  // Ctrl+A .. Ctrl+Z: the code, the letter's scan code
    *key = Key{b, pc::UsScanCode(static_cast<uint8_t>('a' + b - 1))};
    return true;
  }
  if (b >= 0x20 && b < 0x7F) {
    *key = Key{b, pc::UsScanCode(b)};
    return true;
  }
  return false;  // NUL and bytes of non-ASCII characters: no PC key gives them here
}

void KeyDecoder::Feed(const uint8_t* bytes, size_t count, std::vector<Key>* out) {
  for (size_t i = 0; i < count; i++) Byte(bytes[i], out);
}

void KeyDecoder::Byte(uint8_t b, std::vector<Key>* out) {
  Key key;
  if (answer_) return AnswerByte(b, out);
  if (after_answer_esc_) {
    // After the ESC that ended an answer: the rest of its ST on a slow link, or the rest
    // of a sequence that ESC began (the answer cut short by it); anything else is a key of
    // its own.
    after_answer_esc_ = false;
    if (b == '\\') return;
    if (IsSequenceOpening(b)) seq_.assign(1, '\x1b');
  }
  if (discarding_) {
    if (b >= 0x20 && b <= 0x7E) {  // parameters and intermediates, then the final byte
      discarding_ = !IsFinal(b);
      return;
    }
    discarding_ = false;  // a byte no sequence holds: it is what it is
  }
  if (seq_.empty()) {
    if (b == 27) {
      seq_.push_back(static_cast<char>(b));
    } else if (KeyOfByte(b, &key)) {
      out->push_back(key);
    }
    return;
  }
  if (seq_.size() == 1) {  // after ESC
    if (b == '[' || b == 'O' || b == ']' || b == 'P') {
      seq_.push_back(static_cast<char>(b));
      return;
    }
    seq_.clear();
    // A printable character: Alt with that key.
    if (AltKeyOfByte(b, &key)) {
      out->push_back(key);
      return;
    }
    // Anything else cannot continue a sequence: the Esc key, then this byte anew (ESC
    // ESC is two Esc keys, the second perhaps the start of a sequence).
    out->push_back(kEsc);
    Byte(b, out);
    return;
  }
  if (b == 27 || b < 0x20 || b > 0x7E) {  // cannot be part of a sequence
    Unfinished(out);
    Byte(b, out);
    return;
  }
  if (seq_[1] == ']' || seq_[1] == 'P') return OpeningByte(b, out);
  seq_.push_back(static_cast<char>(b));
  // ESC [ [ A .. ESC [ [ E: F1-F5 of the Linux console.
  if (seq_.size() == 3 && seq_[1] == '[' && b == '[') return;
  if (IsFinal(b)) {
    Finish(out);
    return;
  }
  if (seq_.size() > kLongestSequence) {  // no key sends this: drop it, to its end
    seq_.clear();
    discarding_ = true;
  }
}

// ESC ] and ESC P: Alt with ] or P, unless what follows opens an answer.
void KeyDecoder::OpeningByte(uint8_t b, std::vector<Key>* out) {
  seq_.push_back(static_cast<char>(b));
  bool whole = false;
  if (!OpensAnswer(seq_, &whole)) {
    Unfinished(out);
    return;
  }
  if (!whole) return;
  answer_bytes_ = seq_.size();
  seq_.clear();
  answer_ = true;
  answer_esc_ = false;
}

// Inside an answer: BEL (after OSC) or ST ends it, and so does an ESC that no backslash
// follows (urxvt ends its answers with a lone ESC). ESC followed by a byte that opens a
// sequence (another ESC, [, O, ], P) is that sequence, which ended the answer or cut it
// short; after ESC, any other byte is a key of its own. A control byte ends it too and is
// taken anew; so is everything after kLongestAnswer bytes.
void KeyDecoder::AnswerByte(uint8_t b, std::vector<Key>* out) {
  answer_bytes_++;
  if (answer_esc_) {
    answer_esc_ = false;
    answer_ = false;
    if (b == '\\') return;  // ST
    if (b == 27) {          // the lone ESC that ended it, then a new sequence
      seq_.assign(1, '\x1b');
      return;
    }
    // A sequence that cut it short, or a key after the lone ESC that ended it.
    if (IsSequenceOpening(b)) seq_.assign(1, '\x1b');
    Byte(b, out);
    return;
  }
  if (b == 27) {
    answer_esc_ = true;
    return;
  }
  if (b < 0x20 || answer_bytes_ > kLongestAnswer) {
    answer_ = false;
    if (b != 7) Byte(b, out);
  }
}

void KeyDecoder::Finish(std::vector<Key>* out) {
  const std::string seq = seq_;
  seq_.clear();
  const char final = seq.back();
  Key key;
  if (seq[1] == '[' && seq.size() == 4 && seq[2] == '[') {  // Linux console F1-F5
    if (final >= 'A' && final <= 'E') out->push_back(Ext(pc::scan::kF(final - 'A' + 1)));
    return;
  }
  if (seq[1] == 'O') {
    if (final == 'M') {  // keypad Enter in application mode
      out->push_back(Key{13, pc::scan::kEnter});
    } else if (KeyOfFinal(static_cast<uint8_t>(final), &key)) {
      out->push_back(key);
    }
    return;
  }
  // CSI: parameters, then the final byte. Modifiers (";2" and so on) are ignored.
  const std::string params = seq.substr(2, seq.size() - 3);
  if (final == '~') {
    if (KeyOfTilde(std::atoi(params.c_str()), &key)) out->push_back(key);
  } else if (final == 'Z') {
    out->push_back(Ext(pc::scan::kTab));  // Shift+Tab
  } else if (KeyOfFinal(static_cast<uint8_t>(final), &key)) {
    out->push_back(key);
  }
  // Other sequences (focus, mouse, reports) are no key.
}

void KeyDecoder::Timeout(std::vector<Key>* out) {
  // An answer under way is still the answer's. An Esc at its end, with nothing after it
  // for a while, ended it (urxvt's lone ESC), or is the first half of the ST that ends it
  // on a link slow enough to split them, or begins a key's sequence: the answer is over,
  // and what comes next is read as the rest of one of those.
  if (answer_) {
    if (answer_esc_) {
      answer_ = answer_esc_ = false;
      after_answer_esc_ = true;
    }
    return;
  }
  Unfinished(out);
}

// A sequence that stopped before its end: a lone ESC is the Esc key; otherwise the byte
// after it was typed with Alt (ESC [ is Alt+[, ESC O is Alt+O), and the rest are keys of
// their own.
void KeyDecoder::Unfinished(std::vector<Key>* out) {
  if (seq_.empty()) return;
  const std::string seq = seq_;
  seq_.clear();
  Key key;
  if (seq.size() == 1) {
    out->push_back(kEsc);
    return;
  }
  if (AltKeyOfByte(static_cast<uint8_t>(seq[1]), &key)) out->push_back(key);
  for (size_t i = 2; i < seq.size(); i++) {
    if (KeyOfByte(static_cast<uint8_t>(seq[i]), &key)) out->push_back(key);
  }
}

}  // namespace host::terminal

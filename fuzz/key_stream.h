// The terminal's key path driven by any byte stream: the key decoder, the key queue and a
// BIOS buffer of 15 keys that the program empties now and then, used as the terminal uses
// them. What it checks holds for every stream: the queue never holds more than its bound,
// a key is dropped only while the BIOS buffer is full, the keys reach the BIOS buffer in
// the order typed, every key is one a PC keyboard gives, and whatever came before, the
// decoder ends up ready for the next key and takes it as that key.
//
// Shared by the fuzz target and the normal tests (random streams).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "host/terminal/keys.h"

namespace keystream {

inline std::string Show(const host::terminal::Key& k) {
  return std::to_string(k.ascii) + "/" + std::to_string(k.scan);
}

// The keys a PC keyboard can give, as the decoder may produce them.
inline bool IsPcKey(const host::terminal::Key& k) {
  host::terminal::Key byte;
  if (k.ascii != 0) return host::terminal::KeyOfByte(k.ascii, &byte) && byte == k;
  static const std::set<uint8_t> kExtended = [] {
    // Arrows, Home, End, PgUp, PgDn, Ins, Del, F1-F10, Shift+Tab.
    std::set<uint8_t> s = {0x48, 0x50, 0x4D, 0x4B, 0x47, 0x4F, 0x49, 0x51, 0x52, 0x53, 0x0F};
    for (uint8_t f = 0x3B; f <= 0x44; f++) s.insert(f);
    for (int c = 0x21; c < 0x7F; c++) {
      host::terminal::Key alt;
      if (host::terminal::AltKeyOfByte(static_cast<uint8_t>(c), &alt) && alt.ascii == 0)
        s.insert(alt.scan);
    }
    return s;
  }();
  return kExtended.count(k.scan) != 0;
}

// Plays `data` as terminal reads, each introduced by one control byte: its low 5 bits are
// the read's length, bit 5 lets the lone-Esc timer run out after it, bits 6-7 are how
// many keys the program then takes from the BIOS buffer (3: all of them). Returns what
// went wrong, or an empty string.
inline std::string Check(const uint8_t* data, size_t size) {
  constexpr size_t kBiosKeys = 15;
  host::terminal::KeyDecoder decoder;
  host::terminal::KeyQueue queue;
  std::deque<host::terminal::Key> bios;
  std::deque<host::terminal::Key>
      waiting;  // queued keys, in the order the BIOS buffer must get them
  size_t typed = 0, fed = 0;
  uint64_t dropped = 0;
  std::string fault;
  auto fail = [&](const std::string& what) {
    if (fault.empty()) fault = what;
  };

  auto take = [&](const host::terminal::Key& k) {
    if (bios.size() >= kBiosKeys) return false;
    if (waiting.empty() || !(waiting.front() == k)) {
      fail("the BIOS buffer got " + Show(k) + " out of order");
    } else {
      waiting.pop_front();
    }
    bios.push_back(k);
    return true;
  };
  // As the terminal types them: each key queued, then what the BIOS buffer takes.
  auto type = [&](const std::vector<host::terminal::Key>& keys) {
    for (const host::terminal::Key& k : keys) {
      if (!IsPcKey(k)) fail("no PC key gives " + Show(k));
      typed++;
      if (queue.Push(k)) {
        waiting.push_back(k);
      } else {
        dropped++;
        if (bios.size() < kBiosKeys) fail("a key dropped while the BIOS buffer had room");
      }
      if (queue.Size() > host::terminal::KeyQueue::kBound)
        fail("the queue holds " + std::to_string(queue.Size()) + " keys");
      queue.Drain(take);
    }
  };

  size_t i = 0;
  while (i < size && fault.empty()) {
    const uint8_t control = data[i++];
    size_t n = control & 31;
    if (n > size - i) n = size - i;
    std::vector<host::terminal::Key> keys;
    decoder.Feed(data + i, n, &keys);
    fed += n;
    i += n;
    if (control & 32) decoder.Timeout(&keys);
    type(keys);
    const int taken = control >> 6;
    for (int t = 0; !bios.empty() && (taken == 3 || t < taken); t++) bios.pop_front();
    queue.Drain(take);
  }
  if (!fault.empty()) return fault;
  if (waiting.size() != queue.Size()) return "the queue lost or made up keys";
  if (typed > fed) return std::to_string(typed) + " keys from " + std::to_string(fed) + " bytes";
  if (queue.Dropped() != dropped) return "the queue's count of dropped keys is wrong";

  // Whatever state the stream left: Enter ends any sequence and is typed as Enter.
  std::vector<host::terminal::Key> keys;
  const uint8_t enter = '\r';
  decoder.Feed(&enter, 1, &keys);
  if (keys.empty() || !(keys.back() == host::terminal::Key{13, 0x1C}))
    return "Enter after the stream is not the last key";
  if (decoder.Pending()) return "a sequence still pending after Enter";
  // And then a sequence and a character, each exactly its key.
  const struct {
    const char* bytes;
    host::terminal::Key key;
  } kProbes[] = {{"\x1b[A", {0, 0x48}}, {"a", {'a', 0x1E}}, {"\x1bx", {0, 0x2D}}};
  for (const auto& p : kProbes) {
    keys.clear();
    decoder.Feed(reinterpret_cast<const uint8_t*>(p.bytes), std::string(p.bytes).size(), &keys);
    decoder.Timeout(&keys);
    if (keys.size() != 1 || !(keys[0] == p.key))
      return std::string("the probe ") + (p.bytes[0] == 27 ? "ESC" : "") +
             (p.bytes[0] == 27 ? p.bytes + 1 : p.bytes) + " gives " +
             (keys.empty() ? std::string("nothing") : Show(keys[0]));
  }
  return "";
}

}  // namespace keystream

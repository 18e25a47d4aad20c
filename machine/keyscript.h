// The key script (INTRO_KEYS): keys typed into the BIOS buffer as it has room, with pauses
// in emulated time between them. An input source like any other; the one that makes a run
// in virtual time repeatable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "seams.h"

namespace pc {

struct ScriptKey {
  uint8_t ascii = 0;
  uint8_t scan = 0;
  int pause_ms = -1;  // >= 0: a pause, no key
};

// The longest pause a key script may ask for: a day.
inline constexpr long kLongestScriptPauseMs = 86'400'000;

// Parses a key script: key names (Up Down Left Right Enter Esc Space Tab Backspace Home
// End PgUp PgDn Ins Del F1-F10, any case), single printable characters and +MS pauses of
// up to kLongestScriptPauseMs, separated by blanks. On a bad token fills `bad` (when
// given) and returns false.
bool ParseKeyScript(const std::string& script, std::vector<ScriptKey>* keys, std::string* bad);

class KeyScript : public InputSource {
 public:
  explicit KeyScript(std::vector<ScriptKey> keys) : keys_(std::move(keys)) {}
  ~KeyScript() override;
  KeyScript(const KeyScript&) = delete;
  KeyScript& operator=(const KeyScript&) = delete;

  // Types up to the next pause as the buffer has room; a pause schedules the rest on the
  // machine's clock.
  void TypeHeldKeys() override;
  bool KeysToCome() const override { return paused_ || next_ < keys_.size(); }

 private:
  std::vector<ScriptKey> keys_;
  size_t next_ = 0;
  bool paused_ = false;  // a pause event is pending
};

}  // namespace pc

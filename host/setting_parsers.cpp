/*
 * Turns the texts of settings into values and words the line for a bad one. Each parser answers
 * false to a text it does not take and leaves the message to its caller. ParseHolds reads its
 * fields through ParsePlainNumber, so one rule for digits serves both.
 */
#include "setting_parsers.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "host/escape.h"

namespace host {

std::string BadSettingLine(std::string_view name, std::optional<std::string_view> value,
                           std::string_view accepts) {
  std::string line = "intro: bad setting " + std::string(name);
  // Asks whether there is a value, not whether it has text: an empty one still gets its quotes.
  if (value) line += "=\"" + Escaped(*value) + "\"";
  return line + ": it accepts " + std::string(accepts);
}

bool ParseClock(std::string_view text, bool* virtual_clock) {
  if (text.empty() || text == "real") {
    *virtual_clock = false;
  } else if (text == "virtual") {
    *virtual_clock = true;
  } else {
    return false;
  }
  return true;
}

bool ParseKeys(std::string_view text, std::vector<pc::ScriptKey>* keys, std::string* accepts) {
  std::string bad;
  if (pc::ParseKeyScript(std::string(text), keys, &bad)) return true;
  *accepts =
      "key names (Up Down Left Right Enter Esc Space Tab Backspace Home End PgUp "
      "PgDn Ins Del F1-F10), single characters and +MS pauses of up to " +
      std::to_string(pc::kLongestScriptPauseMs) + " ms (a day), separated by blanks; \"" +
      Escaped(bad) + "\" is none of these";
  return false;
}

bool ParseCard(std::string_view text, pc::CardJumpers* jumpers) {
  return pc::ParseCardJumpers(text.empty() ? kDefaultCard : std::string(text), jumpers);
}

bool ParsePlainNumber(std::string_view text, uint64_t max, uint64_t* out) {
  uint64_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, since n * 10 + digit could wrap in 64 bits. With max 1048576 and
    // n 104857, a 6 fits (1048570 / 10 is 104857) but a 7 does not (1048569 / 10 is 104856).
    if (n > (max - digit) / 10) return false;
    n = n * 10 + digit;
  }
  // An empty text never enters the loop, so it is refused here; *out changes only on success.
  if (text.empty()) return false;
  *out = n;
  return true;
}

bool ParseHolds(std::string_view text, std::vector<uint64_t>* holds) {
  holds->clear();
  if (text.empty()) return true;
  for (;;) {
    const size_t comma = text.find(',');
    uint64_t n = 0;
    // With no comma left, substr takes the whole rest. The trailing comma of "10,20," leaves an
    // empty text for one more round, which ParsePlainNumber refuses. The <= refuses a repeated
    // number too.
    if (!ParsePlainNumber(text.substr(0, comma), UINT64_MAX, &n) ||
        (!holds->empty() && n <= holds->back())) {
      // Drops the numbers already taken, so a failed call leaves no partial list.
      holds->clear();
      return false;
    }
    holds->push_back(n);
    if (comma == std::string_view::npos) return true;
    text.remove_prefix(comma + 1);
  }
}

}  // namespace host

#include "setting_parsers.h"

#include <cerrno>
#include <cstdlib>

#include "host/escape.h"

namespace host {

std::string BadSettingLine(std::string_view name, std::optional<std::string_view> value,
                           std::string_view accepts) {
  std::string line = "intro: bad setting " + std::string(name);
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

bool ParseHolds(std::string_view text, std::vector<uint64_t>* holds) {
  holds->clear();
  if (text.empty()) return true;
  // A copy that ends where the text ends: a NUL inside it (possible on the page, where a
  // value is decoded from the address) is a character like any other, not the end.
  const std::string copy(text);
  const char* p = copy.c_str();
  const char* const stop = p + copy.size();
  for (;;) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(p, &end, 10);
    if (end == p || *p == '-' || errno != 0 || (!holds->empty() && n <= holds->back()) ||
        (end != stop && *end != ',')) {
      return false;
    }
    holds->push_back(n);
    if (end == stop) return true;
    p = end + 1;
  }
}

}  // namespace host

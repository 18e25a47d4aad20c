/*
 * Splits the query into a map of decoded names and values, then gives each known setting's text to
 * its parser, stopping at the first one refused. The settings gather in a local PageSettings that
 * is moved to *out only after the last parser has accepted, so a failure leaves the caller's copy
 * as it was.
 */
#include "address.h"

#include <map>

namespace pc::web {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // The bound keeps both digits inside the text: the '%' of "%4" is copied as it is, while "%41"
    // gives 4 << 4 | 1 = 0x41, 'A'.
    const int high = text[i] == '%' && i + 2 < text.size() ? HexDigit(text[i + 1]) : -1;
    const int low = high >= 0 ? HexDigit(text[i + 2]) : -1;
    if (low >= 0) {
      out += static_cast<char>(high << 4 | low);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

bool ReadPageSettings(std::string_view query, PageSettings* out, std::string* bad_line) {
  if (!query.empty() && query.front() == '?') query.remove_prefix(1);
  // Name to value (absent: the name stood alone).
  std::map<std::string, std::optional<std::string>> given;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (part.empty()) continue;
    const size_t eq = part.find('=');
    std::optional<std::string> value;
    // Decoding comes after the splitting, so %26 or %3D in a value becomes a plain '&' or '='
    // without cutting it.
    if (eq != std::string_view::npos) value = PercentDecoded(part.substr(eq + 1));
    given[PercentDecoded(part.substr(0, eq))] = std::move(value);
  }
  PageSettings s;
  auto bad = [&](const std::string& name, std::string_view accepts) {
    *bad_line = host::BadSettingLine(name, given[name], accepts);
    return false;
  };
  // An absent name and one without '=' both read as empty. The views point into `given`.
  auto value = [&](const std::string& name) -> std::string_view {
    const auto it = given.find(name);
    return it != given.end() && it->second ? std::string_view(*it->second) : std::string_view();
  };
  if (!host::ParseClock(value("clock"), &s.virtual_clock))
    return bad("clock", host::kClockAccepted);
  std::string accepts;
  if (!host::ParseKeys(value("keys"), &s.keys, &accepts)) return bad("keys", accepts);
  if (!host::ParseCard(value("card"), &s.jumpers)) return bad("card", kCardJumpersAccepted);
  if (!value("card").empty()) s.card = std::string(value("card"));
  if (!host::ParseHolds(value("hold"), &s.holds)) return bad("hold", host::kHoldsAccepted);
  // Presence alone counts: "stats=0" turns it on too.
  s.stats = given.count("stats") != 0;
  *out = std::move(s);
  return true;
}

}  // namespace pc::web

// The page's settings, read from its address as the native program reads its environment:
// every value through the native program's own parser (host/setting_parsers.h), a bad one
// named in the native program's words.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/setting_parsers.h"

namespace pc::web {

struct PageSettings {
  std::vector<ScriptKey> keys;            // keys: the key script, as INTRO_KEYS
  bool virtual_clock = false;             // clock: real | virtual, as INTRO_CLOCK
  std::string card = host::kDefaultCard;  // card: the card's jumpers, as INTRO_CARD
  CardJumpers jumpers;                    // ... as read
  std::vector<uint64_t> holds;            // hold: frames to hold the picture at (virtual time)
  bool stats = false;                     // stats: a line of sound figures under the keys
};

// The address's query ("?keys=Space&clock=virtual", with or without the '?'): parameters
// separated by '&', each a name, or a name, '=' and a value. Names and values are
// percent-decoded as browsers decode a form's fields, except that a '+' stays a plus (a
// key script's pause): %HH is the byte HH, and a '%' not followed by two hex digits stands
// for itself. A decoded value is taken whole, NUL bytes and all. A parameter given twice
// counts with its last value; names the page does not know are left alone.
// Returns false, with the line to show in *bad_line, on the first bad setting.
bool ReadPageSettings(std::string_view query, PageSettings* out, std::string* bad_line);

}  // namespace pc::web

// The parsers of the settings that the native program and the web page share, and the
// words of their messages. Natively the values come from the environment (settings.cpp);
// on the web page from the page's address (host/web/address.cpp). Both call these, so a
// value means the same in either place and a bad one gets the same line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/dsp.h"
#include "machine/keyscript.h"

namespace host {

// The card's jumpers when none are given (INTRO_CARD, the page's card=).
inline constexpr const char* kDefaultCard = "A220 I7 D1 H5";

// The run's status when a setting is bad: the program does not start.
inline constexpr int kBadSettingStatus = 2;

// The line for a bad setting: its name, its value (escaped, when it has one) and what it
// accepts.
std::string BadSettingLine(std::string_view name, std::optional<std::string_view> value,
                           std::string_view accepts);

// INTRO_CLOCK, clock=: empty or "real" (false), or "virtual" (true).
bool ParseClock(std::string_view text, bool* virtual_clock);
inline constexpr const char* kClockAccepted = "real or virtual";

// INTRO_KEYS, keys=: a key script (machine/keyscript.h). On a bad one, `accepts` names
// what it accepts and the word that is none of it.
bool ParseKeys(std::string_view text, std::vector<pc::ScriptKey>* keys, std::string* accepts);

// INTRO_CARD, card=: the card's jumpers in BLASTER syntax; empty for kDefaultCard.
bool ParseCard(std::string_view text, pc::CardJumpers* jumpers);

// A number of plain decimal digits, no sign nor blank around it, of at most `max`.
bool ParsePlainNumber(std::string_view text, uint64_t max, uint64_t* out);

// INTRO_TERMINAL_HOLD, hold=: frame numbers (plain digits) in ascending order, separated
// by commas; empty for none. False for an empty field (a leading, doubled or trailing
// comma), a sign or a blank, a number too large for 64 bits, and anything but a comma
// after a number.
bool ParseHolds(std::string_view text, std::vector<uint64_t>* holds);
inline constexpr const char* kHoldsAccepted =
    "frame numbers in ascending order, separated by commas";

}  // namespace host

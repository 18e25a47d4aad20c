// The tools read their command lines with getopt_long (long options as `--name VALUE` or
// `--name=VALUE`, or any unambiguous start of the name; short options alone or combined;
// `--` ends the options). OptionError says in one phrase what was wrong with a rejected
// option, naming it as it was typed.
#pragma once

#include <getopt.h>

#include <cstring>
#include <string>

namespace tools {

// Call right after getopt_long returned '?' or ':' (the option string starts with ':',
// so a missing value is ':'): "unknown option --loud", "--rate needs a value",
// "--attrs takes no value", "--r is ambiguous", "unknown option -x".
inline std::string OptionError(int result, char* const argv[], const option* longopts) {
  const char* arg = argv[optind - 1];
  if (std::strncmp(arg, "--", 2) != 0) {
    const std::string name = std::string("-") + static_cast<char>(optopt);
    return result == ':' ? name + " needs a value" : "unknown option " + name;
  }
  std::string name = arg;
  const size_t eq = name.find('=');
  if (eq != std::string::npos) name.resize(eq);
  const option* exact = nullptr;
  const option* match = nullptr;
  int matches = 0;
  for (const option* o = longopts; o->name != nullptr; o++) {
    if (name == std::string("--") + o->name) exact = o;
    if (std::strncmp(o->name, name.c_str() + 2, name.size() - 2) == 0) {
      match = o;
      matches++;
    }
  }
  if (exact != nullptr) match = exact, matches = 1;
  if (matches > 1) return name + " is ambiguous";
  if (matches == 0) return "unknown option " + name;
  const std::string full = std::string("--") + match->name;
  if (result == ':') return full + " needs a value";
  if (eq != std::string::npos && match->has_arg == no_argument) return full + " takes no value";
  return "unknown option " + name;
}

}  // namespace tools

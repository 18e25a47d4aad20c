// The conventions every tool's command line keeps. --help prints the usage on standard
// output, status 0; --version one line, the tool's name and the project's version. An
// error is one line on standard error that starts with the tool's name; a wrong command
// line is status 2. Whatever a tool prints on standard output is checked: when it could
// not all be written (a full disk, a closed terminal), the tool says so and fails.
#pragma once

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/escape.h"
#include "tools/cli/options.h"

namespace tools {

inline constexpr int kBadUsage = 2;

// Ends the run with `status` once standard output has taken everything; when it has not,
// a line on standard error and status 1 (or `status`, if that is already a failure).
inline int Finish(const char* tool, int status) {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  int why = errno;
  const bool failed = !flushed || std::ferror(stdout) != 0;
  if (std::fclose(stdout) != 0 && !failed) why = errno;
  if (!failed && why == 0) return status;
  std::fprintf(stderr, "%s: standard output cannot be written (%s)\n", tool,
               std::strerror(why != 0 ? why : EIO));
  return status != 0 ? status : 1;
}

// --help: the usage on standard output.
inline int Help(const char* tool, const char* usage) {
  std::fputs(usage, stdout);
  return Finish(tool, 0);
}

// --version: "TOOL VERSION".
inline int Version(const char* tool) {
  std::printf("%s %s\n", tool, INTRO_VERSION);
  return Finish(tool, 0);
}

// A wrong command line: what was wrong (text from the command line, printed escaped),
// then the usage, on standard error; status 2.
inline int BadUsage(const char* tool, const std::string& what, const char* usage) {
  std::fprintf(stderr, "%s: %s\n%s", tool, host::Escaped(what).c_str(), usage);
  return kBadUsage;
}

// Reads the options of a tool that takes none but --help and --version. True when the
// run goes on with the files from argv[optind]; false when it ends here, with its status
// in `status`.
inline bool ReadHelpAndVersion(int argc, char** argv, const char* tool, const char* usage,
                               int* status) {
  static const option kOptions[] = {
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;
  const int c = getopt_long(argc, argv, ":hV", kOptions, nullptr);
  if (c == -1) return true;
  *status = c == 'h'   ? Help(tool, usage)
            : c == 'V' ? Version(tool)
                       : BadUsage(tool, OptionError(c, argv, kOptions), usage);
  return false;
}

}  // namespace tools

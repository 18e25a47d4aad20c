/*
 * Claims a free numbered PNG name by trying to create each in turn.
 */
#include "shots.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace host::window {

std::string ReserveShot(const std::string& folder, std::string* error) {
  const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  for (int n = 1; n < 1000000; ++n) {
    char name[32];
    // Four digits is a minimum width: 10000 gives intro-10000.png.
    std::snprintf(name, sizeof name, "intro-%04d.png", n);
    const std::string path = prefix + name;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      close(fd);
      return path;
    }
    // A taken name moves the search to the next number; any other error ends it at once.
    if (errno != EEXIST) {
      *error = path + ": cannot be created (" + std::strerror(errno) + ")";
      return "";
    }
  }
  *error = "no free screenshot name in " + (folder.empty() ? std::string(".") : folder);
  return "";
}

}  // namespace host::window

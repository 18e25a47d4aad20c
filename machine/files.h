// The DOS file services as the host side sees them: why the program's last FileOpen
// found no file it could use.
#pragma once

#include <string>

namespace pc {

// Only a regular file opens: a directory, a FIFO or a device is "not a regular file",
// found without waiting (a FIFO with no writer would block a plain open for good).
// Empty when the last FileOpen opened its file; otherwise what it found, e.g. "No such
// file or directory" or "not a regular file".
std::string LastFileOpenFailure();

}  // namespace pc

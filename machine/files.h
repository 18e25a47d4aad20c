// The DOS file services as the host side sees them: which files the program opened, or
// tried to, and why one found no file it could use.
#pragma once

#include <string>
#include <vector>

namespace pc {

// Only a regular file opens: a directory, a FIFO or a device is "not a regular file",
// found without waiting (a FIFO with no writer would block a plain open for good).
// Empty when the last FileOpen opened its file; otherwise what it found, e.g. "No such
// file or directory" or "not a regular file".
std::string LastFileOpenFailure();

// One FileOpen of the program.
struct FileOpenRecord {
  std::string name;     // as the program named it
  std::string path;     // the host's path for it, in the host's current directory
  std::string mode;     // fopen's mode
  std::string failure;  // empty when it opened; else as LastFileOpenFailure
};
// The FileOpen calls of the run under way (or of the last run), in order.
const std::vector<FileOpenRecord>& FileOpens();

}  // namespace pc

// The DOS file services as the host side sees them: which files the program opened, or
// tried to, and why one found no file it could use.
#pragma once

#include <string>
#include <vector>

namespace pc {

// A file the program reads by a plain name (no folder in it) that the current directory
// does not have comes from the machine's data folder, when it has one and the file is
// there: the installed song for a program started where there is no intro.xm. Files
// written, and names with a folder, are the current directory's only.
//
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
  // The folder it came from when the current directory had no file of that name and the
  // machine's data folder gave it; empty for the current directory.
  std::string folder;
};
// The FileOpen calls of the run under way (or of the last run), in order.
const std::vector<FileOpenRecord>& FileOpens();

}  // namespace pc

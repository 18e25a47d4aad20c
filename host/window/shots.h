// Screenshot files of the window: a new name in a folder, never one already there.
#pragma once

#include <string>

namespace host::window {

// Creates the first free file of intro-0001.png, intro-0002.png, ... in `folder` (empty
// and exclusive, so that no earlier file is ever overwritten, not even by another run at
// the same time) and returns its path; empty, with the reason in `error`, when none can be.
std::string ReserveShot(const std::string& folder, std::string* error);

}  // namespace host::window

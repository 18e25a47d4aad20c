// What the FFmpeg libraries say, kept off the screen (a terminal display may be up): their
// lines are dropped but for the last error, which says more when opening a file fails.
#pragma once

#include <string>

namespace video {

// Routes the libraries' log here (once for the process; later calls do nothing).
void CaptureLibraryLog();
// The last error line the libraries logged since the last call, or empty.
std::string TakeLibraryError();
// The text of an FFmpeg error code, e.g. "No space left on device".
std::string AvError(int code);

}  // namespace video

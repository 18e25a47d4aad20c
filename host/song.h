// What the music disk's host says after the run about the song the program looked for:
// the DOS program loads it silently or plays silence, so the host tells which file it
// was, in which folder, and why it did not play. Part of the composition root: it reads
// songs with the program's own check.
#pragma once

#include <string>
#include <vector>

#include "machine/files.h"

namespace host {

// One line for each song the program tried to read and could not play (missing, not a
// regular file, rejected and why, as xminfo words it), and one for a song that played from
// the installed data folder because the current directory had none; none for a song of
// the current directory that played. `folder` is the host's current directory, where the
// program looks first.
std::vector<std::string> SongNotices(const std::vector<pc::FileOpenRecord>& opens,
                                     const std::string& folder);

// The same for the run just ended, printed on standard error.
void TellAboutTheSong();

}  // namespace host

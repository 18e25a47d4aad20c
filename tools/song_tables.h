// Puts the song tables back to the state they have when the program starts: all zero.
// Tests and the fuzz targets load many songs in one process and start each from here;
// the scalars (Freq, ModSpeed, GlobalVolume) are left to the caller.
#pragma once

#include <cstring>

#include "xm/xm.h"

namespace songtables {

inline void Zero() {
  std::memset(&XmHead, 0, sizeof XmHead);
  std::memset(PatternOrder, 0, sizeof PatternOrder);
  std::memset(Patt, 0, sizeof Patt);
  std::memset(Inst, 0, sizeof Inst);
  std::memset(Samples, 0, sizeof Samples);
  std::memset(&ModStatus, 0, sizeof ModStatus);
  std::memset(Track, 0, sizeof Track);
}

}  // namespace songtables

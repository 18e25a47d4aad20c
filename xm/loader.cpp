#include "xm.h"

// Placeholder until the loader is written: loads nothing, as for a missing file.
void LoadXm(const char*) {}

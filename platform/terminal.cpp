#include "pc.h"

// Placeholder until the terminal front-end is written: shows nothing.
namespace pc {
void OpenDisplay(const Settings&) {}
}  // namespace pc

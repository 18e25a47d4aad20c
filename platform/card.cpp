#include "pc.h"

// Placeholder until the card is emulated: no card answers at any port.
namespace pc {
void InstallCard(const Settings&) {}
}  // namespace pc

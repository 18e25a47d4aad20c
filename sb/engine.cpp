#include "sb.h"

uint16_t SampBuff2[kMaxBlock];
uint8_t SampBuff1[kMaxBlock];

// Placeholder until the engine is written: only moves the row counter.
void NextPos() { ModStatus.CurrRow = ModStatus.CurrRow + 1; }

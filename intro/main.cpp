#include "intro.h"

int8_t Sel = 1;
int8_t Min = 1;
int8_t Max = 3;

// Placeholder until the program is written.
int IntroMain() { return 0; }

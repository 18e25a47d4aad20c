// The host's entry point of the music disk: boot the emulated PC and run the program.
#include "intro/intro.h"
#include "machine/pc.h"

int main() {
  return pc::RunMachine(IntroMain);
}

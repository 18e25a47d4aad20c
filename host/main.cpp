// The music disk's entry point, and the only place that knows the program: the composition
// root runs it on the emulated PC with the hosts the settings ask for.
#include "host/run.h"
#include "intro/intro.h"

int main() {
  return host::Run(IntroMain);
}

// Fuzz target: any stream of terminal bytes, read in pieces, with the lone-Esc timer and
// the program taking keys at any point, goes through the key decoder and the key queue
// without a sanitizer report and with every property of keystream::Check holding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "key_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string fault = keystream::Check(data, size);
  if (!fault.empty()) {
    std::fprintf(stderr, "key stream: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}

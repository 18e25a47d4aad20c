// The little the compiler expects of a C runtime in the DOS build: the memory functions,
// the 64-bit division helpers, and what static objects and pure virtual calls refer to.
#include <cstddef>
#include <cstdint>

#include "dos/divide.h"

extern "C" {

void* memcpy(void* to, const void* from, size_t n) {
  void* d = to;
  asm volatile("rep movsb" : "+D"(d), "+S"(from), "+c"(n) : : "memory");
  return to;
}

void* memmove(void* to, const void* from, size_t n) {
  if (to <= from || static_cast<const char*>(from) + n <= static_cast<char*>(to)) {
    return memcpy(to, from, n);
  }
  // Overlapping with the destination above: copy from the end down.
  void* d = static_cast<char*>(to) + n - 1;
  const void* s = static_cast<const char*>(from) + n - 1;
  asm volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
  return to;
}

void* memset(void* to, int value, size_t n) {
  void* d = to;
  asm volatile("rep stosb" : "+D"(d), "+c"(n) : "a"(value) : "memory");
  return to;
}

int memcmp(const void* a, const void* b, size_t n) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  for (size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}

int strcmp(const char* a, const char* b) {
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}

char* strchr(const char* s, int c) {
  for (;; ++s) {
    if (*s == static_cast<char>(c)) return const_cast<char*>(s);
    if (*s == 0) return nullptr;
  }
}

size_t strlen(const char* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

uint64_t __udivdi3(uint64_t n, uint64_t d) {
  uint64_t r;
  return dos::DivideUnsigned(n, d, &r);
}
uint64_t __udivmoddi4(uint64_t n, uint64_t d, uint64_t* remainder) {
  return dos::DivideUnsigned(n, d, remainder);
}
uint64_t __umoddi3(uint64_t n, uint64_t d) {
  uint64_t r;
  dos::DivideUnsigned(n, d, &r);
  return r;
}
int64_t __divdi3(int64_t n, int64_t d) {
  int64_t r;
  return dos::DivideSigned(n, d, &r);
}
int64_t __moddi3(int64_t n, int64_t d) {
  int64_t r;
  dos::DivideSigned(n, d, &r);
  return r;
}

// Static objects are never destroyed: the run ends by returning to DOS.
void* __dso_handle = nullptr;
int __cxa_atexit(void (*)(void*), void*, void*) {
  return 0;
}

}  // extern "C"

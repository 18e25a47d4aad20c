// SDL2 for the hosts that use it (the window, the audio device): the library is loaded
// when a host first needs it, not when the program starts, so that a run that needs no
// SDL (the terminal alone, a WAV file, the tools) never loads it nor the fifty libraries
// it pulls in. One load for the process, whichever host comes first.
#pragma once

#include <dlfcn.h>

#include <string>
#include <type_traits>

namespace host::sdl {

inline constexpr const char* kLibrary = "libSDL2-2.0.so.0";

// The library's handle, or null with the reason in `why`.
inline void* Library(std::string* why) {
  static std::string failure;
  static void* const library = [] {
    void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* error = dlerror();
      failure = std::string("SDL2 cannot be loaded: ") + (error ? error : kLibrary);
    }
    return handle;
  }();
  if (library == nullptr) *why = failure;
  return library;
}

// Fills a host's table of SDL functions: `each(bind)` calls bind(&field, "SDL_Name") for
// every function the host uses. Returns the empty string, or why the table is not whole.
template <typename Each>
std::string Load(Each each) {
  std::string why;
  void* library = Library(&why);
  if (library == nullptr) return why;
  bool all = true;
  each([&](auto* field, const char* name) {
    void* address = dlsym(library, name);
    if (address == nullptr) all = false;
    *field = reinterpret_cast<std::remove_pointer_t<decltype(field)>>(address);
  });
  return all ? std::string() : std::string(kLibrary) + " lacks functions this program uses";
}

}  // namespace host::sdl

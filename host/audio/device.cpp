#include "device.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <type_traits>
#include <vector>

#include "host/stderr_capture.h"

#ifdef INTRO_HAVE_SDL2
#include <SDL.h>
#ifndef __EMSCRIPTEN__
#include "host/sdl.h"
#endif
#endif

#if defined(__SANITIZE_ADDRESS__)
#define INTRO_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define INTRO_LEAK_CHECK 1
#endif
#endif

#if defined(INTRO_LEAK_CHECK) && defined(INTRO_HAVE_SDL2)
#include <sanitizer/lsan_interface.h>

// The leak checker's exceptions, in every program that can open the device or a window:
// the PulseAudio client library (reached through SDL) keeps a block it never frees when
// the process exits, and libdbus keeps the D-Bus connection SDL makes whenever it starts
// (for the window's screen saver and input methods too). Only frames of those libraries
// match; every other leak still fails.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libpulse.so\nleak:libdbus-1.so\n";
}
#endif

namespace pc {
size_t AudioDevice::CapacityFrames(int rate, int block_frames) {
  return static_cast<size_t>(block_frames) +
         static_cast<size_t>(rate) * (kMarginMs + kHeadroomMs) / 1000;
}
size_t AudioDevice::StartFrames(int rate, int block_frames) {
  return static_cast<size_t>(block_frames) + static_cast<size_t>(rate) * kMarginMs / 1000;
}
double AudioDevice::TargetSeconds(int rate, int block_frames) {
  if (rate <= 0) return 0;
  return (block_frames / 2.0 + rate * (kMarginMs / 1000.0)) / rate;
}

#ifdef INTRO_HAVE_SDL2

namespace {

// Sound libraries (ALSA, PulseAudio) print to standard error while a device is opened or
// closed, which would land on the emulated screen.
using host::StderrCapture;

std::string FirstLine(const std::string& text) {
  size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return "";
  size_t end = text.find_first_of("\r\n", start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

constexpr int kWantRate = 48000;
constexpr int kWantBlock = 480;  // 10 ms at 48 kHz
constexpr int kStartWaitMs = 2000;

void QuietLog(void*, int, SDL_LogPriority, const char*) {}

// The SDL2 functions the device uses, loaded when a device is first opened
// (host/sdl.h). Where the program is linked with SDL (the web build) they are its own.
// clang-format off
#define INTRO_AUDIO_SDL(X) X(SetHint) X(LogSetOutputFunction) X(InitSubSystem) X(QuitSubSystem) X(WasInit) X(Quit) X(GetError) X(OpenAudioDevice) X(CloseAudioDevice) X(PauseAudioDevice) X(GetCurrentAudioDriver)
// clang-format on

struct SdlFunctions {
#define INTRO_FIELD(name) decltype(&SDL_##name) name = nullptr;
  INTRO_AUDIO_SDL(INTRO_FIELD)
#undef INTRO_FIELD
};

// The functions, or null with the reason in `reason` when the library cannot be loaded.
const SdlFunctions* Sdl(std::string* reason) {
  static SdlFunctions functions;
#ifdef __EMSCRIPTEN__
  static const std::string failure = [] {
#define INTRO_OWN(name) functions.name = SDL_##name;
    INTRO_AUDIO_SDL(INTRO_OWN)
#undef INTRO_OWN
    return std::string();
  }();
#else
  static const std::string failure = host::sdl::Load([](auto bind) {
#define INTRO_FIND(name) bind(&functions.name, "SDL_" #name);
    INTRO_AUDIO_SDL(INTRO_FIND)
#undef INTRO_FIND
  });
#endif
  if (!failure.empty()) {
    if (reason) *reason = failure;
    return nullptr;
  }
  return &functions;
}

}  // namespace

struct AudioDevice::Impl {
  SDL_AudioDeviceID device = 0;
  SDL_AudioSpec have{};
  std::unique_ptr<AudioQueue> queue;
  RateConverter converter;
  std::vector<int16_t> frames;
  Info info;

  static void Callback(void* user, Uint8* out, int len) {
    static_cast<Impl*>(user)->queue->Pop(out, static_cast<size_t>(len));
  }
};

AudioDevice::AudioDevice() : impl_(std::make_unique<Impl>()) {}
AudioDevice::~AudioDevice() {
  Close();
}

bool AudioDevice::Open(std::string* reason) {
  Close();
  const SdlFunctions* sdl = Sdl(reason);
  if (sdl == nullptr) return false;
  sdl->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  sdl->LogSetOutputFunction(QuietLog, nullptr);
  StderrCapture capture;
  std::string why;
  if (sdl->InitSubSystem(SDL_INIT_AUDIO) != 0) {
    why = sdl->GetError();
  } else {
    SDL_AudioSpec want{};
    want.freq = kWantRate;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = kWantBlock;
    want.callback = Impl::Callback;
    want.userdata = impl_.get();
    impl_->device =
        sdl->OpenAudioDevice(nullptr, 0, &want, &impl_->have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (impl_->device == 0) {
      why = sdl->GetError();
      sdl->QuitSubSystem(SDL_INIT_AUDIO);
    }
  }
  std::string said = FirstLine(capture.Restore());
  if (impl_->device == 0) {
    if (why.empty()) why = said.empty() ? "unknown error" : said;
    if (reason) *reason = why;
    return false;
  }
  Impl& d = *impl_;
  const char* driver = sdl->GetCurrentAudioDriver();
  d.info.driver = driver ? driver : "";
  d.info.rate = d.have.freq;
  d.info.block_frames = d.have.samples;
  // 16-bit mono, as asked: without SDL_AUDIO_ALLOW_FORMAT_CHANGE and ..._CHANNELS_CHANGE
  // SDL converts to whatever the hardware takes.
  d.info.frame_bytes = 2;
  size_t fb = static_cast<size_t>(d.info.frame_bytes);
  d.queue = std::make_unique<AudioQueue>(CapacityFrames(d.info.rate, d.info.block_frames) * fb, fb,
                                         d.have.silence,
                                         StartFrames(d.info.rate, d.info.block_frames) * fb);
  sdl->PauseAudioDevice(d.device, 0);
  // Some devices take their first block at once and the next only after a while (a sound
  // server setting up its stream: a second, seen with PulseAudio). Sound pushed before
  // the device runs would overflow the queue and be lost, and that is the start of the
  // tune: wait, within a bound, until the device is taking blocks.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartWaitMs);
  while (d.queue->GetStats().pops < 3 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void AudioDevice::Close() {
  Impl& d = *impl_;
  if (d.device == 0) return;
  const SdlFunctions* sdl = Sdl(nullptr);  // loaded: a device is open
  {
    StderrCapture capture;
    sdl->CloseAudioDevice(d.device);
  }
  d.device = 0;
  d.converter = RateConverter();
  sdl->QuitSubSystem(SDL_INIT_AUDIO);
  if (sdl->WasInit(SDL_INIT_EVERYTHING) == 0) sdl->Quit();
}

bool AudioDevice::IsOpen() const {
  return impl_->device != 0;
}

void AudioDevice::Play(const uint8_t* bytes, size_t count, uint32_t rate) {
  Impl& d = *impl_;
  if (d.device == 0 || count == 0 || rate == 0) return;
  if (rate != d.converter.From()) d.converter.Reset(rate, static_cast<uint32_t>(d.info.rate));
  d.frames.clear();
  d.converter.Convert(bytes, count, &d.frames);
  d.queue->Push(reinterpret_cast<const uint8_t*>(d.frames.data()), d.frames.size() * 2);
}

#else  // no SDL2 in this build

struct AudioDevice::Impl {
  Info info;
};
AudioDevice::AudioDevice() : impl_(std::make_unique<Impl>()) {}
AudioDevice::~AudioDevice() = default;
bool AudioDevice::Open(std::string* reason) {
  if (reason) *reason = "this build has no SDL2";
  return false;
}
void AudioDevice::Close() {}
bool AudioDevice::IsOpen() const {
  return false;
}
void AudioDevice::Play(const uint8_t*, size_t, uint32_t) {}

#endif

const AudioDevice::Info& AudioDevice::GetInfo() const {
  return impl_->info;
}

const AudioQueue* AudioDevice::Queue() const {
#ifdef INTRO_HAVE_SDL2
  if (impl_->device != 0) return impl_->queue.get();
#endif
  return nullptr;
}

double AudioDevice::QueuedSeconds() const {
  const AudioQueue* q = Queue();
  if (q == nullptr || impl_->info.rate <= 0) return 0;
  return static_cast<double>(q->Fill()) / impl_->info.frame_bytes / impl_->info.rate;
}

double AudioDevice::TargetSeconds() const {
  return TargetSeconds(impl_->info.rate, impl_->info.block_frames);
}

}  // namespace pc

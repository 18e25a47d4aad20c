// The emulated PC behind platform.h, as its devices, the composition roots that build a
// run, the tools and the tests see it. The program's own code never includes this header,
// and neither do the hosts: they reach the machine through its seams alone (seams.h, which
// this header includes). The machine includes no host header.
//
// One thread runs everything: the program, the devices (as scheduled events), the
// interrupt handlers (at safe points, i.e. inside platform calls) and the calls into the
// hosts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "seams.h"

namespace pc {

// ---------------------------------------------------------------------------------------
// What the machine is told by whoever builds the run (the composition root reads the
// host's settings and hands these over).
struct MachineSettings {
  bool virtual_clock = false;  // the clock runs as fast as the emulation, not in real time
  // BLASTER in the DOS environment: the host's, or the jumpers of the emulated card.
  std::string blaster = "A220 I7 D1 H5";
  // Where a file the program reads by a plain name comes from when the current directory
  // has none of that name: the folder an installed program keeps its data in (the song).
  // Empty: the current directory only.
  std::string data_folder;
};

// The hosts of a run, as the machine needs them.
struct RunHosts {
  HostWait* wait = nullptr;       // required in real time; in virtual time it is only polled
  NoticeSink* notices = nullptr;  // where notices go; none: standard error
  // Runs after the boot, before the program: the root opens its hosts here, adds their
  // sinks and sources and installs the card. A stop requested here (a bad setting) ends
  // the run before the program starts, with that status.
  std::function<void()> open;
};

// Boots a freshly reset machine, runs `open`, then `program` (the DOS program's entry
// point), and ends the run: the last picture, the exit hooks. Returns the run's status:
// the program's, or a stop's. Can be called again in the same process (tests): every run
// starts from a freshly reset machine. The hosts are the caller's to close afterwards.
int RunMachine(const MachineSettings& settings, const RunHosts& hosts, int (*program)());

// The status of a run that ended because the key script was used up and the program waits
// for a key, and of a program fault.
inline constexpr int kScriptEndStatus = 3;
inline constexpr int kFaultStatus = 4;

// ---------------------------------------------------------------------------------------
// The seams' registrations, for the run under way (a new run starts with none). The
// machine does not own what it is given: it must live until the run has ended.
void AddVideoSink(VideoSink* sink);
void AddAudioSink(AudioSink* sink);
void AddInputSource(InputSource* source);
void AddPortObserver(PortObserver* observer);
// A video sink made of a function, owned by the machine until the run ends.
void AddFrameSink(std::function<void(const Frame&)> sink);
// The machine's clock, for a host that steers it.
ClockControl& MachineClock();

// ---------------------------------------------------------------------------------------
// Memory: the first megabyte. Usable without a booted machine (tools, unit tests).
inline constexpr uint32_t kMemorySize = 0x100000;
uint8_t* Memory();

// ---------------------------------------------------------------------------------------
// Clock and scheduler.
Nanos Now();

// Runs `fn` when the clock reaches `when`. `owner` identifies the scheduler of the event
// so that it can cancel everything it has pending.
void Schedule(Nanos when, const void* owner, std::function<void()> fn);
void CancelEvents(const void* owner);

// In real time: the emulated clock runs at `factor` times the host clock (1.0 nominal).
void SetRealTimeFactor(double factor);

// ---------------------------------------------------------------------------------------
// I/O bus: one 64K table from port to handler. A port nobody claims reads 0xFF and
// ignores writes. A handler is a pair of plain functions of the device's own state
// (`context`, given back to them), so the table holds no objects to build or destroy.
using PortRead = uint8_t (*)(void* context, uint16_t port);
using PortWrite = void (*)(void* context, uint16_t port, uint8_t value);
void MapPorts(uint16_t first, uint16_t count, PortRead read, PortWrite write,
              void* context = nullptr);

// ---------------------------------------------------------------------------------------
// The AT's two 8259 PICs (lines 0-7 on the first, 8-15 on the second, which reaches the
// first through its line 2): raise a request on an IRQ line. It is delivered
// at the next safe point if the line is unmasked, not already in service and its vector
// holds a handler.
void RaiseIrq(int line);

// ---------------------------------------------------------------------------------------
// The card hands every byte it plays to the audio sinks, at emulated time `when` of the
// first of them, at `rate` Hz.
void AudioPlay(const uint8_t* bytes, uint32_t count, uint32_t rate, Nanos when);

// Runs at the machine's end, in reverse order of registration (normal end, key script
// used up, a stop), after the last picture and before the caller closes its hosts.
void OnExit(std::function<void()> fn);

}  // namespace pc

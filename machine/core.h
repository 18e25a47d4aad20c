// The inside of the emulated PC core: what its own pieces (memory, clock, bus, PIC, VGA,
// BIOS, keyboard, DOS, the boot) share with each other. Devices and hosts use pc.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pc.h"
#include "platform/platform.h"

namespace pc {

// ---- BIOS data area (segment 0x40) ----------------------------------------------------
inline constexpr uint32_t kBdaVideoMode = 0x449;    // byte
inline constexpr uint32_t kBdaColumns = 0x44A;      // word
inline constexpr uint32_t kBdaCursorPos = 0x450;    // 8 words (column, row) per page
inline constexpr uint32_t kBdaCursorShape = 0x460;  // word: end line, start line
inline constexpr uint32_t kBdaActivePage = 0x462;   // byte
inline constexpr uint32_t kBdaKbdHead = 0x41A;      // word: offset from 0x400
inline constexpr uint32_t kBdaKbdTail = 0x41C;      // word: offset from 0x400
inline constexpr uint32_t kBdaKbdStart = 0x41E;     // buffer of 16 words, 15 usable
inline constexpr uint32_t kBdaKbdEnd = 0x43E;
inline constexpr uint32_t kTextMemory = 0xB8000;
inline constexpr uint32_t kTextBytes = 4000;

uint16_t MemWord(uint32_t address);
void SetMemWord(uint32_t address, uint16_t value);

// ---- Memory and DPMI ------------------------------------------------------------------
void ResetMemory();  // clears the first megabyte and the block list
bool DirectAccessEnabled();
void SetDirectAccess(bool on);
int AllocBlock(DosBlock* block);  // 0 on success
bool FreeBlock(uint16_t selector);
void ResetDpmi();  // vectors back to the host's defaults, wrappers forgotten

// ---- Program faults -------------------------------------------------------------------
// The program did something that would crash a real PC or corrupt it (a copy past the
// first megabyte, ...): one line for the user, the run ends with kFaultStatus (outside a
// run: the process exits with it).
[[noreturn]] void ProgramFault(const std::string& what);

// ---- Clock and scheduler --------------------------------------------------------------
bool VirtualClock();
// Ends the run when a stop was requested, runs the events that are due, then delivers
// pending interrupts: every platform call starts here.
void SafePoint();
// Lets time pass until `until` at most (or the next event, whichever is first), running
// events and interrupts that fall due; in real time it sleeps, and host input or a stop
// request cuts the sleep short. Returns false when no time can pass: no machine running,
// or in virtual time a wait for ever with nothing scheduled.
inline constexpr Nanos kNever = INT64_MAX;
bool WaitUntil(Nanos until);
// Advances virtual time by a fixed cost (port access): runs nothing by itself.
void Charge(Nanos cost);
bool HasPendingEvents();
Nanos NextEventTime();  // kNever when none

// ---- I/O bus ----------------------------------------------------------------------------
void ResetBus();
// Port accesses so far: a device tells a poll (two reads in a row) from a fresh read.
uint64_t PortAccessCount();

// ---- 8259 -------------------------------------------------------------------------------
void ResetPic();
void DeliverInterrupts();
// Calls whatever the vector `vector` holds: a program wrapper runs its function; the
// host's default does nothing. Returns true when a program wrapper ran.
bool CallVector(int vector);

// ---- 8237 -------------------------------------------------------------------------------
void InstallDma8237();  // dma8237.h

// ---- The card -----------------------------------------------------------------------------
void RemoveCard();  // a new machine has none until InstallCard (dsp.h)

// ---- VGA and video BIOS -----------------------------------------------------------------
void ResetVga();
const uint8_t* DacEntries();           // all 256 entries, 768 bytes
const uint8_t* ShownColours();         // the 16 attribute colours as shown now, 48 bytes
uint8_t AttributeRegister(int index);  // 00h-14h
uint8_t CrtcRegister(int index);       // 00h-18h
// The BIOS cursor of page 0 has moved (console output): the CRTC shows it there.
void BiosCursorMoved();
void VideoBios(RmRegs* regs);
void StartRetraces();
uint64_t FrameNumber();  // retraces since start
void EmitLastFrame();
void EmitFrame(uint64_t number, Nanos time);
uint8_t VgaStatusAt(Nanos t);
Nanos VgaRetraceStart(uint64_t n);
void BiosSetMode3();
// The video sinks of the run, in the order added.
const std::vector<VideoSink*>& VideoSinks();

// ---- Keyboard ---------------------------------------------------------------------------
void ResetKeyboard();
int KeyboardCount();
uint16_t KeyboardPop();  // scan code << 8 | character
// Asks every input source to type what it holds (a key was taken out).
void TypeHeldKeys();
// True while some input source is sure to type more.
bool KeysToCome();
// The run ends because the key script is used up and the program waits for a key.
[[noreturn]] void ScriptExhausted();

// ---- DOS --------------------------------------------------------------------------------
void ResetDos(const MachineSettings& settings);
// The record of the program's file opens cleared; files the program reads by a plain name
// that the current directory lacks come from `data_folder` (when not empty).
void ResetFiles(const std::string& data_folder);
void ConsoleWrite(const char* bytes, size_t count);

// ---- Run control --------------------------------------------------------------------------
void RunExitHooks();
void BootMachine();
bool MachineRunning();
// Marks the calls into the video sinks, which may block outside safe points.
void SetInHostCall(bool on);
// Ends the run (throws to RunMachine) when a stop was requested.
void TakeStop();
// The port observers of the run.
const std::vector<PortObserver*>& PortObservers();

}  // namespace pc

// The emulated Sound Blaster DSP: reset handshake, busy and data-available bits, the
// speaker switch, the output rate and 8-bit single-cycle DMA output with its interrupt.
//
// The card sits at the jumpers it is installed with (BLASTER syntax). It plays by pulling
// bytes from its 8237 channel as its clock asks for them and hands every byte it plays,
// with the emulated time of the first, to the audio sinks (pc::AudioPlay).
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "dma8237.h"
#include "pc.h"

namespace pc {

// The card's jumpers.
struct CardJumpers {
  uint16_t port = 0x220;
  int irq = 7;
  int dma = 1;
  int hdma = 5;
};

// Reads jumpers in BLASTER syntax ("A220 I7 D1 H5"; fields in any order, separated by
// blanks; A, I and D required; other letters such as P330 or T6 accepted and ignored).
// Returns false for anything else, for a value outside what the card can be set to (port
// 210-280 in three hex digits, in steps of 10; IRQ 2-7, 9-12, 14 or 15; DMA 0-3, high DMA
// 0-7 in one digit each), and for text the DOS program would read otherwise: it looks only at the
// first 25 characters and takes the first A, I, D and H it finds there, wherever they stand.
bool ParseCardJumpers(const std::string& text, CardJumpers* out);
inline constexpr const char* kCardJumpersAccepted =
    "the card's jumpers as A<port> I<irq> D<dma> [H<hdma>], e.g. \"A220 I7 D1 H5\": port "
    "210-280 (three hex digits, steps of 10), IRQ 2-7, 9-12, 14 or 15, DMA 0-3, high DMA 0-7 "
    "(one digit each), each of A, I, D and H once and only as its field's letter, within the first "
    "25 "
    "characters";

class Dsp {
 public:
  // Samples pulled and handed on at a time while a transfer plays.
  static constexpr uint32_t kChunk = 64;

  Dsp(const CardJumpers& jumpers, Dma8237* dma);
  ~Dsp();
  Dsp(const Dsp&) = delete;
  Dsp& operator=(const Dsp&) = delete;

  // Port access at base + offset (0-15).
  uint8_t Read(uint16_t offset);
  void Write(uint16_t offset, uint8_t value);

  // What a test wants to know.
  bool SpeakerOn() const { return speaker_; }
  uint8_t TimeConstant() const { return time_constant_; }
  uint32_t Rate() const { return 1000000u / (256u - time_constant_); }
  bool Playing() const { return playing_; }
  bool Stalled() const { return stalled_; }
  bool IrqPending() const { return irq_pending_; }

 private:
  // The controller's line the card's IRQ jumper reaches: an AT wires the bus's line 2 to
  // line 9 of its second 8259.
  int BusLine() const { return jumpers_.irq == 2 ? 9 : jumpers_.irq; }
  void Reset();
  void WriteCommand(uint8_t value);
  void RunCommand();
  void StartSingleCycle(uint32_t bytes);
  void PlayChunk();
  void EndOfBlock();
  void Resume();
  Nanos SampleTime(uint32_t index) const;

  CardJumpers jumpers_;
  Dma8237* dma_;

  bool reset_line_ = false;
  std::deque<uint8_t> output_;  // bytes waiting at base + 0x0A
  uint8_t last_read_ = 0xFF;
  bool speaker_ = false;
  uint8_t time_constant_ = 256 - 45;  // about 22 kHz until the program sets a rate
  bool irq_pending_ = false;

  uint8_t command_ = 0;
  int params_needed_ = -1;  // -1: waiting for a command byte
  uint8_t params_[4] = {};
  int params_have_ = 0;

  // The single-cycle transfer that plays.
  bool playing_ = false;
  bool stalled_ = false;  // the DMA channel gave fewer bytes than the card asked for
  Nanos start_ = 0;       // when sample 0 of the transfer played
  Nanos period_ = 0;      // nanoseconds per sample, exact: (256 - time constant) * 1000
  uint32_t rate_ = 0;
  uint32_t total_ = 0;   // bytes of the transfer: count + 1
  uint32_t pulled_ = 0;  // bytes pulled from the channel so far
};

// The card of the running machine, or nullptr when none is installed.
Dsp* TheDsp();

// Puts a card at `jumpers` on the bus and the board's DMA controller, in place of any
// card before it.
void InstallCard(const CardJumpers& jumpers);

}  // namespace pc

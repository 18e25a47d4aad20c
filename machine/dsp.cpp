#include "dsp.h"

#include <array>
#include <cctype>
#include <cstdlib>

namespace pc {

namespace {

// Parameter bytes that follow each DSP command. Commands the card does not carry out are
// listed too, so that their parameters are swallowed and the next command byte is read
// in step; a byte that names no command at all takes none.
constexpr std::array<int8_t, 256> MakeCommandLengths() {
  std::array<int8_t, 256> n{};
  n[0x04] = 1;                                  // ASP status
  n[0x05] = 2;                                  // ASP codec
  n[0x0E] = 2;                                  // ASP register write
  n[0x0F] = 1;                                  // ASP register read
  n[0x10] = 1;                                  // direct 8-bit output
  n[0x14] = 2;                                  // 8-bit single-cycle DMA output
  n[0x16] = 2;                                  // 2-bit ADPCM output
  n[0x17] = 2;                                  // 2-bit ADPCM output with reference
  n[0x24] = 2;                                  // 8-bit single-cycle DMA input
  n[0x38] = 1;                                  // MIDI output
  n[0x40] = 1;                                  // time constant
  n[0x41] = 2;                                  // output rate
  n[0x42] = 2;                                  // input rate
  n[0x48] = 2;                                  // block size for auto-init and high speed
  for (int c = 0x74; c <= 0x77; c++) n[c] = 2;  // ADPCM output
  n[0x80] = 2;                                  // silence
  for (int c = 0xB0; c <= 0xCF; c++) n[c] = 3;  // 16-bit and 8-bit generic DMA
  n[0xE0] = 1;                                  // identification
  n[0xE2] = 1;                                  // DMA identification
  n[0xE4] = 1;                                  // test register write
  n[0xF9] = 1;                                  // internal register read
  return n;
}
constexpr std::array<int8_t, 256> kCommandLengths = MakeCommandLengths();

// The DAC's middle level: what the card sends with the speaker off.
constexpr uint8_t kSilence = 0x80;

Dsp* the_dsp = nullptr;

}  // namespace

Dsp* TheDsp() {
  return the_dsp;
}

Dsp::Dsp(const CardJumpers& jumpers, Dma8237* dma) : jumpers_(jumpers), dma_(dma) {
  the_dsp = this;
  dma_->OnUnmask(jumpers_.dma, [this] { Resume(); });
}

// Touches neither the scheduler nor the controller: the card can outlive both at the
// process's end. Whoever replaces a card first cancels its events (InstallCard).
Dsp::~Dsp() {
  if (the_dsp == this) the_dsp = nullptr;
}

// Ports at the base (offset from it):
//   0x06  write: reset; 1 then 0 resets the DSP, which then offers 0xAA at 0x0A
//   0x0A  read: the next byte the DSP offers (the last one again when none waits)
//   0x0C  write: command or parameter byte; read: bit 7 set = busy (only while reset is held)
//   0x0E  read: bit 7 set = a byte waits at 0x0A; the read acknowledges the 8-bit interrupt
// The mixer and FM ports are not modelled: they read 0xFF and ignore writes.
uint8_t Dsp::Read(uint16_t offset) {
  switch (offset) {
    case 0x0A:
      if (!output_.empty()) {
        last_read_ = output_.front();
        output_.pop_front();
      }
      return last_read_;
    case 0x0C:
      return reset_line_ ? 0xFF : 0x7F;
    case 0x0E:
      irq_pending_ = false;
      return output_.empty() ? 0x7F : 0xFF;
    default:
      return 0xFF;
  }
}

void Dsp::Write(uint16_t offset, uint8_t value) {
  switch (offset) {
    case 0x06:
      if (value & 1) {
        reset_line_ = true;
      } else if (reset_line_) {
        reset_line_ = false;
        Reset();
      }
      break;
    case 0x0C:
      if (!reset_line_) WriteCommand(value);
      break;
    default:
      break;
  }
}

void Dsp::Reset() {
  CancelEvents(this);
  playing_ = false;
  stalled_ = false;
  irq_pending_ = false;
  speaker_ = false;
  params_needed_ = -1;
  params_have_ = 0;
  output_.clear();
  output_.push_back(0xAA);
}

void Dsp::WriteCommand(uint8_t value) {
  if (params_needed_ < 0) {
    command_ = value;
    params_needed_ = kCommandLengths[value];
    params_have_ = 0;
  } else {
    params_[params_have_++] = value;
  }
  if (params_have_ == params_needed_) {
    params_needed_ = -1;
    RunCommand();
  }
}

void Dsp::RunCommand() {
  switch (command_) {
    case 0x14:
      StartSingleCycle(uint32_t(params_[0] | (params_[1] << 8)) + 1);
      break;
    case 0x40:
      time_constant_ = params_[0];
      break;
    case 0xD1:
      speaker_ = true;
      break;
    case 0xD3:
      speaker_ = false;
      break;
    case 0xD8:
      output_.push_back(speaker_ ? 0xFF : 0x00);
      break;
    case 0xE0:
      output_.push_back(uint8_t(~params_[0]));
      break;
    case 0xE1:  // version 2.01
      output_.push_back(0x02);
      output_.push_back(0x01);
      break;
    case 0xF2:  // raise the 8-bit interrupt on request
      irq_pending_ = true;
      RaiseIrq(BusLine());
      break;
    default:  // not modelled; its parameters have been swallowed
      break;
  }
}

// A single-cycle transfer: `bytes` samples at the current rate, pulled from the DMA
// channel kChunk at a time as they come up, then the interrupt at the end of the last.
// Sample i plays at start + i * period; the end is start + bytes * period, so nothing
// drifts however long the transfer.
void Dsp::StartSingleCycle(uint32_t bytes) {
  CancelEvents(this);
  irq_pending_ = false;
  playing_ = true;
  stalled_ = false;
  start_ = Now();
  period_ = Nanos(256 - time_constant_) * 1000;
  rate_ = Rate();
  total_ = bytes;
  pulled_ = 0;
  PlayChunk();
}

Nanos Dsp::SampleTime(uint32_t index) const {
  return start_ + Nanos(index) * period_;
}

void Dsp::PlayChunk() {
  uint8_t bytes[kChunk];
  uint32_t want = total_ - pulled_ < kChunk ? total_ - pulled_ : kChunk;
  uint32_t got = dma_->Pull(jumpers_.dma, bytes, want);
  if (got > 0) {
    if (!speaker_) {
      for (uint32_t i = 0; i < got; i++) bytes[i] = kSilence;
    }
    AudioPlay(bytes, got, rate_, SampleTime(pulled_));
    pulled_ += got;
  }
  if (got < want) {
    // The channel is masked or has reached its terminal count: like a real card, the DSP
    // waits for the bytes it asked for and raises no interrupt until it has them.
    stalled_ = true;
    return;
  }
  if (pulled_ == total_) {
    Schedule(SampleTime(total_), this, [this] { EndOfBlock(); });
  } else {
    Schedule(SampleTime(pulled_), this, [this] { PlayChunk(); });
  }
}

void Dsp::Resume() {
  if (!playing_ || !stalled_) return;
  stalled_ = false;
  // The rest of the transfer plays from now on.
  start_ = Now() - Nanos(pulled_) * period_;
  PlayChunk();
}

void Dsp::EndOfBlock() {
  playing_ = false;
  irq_pending_ = true;
  RaiseIrq(BusLine());
}

bool ParseCardJumpers(const std::string& text, CardJumpers* out) {
  CardJumpers j;
  // Where each of A, I, D and H starts its field; npos while not seen.
  size_t at_a = std::string::npos, at_i = std::string::npos, at_d = std::string::npos,
         at_h = std::string::npos;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ' || text[i] == '\t') {
      i++;
      continue;
    }
    const size_t at = i;
    char letter = text[i++];
    size_t start = i;
    while (i < text.size() && std::isalnum(static_cast<unsigned char>(text[i]))) i++;
    std::string value = text.substr(start, i - start);
    if (i < text.size() && text[i] != ' ' && text[i] != '\t') return false;
    if (value.empty() || !std::isupper(static_cast<unsigned char>(letter))) return false;
    bool hex = letter == 'A';
    for (char c : value) {
      if (!(hex ? std::isxdigit(static_cast<unsigned char>(c))
                : std::isdigit(static_cast<unsigned char>(c))))
        return false;
    }
    if (value.size() > 4) return false;
    long number = std::strtol(value.c_str(), nullptr, hex ? 16 : 10);
    size_t* seen = nullptr;
    // The DOS program reads two digits of the port, every digit of the IRQ and one of
    // each other field: a value of another length would mean something else to it.
    switch (letter) {
      case 'A':
        if (value.size() != 3 || number < 0x210 || number > 0x280 || (number & 0xF) != 0)
          return false;
        j.port = uint16_t(number);
        seen = &at_a;
        break;
      case 'I':
        // The lines of the ISA bus (2-7, 9-12, 14, 15), in any number of digits: the
        // driver reads them all.
        if (number < 2 || number > 15 || number == 8 || number == 13) return false;
        j.irq = int(number);
        seen = &at_i;
        break;
      case 'D':
        if (value.size() != 1 || number > 3) return false;
        j.dma = int(number);
        seen = &at_d;
        break;
      case 'H':
        if (value.size() != 1 || number > 7) return false;
        j.hdma = int(number);
        seen = &at_h;
        break;
      default:  // P (MIDI port), T (card type), E, M, ...: not part of the DSP
        break;
    }
    if (seen) {
      if (*seen != std::string::npos) return false;
      *seen = at;
    }
  }
  if (at_a == std::string::npos || at_i == std::string::npos || at_d == std::string::npos)
    return false;
  // The DOS program takes the first A, I, D and H among the first 25 characters: each of
  // these fields must start there, and be the first of its letter.
  constexpr size_t kDosReads = 25;
  const struct {
    char letter;
    size_t at;
  } kFields[] = {{'A', at_a}, {'I', at_i}, {'D', at_d}, {'H', at_h}};
  for (const auto& f : kFields) {
    const size_t first = text.find(f.letter);
    if (first < kDosReads && first != f.at) return false;
    if (f.at != std::string::npos && f.at >= kDosReads) return false;
  }
  if (at_h == std::string::npos) j.hdma = 0;
  *out = j;
  return true;
}

}  // namespace pc

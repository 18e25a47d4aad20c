// The shape of the background tune that makesong writes: what the build's intro.xm is
// meant to hold, shared with the test that checks the file.
#pragma once

#include <cstdint>

namespace song {

constexpr uint16_t kChannels = 9;
constexpr uint16_t kSpeed = 6;  // 0.12 s a row: 125 beats a minute at four rows a beat
constexpr uint16_t kBpm = 125;

// The sections, in playing order; each is one pattern.
enum Section : uint8_t {
  kIntroSwell,
  kIntroBeat,
  kThemeCall,
  kThemeAnswer,
  kVariationCall,
  kVariationAnswer,
  kBridgeCall,
  kBridgeAnswer,
  kBreakCalm,
  kBreakBuild,
  kReturnCall,
  kReturnAnswer,
  kReturnVariationCall,
  kReturnVariationAnswer,
  kTurnaround,  // two bars, ended early by a pattern break, leading back to the theme
  kSectionCount,
};

constexpr uint8_t kOrder[] = {
    kIntroSwell,          kIntroBeat,
    kThemeCall,           kThemeAnswer,
    kVariationCall,       kVariationAnswer,
    kBridgeCall,          kBridgeAnswer,
    kBreakCalm,           kBreakBuild,
    kReturnCall,          kReturnAnswer,
    kReturnVariationCall, kReturnVariationAnswer,
    kTurnaround,
};
constexpr uint16_t kLength = sizeof(kOrder);
constexpr uint16_t kRestart = 2;  // after the turnaround the theme comes again, not the intro

}  // namespace song

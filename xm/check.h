// The song check: a walk over an XM file along the same structure the loader follows,
// writing none of the song tables. It decides whether the song fits the tables and the
// engine (LoadXm loads only a song that passes), and it gathers what the song inspector
// prints. Its records live in the caller's storage; nothing is allocated.
#pragma once

#include <cstdint>

// Why a song does not fit. A song with any of these is rejected whole.
enum class XmProblem : uint8_t {
  kTruncated,      // the file ends before the data its headers promise
  kSongLength,     // song length above 256 (value)
  kChannels,       // more than 32 channels (value)
  kPatterns,       // more than 128 patterns (value)
  kRows,           // pattern `index` has more than 128 rows after the low-byte rule (value)
  kInstruments,    // more than 128 instruments (value)
  kSampleSize,     // instrument `index`, sample `sample`: length of 2 GB or more (value)
  kSampleTotal,    // sample points of all instruments above 1,000,000 (value)
  kOrder,          // song position `index` names pattern `value`, 128 or above
  kTempo,          // default tempo `value` makes a row longer than 22000 samples
  kEmpty,          // the file holds no byte
  kNoChannels,     // the song has 0 channels
  kNoPositions,    // song length 0: no song position to play
  kNoInstruments,  // no instrument: the song-wide values are never taken, nothing sounds
};

struct XmIssue {
  XmProblem problem;
  int32_t index;   // pattern, instrument (from 1) or song position, where it applies
  int32_t sample;  // sample of the instrument (from 1), where it applies
  int64_t value;   // the offending value
};

// One sample header, as stored (lengths and loop points in bytes).
struct XmSampleInfo {
  char name[23];  // zero-terminated copy
  uint32_t length;
  uint32_t loop_start;
  uint32_t loop_length;
  uint8_t volume;
  int8_t finetune;
  uint8_t type;  // bits 0-1 loop kind, bit 4 16-bit data
  uint8_t panning;
  int8_t relnote;
};

struct XmInstrumentInfo {
  char name[23];                // zero-terminated copy
  int64_t offset;               // where the instrument starts in the file
  uint32_t header_size;         // as stored
  uint32_t header_used;         // what the walk took it to be
  uint32_t sample_header_size;  // as stored (0 when the instrument has no samples)
  uint32_t sample_header_used;
  uint16_t samples;         // sample count as stored
  bool details;             // the envelope, vibrato and fade-out fields below were in the header
  uint8_t volume_envelope;  // envelope type bits: 0 on, 1 sustain, 2 loop
  uint8_t panning_envelope;
  uint8_t vibrato_depth;
  uint16_t fadeout;
  static constexpr int kListed = 16;
  XmSampleInfo sample[kListed];  // the first samples, as stored
};

struct XmPatternInfo {
  int64_t offset;  // where the pattern header starts in the file
  uint32_t header_length;
  uint8_t packing;
  uint16_t rows_field;   // row count as stored
  bool has_packed_size;  // the header is long enough to hold the packed data size
  uint16_t packed_size;
  bool stored_empty;    // packed size 0: no data stored, the pattern is taken as empty
  uint8_t rows;         // rows loaded: the low byte of the row count
  uint32_t cells_used;  // cells that give at least one field other than 0
  uint32_t data_bytes;  // cell bytes read
};

// What a walk over the patterns found in the cells, for the inspector.
struct XmCellUse {
  uint32_t effects[256];       // cells by effect type (type 0 counted only with a parameter)
  uint32_t volume_column[16];  // cells by high four bits of the volume byte
  uint32_t break_with_param;   // pattern breaks with a parameter other than 0
  uint32_t speed_zero;         // set-speed with parameter 0
  uint32_t speed_bpm;          // set-speed with parameter 32 or more (tempo in BPM)
  uint32_t key_off;            // note 97
  uint32_t inst_beyond;        // instrument numbers above the song's instrument count
  int max_inst;                // highest instrument number named by a cell
};

struct XmScan {
  bool opened;     // false: the file could not be opened (nothing else is filled)
  bool truncated;  // the file ends before `needed` bytes
  int64_t needed;  // bytes the walk read or stepped over: where the song's data ends

  // Module header as stored.
  char id[18];
  char name[21];
  char tracker[21];
  uint16_t version;
  uint32_t header_size;
  uint16_t length, restart, channels, patterns, instruments, flags, tempo, bpm;
  uint8_t orders[256];

  static constexpr int kListedPatterns = 256;
  static constexpr int kListedInstruments = 256;
  XmPatternInfo pattern[kListedPatterns];  // the first patterns (up to `patterns`)
  XmInstrumentInfo instrument[kListedInstruments];
  bool walked_all;         // the walk went through every pattern and instrument
  int patterns_walked;     // patterns the walk got through
  int instruments_walked;  // instruments the walk got through
  int64_t sample_points;   // points the kept samples put into the pool

  XmCellUse use;

  static constexpr int kListedIssues = 16;
  XmIssue issue[kListedIssues];
  int issues;  // how many were found (may be above kListedIssues)
};

// Walks the file `filename` (opened through the platform's file services) and fills
// `scan`. `rate` is the output rate the row length is worked out for. Returns true when
// the file opened and the song plays: LoadXm loads it and the engine then has a song
// position, channels and the song-wide values to play it with. This is the one test of
// whether a song plays, for the program, xminfo and xmrender alike. (A song with no
// instrument is loaded, its patterns as the fixed layout's loader reads them, but never
// plays: the song-wide values are taken from the instrument headers.)
bool CheckXm(const char* filename, uint32_t rate, XmScan* scan);

// Whether LoadXm loads the song `scan` was filled for (by CheckXm): every song that plays,
// and one whose only fault is that it has no instrument, whose patterns and orders it
// reads as the fixed layout's loader does, though the song never plays.
inline bool XmLoads(const XmScan& scan) {
  return scan.opened && (scan.issues == 0 ||
                         (scan.issues == 1 && scan.issue[0].problem == XmProblem::kNoInstruments));
}

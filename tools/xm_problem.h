// Why the loader would not take a song, in one line: shared by xminfo, which lists every
// problem, and xmrender and the disk, which name the first.
#pragma once

#include <cstdint>
#include <string>

#include "xm/check.h"

// `rate` is the output rate the song was checked for; it sets the row length of the
// default tempo.
inline std::string XmProblemText(const XmIssue& i, uint32_t rate) {
  const std::string v = std::to_string(i.value);
  switch (i.problem) {
    case XmProblem::kTruncated:
      return "truncated: the file ends before the data its headers promise";
    case XmProblem::kSongLength:
      return "song length " + v + " is above 256";
    case XmProblem::kChannels:
      return v + " channels, more than 32";
    case XmProblem::kPatterns:
      return v + " patterns, more than 128";
    case XmProblem::kRows:
      return "pattern " + std::to_string(i.index) + " has " + v + " rows, more than 128";
    case XmProblem::kInstruments:
      return v + " instruments, more than 128";
    case XmProblem::kSampleSize:
      return "instrument " + std::to_string(i.index) + " sample " + std::to_string(i.sample) +
             ": length " + v + " is negative as a signed size";
    case XmProblem::kSampleTotal:
      return v + " sample points in all, more than 1000000";
    case XmProblem::kOrder:
      return "song position " + std::to_string(i.index) + " names pattern " + v + ", 128 or above";
    case XmProblem::kTempo:
      return "default tempo " + v + " makes rows of " + std::to_string(rate / 50 * i.value) +
             " samples, more than 22000";
    case XmProblem::kEmpty:
      return "the file is empty";
    case XmProblem::kNoChannels:
      return "0 channels";
    case XmProblem::kNoPositions:
      return "song length 0: no song position to play";
    case XmProblem::kNoInstruments:
      return "no instruments: nothing sounds";
  }
  return "?";
}

// A pattern whose stored row count is above 255 (the published format allows 256): only
// the low byte counts, so its cells read as what follows it and the rest of the file out
// of step. Empty for a count read as it is stored.
inline std::string XmRowsFieldText(int pattern, const XmPatternInfo& p) {
  if (p.rows_field <= 255) return "";
  return "pattern " + std::to_string(pattern) + ": " + std::to_string(p.rows_field) +
         " rows stored; only the low byte counts, so it has " + std::to_string(p.rows) +
         " rows and the rest of the file reads out of step";
}

// Why the loader rejects the song `scan` was filled for (CheckXm returned false, with a
// problem), in one line: its first problem. When the file reads as cut short and a
// pattern before the cut stores more than 255 rows, that pattern is why, not the cut.
inline std::string XmWhyRejected(const XmScan& scan, uint32_t rate) {
  if (scan.issues == 0) return "";
  const XmIssue& first = scan.issue[0];
  if (first.problem == XmProblem::kTruncated) {
    const int walked = scan.patterns_walked < XmScan::kListedPatterns ? scan.patterns_walked
                                                                      : XmScan::kListedPatterns;
    for (int p = 0; p < walked; ++p) {
      const std::string rows = XmRowsFieldText(p, scan.pattern[p]);
      if (!rows.empty()) return rows;
    }
  }
  return XmProblemText(first, rate);
}

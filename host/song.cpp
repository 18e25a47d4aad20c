#include "host/song.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "host/escape.h"
#include "tools/xm_problem.h"
#include "xm/check.h"

namespace host {
namespace {

constexpr uint32_t kRate = 22050;  // the rate the program plays at

// Why the song at `open` did not play, or empty when it would.
std::string WhyNot(const pc::FileOpenRecord& open) {
  if (open.failure == "No such file or directory") return "missing";
  if (open.failure == "not a regular file") return open.failure;
  if (!open.failure.empty()) return "cannot be opened: " + open.failure;
  auto scan = std::make_unique<XmScan>();
  if (CheckXm(open.path.c_str(), kRate, scan.get())) return "";
  if (!scan->opened) return "cannot be opened: " + pc::LastFileOpenFailure();
  struct stat st;
  if (stat(open.path.c_str(), &st) == 0 && st.st_size == 0) return "empty";
  if (scan->issues == 0) return "rejected";
  // A cut file reads past its end as 0xFF bytes, which make up more problems: the cut says
  // it all.
  const XmIssue& first = scan->issue[0];
  std::string why = "rejected: " + XmWhyRejected(*scan, kRate);
  if (first.problem != XmProblem::kTruncated && scan->issues > 1)
    why += " (and " + std::to_string(scan->issues - 1) + " more; xminfo lists them)";
  return why;
}

// A file in `folder` whose name is `name` in other capitals (INTRO.XM, the DOS build's
// name, for intro.xm), which the program did not open: names differ by case here. Empty
// when there is none.
std::string SameNameInOtherCase(const std::string& folder, const std::string& name) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return "";
  std::string found;
  while (const dirent* e = readdir(dir)) {
    if (name != e->d_name && strcasecmp(name.c_str(), e->d_name) == 0) {
      found = e->d_name;
      break;
    }
  }
  closedir(dir);
  return found;
}

// What to add when `folder` has the song under other capitals.
std::string OtherCaseNote(const std::string& folder, const std::string& name, const char* lead) {
  const std::string other = SameNameInOtherCase(folder, name);
  if (other.empty()) return "";
  return std::string(" (") + lead + Escaped(other) + ", but the program opens " + Escaped(name) +
         ": the case of the letters counts)";
}

}  // namespace

std::vector<std::string> SongNotices(const std::vector<pc::FileOpenRecord>& opens,
                                     const std::string& folder) {
  std::vector<std::string> lines;
  for (const pc::FileOpenRecord& open : opens) {
    if (open.mode.empty() || open.mode[0] != 'r') continue;
    const std::string why = WhyNot(open);
    // A song from the installed data folder is named whether it played or not: the user
    // did not put it there.
    const std::string& from = open.folder.empty() ? folder : open.folder;
    const std::string song = "intro: the song " + Escaped(open.name) + " in " + Escaped(from);
    if (!why.empty()) {
      const std::string note =
          why == "missing" ? OtherCaseNote(from, open.name, "the folder has ") : "";
      lines.push_back(song + " did not play: " + why + note);
    } else if (!open.folder.empty()) {
      lines.push_back(song + " played: " + Escaped(folder) + " has none" +
                      OtherCaseNote(folder, open.name, "it has "));
    }
  }
  return lines;
}

void TellAboutTheSong() {
  char cwd[4096];
  const std::string folder = getcwd(cwd, sizeof cwd) != nullptr ? cwd : "the current directory";
  // A copy: the check opens the songs again through the same file services.
  const std::vector<pc::FileOpenRecord> opens = pc::FileOpens();
  for (const std::string& line : SongNotices(opens, folder))
    std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace host

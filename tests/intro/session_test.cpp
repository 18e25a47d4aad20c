// Whole sessions of the real program in virtual time: key scripts in, the frame record
// out. Each frame of the record is named by the screen it shows (title, menu with its
// highlight, one of the pages, the closing line, or something between two screens), and
// the story of a session is the list of screens it showed, in order.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "host/record/record.h"
#include "intro/intro.h"
#include "tools/xmwrite/xmwrite.h"

extern char** environ;

namespace {

using RecordedFrame = host::record::Frame;

struct Session {
  int status = -1;
  std::vector<RecordedFrame> frames;
  std::string err;  // standard error
};

// Runs the program with the key script and extra settings ("NAME=value"), in virtual
// time, without display or sound, in the directory `dir` (the test's own when empty);
// the program is the build's, or `program`.
Session RunIntro(const std::string& keys, const std::vector<std::string>& extra = {},
                 const char* dir = "", const std::string& program = INTRO_BINARY) {
  const std::string record = (std::filesystem::temp_directory_path() /
                              ("intro-session-" + std::to_string(getpid()) + ".rec"))
                                 .string();
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "INTRO_", 6) != 0 && std::strncmp(*e, "BLASTER=", 8) != 0)
      env.push_back(*e);
  }
  env.push_back("INTRO_CLOCK=virtual");
  env.push_back("INTRO_DISPLAY=none");
  env.push_back("INTRO_AUDIO=none");
  env.push_back("INTRO_KEYS=" + keys);
  env.push_back("INTRO_RECORD=" + record);
  for (const std::string& e : extra) env.push_back(e);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string binary_name = program;
  char* binary = binary_name.data();
  char* argv[] = {binary, nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const std::string err = record + ".err";
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (*dir != '\0') posix_spawn_file_actions_addchdir_np(&actions, dir);
  Session session;
  pid_t pid = 0;
  if (posix_spawn(&pid, binary, &actions, nullptr, argv, envp.data()) != 0) {
    ADD_FAILURE() << "cannot start " << binary;
    return session;
  }
  posix_spawn_file_actions_destroy(&actions);
  // Half a minute at most: a run that hangs fails its test (killed: status 137).
  int wstatus = 0;
  for (int waited_ms = 0; waitpid(pid, &wstatus, WNOHANG) == 0; waited_ms += 10) {
    if (waited_ms == 30'000) kill(pid, SIGKILL);
    usleep(10'000);
  }
  session.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  host::record::Record read;
  std::string error;
  if (host::record::ReadRecord(record, &read, &error)) {
    session.frames = std::move(read.frames);
  } else {
    ADD_FAILURE() << error;
  }
  std::filesystem::remove(record);
  std::ifstream err_file(err);
  session.err.assign(std::istreambuf_iterator<char>(err_file), {});
  std::filesystem::remove(err);
  return session;
}

// ---- Naming the screens ----------------------------------------------------------------

bool SameCharacters(const RecordedFrame& f, const unsigned char* picture) {
  for (int i = 0; i < 4000; i += 2)
    if (f.text[i] != picture[i]) return false;
  return true;
}

bool InEntryField(int i) {
  const int y = i / 160, x = (i % 160) / 2;
  return y >= 16 && y <= 18 && x >= 35 && x <= 46;
}

// "menuN" with entry N highlighted and the two others plain; "menu?" for any other
// drawing of the fields.
std::string MenuName(const RecordedFrame& f) {
  int selected = 0, plain = 0;
  for (int y = 16; y <= 18; ++y) {
    int hi = 0, lo = 0;
    for (int x = 35; x <= 46; ++x) {
      hi += f.Attr(x, y) == 0x12;
      lo += f.Attr(x, y) == 0x17;
    }
    if (hi == 12) {
      if (selected != 0) return "menu?";
      selected = y - 15;
    } else if (lo == 12) {
      ++plain;
    }
  }
  return selected != 0 && plain == 2 ? "menu" + std::to_string(selected) : "menu?";
}

std::string RowText(const RecordedFrame& f, int y, int x, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>(f.Char(x + i, y));
  return s;
}

bool RowEmpty(const RecordedFrame& f, int y, unsigned char blank) {
  for (int x = 0; x < 80; ++x)
    if (f.Char(x, y) != blank) return false;
  return true;
}

// A page: text in attribute 7 alone, rows 0 and 24 untouched; which page by its content.
std::string PageName(const RecordedFrame& f) {
  for (int i = 1; i < 4000; i += 2)
    if (f.text[i] != 7) return "";
  if (!RowEmpty(f, 0, 0) || !RowEmpty(f, 24, 0) || RowEmpty(f, 1, 0)) return "";
  if (RowText(f, 11, 0, 11) == "    Leaders") return "page1";
  if (RowText(f, 1, 13, 9) == "Title  : ") return "page3";
  if (RowText(f, 18, 12, 3) == "-  ") return "page2";
  return "";
}

bool IsClosing(const RecordedFrame& f) {
  if (RowText(f, 0, 0, 6) != "Tarvok") return false;
  for (int i = 0; i < 4000; i += 2) {
    if (i >= 12 && f.text[i] != ' ') return false;
    if (f.text[i + 1] != 7) return false;
  }
  return true;
}

std::string Name(const RecordedFrame& f) {
  if (SameCharacters(f, DISK) && std::memcmp(f.text, DISK, 4000) == 0) return "title";
  if (SameCharacters(f, MAIN)) {
    for (int i = 1; i < 4000; i += 2)
      if (!InEntryField(i) && f.text[i] != MAIN[i]) return "";
    return MenuName(f);
  }
  if (IsClosing(f)) return "closing";
  return PageName(f);
}

std::vector<std::string> Story(const Session& s) {
  std::vector<std::string> story;
  for (const RecordedFrame& f : s.frames) {
    const std::string name = Name(f);
    if (!name.empty() && (story.empty() || story.back() != name)) story.push_back(name);
  }
  return story;
}

std::string Join(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& e : v) s += (s.empty() ? "" : " ") + e;
  return s;
}

// ---- Sessions ------------------------------------------------------------------------

// A run of frames between two resting palettes, where a resting palette is one shown for
// at least two frames, black, the colours the program's mode set leaves (colour n from
// the mode's DAC entry n, whose bits are rgbRGB: R G B at 42, r g b at 21), or the last.
struct Change {
  uint32_t from, to;  // frame numbers: last frame of the old palette, first of the new
};

std::vector<Change> PaletteChanges(const std::vector<RecordedFrame>& frames) {
  // Frame numbers at which the DAC took a new value, and the value.
  std::vector<std::pair<uint32_t, const uint8_t*>> steps;
  for (const RecordedFrame& f : frames) {
    if (steps.empty() || std::memcmp(steps.back().second, f.dac, 48) != 0)
      steps.push_back({f.number, f.dac});
  }
  uint8_t mode_set[48];
  for (int n = 0; n < 16; ++n) {
    mode_set[n * 3] = static_cast<uint8_t>(n & 4 ? 42 : 0);
    mode_set[n * 3 + 1] = static_cast<uint8_t>(n & 2 ? 42 : 0);
    mode_set[n * 3 + 2] = static_cast<uint8_t>((n & 1 ? 42 : 0) + (n & 8 ? 21 : 0));
  }
  const uint32_t end = frames.back().number + 1;
  std::vector<Change> changes;
  bool resting = false;
  uint32_t rest_end = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    const uint32_t next = i + 1 < steps.size() ? steps[i + 1].first : end;
    static const uint8_t black[48] = {};
    // The last palette stays: the program has ended.
    const bool rest = i + 1 == steps.size() || next - steps[i].first >= 2 ||
                      std::memcmp(steps[i].second, mode_set, 48) == 0 ||
                      std::memcmp(steps[i].second, black, 48) == 0;
    if (rest) {
      if (!resting && i > 0) changes.push_back({rest_end, steps[i].first});
      rest_end = next - 1;
    }
    resting = rest;
  }
  return changes;
}

// The resting palette of each stretch of frames showing the same screen: the palette
// shown longest in it.
const RecordedFrame* RestingFrame(const std::vector<RecordedFrame>& frames, size_t first,
                                  size_t last) {
  const RecordedFrame* best = nullptr;
  uint32_t longest = 0;
  for (size_t i = first; i <= last && i + 1 < frames.size(); ++i) {
    const uint32_t held = frames[i + 1].number - frames[i].number;
    if (held > longest) longest = held, best = &frames[i];
  }
  return best != nullptr ? best : &frames[last];
}

struct Script {
  const char* what;
  const char* keys;
  const char* story;
};

// Each key is typed once the screen before it has come to rest, so that every screen
// shows in the record and every fade can be measured.
const Script kScripts[] = {
    {"any key leaves the title, Esc ends", "Space Esc", "title menu1 closing"},
    {"Down at the title is the menu's first key", "Down Esc", "title menu1 menu2 closing"},
    {"Up at the title leaves entry 1", "Up Esc", "title menu1 closing"},
    {"the selection stops at both ends", "Space Up Down Down Down Up Esc",
     "title menu1 menu2 menu3 menu2 closing"},
    {"H and P move like Up and Down, other keys only redraw", "Space H P P x h p H H Esc",
     "title menu1 menu2 menu3 menu2 menu1 closing"},
    {"a page comes back to the same entry", "Space Down Enter Space Esc",
     "title menu1 menu2 page2 menu2 closing"},
    {"Esc on a page goes back to the menu", "Space Enter Esc Down Down Enter Esc Esc",
     "title menu1 page1 menu1 menu2 menu3 page3 menu3 closing"},
    {"an extended key leaves a page whole", "Space Enter Down Esc",
     "title menu1 page1 menu1 closing"},
};

std::string Spaced(const std::string& keys) {
  std::string script;
  size_t at = 0;
  while (at < keys.size()) {
    size_t end = keys.find(' ', at);
    if (end == std::string::npos) end = keys.size();
    script += script.empty() ? "+4000 " : " +2500 ";
    script += keys.substr(at, end - at);
    at = end + 1;
  }
  return script;
}

// The colour of entry 7 at the end of each page's fade-in.
const int kPageColour[4][3] = {{0, 0, 0}, {63, 31, 0}, {0, 31, 63}, {63, 0, 31}};

TEST(Session, Scripts) {
  for (const Script& script : kScripts) {
    SCOPED_TRACE(script.what);
    const Session s = RunIntro(Spaced(script.keys));
    EXPECT_EQ(s.status, 0);
    ASSERT_FALSE(s.frames.empty());
    EXPECT_EQ(Join(Story(s)), script.story) << "keys: " << script.keys;

    // Each page rests in its own colour for entry 7, entry 1 black, the rest standard. A
    // page lasts from its first frame to the next frame that shows another screen.
    for (size_t i = 0; i < s.frames.size();) {
      const std::string name = Name(s.frames[i]);
      size_t last = i;
      while (last + 1 < s.frames.size()) {
        const std::string next = Name(s.frames[last + 1]);
        if (!next.empty() && next != name) break;
        ++last;
      }
      if (name.rfind("page", 0) == 0) {
        const RecordedFrame& rest = *RestingFrame(s.frames, i, last);
        const int page = name[4] - '0';
        for (int c = 0; c < 3; ++c) {
          EXPECT_EQ(rest.Dac(7, c), kPageColour[page][c]) << name;
          EXPECT_EQ(rest.Dac(1, c), 0) << name;
          EXPECT_EQ(rest.Dac(15, c), 62) << name;
        }
      }
      i = last + 1;
    }

    // From the title on, every change of palette is one fade of 63 frames. The fade-ins
    // of the title and of the closing line start from the residue of two fade-outs, so
    // deep in black that their first step still shows black: 62 frames of them show.
    int fades = 0;
    std::string trail;
    for (const Change& c : PaletteChanges(s.frames)) {
      std::string to;
      for (const RecordedFrame& f : s.frames) {
        if (f.number == c.to) to = Name(f);
      }
      if (fades == 0 && to != "title") continue;  // the start-up
      const uint32_t expected = to == "title" || to == "closing" ? 62 : 63;
      EXPECT_EQ(c.to - c.from, expected) << "from frame " << c.from << " to " << c.to << " " << to;
      trail += std::to_string(c.from) + "-" + std::to_string(c.to) + ":" + to + " ";
      ++fades;
    }
    // Title in and out, menu in, menu out, closing in; and for each page: menu out, page
    // in, page out, menu in.
    const std::string story = script.story;
    const int pages = static_cast<int>(std::count(story.begin(), story.end(), 'p'));
    EXPECT_EQ(fades, 5 + 4 * pages) << trail;

    const RecordedFrame& last = s.frames.back();
    EXPECT_TRUE(IsClosing(last));
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(last.Dac(7, c), 41);
      EXPECT_EQ(last.Dac(15, c), 62);
    }
  }
}

// With the card and the song playing, or without a card, the screens are exactly the
// same from the title to the end.
TEST(Session, SameScreensWithoutSound) {
  const char* keys = "Space Down Enter Space Esc";
  const Session with_card = RunIntro(keys, {}, INTRO_SONG_DIR);
  const Session without = RunIntro(keys, {"BLASTER=A280 I7 D1 H5"}, INTRO_SONG_DIR);
  auto screens = [](const Session& s) {
    std::vector<std::string> shown;
    bool started = false;
    for (const RecordedFrame& f : s.frames) {
      started = started || Name(f) == "title";
      if (started)
        shown.push_back(std::string(reinterpret_cast<const char*>(f.dac), 48) +
                        std::string(reinterpret_cast<const char*>(f.text), 4000));
    }
    return shown;
  };
  const std::vector<std::string> a = screens(with_card), b = screens(without);
  EXPECT_EQ(with_card.status, 0);
  EXPECT_EQ(without.status, 0);
  ASSERT_FALSE(a.empty());
  EXPECT_TRUE(a == b) << a.size() << " screens with the card, " << b.size() << " without";
}

// Only a regular file is a song: an intro.xm that is a FIFO (which would block a plain
// open for good), a directory or a device is no song, found at once, and the disk runs
// exactly as without one. After the run the host says which song did not play, in which
// folder, and why; a song that plays gets no word.
TEST(Session, SongsThatDoNotPlayAreNamedAfterTheRun) {
  const char* keys = "Space Down Enter Space Esc";
  const std::filesystem::path base =
      std::filesystem::temp_directory_path() / ("intro-songs-" + std::to_string(getpid()));
  std::filesystem::create_directories(base / "missing");
  const Session missing = RunIntro(keys, {}, (base / "missing").c_str());
  EXPECT_EQ(missing.status, 0);
  ASSERT_FALSE(missing.frames.empty());
  std::ifstream song_file(std::string(INTRO_SONG_DIR) + "/intro.xm", std::ios::binary);
  const std::string song(std::istreambuf_iterator<char>(song_file), {});
  ASSERT_GT(song.size(), 1000u);
  auto write = [](const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  };
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path& song)> make;
    const char* why;  // empty: the song plays
  };
  const Case kCases[] = {
      {"missing", [](const std::filesystem::path&) {}, "missing"},
      // The DOS build's name: names differ by case here, and the line says which it saw.
      {"in capitals",
       [&](const std::filesystem::path& p) { write(p.parent_path() / "INTRO.XM", song); },
       "missing (the folder has INTRO.XM, but the program opens intro.xm: the case of the "
       "letters counts)"},
      {"FIFO", [](const std::filesystem::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
       "not a regular file"},
      {"directory", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); },
       "not a regular file"},
      {"character device",
       [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/zero", p); },
       "not a regular file"},
      {"empty", [&](const std::filesystem::path& p) { write(p, ""); }, "empty"},
      {"cut short", [&](const std::filesystem::path& p) { write(p, song.substr(0, 1000)); },
       "rejected: truncated: the file ends before the data its headers promise"},
      {"too slow",
       [&](const std::filesystem::path& p) {
         std::string slow = song;
         slow[76] = static_cast<char>(255);  // the header's default tempo
         slow[77] = 0;
         write(p, slow);
       },
       "rejected: default tempo 255 makes rows of 112455 samples, more than 22000"},
      // The published format allows 256 rows; the program reads the low byte of the count,
      // so the cells read out of step and the file would look cut short.
      {"a pattern of 256 rows",
       [&](const std::filesystem::path& p) {
         xmw::Song tall;
         tall.channels = 2;
         tall.orders = {0};
         tall.patterns.resize(1);
         tall.patterns[0].rows = 256;
         tall.patterns[0].cells = {{49, 1, 0, 0, 0}};
         xmw::Instrument in;
         xmw::Sample sample;
         sample.data.assign(64, 20);
         in.samples.push_back(sample);
         tall.instruments.push_back(in);
         ASSERT_TRUE(xmw::WriteFile(tall, p.string()));
       },
       "rejected: pattern 0: 256 rows stored; only the low byte counts, so it has 0 rows and the "
       "rest of the file reads out of step"},
      {"the song itself", [&](const std::filesystem::path& p) { write(p, song); }, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::filesystem::path dir = base / (std::string(c.what) + " \x1b[2J");
    std::filesystem::create_directories(dir);
    c.make(dir / "intro.xm");
    const Session s = RunIntro(keys, {}, dir.c_str());
    EXPECT_EQ(s.status, 0);
    if (*c.why == '\0') {
      EXPECT_EQ(s.err, "");
      continue;
    }
    EXPECT_EQ(s.err, "intro: the song intro.xm in " + base.string() + "/" + c.what +
                         " \\x1b[2J did not play: " + c.why + "\n");
    ASSERT_EQ(s.frames.size(), missing.frames.size());
    for (size_t i = 0; i < s.frames.size(); i++) {
      ASSERT_EQ(s.frames[i].number, missing.frames[i].number) << i;
      ASSERT_EQ(std::memcmp(s.frames[i].text, missing.frames[i].text, 4000), 0) << i;
      ASSERT_EQ(std::memcmp(s.frames[i].dac, missing.frames[i].dac, 48), 0) << i;
    }
  }
  std::filesystem::remove_all(base);
}

// An installed program plays its installed song where the current directory has no
// intro.xm: the data folder beside the programs' folder, found from where the program
// is. The line after the run names that song, whether it played or not; a song in the
// current directory still comes first, and gets no word.
TEST(Session, TheInstalledSongPlaysWhereTheCurrentDirectoryHasNone) {
  namespace fs = std::filesystem;
  const fs::path base = fs::temp_directory_path() / ("intro-installed-" + std::to_string(getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "bin");
  fs::copy_file(INTRO_BINARY, base / "bin" / "intro");
  const fs::path data = (base / "bin" / INTRO_DATA_FROM_PROGRAMS).lexically_normal();
  fs::create_directories(data);
  std::ifstream song_file(std::string(INTRO_SONG_DIR) + "/intro.xm", std::ios::binary);
  const std::string song(std::istreambuf_iterator<char>(song_file), {});
  auto write = [](const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  };
  const fs::path here = base / "here";
  fs::create_directories(here);
  struct Case {
    const char* what;
    std::string installed, current;  // the songs' bytes; "-" for none
    std::string err;
  };
  const Case kCases[] = {
      {"installed only", song, "-",
       "intro: the song intro.xm in " + data.string() + " played: " + here.string() +
           " has none\n"},
      {"a bad one installed", song.substr(0, 1000), "-",
       "intro: the song intro.xm in " + data.string() +
           " did not play: rejected: truncated: the file ends before the data its headers "
           "promise\n"},
      {"one here too", song.substr(0, 1000), song, ""},
      {"none anywhere", "-", "-",
       "intro: the song intro.xm in " + here.string() + " did not play: missing\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    fs::remove(data / "intro.xm");
    fs::remove(here / "intro.xm");
    if (c.installed != "-") write(data / "intro.xm", c.installed);
    if (c.current != "-") write(here / "intro.xm", c.current);
    const Session s = RunIntro("Space Esc", {}, here.c_str(), (base / "bin" / "intro").string());
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.err, c.err);
  }
  fs::remove_all(base);
}

}  // namespace

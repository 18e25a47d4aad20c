// The song inspector, run as a program: exit status, the fit verdict and the warnings.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/xm/tables.h"

namespace {

// These tests run xminfo as a separate process and judge it by its exit status and its text. Most
// start from the song built by Plain, change one thing in it or in its written bytes, and pass it
// through InfoOf, which writes a temporary file, calls Xminfo and deletes the file. Xminfo gathers
// both output streams into an Output, which HasLine then searches for whole lines. Expected
// statuses are 0 for a song that fits, with or without warnings, 1 for one that cannot be opened
// or does not fit, and 2 for a wrong command line.
struct Output {
  // The program's exit status, or -1 when the pipe could not be opened or the command did not exit
  // normally.
  int status;
  std::string out;  // standard output and standard error
};

// Bounded in time, so that a file that blocks fails a test instead of hanging it.
Output Xminfo(const std::string& args) {
  // The shell parses `args`, so a caller must quote an argument that holds special characters. On
  // expiry timeout exits with its own status, 124, which matches none of the 0, 1 and 2 expected
  // here. The redirection puts error lines in the same pipe, so one string holds both streams.
  const std::string command = "timeout 10 " + std::string(XMINFO_PATH) + " " + args + " 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  Output run{-1, ""};
  if (!pipe) return run;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  // The pipe has been read to its end first, so the program cannot stall on a full pipe while
  // pclose waits for it.
  const int status = pclose(pipe);
  // pclose gives a wait status, not an exit code: it has to be unpacked before it can be compared
  // with 0, 1 or 2.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Runs xminfo on the song written to a temporary file, then removes the file.
template <typename SongOrBytes>
Output InfoOf(const SongOrBytes& song) {
  // The template argument picks the WriteTemp overload, so a test can pass a Song or a vector of
  // bytes it has damaged itself.
  const std::string path = xmtest::WriteTemp(song);
  Output run = Xminfo(path);
  std::remove(path.c_str());
  return run;
}

bool HasLine(const std::string& out, const std::string& line) {
  // The added newline lets the first line of the output match too. With a newline on both sides
  // only a whole line counts: "fits: yes" is not found in "fits: yes, nearly", nor in a last line
  // that lacks its newline.
  return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
}

// A song that this engine plays as a tracker would.
xmw::Song Plain() {
  xmw::Song song;
  song.name = "plain";
  song.flags = 0;
  song.channels = 4;
  // Three positions over two patterns, so the length in the header (3) and the pattern count (2)
  // differ and cannot be mistaken for each other in the output.
  song.orders = {0, 1, 0};
  song.patterns.resize(2);
  // Cells run row by row, so with 4 channels index 4 is row 1, channel 0. Cells 1 to 3 stay empty,
  // and the warning cases below write into 1 and 2.
  song.patterns[0].cells = {{49, 1, 0x40, 0, 0}, {}, {}, {}, {61, 1, 0, 0xC, 0x20}};
  song.patterns[1].rows = 32;
  xmw::Instrument in;
  in.name = "piano";
  xmw::Sample s;
  s.name = "c4";
  s.data.assign(300, 9);
  s.loop = 1;
  s.loop_start = 100;
  // A length, not an end: the inspector is expected to print the loop as 100 to 150.
  s.loop_length = 50;
  in.samples.push_back(s);
  song.instruments.push_back(in);
  return song;
}

TEST(Xminfo, PlainSongFitsWithoutWarnings) {
  const Output run = InfoOf(Plain());
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(HasLine(run.out, "name: \"plain\""));
  EXPECT_TRUE(HasLine(run.out,
                      "length 3, restart 0, channels 4, patterns 2, instruments 1, tempo 6, BPM "
                      "125, flags 0x0000"))
      << run.out;
  EXPECT_TRUE(HasLine(run.out, "orders: 0 1 0"));
  // 64 rows of 4 channels are 256 cells. An empty cell packs into 1 byte, a used one into a flag
  // byte plus its non-zero fields: 254 + 4 (note, instrument, volume) + 5 (note, instrument,
  // effect, parameter) = 263.
  EXPECT_TRUE(HasLine(run.out, "pattern 0: 64 rows, 2 cells used of 256, 263 bytes of cells"))
      << run.out;
  EXPECT_TRUE(HasLine(run.out, "pattern 1: 32 rows, 0 cells used of 128, 128 bytes of cells"));
  EXPECT_TRUE(HasLine(run.out,
                      "  sample 1 \"c4\": 300 points (8-bit, 300 bytes), forward loop 100 to 150, "
                      "volume 64, finetune 0, relative note 0, panning 128, type 0x01"))
      << run.out;
  EXPECT_TRUE(HasLine(run.out, "fits: yes"));
  // The warning cases rely on this: as the unchanged song gives no warning, one that appears there
  // comes from the change made.
  EXPECT_EQ(run.out.find("warning"), std::string::npos) << run.out;
}

// One deliberate departure from the plain song and the exact warning it must bring out.
struct Warning {
  const char* name;
  std::function<void(xmw::Song&)> change;
  const char* line;  // the warning's text, after "warning: "
};

// The counts in the texts rest on the plain song having no such cell of its own. A new entry
// should keep the song loadable, since the test also expects status 0.
const Warning kWarnings[] = {
    {"linear frequency table", [](xmw::Song& s) { s.flags = 1; },
     "the song asks for the linear frequency table; every song plays with the period table"},
    {"BPM", [](xmw::Song& s) { s.bpm = 140; },
     "BPM 140 is ignored: a row lasts tempo / 50 seconds"},
    {"ignored effect",
     [](xmw::Song& s) {
       // Fields are note, instrument, volume column, effect and parameter. This cell is empty in
       // the plain song, so the count comes to 1.
       s.patterns[0].cells[1] = {0, 0, 0, 4, 0x44};
     },
     "effect 4, vibrato (1 cell), is ignored"},
    {"arpeggio",
     [](xmw::Song& s) {
       // Effect 0 is an arpeggio only with a non-zero parameter; the first cell of the plain song
       // has 0 and 0 and must bring no warning.
       s.patterns[0].cells[1] = {0, 0, 0, 0, 0x37};
     },
     "effect 0, arpeggio (1 cell), is ignored"},
    {"slides once per row",
     [](xmw::Song& s) {
       // Two cells, to check that the count adds up and the text turns to the plural.
       s.patterns[0].cells[1] = {0, 0, 0, 1, 3};
       s.patterns[0].cells[2] = {0, 0, 0, 1, 4};
     },
     "effect 1 (2 cells) acts once per row, not on every tick"},
    {"volume-column slide",
     [](xmw::Song& s) {
       s.patterns[0].cells[1] = {0, 0, 0x63, 0, 0};
     },
     "volume-column slides (1 cell) move the volume by exactly 1 per row"},
    {"volume-column panning",
     [](xmw::Song& s) {
       s.patterns[0].cells[1] = {0, 0, 0xC4, 0, 0};
     },
     "volume-column vibrato, panning and tone portamento (1 cell) are ignored"},
    {"pattern break with a row",
     [](xmw::Song& s) {
       s.patterns[0].cells[1] = {0, 0, 0, 0xD, 0x10};
     },
     "pattern breaks with a row number (1 cell) continue at row 0"},
    {"instrument beyond the song",
     [](xmw::Song& s) {
       // The song has one instrument, so 7 is both above its count and the highest number named,
       // which the text gives as "up to 7".
       s.patterns[0].cells[1] = {50, 7, 0, 0, 0};
     },
     "1 cell name instruments above the song's 1 (up to 7); they play no instrument of the song"},
    {"ping-pong loop", [](xmw::Song& s) { s.instruments[0].samples[0].loop = 2; },
     "instrument 1 sample 1: ping-pong loop played as no loop"},
    {"16-bit sample", [](xmw::Song& s) { s.instruments[0].samples[0].sixteen_bit = true; },
     "instrument 1 sample 1: 16-bit data played as 8-bit points (the high bytes)"},
    {"extra samples",
     [](xmw::Song& s) { s.instruments[0].samples.push_back(s.instruments[0].samples[0]); },
     "instrument 1: 2 samples; only the first is played, for every note"},
    {"panning", [](xmw::Song& s) { s.instruments[0].samples[0].panning = 20; },
     "1 samples are panned off centre; the output is mono and panning is ignored"},
    {"row count beyond the grid",
     [](xmw::Song& s) {
       // 300 is 256 + 44, so the low byte of the stored count is 44. The pattern gets those same
       // 44 rows while its header field claims 300.
       s.patterns[1].rows = 44;
       s.patterns[1].rows_field = 300;
     },
     "pattern 1: 300 rows stored; only the low byte counts, so it has 44 rows and the rest of the "
     "file reads out of step"},
    {"pattern not in the file",
     [](xmw::Song& s) {
       // The file holds patterns 0 and 1, so position 1 names one that is absent. That is a
       // warning and not a rejection: the status stays 0.
       s.orders = {0, 5};
     },
     "song position 1 names pattern 5, which the file does not hold; it plays as one empty row"},
};

TEST(Xminfo, WarnsOfWhatPlaysDifferently) {
  for (const Warning& w : kWarnings) {
    SCOPED_TRACE(w.name);
    // Built anew for each case, because the change edits the song in place and would otherwise
    // carry over into the next count.
    xmw::Song song = Plain();
    w.change(song);
    const Output run = InfoOf(song);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(HasLine(run.out, std::string("warning: ") + w.line)) << run.out;
  }
}

TEST(Xminfo, EnvelopesAreNamed) {
  // The envelope types are set in the written bytes. Counting back from the end works because the
  // song's one instrument comes last and its 300 points are stored as 8-bit, one byte each.
  std::vector<uint8_t> bytes = xmw::Write(Plain());
  // The instrument starts 263 + 40 + 300 bytes before the end; envelope types at 233, 234.
  const size_t inst = bytes.size() - 300 - 40 - 263;
  bytes[inst + 233] = 1;
  bytes[inst + 234] = 1;
  const Output run = InfoOf(bytes);
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(HasLine(run.out, "warning: instrument 1: volume envelope, panning envelope ignored"))
      << run.out;
}

TEST(Xminfo, SongsThatDoNotLoad) {
  xmw::Song wide = Plain();
  wide.channels = 40;
  EXPECT_EQ(InfoOf(wide).status, 1);
  const Output rejected = InfoOf(wide);
  EXPECT_TRUE(HasLine(rejected.out, "fits: no: 40 channels, more than 32")) << rejected.out;
  EXPECT_TRUE(HasLine(rejected.out, "the song is rejected whole: the program plays silence"));

  xmw::Song cut = Plain();
  // The module header ends at 60 + 276 = 336, which leaves 164 bytes, too few for the 263 bytes of
  // cells in pattern 0.
  cut.truncate_at = 500;
  const Output truncated = InfoOf(cut);
  EXPECT_EQ(truncated.status, 1);
  EXPECT_TRUE(HasLine(truncated.out,
                      "fits: no: truncated: the file ends before the data its headers promise"))
      << truncated.out;

  const std::string absent = xmtest::TempPath("absent.xm");
  const Output missing = Xminfo(absent);
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(HasLine(missing.out, "xminfo: cannot open " + absent + ": No such file or directory"))
      << missing.out;

  // With no arguments there is no song to read, which is a wrong command line (2) and not a song
  // that fails to load (1).
  EXPECT_EQ(Xminfo("").status, 2);

  // An empty file is said to be one, with no header made up of bytes past its end.
  const Output empty = InfoOf(std::vector<uint8_t>{});
  EXPECT_EQ(empty.status, 1);
  EXPECT_NE(empty.out.find(": the file is empty\n"), std::string::npos) << empty.out;
  // The first newline is also the last character, so the output is exactly one line.
  EXPECT_EQ(empty.out.find('\n'), empty.out.size() - 1) << "one line: " << empty.out;
}

// A file cut inside its module header: xminfo shows the fields the file holds and no
// others, and no problem made up of the 0xFF bytes the check reads past the end; a true
// problem in the bytes it holds is still named.
TEST(Xminfo, AFileCutInItsHeaderShowsOnlyWhatItHolds) {
  const std::vector<uint8_t> plain = xmw::Write(Plain());
  xmw::Song wide_song = Plain();
  wide_song.channels = 40;
  const std::vector<uint8_t> wide = xmw::Write(wide_song);
  const std::string truncated =
      "fits: no: truncated: the file ends before the data its headers promise";
  struct Case {
    // A reference, so it must bind to a vector that outlives the table, as the locals `plain` and
    // `wide` do.
    const std::vector<uint8_t>& song;
    size_t bytes;
    std::vector<std::string> lines;  // the output's lines, in order, before the verdict
    std::vector<std::string> fits;   // its "fits: no:" lines
  };
  const std::string id = "id: \"Extended Module: \"";
  const std::string header = id + ", tracker: \"xmwrite\", version 0x0104";
  // The cuts follow the header's layout: the id takes bytes 0 to 16 and the name starts at 17, so
  // 20 bytes hold "pla". The version ends at 60, the channel count at 70, and the orders start at
  // 80, so 82 bytes hold two of the three. A row is 22050 * 6 / 50 = 2646 samples, and its line
  // needs the tempo, which a 70-byte cut lacks.
  const Case kCases[] = {
      {plain, 1, {"id: \"E\""}, {truncated}},
      {plain, 17, {id}, {truncated}},
      {plain, 20, {"name: \"pla\"", id}, {truncated}},
      {plain, 60, {"name: \"plain\"", header}, {truncated}},
      {plain,
       70,
       {"name: \"plain\"", header + ", header 276 bytes", "length 3, restart 0, channels 4"},
       {truncated}},
      {plain,
       82,
       {"name: \"plain\"", header + ", header 276 bytes",
        "length 3, restart 0, channels 4, patterns 2, instruments 1, tempo 6, BPM 125, flags "
        "0x0000",
        "row: 2646 samples at 22050 Hz", "orders: 0 1"},
       {truncated}},
      {wide,
       70,
       {"name: \"plain\"", header + ", header 276 bytes", "length 3, restart 0, channels 40"},
       {truncated, "fits: no: 40 channels, more than 32"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.bytes) + " bytes");
    const Output run =
        InfoOf(std::vector<uint8_t>(c.song.begin(), c.song.begin() + static_cast<long>(c.bytes)));
    EXPECT_EQ(run.status, 1);
    std::vector<std::string> lines, fits;
    std::istringstream out(run.out);
    for (std::string line; std::getline(out, line);) {
      // Lines are sorted into verdicts and the rest, and the closing rejection line is dropped.
      // Anything unexpected lands in one of the two lists, and comparing them whole makes it fail
      // the case.
      if (line.rfind("fits: no:", 0) == 0) {
        fits.push_back(line);
      } else if (line.rfind("the song is rejected", 0) != 0) {
        lines.push_back(line);
      }
    }
    EXPECT_EQ(lines, c.lines) << run.out;
    EXPECT_EQ(fits, c.fits) << run.out;
  }
}

// The command line is read the standard way: `--` before a song named like an option,
// --help, and one line naming a wrong option.
TEST(Xminfo, CommandLine) {
  const std::string path = xmtest::WriteTemp(Plain(), "dash.xm");
  const std::string dir = path.substr(0, path.rfind('/'));
  const std::string dash = "-" + path.substr(dir.size() + 1);
  ASSERT_EQ(std::rename(path.c_str(), (dir + "/" + dash).c_str()), 0);
  // The program runs inside the directory so that its argument really begins with a dash; a full
  // path would begin with a slash and test nothing about `--`.
  const std::string command =
      "cd '" + dir + "' && " + std::string(XMINFO_PATH) + " -- '" + dash + "' 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  // The raw wait status is 0 only for a normal exit with status 0, so it needs no unpacking here.
  EXPECT_EQ(pclose(pipe), 0) << out;
  EXPECT_TRUE(HasLine(out, "fits: yes")) << out;
  std::remove((dir + "/" + dash).c_str());

  const Output help = Xminfo("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: xminfo SONG.xm\n", 0), 0u) << help.out;
  const Output wrong = Xminfo("-x song.xm");
  EXPECT_EQ(wrong.status, 2);
  // The match must be at position 0: the error line comes first and the usage follows directly.
  EXPECT_EQ(wrong.out.rfind("xminfo: unknown option -x\nusage: xminfo SONG.xm\n", 0), 0u)
      << wrong.out;
  EXPECT_EQ(Xminfo("a.xm b.xm").status, 2);
}

// Names inside a song are text from outside: printed with control characters and bytes
// that are not UTF-8 escaped, so that a crafted name cannot retitle the window or clear
// the screen, and an old tracker's code page 437 name shows as its bytes.
TEST(Xminfo, NamesInsideTheSongAreEscaped) {
  struct Case {
    const char* what;
    std::function<void(xmw::Song&)> name;
    const char* line;
  };
  const Case kCases[] = {
      {"song name: window title and clear screen",
       [](xmw::Song& s) { s.name = "\x1b]2;PWNED\a\x1b[2J"; },
       "name: \"\\x1b]2;PWNED\\x07\\x1b[2J\""},
      {"instrument name: code page 437 bytes",
       [](xmw::Song& s) { s.instruments[0].name = "\xb0\xb1 piano \xdb"; },
       "instrument 1 \"\\xb0\\xb1 piano \\xdb\": 1 sample, header 263 bytes, sample headers 40 "
       "bytes"},
      {"sample name: a C1 control and valid UTF-8",
       [](xmw::Song& s) {
         // The literal is split because a hex escape takes in every hex digit that follows, and
         // the 2 would join \x9b. The bytes c2 9b are valid UTF-8 for a control character and must
         // be escaped, while c3 a9 is a printable letter and passes through.
         s.instruments[0].samples[0].name =
             "\xc2\x9b"
             "2J caf\xc3\xa9";
       },
       "  sample 1 \"\\xc2\\x9b2J caf\xc3\xa9\": 300 points (8-bit, 300 bytes), forward loop 100 "
       "to 150, volume 64, finetune 0, relative note 0, panning 128, type 0x01"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    xmw::Song song = Plain();
    c.name(song);
    const Output run = InfoOf(song);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(HasLine(run.out, c.line)) << run.out;
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << "no escape character reaches the output";
  }
}

// Only a regular file is a song. Anything else is one line, at once (a FIFO with no
// writer would block a plain open for good), and nothing made up from it.
TEST(Xminfo, FilesThatAreNoSongs) {
  const std::string dir = xmtest::TempPath("a-directory.xm");
  const std::string fifo = xmtest::TempPath("a-fifo.xm");
  ::mkdir(dir.c_str(), 0700);
  ::mkfifo(fifo.c_str(), 0600);
  struct Case {
    const char* what;
    std::string path, why;
  };
  // The directory and the FIFO are created just above and removed after the loop; the two missing
  // paths must not exist.
  const Case kCases[] = {
      {"directory", dir, "not a regular file"},
      {"FIFO without a writer", fifo, "not a regular file"},
      {"character device", "/dev/null", "not a regular file"},
      {"missing", xmtest::TempPath("absent.xm"), "No such file or directory"},
      {"name with an escape", xmtest::TempPath("\x1b[2J.xm"), "No such file or directory"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // The quotes keep the shell from acting on the escape character and the bracket in the last
    // path.
    const Output run = Xminfo("'" + c.path + "'");
    // Also shows that the FIFO did not block, as a run stopped by the time limit would give 124.
    EXPECT_EQ(run.status, 1) << run.out;
    std::string shown;
    // Builds the path as it should be printed, with the escape byte turned into the four
    // characters \x1b.
    for (char ch : c.path) shown += ch == '\x1b' ? std::string("\\x1b") : std::string(1, ch);
    // Compared whole, so a second line or a detail made up about the file fails the case.
    EXPECT_EQ(run.out, "xminfo: cannot open " + shown + ": " + c.why + "\n");
  }
  ::rmdir(dir.c_str());
  ::unlink(fifo.c_str());
}

}  // namespace

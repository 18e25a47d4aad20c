// The DOS release archive (scripts/dos writes build-dos/intro-VERSION-dos.zip), as a DOS
// user gets it: unpacked with Debian's unzip, it holds INTRO.EXE, INTRO.XM, FILE_ID.DIZ
// and README.TXT under 8.3 upper-case names, each dated SOURCE_DATE_EPOCH (the last
// commit's date, unless the build was given one); the program and its song are the
// build's; the two texts are code page 437 text with CR LF line ends, README.TXT at most
// 80 columns wide, FILE_ID.DIZ at most 10 lines of 45 characters. Then INTRO.EXE runs in
// DOSBox from the unpacked folder, through the title and the menu, to the closing line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "tests/dos/harness.h"
#include "tests/dos/screens.h"
#include "tests/support/command.h"

namespace {

namespace fs = std::filesystem;

const std::string kBuild = DOS_BUILD_DIR;
const std::string kZip = kBuild + "/intro-" INTRO_VERSION "-dos.zip";

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The archive unpacked into a folder of its own; "" and a reason in `skip` when the
// archive or unzip is not there.
std::string Unpacked(const std::string& name, std::string* skip) {
  if (!fs::exists(kZip)) {
    *skip = "no " + kZip + " (scripts/dos builds it)";
    return "";
  }
  if (testcmd::Run("command -v unzip").status != 0) {
    *skip = "not installed: unzip";
    return "";
  }
  const std::string dir = std::string(TEST_WORK_DIR) + "/" + name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  const testcmd::Result r =
      testcmd::Run("unzip -q " + testcmd::Quote(kZip) + " -d " + testcmd::Quote(dir) + " 2>&1");
  if (r.status != 0) {
    *skip = "";
    return "unzip failed: " + r.out;
  }
  return dir;
}

// What is wrong with `text` as a DOS text file of at most `lines` lines of `columns`
// characters, one finding a line; "" when nothing is.
std::string TextProblems(const std::string& text, size_t lines, size_t columns) {
  std::string problems;
  size_t line = 1, column = 0, bare = 0, first_bare = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' || c == '\n') {
      // A line ends at CR LF; a lone CR or LF ends it too, and is counted.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
        ++i;
      } else if (bare++ == 0) {
        first_bare = line;
      }
      ++line;
      column = 0;
    } else if (c < 0x20 || c == 0x7F || c == 0xFF) {
      // Screen glyphs on DOS, not text; 0xFF is the blank that reads as a space.
      problems += "line " + std::to_string(line) + ": control byte " + std::to_string(c) + "\n";
    } else if (++column == columns + 1) {
      problems += "line " + std::to_string(line) + ": longer than " + std::to_string(columns) +
                  " characters\n";
    }
  }
  if (bare > 0)
    problems += std::to_string(bare) + " line ends that are not CR LF, the first at line " +
                std::to_string(first_bare) + "\n";
  if (text.size() < 2 || text.substr(text.size() - 2) != "\r\n")
    problems += "no CR LF at the end\n";
  if (line - 1 > lines) problems += std::to_string(line - 1) + " lines\n";
  return problems;
}

TEST(DosRelease, TextCheckFindsWhatADosReaderWouldTrip) {
  struct Case {
    const char* text;
    size_t lines, columns;
    const char* problem;  // a piece of the report, or "" for none
  } const cases[] = {
      {"ab\r\ncd\r\n", 10, 45, ""},
      {"ab\ncd\r\n", 10, 45, "1 line ends that are not CR LF, the first at line 1"},
      {"ab\r\ncd\ref\r\n", 10, 45, "1 line ends that are not CR LF, the first at line 2"},
      {"ab\r\ncd", 10, 45, "no CR LF at the end"},
      {"abc\r\n", 10, 2, "line 1: longer than 2"},
      {"a\r\nb\r\nc\r\n", 2, 45, "3 lines"},
      {"a\tb\r\n", 10, 45, "control byte 9"},
      {"\xC9\xCD\xBB\r\n", 10, 3, ""},  // box corners are code page 437 text
  };
  for (const Case& c : cases) {
    const std::string found = TextProblems(c.text, c.lines, c.columns);
    if (*c.problem == 0)
      EXPECT_EQ(found, "") << c.text;
    else
      EXPECT_NE(found.find(c.problem), std::string::npos) << c.text << " gave: " << found;
  }
}

TEST(DosRelease, ArchiveHoldsTheDiskItsNotesAndTheirDates) {
  std::string skip;
  const std::string dir = Unpacked("release-files", &skip);
  if (dir.empty()) GTEST_SKIP() << skip;
  ASSERT_TRUE(fs::is_directory(dir)) << dir;

  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    names.insert(name);
    EXPECT_TRUE(std::regex_match(name, std::regex("[A-Z0-9_]{1,8}(\\.[A-Z0-9_]{1,3})?")))
        << name << " is not an 8.3 upper-case name";
  }
  EXPECT_EQ(names, (std::set<std::string>{"FILE_ID.DIZ", "INTRO.EXE", "INTRO.XM", "README.TXT"}));
  EXPECT_EQ(Read(dir + "/INTRO.EXE"), Read(kBuild + "/INTRO.EXE"));
  EXPECT_EQ(Read(dir + "/INTRO.XM"), Read(kBuild + "/INTRO.XM"));

  // Every file dated SOURCE_DATE_EPOCH, as the build had it: given, or the last commit's
  // (the changelog's top entry's without git). DOS keeps even seconds.
  const char* given = std::getenv("SOURCE_DATE_EPOCH");
  const std::string source = testcmd::Quote(SOURCE_DIR);
  const std::string epoch_text =
      given != nullptr
          ? given
          : testcmd::Run("git -C " + source + " log -1 --format=%ct 2>/dev/null || " +
                         "dpkg-parsechangelog -l " + source + "/debian/changelog -STimestamp")
                .out;
  ASSERT_FALSE(epoch_text.empty()) << "no SOURCE_DATE_EPOCH, no git history, no changelog";
  const long epoch = std::stol(epoch_text) / 2 * 2;
  const testcmd::Result listing = testcmd::Run("TZ=UTC0 unzip -Z -T " + testcmd::Quote(kZip));
  // zipinfo's decimal times are the archive's DOS dates as they are stored.
  char stamp[32];
  const time_t t = epoch;
  std::strftime(stamp, sizeof stamp, "%Y%m%d.%H%M%S", std::gmtime(&t));
  std::istringstream rows(listing.out);
  std::string row;
  int dated = 0;
  while (std::getline(rows, row)) {
    for (const std::string& name : names) {
      if (row.size() > name.size() && row.substr(row.size() - name.size()) == name) {
        EXPECT_NE(row.find(stamp), std::string::npos)
            << row << ": not dated " << stamp
            << " (an archive built before the last commit? scripts/dos builds it again)";
        ++dated;
      }
    }
  }
  EXPECT_EQ(dated, 4) << listing.out;

  EXPECT_EQ(TextProblems(Read(dir + "/README.TXT"), 10000, 80), "") << "README.TXT";
  EXPECT_EQ(TextProblems(Read(dir + "/FILE_ID.DIZ"), 10, 45), "") << "FILE_ID.DIZ";
  // What a reader looks for first: the version, the processor, the memory, the card.
  const std::string readme = Read(dir + "/README.TXT");
  for (const char* needed : {INTRO_VERSION, "386", "HIMEM", "BLASTER", "VGA"})
    EXPECT_NE(readme.find(needed), std::string::npos) << "README.TXT names no " << needed;
  const std::string diz = Read(dir + "/FILE_ID.DIZ");
  for (const char* needed : {INTRO_VERSION, "386", "HIMEM", "BLASTER"})
    EXPECT_NE(diz.find(needed), std::string::npos) << "FILE_ID.DIZ names no " << needed;
}

// INTRO.EXE from the unpacked folder, with its song beside it, runs to the closing line.
TEST(DosRelease, UnpackedDiskRunsToTheClosingLine) {
  std::string skip;
  if (!dosbox::Available(&skip)) GTEST_SKIP() << "not installed: " << skip;
  if (!fs::exists(SHOW_COM)) GTEST_SKIP() << "no " << SHOW_COM;
  const std::string dir = Unpacked("release-run", &skip);
  if (dir.empty()) GTEST_SKIP() << skip;
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  // SHOW.COM shows its glyph screen first, from which the screen's text is read.
  fs::copy_file(SHOW_COM, dir + "/SHOW.COM");
  const screens::Screen glyphs = screens::GlyphScreen();
  {
    std::ofstream out(dir + "/SCREENS.BIN", std::ios::binary);
    out.write(reinterpret_cast<const char*>(glyphs.dac), 48);
    out.write(reinterpret_cast<const char*>(glyphs.text), 4000);
  }

  dosbox::Session box;
  dosbox::Options options;
  options.dir = dir;
  options.commands = {"SHOW.COM", "INTRO.EXE", "echo after"};
  ASSERT_TRUE(box.Start(options)) << box.Error();
  host::raster::Font font{};
  std::string error;
  ASSERT_TRUE(testcmd::WaitFor(
      [&] { return screens::ShowsGlyphScreen(screens::ReadShot(box.Shot(), &error), &font); }, 30));
  ASSERT_TRUE(box.Key("space"));
  // The title waits for a key, the menu for Esc; both stay queued until read.
  testcmd::WaitFor([] { return false; }, 4);
  ASSERT_TRUE(box.Keys({"space", "Escape"}));
  std::string text;
  testcmd::WaitFor(
      [&] {
        const screens::Dots shot = screens::ReadShot(box.Shot(), &error);
        text = shot.empty() ? error : screens::ReadText(shot, font);
        return text.find("\nafter") != std::string::npos;
      },
      60);
  ASSERT_NE(text.find("\nafter"), std::string::npos) << text;
  EXPECT_EQ(text.substr(0, text.find('\n')), "Tarvok") << text;
  // With its song beside it the program says nothing after the closing line.
  EXPECT_EQ(text.find("intro.xm"), std::string::npos) << text;
}

}  // namespace

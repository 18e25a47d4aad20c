// The frame record: its format as written by a run, and recdump reading it.
#include "host/record/record.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "machine/core.h"
#include "tests/support/boot.h"
#include "tests/support/command.h"
#include "tests/support/files.h"

namespace {

// The run behind the record: the boot screen; at 100 ms a line of text; at 200 ms a DAC
// change; the end at 250 ms.
std::string MakeRecord(const std::string& name) {
  std::string path = boot::OutPath(name);
  // The INTRO_RECORD setting at the end of this call names the file the run writes. The body's
  // delays pass in emulated time, so the frame numbers expected below do not depend on the host's
  // speed.
  int status = boot::Run(
      [] {
        DelayMs(100);
        const char text[] = "Hello";
        for (int i = 0; text[i]; ++i) {
          // Row 10, column i: a row is 80 cells of 2 bytes, the character and then its attribute.
          // The 'e' (i = 1) goes to 0xB8000 + 1600 + 2 = 0xB8642, its attribute to 0xB8643.
          pc::Memory()[0xB8000 + 10 * 160 + 2 * i] = static_cast<uint8_t>(text[i]);
          pc::Memory()[0xB8000 + 10 * 160 + 2 * i + 1] = 0x1F;
        }
        DelayMs(100);
        PortOut(0x3C8, 2);
        PortOut(0x3C9, 1);
        PortOut(0x3C9, 2);
        PortOut(0x3C9, 3);
        DelayMs(50);
        return 0;
      },
      {{"INTRO_RECORD", path}});
  EXPECT_EQ(status, 0);
  return path;
}

TEST(FrameRecord, HeaderThenChangedFramesPlusFirstAndLast) {
  std::string path = MakeRecord("format.rec");
  std::vector<uint8_t> bytes = testfiles::ReadBytes(path);
  ASSERT_GE(bytes.size(), 12u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "INTROREC");
  EXPECT_EQ(rec::ReadU32(&bytes[8]), 2u);
  ASSERT_EQ((bytes.size() - 12) % 4057, 0u);

  rec::Record record;
  std::string error;
  ASSERT_TRUE(rec::ReadRecord(path, &record, &error)) << error;
  // Frame 7 is at exactly 100 ms and 14 at 200 ms, so each change shows from the next
  // frame; the last retrace is 17 (243 ms) and the last record, the screen at the end,
  // is numbered after it.
  std::vector<uint32_t> numbers;
  for (const rec::Frame& f : record.frames) numbers.push_back(f.number);
  EXPECT_EQ(numbers, (std::vector<uint32_t>{1, 8, 15, 18}));

  const rec::Frame& first = record.frames[0];
  EXPECT_TRUE(first.Contains("C:\\INTRO>intro"));
  EXPECT_EQ(first.Dac(2, 1), 42);  // green, standard palette
  // The cursor under the prompt, as the CRTC has the mode's shape: lines 13-14, shown.
  EXPECT_EQ(first.cursor_x, 0);
  EXPECT_EQ(first.cursor_y, 4);
  EXPECT_EQ(first.cursor_start, 13);
  EXPECT_EQ(first.cursor_end, 14);
  EXPECT_EQ(first.flags, rec::kCursorShown);
  const rec::Frame& text = record.frames[1];
  EXPECT_EQ(text.RowTrimmed(10), "Hello");
  EXPECT_EQ(text.Attr(0, 10), 0x1F);
  EXPECT_EQ(text.Attr(5, 10), 0x07);
  const rec::Frame& dac = record.frames[2];
  EXPECT_EQ(dac.Dac(2, 0), 1);
  EXPECT_EQ(dac.Dac(2, 1), 2);
  EXPECT_EQ(dac.Dac(2, 2), 3);
  EXPECT_EQ(dac.Dac(3, 1), 42);
  EXPECT_EQ(record.At(14)->number, 8u);
  EXPECT_EQ(record.AtOrAfter(9)->number, 15u);
  EXPECT_EQ(record.FindText("Hello")->number, 8u);
  EXPECT_EQ(record.At(0), nullptr);
}

// A record of version 1 (no cursor bytes) still reads: the same frames, no cursor shown.
TEST(FrameRecord, VersionOneStillReads) {
  const std::string path = MakeRecord("v2.rec");
  const std::vector<uint8_t> v2 = testfiles::ReadBytes(path);
  std::vector<uint8_t> v1(v2.begin(), v2.begin() + 12);
  v1[8] = 1;
  for (size_t at = 12; at + rec::kRecordBytesV2 <= v2.size(); at += rec::kRecordBytesV2)
    v1.insert(v1.end(), v2.begin() + static_cast<long>(at),
              v2.begin() + static_cast<long>(at + rec::kRecordBytes));
  const std::string v1_path = boot::OutPath("v1.rec");
  std::ofstream(v1_path, std::ios::binary)
      .write(reinterpret_cast<const char*>(v1.data()), static_cast<std::streamsize>(v1.size()));
  rec::Record a, b;
  std::string error;
  ASSERT_TRUE(rec::ReadRecord(path, &a, &error)) << error;
  ASSERT_TRUE(rec::ReadRecord(v1_path, &b, &error)) << error;
  EXPECT_EQ(b.version, 1u);
  ASSERT_EQ(a.frames.size(), b.frames.size());
  for (size_t i = 0; i < a.frames.size(); ++i) {
    EXPECT_EQ(a.frames[i].number, b.frames[i].number);
    EXPECT_EQ(std::memcmp(a.frames[i].dac, b.frames[i].dac, rec::kDacBytes), 0);
    EXPECT_EQ(std::memcmp(a.frames[i].text, b.frames[i].text, rec::kTextBytes), 0);
    EXPECT_FALSE(b.frames[i].MachineFrame(b.frames[i].number).cursor_visible);
  }
  const testcmd::Result list = testcmd::Run(std::string(RECDUMP_PATH) + " " + v1_path + " --list");
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out, "1\n8\n15\n18\n");
}

testcmd::Result Recdump(const std::string& args) {
  // Folding stderr into stdout lets `out` hold the error messages too. The shell parses args, so a
  // caller quotes what the shell would otherwise interpret.
  return testcmd::Run(std::string(RECDUMP_PATH) + " " + args + " 2>&1");
}

std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < s.size()) {
    size_t end = s.find('\n', start);
    if (end == std::string::npos) end = s.size();
    lines.push_back(s.substr(start, end - start));
    // Steps over the newline. A newline at the very end adds no empty line, but blank lines inside
    // are kept: "a\n\nb\n" gives "a", "" and "b".
    start = end + 1;
  }
  return lines;
}

TEST(Recdump, PrintsFramesListsThemAndShowsAttributes) {
  std::string path = MakeRecord("dump.rec");
  testcmd::Result list = Recdump(path + " --list");
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out, "1\n8\n15\n18\n");

  testcmd::Result at = Recdump(path + " --frame 12");
  EXPECT_EQ(at.status, 0);
  std::vector<std::string> rows = Lines(at.out);
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_EQ(rows[10], "Hello");

  // Frame 7 was not recorded, so frame 1 stands in for it, from before the text was written; frame
  // 12 above likewise showed frame 8.
  testcmd::Result before = Recdump(path + " --frame 7");
  ASSERT_EQ(Lines(before.out).size(), 25u);
  EXPECT_EQ(Lines(before.out)[10], "");

  testcmd::Result attrs = Recdump(path + " --last --attrs");
  EXPECT_EQ(attrs.status, 0);
  rows = Lines(attrs.out);
  ASSERT_EQ(rows.size(), 50u);
  // The 25 attribute rows follow the 25 text rows, so row 10 is at index 35. Six cells of two hex
  // digits and a space make 18 characters; 80 cells without the last space make 239.
  EXPECT_EQ(rows[25 + 10].substr(0, 18), "1f 1f 1f 1f 1f 07 ");
  EXPECT_EQ(rows[25 + 10].size(), 80u * 3 - 1);
}

TEST(Recdump, BadFilesAndArgumentsFailWithAMessage) {
  std::string good = MakeRecord("good.rec");
  std::vector<uint8_t> bytes = testfiles::ReadBytes(good);
  auto write = [](const std::string& name, std::vector<uint8_t> data) {
    std::string path = boot::OutPath(name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
    return path;
  };
  std::vector<uint8_t> truncated(bytes.begin(), bytes.end() - 100);
  std::vector<uint8_t> wrong_magic = bytes;
  wrong_magic[0] = 'X';
  std::vector<uint8_t> wrong_version = bytes;
  wrong_version[8] = 3;
  // A file that is no record is status 1; a wrong command line status 2.
  struct Case {
    std::string args;
    int status;
    std::string says;
  };
  const Case table[] = {
      {write("truncated.rec", truncated), 1, "truncated"},
      {write("magic.rec", wrong_magic), 1, "not a frame record"},
      {write("version.rec", wrong_version), 1, "version 3"},
      {write("empty.rec", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 12)), 1, "no frame"},
      {boot::OutPath("missing.rec"), 1, "cannot open"},
      {good + " --frame x", 2, "frame number"},
      {good + " --frame 99999999999", 2, "frame number"},
      {good + " --frame 0", 1, "starts at frame 1"},
      {good + " --list --last", 2, "exclude each other"},
      {"", 2, "needs one frame record"},
      // Text from outside is printed escaped.
      // (Built by append: GCC 12 at -O2 reports a false overlap in operator+ here.)
      {std::string("'").append(boot::OutPath("\x1b[2J.rec")).append("'"), 1, "\\x1b[2J.rec"},
      {good + " --frame '\x1b]2;x\a'", 2, "not \"\\x1b]2;x\\x07\""},
  };
  for (const Case& c : table) {
    testcmd::Result o = Recdump(c.args);
    EXPECT_EQ(o.status, c.status) << c.args;
    EXPECT_NE(o.out.find(c.says), std::string::npos) << c.args << ": " << o.out;
    EXPECT_EQ(o.out.find('\x1b'), std::string::npos) << c.args << ": " << o.out;
  }
}

// A record of a gigabyte costs recdump no memory: it checks the size against the header,
// then reads only the records it shows (the file is sparse, so the test writes none of
// it). It is of the version the program writes; its records all have frame number 0, and
// the last shows a "Z". The same size and one byte more is refused at once.
TEST(Recdump, LargeRecordsAreReadWhereTheyLie) {
  const std::string path = boot::OutPath("large.rec");
  constexpr uint64_t kRecords = 265000;  // 1.07 GB
  const uint64_t size = 12 + kRecords * rec::kRecordBytesV2;
  const char header[12] = {'I', 'N', 'T', 'R', 'O', 'R', 'E', 'C', rec::kVersion, 0, 0, 0};
  static_assert(rec::kVersion == 2, "the record's size above is version 2's");
  { std::ofstream(path, std::ios::binary).write(header, 12); }
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  if (st.st_blocks * 512 > 64 << 20) {
    std::remove(path.c_str());
    GTEST_SKIP() << "the file system here has no sparse files";
  }
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fseeko(f, static_cast<off_t>(size - rec::kCursorBytes - rec::kTextBytes), SEEK_SET), 0);
  std::fputc('Z', f);
  std::fclose(f);
  const struct {
    std::string args;
    int status;
    std::string first_line;
  } kCases[] = {
      {path, 0, "Z"},
      {path + " --frame 0", 0, "Z"},
      {path + " --png 0 '" + boot::OutPath("large.png") + "'", 0, ""},
  };
  for (const auto& c : kCases) {
    const testcmd::Result r = Recdump(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << ": " << r.out;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), c.first_line) << c.args;
  }
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size + 1)), 0);
  const testcmd::Result cut_short = Recdump(path);
  EXPECT_EQ(cut_short.status, 1);
  EXPECT_NE(cut_short.out.find("truncated frame record (1 bytes after the last whole frame)"),
            std::string::npos)
      << cut_short.out;
  std::remove(path.c_str());
  // The largest resident size of every program the test ran, recdump's included.
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  EXPECT_LT(usage.ru_maxrss, 200 * 1024) << "kilobytes";
}

// The options are read the standard way: `--frame=N`, short options combined (-af12),
// options after the file, and `--` before a file named like an option.
TEST(Recdump, OptionsTakeEveryStandardSpelling) {
  const std::string path = MakeRecord("spelling.rec");
  const testcmd::Result reference = Recdump(path + " --frame 12 --attrs");
  ASSERT_EQ(reference.status, 0);
  ASSERT_EQ(Lines(reference.out).size(), 50u);
  const std::string dir = TEST_WORK_DIR;
  const std::string dash = "-spelling.rec";
  ASSERT_EQ(std::rename(MakeRecord("dash.rec").c_str(), (dir + "/" + dash).c_str()), 0);
  const std::string same[] = {
      path + " --frame=12 --attrs", path + " -a -f 12",  path + " -af12",
      "--att --fr=12 " + path,      "-af 12 -- " + dash,
  };
  for (const std::string& args : same) {
    const testcmd::Result r =
        testcmd::Run("cd '" + dir + "' && " + RECDUMP_PATH + " " + args + " 2>&1");
    EXPECT_EQ(r.status, 0) << args << ": " << r.out;
    EXPECT_EQ(r.out, reference.out) << args;
  }
  EXPECT_EQ(Recdump(path + " -la").out, "1\n8\n15\n18\n");
  const struct {
    std::string args, says;
  } wrong[] = {
      {path + " --frame", "--frame needs a value"},
      {path + " --attrs=1", "--attrs takes no value"},
      {path + " -x", "unknown option -x"},
      {path + " --l", "--l is ambiguous"},
  };
  for (const auto& w : wrong) {
    const testcmd::Result r = Recdump(w.args);
    EXPECT_EQ(r.status, 2) << w.args;
    EXPECT_NE(r.out.find(w.says), std::string::npos) << w.args << ": " << r.out;
    EXPECT_NE(r.out.find("usage: recdump FILE"), std::string::npos) << w.args << ": " << r.out;
  }
}

}  // namespace

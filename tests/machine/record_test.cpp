// The frame record: its format as written by a run, and recdump reading it.
#include "host/record/record.h"

#include <gtest/gtest.h>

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
  int status = boot::Run(
      [] {
        DelayMs(100);
        const char text[] = "Hello";
        for (int i = 0; text[i]; ++i) {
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
  return testcmd::Run(std::string(RECDUMP_PATH) + " " + args + " 2>&1");
}

std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < s.size()) {
    size_t end = s.find('\n', start);
    if (end == std::string::npos) end = s.size();
    lines.push_back(s.substr(start, end - start));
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

  testcmd::Result before = Recdump(path + " --frame 7");
  ASSERT_EQ(Lines(before.out).size(), 25u);
  EXPECT_EQ(Lines(before.out)[10], "");

  testcmd::Result attrs = Recdump(path + " --last --attrs");
  EXPECT_EQ(attrs.status, 0);
  rows = Lines(attrs.out);
  ASSERT_EQ(rows.size(), 50u);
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
  struct Case {
    std::string args;
    std::string says;
  };
  const Case table[] = {
      {write("truncated.rec", truncated), "truncated"},
      {write("magic.rec", wrong_magic), "not a frame record"},
      {write("version.rec", wrong_version), "version 3"},
      {write("empty.rec", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 12)), "no frame"},
      {boot::OutPath("missing.rec"), "cannot open"},
      {good + " --frame x", "frame number"},
      {good + " --frame 0", "starts at frame 1"},
      {good + " --list --last", "usage"},
      {"", "usage"},
      // Text from outside is printed escaped.
      // (Built by append: GCC 12 at -O2 reports a false overlap in operator+ here.)
      {std::string("'").append(boot::OutPath("\x1b[2J.rec")).append("'"), "\\x1b[2J.rec"},
      {good + " --frame '\x1b]2;x\a'", "not \"\\x1b]2;x\\x07\""},
  };
  for (const Case& c : table) {
    testcmd::Result o = Recdump(c.args);
    EXPECT_EQ(o.status, 1) << c.args;
    EXPECT_NE(o.out.find(c.says), std::string::npos) << c.args << ": " << o.out;
    EXPECT_EQ(o.out.find('\x1b'), std::string::npos) << c.args << ": " << o.out;
  }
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
    EXPECT_EQ(r.status, 1) << w.args;
    EXPECT_NE(r.out.find(w.says), std::string::npos) << w.args << ": " << r.out;
    EXPECT_NE(r.out.find("usage: recdump FILE"), std::string::npos) << w.args << ": " << r.out;
  }
}

}  // namespace

// The command-line conventions every tool keeps, in one table: --help and --version on
// standard output with status 0, a wrong option named on standard error after the tool's
// name with status 2, and a standard output that cannot take what the tool prints (a full
// device) reported as a failure instead of status 0.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/record/writer.h"
#include "tests/support/command.h"
#include "tests/support/files.h"
#include "tools/xmwrite/xmwrite.h"

namespace {

using testcmd::Quote;

std::string Work(const std::string& name) {
  return std::string(WORK_DIR) + "/conventions_" + name;
}

struct Streams {
  int status;
  std::string out, err;
};

// Runs `tool` with `args` (shell words, redirections included); what it wrote on each
// stream. Bounded in time, so that a tool that blocks fails the test instead of hanging it.
Streams RunTool(const std::string& tool, const std::string& args) {
  const std::string err = Work(tool + ".err");
  const testcmd::Result r = testcmd::Run(
      "timeout 30 " + Quote(std::string(TOOLS_DIR) + "/" + tool) + " " + args + " 2>" + Quote(err));
  const std::vector<uint8_t> e = testfiles::ReadBytes(err);
  std::remove(err.c_str());
  return {r.status, r.out, std::string(e.begin(), e.end())};
}

// A song the engine plays: one pattern, one instrument.
std::string Song() {
  xmw::Song song;
  song.channels = 2;
  song.orders = {0};
  song.patterns.resize(1);
  song.patterns[0].cells = {{49, 1, 0, 0, 0}};
  xmw::Instrument in;
  xmw::Sample s;
  s.data.assign(64, 20);
  in.samples.push_back(s);
  song.instruments.push_back(in);
  const std::string path = Work("song.xm");
  EXPECT_TRUE(xmw::WriteFile(song, path));
  return path;
}

// A frame record of two frames, written by the program's own writer.
std::string Record() {
  const std::string path = Work("two.rec");
  host::RecordWriter writer;
  std::string error;
  EXPECT_TRUE(writer.Open(path, &error)) << error;
  uint8_t dac[48] = {}, text[4000] = {};
  text[0] = 'A';
  pc::Frame frame{};
  frame.number = 1;
  frame.dac = dac;
  frame.text = text;
  writer.OnFrame(frame);
  text[0] = 'B';
  frame.number = 2;
  writer.OnLastFrame(frame);
  EXPECT_TRUE(writer.Close());
  return path;
}

TEST(ToolConventions, HelpVersionWrongOptionsAndAFullStandardOutput) {
  const std::string song = Quote(Song()), record = Quote(Record());
  const std::string version = INTRO_VERSION;
  const std::string full = "No space left on device";
  struct Case {
    std::string tool, args;
    int status;
    std::string out;  // standard output starts with this
    std::string err;  // and standard error with this
  };
  std::vector<Case> cases;
  for (const char* tool : {"xminfo", "xmrender", "recdump", "makesong"}) {
    const std::string t = tool;
    const std::string usage = "usage: " + t + " ";
    cases.push_back({t, "--help", 0, usage, ""});
    cases.push_back({t, "-h", 0, usage, ""});
    cases.push_back({t, "--version", 0, t + " " + version + "\n", ""});
    cases.push_back({t, "-V", 0, t + " " + version + "\n", ""});
    cases.push_back(
        {t, "--no-such-option x", 2, "", t + ": unknown option --no-such-option\n" + usage});
    cases.push_back({t, "--version=2", 2, "", t + ": --version takes no value\n" + usage});
    cases.push_back({t, "--help >/dev/full", 1, "",
                     t + ": standard output cannot be written (" + full + ")\n"});
    cases.push_back({t, "--version >/dev/full", 1, "",
                     t + ": standard output cannot be written (" + full + ")\n"});
  }
  // What the tools print about a song or a record goes through the same check.
  for (const std::string& args :
       {record + " --list", record + " --attrs", record, record + " --frame 1"})
    cases.push_back({"recdump", args + " >/dev/full", 1, "",
                     "recdump: standard output cannot be written (" + full + ")\n"});
  cases.push_back({"xminfo", song + " >/dev/full", 1, "",
                   "xminfo: standard output cannot be written (" + full + ")\n"});
  // The same runs with an output that takes it all, so the cases above fail for the
  // output alone.
  cases.push_back({"recdump", record + " --list", 0, "1\n2\n", ""});
  cases.push_back({"xminfo", song, 0, "name: ", ""});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.args);
    const Streams r = RunTool(c.tool, c.args);
    EXPECT_EQ(r.status, c.status);
    // Empty means nothing at all on that stream.
    EXPECT_EQ(c.out.empty() ? r.out : r.out.substr(0, c.out.size()), c.out);
    EXPECT_EQ(c.err.empty() ? r.err : r.err.substr(0, c.err.size()), c.err);
  }
}

}  // namespace

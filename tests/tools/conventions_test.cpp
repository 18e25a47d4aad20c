// The command-line conventions every tool keeps, in one table: --help and --version on
// standard output with status 0, a wrong option named on standard error after the tool's
// name with status 2, and a standard output that cannot take what the tool prints (a full
// device) reported as a failure instead of status 0. An output that is the input is
// refused; a FIFO or a pipe as the output is written in place.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host/record/writer.h"
#include "tests/support/command.h"
#include "tests/support/files.h"
#include "tools/xmwrite/xmwrite.h"

namespace {

using testcmd::Quote;

// A file of the running test: ctest runs this program's tests side by side.
std::string Work(const std::string& name) {
  return std::string(WORK_DIR) + "/conventions_" +
         testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + name;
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
  host::record::RecordWriter writer;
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

// An output that names the input (the same path, another spelling of it, a symbolic or a
// hard link) would destroy what the tool reads: one line, status 2, the input as it was.
TEST(ToolConventions, AnOutputThatIsTheInputIsRefusedAndTheInputKept) {
  const std::string song = Song(), record = Record();
  const std::string song_link = Work("song-link.xm"), song_hard = Work("song-hard.xm");
  const std::string record_link = Work("record-link.rec");
  for (const std::string& p : {song_link, song_hard, record_link}) std::remove(p.c_str());
  ASSERT_EQ(symlink(song.c_str(), song_link.c_str()), 0);
  ASSERT_EQ(link(song.c_str(), song_hard.c_str()), 0);
  ASSERT_EQ(symlink(record.c_str(), record_link.c_str()), 0);
  const std::string song_dir = std::filesystem::path(song).parent_path().string();
  const std::string other_spelling =
      song_dir + "/./" + std::filesystem::path(song).filename().string();
  const auto song_bytes = testfiles::ReadBytes(song), record_bytes = testfiles::ReadBytes(record);
  struct Case {
    std::string tool, args, input;
  };
  const Case cases[] = {
      {"xmrender", "-s 1 " + Quote(song) + " " + Quote(song), song},
      {"xmrender", "-s 1 " + Quote(song) + " " + Quote(other_spelling), song},
      {"xmrender", "-s 1 " + Quote(song) + " " + Quote(song_link), song},
      {"xmrender", "-s 1 " + Quote(song_link) + " " + Quote(song_hard), song},
      {"recdump", Quote(record) + " --png 1 " + Quote(record), record},
      {"recdump", Quote(record) + " --png 1 " + Quote(record_link), record},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.args);
    const Streams r = RunTool(c.tool, c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind(c.tool + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(" itself"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(testfiles::ReadBytes(c.input), c.input == song ? song_bytes : record_bytes);
  }
  for (const std::string& p : {song_link, song_hard, record_link}) std::remove(p.c_str());
}

// A FIFO or a pipe given as the output gets the bytes a regular file gets, written where
// it is: the FIFO stays a FIFO, the reader of the pipe gets everything, and /dev/stdout
// into a pipe is taken. A WAV into a stream cannot go back to its header: its sizes say
// "unknown" (0xFFFFFFFF).
TEST(ToolConventions, OutputsIntoAFifoOrAPipeAreWrittenInPlace) {
  const std::string song = Quote(Song()), record = Quote(Record());
  struct Case {
    std::string tool, before, after;  // the arguments before and after the output
    bool wav;
  };
  const Case cases[] = {
      {"xmrender", "-n 3 " + song, "", true},
      {"recdump", record + " --png 2", "", false},
      {"recdump", record + " --png 1", "--upscaled", false},
      {"makesong", "", "", false},
  };
  const std::string fifo = Work("out.fifo"), got = Work("fifo.got"), file = Work("out.file");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.before + " OUT " + c.after);
    std::remove(file.c_str());
    ASSERT_EQ(RunTool(c.tool, c.before + " " + Quote(file) + " " + c.after).status, 0);
    std::vector<uint8_t> expected = testfiles::ReadBytes(file);
    ASSERT_GT(expected.size(), 44u);
    if (c.wav) {
      for (size_t at : {4, 40}) std::fill_n(expected.begin() + static_cast<long>(at), 4, 0xFF);
    }

    std::remove(fifo.c_str());
    std::remove(got.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The reader first, in the background; the shell waits for it after the tool.
    const Streams to_fifo =
        RunTool(c.tool, c.before + " " + Quote(fifo) + " " + c.after + " & cat " + Quote(fifo) +
                            " >" + Quote(got) + "; wait $!");
    EXPECT_EQ(to_fifo.status, 0) << to_fifo.err;
    EXPECT_EQ(to_fifo.err, "");
    struct stat st {};
    EXPECT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
    EXPECT_EQ(testfiles::ReadBytes(got), expected) << "what the FIFO's reader got";

    const Streams to_pipe = RunTool(c.tool, c.before + " /dev/stdout " + c.after);
    EXPECT_EQ(to_pipe.status, 0) << to_pipe.err;
    EXPECT_EQ(to_pipe.err, "");
    EXPECT_EQ(std::vector<uint8_t>(to_pipe.out.begin(), to_pipe.out.end()), expected)
        << "what the pipe's reader got";
  }
  for (const std::string& p : {fifo, got, file}) std::remove(p.c_str());
}

}  // namespace

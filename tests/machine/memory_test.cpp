// The first megabyte, the copy into it, the DOS blocks, and the file services: all usable
// without a booted machine.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "machine/core.h"
#include "machine/files.h"
#include "tests/support/boot.h"

namespace {

TEST(DosBlocks, AllocateUntilFullWithoutOverlapBelowTheVideoMemory) {
  pc::ResetMemory();
  std::vector<DosBlock> blocks;
  for (;;) {
    DosBlock b{0x1000, 0, 0};  // 64 KB
    if (DosAlloc(&b) != 0) {
      EXPECT_EQ(b.rm_segment, 0) << "a failed allocation fills nothing";
      break;
    }
    blocks.push_back(b);
    ASSERT_LT(blocks.size(), 16u);
  }
  ASSERT_GE(blocks.size(), 8u) << "at least 512 KB of conventional memory";
  std::set<uint16_t> selectors;
  for (size_t i = 0; i < blocks.size(); ++i) {
    uint32_t start = blocks[i].rm_segment * 16u;
    uint32_t end = start + blocks[i].size * 16u;
    EXPECT_GE(start, 0x500u) << "clear of the vectors and the BIOS data area";
    EXPECT_LE(end, 0xA0000u);
    for (size_t j = 0; j < i; ++j) {
      uint32_t s2 = blocks[j].rm_segment * 16u, e2 = s2 + blocks[j].size * 16u;
      EXPECT_TRUE(end <= s2 || e2 <= start) << i << " overlaps " << j;
    }
    selectors.insert(blocks[i].pm_selector);
  }
  EXPECT_EQ(selectors.size(), blocks.size());
  // Freeing one makes room for a big one again, in the same place (first fit).
  DosFree(&blocks[2]);
  DosBlock big{0x1000, 0, 0};
  ASSERT_EQ(DosAlloc(&big), 0);
  EXPECT_EQ(big.rm_segment, blocks[2].rm_segment);
  DosBlock too_big{0xA000, 0, 0};
  EXPECT_NE(DosAlloc(&too_big), 0);
  DosBlock zero{0, 0, 0};
  EXPECT_NE(DosAlloc(&zero), 0);
}

TEST(DosMemPut, CopiesUpToTheEndOfTheFirstMegabyte) {
  pc::ResetMemory();
  const uint8_t bytes[] = {1, 2, 3, 4};
  DosMemPut(bytes, 4, 0x20000);
  EXPECT_EQ(std::memcmp(pc::Memory() + 0x20000, bytes, 4), 0);
  DosMemPut(bytes, 4, pc::kMemorySize - 4);
  EXPECT_EQ(pc::Memory()[pc::kMemorySize - 1], 4);
  DosMemPut(bytes, 0, pc::kMemorySize);  // nothing to copy: fine
}

// A copy reaching past the first megabyte is a program fault: reported, and the process
// ends with the fault status instead of writing past the emulated memory.
TEST(DosMemPutDeathTest, PastTheFirstMegabyteIsAFault) {
  const uint8_t bytes[8] = {};
  EXPECT_EXIT(DosMemPut(bytes, 8, pc::kMemorySize - 4), testing::ExitedWithCode(pc::kFaultStatus),
              "past the first megabyte");
  EXPECT_EXIT(DosMemPut(bytes, 8, 0xFFFFFFFCu), testing::ExitedWithCode(pc::kFaultStatus),
              "past the first megabyte");
}

TEST(DosMemPut, AFaultInsideARunEndsTheRunWithItsStatus) {
  static bool after;
  after = false;
  testing::internal::CaptureStderr();
  int status = boot::Run([] {
    uint8_t bytes[16] = {};
    DosMemPut(bytes, 16, pc::kMemorySize - 8);
    after = true;
    return 0;
  });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, pc::kFaultStatus);
  EXPECT_FALSE(after);
  EXPECT_NE(err.find("past the first megabyte"), std::string::npos) << err;
}

TEST(DirectAccess, ConventionalBaseReachesPhysicalAddresses) {
  EnableDirectAccess();
  EXPECT_TRUE(pc::DirectAccessEnabled());
  ConventionalBase()[0xB8000] = 'H';
  EXPECT_EQ(pc::Memory()[0xB8000], 'H');
  DisableDirectAccess();
  EXPECT_FALSE(pc::DirectAccessEnabled());
}

TEST(Files, OpenSeekReadAndBackslashNames) {
  std::string dir = boot::OutPath("files");
  std::remove((dir + "/song.bin").c_str());
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "/sub'").c_str()), 0);
  {
    std::ofstream out(dir + "/sub/song.bin", std::ios::binary);
    out << "ABCDEF\xFF";
  }
  std::string dos_name = dir + "\\sub\\song.bin";
  DosFile* f = FileOpen(dos_name.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(FileGetc(f), 'A');
  EXPECT_EQ(FileSeek(f, 3, SEEK_SET), 0);
  EXPECT_EQ(FileGetc(f), 'D');
  EXPECT_EQ(FileSeek(f, 1, SEEK_CUR), 0);
  EXPECT_EQ(FileGetc(f), 'F');
  EXPECT_EQ(FileGetc(f), 0xFF) << "bytes are 0-255, never negative";
  EXPECT_EQ(FileGetc(f), -1);
  EXPECT_EQ(FileGetc(f), -1);
  EXPECT_NE(FileSeek(f, 0, SEEK_END), 0) << "only SEEK_SET and SEEK_CUR";
  FileClose(f);
  EXPECT_EQ(FileOpen((dir + "/missing.bin").c_str(), "rb"), nullptr);
}

// A file of several of the blocks the bytes are read in: every byte read in order, and
// seeks back and forth across blocks, past the end and back, as the loader makes them.
TEST(Files, ReadsAcrossBlocksAndSeeksAnywhere) {
  std::string path = boot::OutPath("files/large.bin");
  ASSERT_EQ(std::system(("mkdir -p '" + boot::OutPath("files") + "'").c_str()), 0);
  constexpr long kSize = 300001;  // four and a half blocks of 64 KB, an odd tail
  auto byte_at = [](long i) { return static_cast<int>((i * 7 + i / 251) & 0xFF); };
  {
    std::ofstream out(path, std::ios::binary);
    for (long i = 0; i < kSize; ++i) out.put(static_cast<char>(byte_at(i)));
  }
  DosFile* f = FileOpen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  for (long i = 0; i < kSize; ++i) ASSERT_EQ(FileGetc(f), byte_at(i)) << i;
  EXPECT_EQ(FileGetc(f), -1);
  const struct {
    long offset;
    int whence;
    int result;  // of FileSeek
    long next;   // the position the next byte comes from, -1 for none
  } cases[] = {
      {65535, SEEK_SET, 0, 65535},
      {65536, SEEK_SET, 0, 65536},
      {-2, SEEK_CUR, 0, 65535},
      {10, SEEK_SET, 0, 10},
      {kSize - 1, SEEK_SET, 0, kSize - 1},
      {kSize, SEEK_SET, 0, -1},
      {kSize + 5000, SEEK_SET, 0, -1},
      {-kSize - 4000, SEEK_CUR, 0, 1000},
      {-1, SEEK_SET, -1, 1001},
      {-5000, SEEK_CUR, -1, 1002},
      {200000, SEEK_CUR, 0, 201003},
      {131072, SEEK_SET, 0, 131072},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileSeek(f, c.offset, c.whence), c.result) << c.offset;
    EXPECT_EQ(FileGetc(f), c.next < 0 ? -1 : byte_at(c.next)) << c.offset << " " << c.whence;
  }
  FileClose(f);
}

// A file the program reads by a plain name comes from the current directory, else from the
// machine's data folder (the installed song). What the current directory has wins, even
// when it is no file it can use; nothing is written into the data folder, and a name with
// a folder is never looked for there.
TEST(Files, PlainNamesTheCurrentDirectoryLacksComeFromTheDataFolder) {
  namespace fs = std::filesystem;
  const fs::path base = boot::OutPath("datafolder");
  fs::remove_all(base);
  const fs::path here = base / "here", data = base / "data";
  fs::create_directories(here);
  fs::create_directories(data / "sub");
  auto write = [](const fs::path& p, const char* text) { std::ofstream(p) << text; };
  write(here / "both.xm", "H");
  write(data / "both.xm", "D");
  write(data / "data.xm", "D");
  write(here / "here.xm", "H");
  fs::create_directory(here / "dir.xm");
  write(data / "dir.xm", "D");
  fs::create_directory(data / "datadir.xm");
  write(data / "written.xm", "D");
  write(data / "sub" / "deep.xm", "D");
  struct Case {
    const char* name;
    const char* mode;
    const char* data_folder;  // "data", or "" for none
    int first;                // the first byte read, -1 when it does not open
    const char* folder;       // FileOpenRecord::folder: "" or "data"
    const char* failure;
  };
  const Case kCases[] = {
      {"here.xm", "rb", "data", 'H', "", ""},
      {"data.xm", "rb", "data", 'D', "data", ""},
      {"both.xm", "rb", "data", 'H', "", ""},
      {"none.xm", "rb", "data", -1, "", "No such file or directory"},
      {"dir.xm", "rb", "data", -1, "", "not a regular file"},
      {"datadir.xm", "rb", "data", -1, "data", "not a regular file"},
      {"data.xm", "rb", "", -1, "", "No such file or directory"},
      {"written.xm", "r+b", "data", -1, "", "No such file or directory"},
      {"sub\\deep.xm", "rb", "data", -1, "", "No such file or directory"},
  };
  const fs::path was = fs::current_path();
  fs::current_path(here);
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.mode + " data folder '" + c.data_folder + "'");
    pc::ResetFiles(*c.data_folder ? data.string() : "");
    DosFile* f = FileOpen(c.name, c.mode);
    EXPECT_EQ(f != nullptr ? FileGetc(f) : -1, c.first);
    FileClose(f);
    ASSERT_EQ(pc::FileOpens().size(), 1u);
    const pc::FileOpenRecord& open = pc::FileOpens()[0];
    EXPECT_EQ(open.folder, *c.folder ? data.string() : "");
    EXPECT_EQ(open.failure, c.failure);
    if (*c.folder) {
      EXPECT_EQ(open.path, (data / c.name).string());
    }
  }
  // A file written by a plain name is the current directory's, whatever the data folder has.
  pc::ResetFiles(data.string());
  DosFile* w = FileOpen("written.xm", "wb");
  ASSERT_NE(w, nullptr);
  FileClose(w);
  EXPECT_TRUE(fs::exists(here / "written.xm"));
  EXPECT_EQ(fs::file_size(data / "written.xm"), 1u);
  pc::ResetFiles("");
  fs::current_path(was);
}

}  // namespace

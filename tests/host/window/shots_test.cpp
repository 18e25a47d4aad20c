// Screenshot names: the first free one, and never a file that is already there.
#include "host/window/shots.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;

// The files put in the folder decide which number each call must give, so the order of the steps
// matters.
TEST(WindowShots, TakesTheFirstFreeNameAndLeavesEarlierFilesAlone) {
  const fs::path dir = fs::path(TEST_WORK_DIR) / "shots";
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "intro-0002.png") << "an earlier shot";
  std::string error;
  const std::string first = host::window::ReserveShot(dir.string(), &error);
  EXPECT_EQ(first, (dir / "intro-0001.png").string()) << error;
  // The returned name already exists as a file. That is how the next call knows to pass over 0001,
  // and over the planted 0002, to 0003.
  EXPECT_TRUE(fs::exists(first));
  EXPECT_EQ(host::window::ReserveShot(dir.string(), &error), (dir / "intro-0003.png").string());
  const auto kept = testfiles::ReadBytes((dir / "intro-0002.png").string());
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "an earlier shot");
  // Deleting 0001 opens a gap below 0002 and 0003. The search must start from the lowest number
  // again, not go on to 0004.
  fs::remove(first);
  EXPECT_EQ(host::window::ReserveShot(dir.string(), &error), first);
}

TEST(WindowShots, AFolderThatTakesNoFileIsOneLine) {
  std::string error;
  const std::string path = std::string(TEST_WORK_DIR) + "/no-such-folder";
  EXPECT_EQ(host::window::ReserveShot(path, &error), "");
  // A result of 0 from find means the message begins with the full path of the first name tried;
  // what follows the quoted words is left open.
  EXPECT_EQ(error.find(path + "/intro-0001.png: cannot be created"), 0u) << error;
}

}  // namespace

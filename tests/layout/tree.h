// What the checks of the tree share: a walk over its C++ sources, the lines of what a
// check found, and the small fixture trees the checks are tried on.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace layouttest {

// Calls `visit(path, file)` for every C++ source under `root`, `file` being its path from
// `root`; build trees and hidden folders are left out.
template <typename Visit>
void ForEachSource(const std::filesystem::path& root, Visit visit) {
  namespace fs = std::filesystem;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string base = it->path().filename().string();
    if (it->is_directory() && (base.rfind("build", 0) == 0 || base.rfind('.', 0) == 0)) {
      it.disable_recursion_pending();
      continue;
    }
    const std::string ext = it->path().extension().string();
    if (!it->is_regular_file() || (ext != ".h" && ext != ".cpp" && ext != ".cc" && ext != ".c")) {
      continue;
    }
    visit(it->path(), fs::relative(it->path(), root).generic_string());
  }
}

inline std::string Lines(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

// A fixture tree at `base` (made afresh) holding one file, `file`, whose first line is a
// comment and whose second line on is `text`.
inline void WriteFixture(const std::filesystem::path& base, const std::string& file,
                         const std::string& text) {
  std::filesystem::remove_all(base);
  const std::filesystem::path path = base / file;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << "// a fixture\n" << text;
}

// What a check found on a fixture tree: exactly one finding, about line `line` of `file`,
// or (line 0) none.
inline void ExpectFinding(const std::vector<std::string>& found, const std::string& file,
                          int line) {
  if (line == 0) {
    EXPECT_TRUE(found.empty()) << Lines(found);
    return;
  }
  ASSERT_EQ(found.size(), 1u) << Lines(found);
  EXPECT_EQ(found[0].rfind(file + ":" + std::to_string(line) + ": ", 0), 0u) << found[0];
}

}  // namespace layouttest

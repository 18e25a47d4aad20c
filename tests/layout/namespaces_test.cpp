// Namespaces follow the folders: the machine's code (machine/) is in `pc`, each host
// folder's (host/<kind>/) in `host::<kind>`, and what host/ itself holds in `host`, or in a
// namespace inside the ones named, each opened by its whole name (`namespace host::video {`,
// not `host` then `video`). Anonymous namespaces and code outside any namespace (an
// entry point) are not counted; namespaces are read from the code alone, not from its
// comments, strings or preprocessor lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/layout/tree.h"

namespace {

using layouttest::Lines;

namespace fs = std::filesystem;

// The namespace the code of a file (a path from the top of the tree) belongs in: "" for a
// file the rule does not cover.
std::string NamespaceOfFolder(const std::string& file) {
  if (file.rfind("machine/", 0) == 0) return "pc";
  if (file.rfind("host/", 0) != 0) return "";
  const size_t slash = file.find('/', 5);
  return slash == std::string::npos ? "host" : "host::" + file.substr(5, slash - 5);
}

bool IdentifierChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

bool HexDigit(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// The source with its comments, string and character literals and preprocessor lines
// blanked out (the newlines kept, so line numbers still hold).
std::string CodeOnly(const std::string& s) {
  std::string out = s;
  auto blank = [&](size_t from, size_t to) {
    for (size_t k = from; k < to && k < out.size(); ++k) {
      if (out[k] != '\n') out[k] = ' ';
    }
  };
  bool line_start = true;
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\n') {
      line_start = true;
      ++i;
      continue;
    }
    if (line_start && c == '#') {  // a preprocessor line, with its continuations
      size_t end = i;
      while (end < s.size() && (s[end] != '\n' || (end > 0 && s[end - 1] == '\\'))) ++end;
      blank(i, end);
      i = end;
      continue;
    }
    if (c != ' ' && c != '\t') line_start = false;
    if (s.compare(i, 2, "//") == 0) {
      const size_t end = std::min(s.find('\n', i), s.size());
      blank(i, end);
      i = end;
    } else if (s.compare(i, 2, "/*") == 0) {
      const size_t close = s.find("*/", i + 2);
      const size_t end = close == std::string::npos ? s.size() : close + 2;
      blank(i, end);
      i = end;
    } else if (c == 'R' && i + 1 < s.size() && s[i + 1] == '"' &&
               (i == 0 || !IdentifierChar(s[i - 1]) || s[i - 1] == '8' || s[i - 1] == 'u' ||
                s[i - 1] == 'U' || s[i - 1] == 'L')) {
      const size_t open = s.find('(', i + 2);
      if (open == std::string::npos) break;
      std::string close = ")";
      close.append(s, i + 2, open - i - 2).push_back('"');
      const size_t at = s.find(close, open);
      const size_t end = at == std::string::npos ? s.size() : at + close.size();
      blank(i, end);
      i = end;
    } else if (c == '"' || (c == '\'' && !(i > 0 && HexDigit(s[i - 1]) && i + 1 < s.size() &&
                                           HexDigit(s[i + 1])))) {  // not a digit separator
      size_t end = i + 1;
      while (end < s.size() && s[end] != c && s[end] != '\n') end += s[end] == '\\' ? 2 : 1;
      blank(i, end + 1);
      i = end + 1;
    } else {
      ++i;
    }
  }
  return out;
}

// One line for each named namespace of a file that is not inside `wanted`.
std::vector<std::string> OutOfPlace(const std::string& file, const std::string& text,
                                    const std::string& wanted) {
  static const std::regex token(
      R"(\b(?:inline\s+)?namespace\s+([A-Za-z_]\w*(?:\s*::\s*\w+)*)?\s*\{|[{}])");
  const std::string code = CodeOnly(text);
  std::vector<std::string> wrong;
  std::vector<std::string> open{""};  // the namespace at each open brace
  int line = 1;
  size_t counted = 0;
  for (auto it = std::sregex_iterator(code.begin(), code.end(), token);
       it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    const size_t at = static_cast<size_t>(m.position(0));
    for (; counted < at; ++counted) line += code[counted] == '\n';
    const std::string& current = open.back();
    if (m.str(0) == "}") {
      if (open.size() > 1) open.pop_back();
    } else if (m.str(0) == "{" || !m[1].matched) {  // a block, or an anonymous namespace
      open.push_back(current);
    } else {
      const std::string name = std::regex_replace(m.str(1), std::regex(R"(\s+)"), "");
      const std::string full = current.empty() ? name : current + "::" + name;
      if (full != wanted && full.rfind(wanted + "::", 0) != 0) {
        wrong.push_back(file + ":" + std::to_string(line) + ": namespace " + full +
                        " is not inside " + wanted);
      }
      open.push_back(full);
    }
  }
  return wrong;
}

// Every C++ file the rule covers under `root`, and the namespaces out of place in them.
std::vector<std::string> NamespacesOutOfPlace(const fs::path& root, size_t* files) {
  std::vector<std::string> wrong;
  *files = 0;
  layouttest::ForEachSource(root, [&](const fs::path& path, const std::string& file) {
    const std::string wanted = NamespaceOfFolder(file);
    if (wanted.empty()) return;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    for (const std::string& w : OutOfPlace(file, text.str(), wanted)) wrong.push_back(w);
    ++*files;
  });
  return wrong;
}

TEST(Namespaces, FollowTheFolders) {
  size_t files = 0;
  const std::vector<std::string> wrong = NamespacesOutOfPlace(INTRO_SOURCE_DIR, &files);
  EXPECT_GT(files, 100u) << "the machine's and the hosts' sources were not read";
  EXPECT_TRUE(wrong.empty()) << Lines(wrong);
}

// The check itself, on small trees of one file each; `line` is where the one wrong
// namespace is declared (0: none is wrong).
TEST(Namespaces, TheCheckFindsANamespaceThatDoesNotMatchItsFolder) {
  const struct {
    const char* file;
    const char* text;
    int line;
  } cases[] = {
      {"host/terminal/keys.h", "namespace host::terminal {\n}\n", 0},
      {"host/terminal/keys.h", "namespace pc::term {\n}\n", 2},
      {"host/video/writer.h", "namespace video {\n}\n", 2},
      // The folder's namespace is opened by its whole name.
      {"host/video/writer.h", "namespace host {\nnamespace video {\n}\n}\n", 2},
      {"host/window/window.h", "namespace host {\nclass WindowHost;\n}\n", 2},
      {"host/record/writer.h", "namespace host::recorder {\n}\n", 2},
      {"host/audio/wav.cpp", "namespace host::audio {\nnamespace {\n}\n}\n", 0},
      {"host/audio/wav.cpp", "namespace {\nint F() { return 1; }\n}\n", 0},
      {"host/audio/wav.cpp", "namespace pc {\nnamespace {\n}\n}\n", 2},
      {"host/settings.cpp", "namespace host::signals {\n}\n", 0},
      {"host/settings.cpp", "namespace pc {\n}\n", 2},
      {"machine/scan_codes.h", "namespace pc {\nnamespace scan {\n}\n}\n", 0},
      {"machine/vga.cpp", "namespace vga {\n}\n", 2},
      {"machine/vga.cpp", "namespace host {\n}\n", 2},
      // Once a namespace is closed, what follows is outside it.
      {"host/terminal/screen.cpp",
       "namespace host::terminal {\nvoid F() {\n  if (true) {\n  }\n}\n}  // namespace "
       "host::terminal\nnamespace pc::term {\n}\n",
       8},
      // Only the code counts: a generated file's text, a comment, a macro.
      {"host/raster/fontgen/fontgen.cpp",
       "int main() {\n  std::fputs(\"namespace raster {\\n\", stdout);\n}\n", 0},
      {"host/raster/raster.h", "// namespace raster {\nnamespace host::raster {\n}\n", 0},
      {"host/raster/raster.h", "#define OPEN namespace raster {\nnamespace host::raster {\n}\n", 0},
      {"host/raster/raster.h", "const char* s = R\"(}})\";\nnamespace raster {\n}\n", 3},
      {"host/raster/raster.h", "const int n = 1'000;\nconst char c = '{';\nnamespace raster {\n}\n",
       4},
      // Tests, tools and the program keep namespaces of their own.
      {"tests/host/video/decode.h", "namespace testvideo {\n}\n", 0},
      {"tools/cli/cli.h", "namespace tools {\n}\n", 0},
  };
  const fs::path base = fs::path(testing::TempDir()) / ("namespaces-" + std::to_string(getpid()));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ":\n" + c.text);
    layouttest::WriteFixture(base, c.file, c.text);
    size_t files = 0;
    const std::vector<std::string> wrong = NamespacesOutOfPlace(base, &files);
    layouttest::ExpectFinding(wrong, c.file, c.line);
  }
  fs::remove_all(base);
}

}  // namespace

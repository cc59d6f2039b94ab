// Every control file of the user's reference (docs/*.md) that is marked as
// complete runs on the real program. A complete control file is a fenced
// block whose info string is "ini complete" and whose first line is
// "# runs in: <folder>", a folder of the repository (examples/ or one of
// tests/data/) that holds its inputs: the folder is copied to a fresh
// directory, the block written there as the control file, and velmo must end
// with 0.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace velmo {
namespace {

using test::ReadFile;
using test::RunVelmo;
using test::TempDir;
using test::WriteFile;

constexpr const char* kFence = "```";
constexpr const char* kRunsIn = "# runs in: ";

struct complete_snippet {
  int line = 0;        // of the opening fence, from 1
  std::string folder;  // relative to the repository's root
  std::string text;    // the control file
  std::string fault;   // why the block cannot be run; empty when it can
};

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The words of a fence's info string ("ini complete" gives ini, complete).
std::vector<std::string> InfoWords(const std::string& fence_line) {
  std::istringstream in(Trimmed(fence_line).substr(std::string(kFence).size()));
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The complete control files of one Markdown text, in their order.
std::vector<complete_snippet> CompleteSnippets(const std::string& markdown) {
  std::vector<complete_snippet> snippets;
  std::istringstream in(markdown);
  std::string line;
  int number = 0;
  bool in_block = false;
  bool complete = false;
  complete_snippet current;
  while (std::getline(in, line)) {
    ++number;
    const bool fence = Trimmed(line).starts_with(kFence);
    if (!in_block) {
      if (!fence) continue;
      in_block = true;
      complete = InfoWords(line) == std::vector<std::string>{"ini", "complete"};
      current = complete_snippet{number, "", "", ""};
      continue;
    }
    if (fence && Trimmed(line) == kFence) {
      in_block = false;
      if (complete) snippets.push_back(current);
      continue;
    }
    if (!complete) continue;
    if (current.text.empty()) {
      if (!line.starts_with(kRunsIn)) {
        current.fault = "its first line is not \"# runs in: <folder>\"";
      } else {
        current.folder = Trimmed(line.substr(std::string(kRunsIn).size()));
        const std::filesystem::path folder(current.folder);
        if (current.folder.empty() || folder.is_absolute() || current.folder.find("..") != std::string::npos)
          current.fault = "\"" + current.folder + "\" is no folder of the repository";
      }
    }
    current.text += line + "\n";
  }
  if (in_block && complete) {
    current.fault = "its fence is not closed";
    snippets.push_back(current);
  }
  return snippets;
}

TEST(DocSnippets, CompleteBlocksAreFoundWithTheirFolder) {
  struct Case {
    std::string label, markdown;
    std::vector<std::string> folders, faults;
  };
  const Case cases[] = {
      {"one complete block among others",
       "text\n```ini\n[model_time]\n```\n```ini complete\n# runs in: examples\n[output_interval]\n```\n"
       "```sh\nvelmo x.ctl\n```\n",
       {"examples"},
       {""}},
      {"two, the second indented in a list",
       "```ini complete\n# runs in: examples/own_catchment\nA\n```\n  ```ini complete\n# runs in: "
       "examples\nB\n"
       "  ```\n",
       {"examples/own_catchment", "examples"},
       {"", ""}},
      {"a block that says where it runs only later",
       "```ini complete\n[output_interval]\n# runs in: examples\n```\n",
       {""},
       {"its first line is not \"# runs in: <folder>\""}},
      {"a folder outside the repository",
       "```ini complete\n# runs in: ../elsewhere\n```\n",
       {"../elsewhere"},
       {"\"../elsewhere\" is no folder of the repository"}},
      {"a fence left open",
       "```ini complete\n# runs in: examples\n[output_interval]\n",
       {"examples"},
       {"its fence is not closed"}},
      {"no complete block", "```ini\n# runs in: examples\n```\n```ini completely\n```\n", {}, {}},
  };
  for (const Case& c : cases) {
    const std::vector<complete_snippet> found = CompleteSnippets(c.markdown);
    ASSERT_EQ(found.size(), c.folders.size()) << c.label;
    for (std::size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].folder, c.folders[i]) << c.label;
      EXPECT_EQ(found[i].fault, c.faults[i]) << c.label;
    }
  }
  const std::vector<complete_snippet> lines =
      CompleteSnippets("a\n\n```ini complete\n# runs in: examples\nX\n```\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].line, 3);
  EXPECT_EQ(lines[0].text, "# runs in: examples\nX\n");
}

TEST(DocSnippets, EveryCompleteControlFileOfTheReferenceRuns) {
  const std::filesystem::path root(VELMO_SOURCE_DIR);
  const std::filesystem::path docs = root / "docs";
  if (!std::filesystem::is_directory(docs)) GTEST_SKIP() << "no docs/ folder";
  for (const auto& entry : std::filesystem::directory_iterator(docs)) {
    if (entry.path().extension() != ".md") continue;
    const std::string doc = entry.path().filename().string();
    for (const complete_snippet& snippet : CompleteSnippets(ReadFile(entry.path().string()))) {
      const std::string where = "docs/" + doc + ", line " + std::to_string(snippet.line);
      if (!snippet.fault.empty()) {
        ADD_FAILURE() << where << ": " << snippet.fault;
        continue;
      }
      const std::filesystem::path inputs = root / snippet.folder;
      if (!std::filesystem::is_directory(inputs)) {
        ADD_FAILURE() << where << ": the folder " << snippet.folder << " does not exist";
        continue;
      }
      TempDir dir;
      std::filesystem::copy(inputs, dir.path(), std::filesystem::copy_options::recursive);
      WriteFile(dir / "snippet.ctl", snippet.text);
      const int status = RunVelmo(dir.path().string(), "snippet.ctl", dir / "out.txt");
      EXPECT_EQ(status, 0) << where << " (run in a copy of " << snippet.folder << "):\n"
                           << ReadFile(dir / "out.txt");
    }
  }
}

}  // namespace
}  // namespace velmo

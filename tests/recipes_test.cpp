// Every Task Scheduler recipe that the project ships or documents, split as
// Windows splits it: first the schtasks command line by the C runtime's rules
// (backslashes before a quote escape), which hands schtasks its /tr value;
// then that value, the task's own command line, by the program's rule. The
// three parameters must come out whole, trailing backslashes included.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/parameters.h"

namespace quorlith {
namespace {

// The C runtime's rule (as CommandLineToArgvW): 2n backslashes before a quote
// give n backslashes and the quote opens or closes; 2n+1 give n and a literal
// quote; backslashes elsewhere are literal.
std::vector<std::string> SplitLikeTheCRuntime(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, in_word = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\\') {
      std::size_t run = 0;
      while (i < line.size() && line[i] == '\\') ++run, ++i;
      if (i < line.size() && line[i] == '"') {
        word.append(run / 2, '\\');
        if (run % 2 == 1) {
          word += '"';
        } else {
          quoted = !quoted;
        }
      } else {
        word.append(run, '\\');
        --i;
      }
      in_word = true;
    } else if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The schtasks lines in a file, each as one line of text. A man page's
// escapes are undone first.
std::vector<std::string> SchtasksLines(const std::string& path) {
  std::string text = ReadText(path);
  const bool man = path.size() > 2 && path.compare(path.size() - 2, 2, ".1") == 0;
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (man) {
      for (std::string::size_type at; (at = line.find("\\e")) != std::string::npos;)
        line.replace(at, 2, "\\");
      for (std::string::size_type at; (at = line.find("\\-")) != std::string::npos;)
        line.replace(at, 2, "-");
    }
    const std::string::size_type start = line.find("schtasks /create");
    if (start != std::string::npos) lines.push_back(line.substr(start));
  }
  return lines;
}

TEST(SplitLikeTheCRuntimeTest, Rules) {
  // The splitter itself, on the cases that decide the recipes.
  EXPECT_EQ((std::vector<std::string>{"a b", "c"}), SplitLikeTheCRuntime("\"a b\" c"));
  EXPECT_EQ((std::vector<std::string>{"C:\\x\\"}), SplitLikeTheCRuntime("\"C:\\x\\\\\""));
  EXPECT_EQ((std::vector<std::string>{"C:\\x\" y"}), SplitLikeTheCRuntime("\"C:\\x\\\" y\""));
  EXPECT_EQ((std::vector<std::string>{"a\\b"}), SplitLikeTheCRuntime("a\\b"));
}

TEST(TaskRecipesTest, EveryRecipeHandsOverTheThreeParameters) {
  const char* source = getenv("QUORLITH_SOURCE_DIR");
  if (source == nullptr) GTEST_SKIP() << "QUORLITH_SOURCE_DIR is not set";
  // install-task.cmd builds its lines from its parameters: package_zip_test
  // runs the lines that it builds under Wine.
  const std::vector<std::string> files = {"README.md", "docs/windows-readme.txt",
                                          "docs/quorlith.1"};
  int recipes = 0;
  for (const std::string& file : files) {
    for (const std::string& line : SchtasksLines(std::string(source) + "/" + file)) {
      SCOPED_TRACE(file + ": " + line);
      ++recipes;
      const std::vector<std::string> schtasks = SplitLikeTheCRuntime(line);
      std::string task;
      for (std::size_t i = 0; i + 1 < schtasks.size(); ++i) {
        if (schtasks[i] == "/tr") task = schtasks[i + 1];
      }
      ASSERT_FALSE(task.empty()) << "no /tr value";
      const std::vector<std::string> words = SplitCommandLine(task, platform::LeadByteTable{});
      ASSERT_EQ(4u, words.size()) << "the task's command line: " << task;
      EXPECT_EQ("C:\\INBOX\\IMG\\", words[1]);
      EXPECT_EQ("QYMA98_RUMS.tif", words[2]);
      EXPECT_EQ("C:\\INBOX\\ukk\\", words[3]);
    }
  }
  EXPECT_GE(recipes, 3) << "every file above shows at least one recipe";
}

}  // namespace
}  // namespace quorlith

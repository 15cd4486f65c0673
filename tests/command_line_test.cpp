#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/parameters.h"

namespace quorlith {
namespace {

using Words = std::vector<std::string>;

TEST(SplitCommandLineTest, Table) {
  struct Case {
    std::string line;
    Words words;
  };
  const Case cases[] = {
      // Plain words.
      {"quorlith a b c", {"quorlith", "a", "b", "c"}},
      // Runs of blanks, tabs and other bytes 1-32 separate; none ends up in a word.
      {std::string(" \t quorlith\x01"
                   "a  b\x1f"
                   "c \r\n"),
       {"quorlith", "a", "b", "c"}},
      // Quotes keep blanks inside; a backslash before a quote escapes nothing.
      {"q \"C:\\my inbox\\\" x.tif out", {"q", "C:\\my inbox\\", "x.tif", "out"}},
      // A quoted stretch may sit inside a word.
      {"q ab\"c d\"e", {"q", "abc de"}},
      // An unclosed quote runs to the end of the line.
      {"q \"a b", {"q", "a b"}},
      // Empty pairs before a word are skipped, however many.
      {"q \"\" a \"\"\"\" b \"\"c", {"q", "a", "b", "c"}},
      // An empty pair inside a word adds nothing to it.
      {"q a\"\"b", {"q", "ab"}},
      // Counting stops at the first empty word: here, the end.
      {"q a \"\"", {"q", "a"}},
      {"q a \"", {"q", "a"}},
      // A NUL byte ends the line, as it ends the host's C string.
      {std::string("q a\0b c", 7), {"q", "a"}},
      // Nothing at all.
      {"", {}},
      {"   ", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.words, SplitCommandLine(c.line, platform::LeadByteTable{})) << c.line;
  }
}

TEST(SplitCommandLineTest, EmptyWordsKeptWhereAProgramTakesThem) {
  const struct {
    const char* line;
    Words words;
  } cases[] = {
      {"q C:\\out\\ \"\" 90", {"q", "C:\\out\\", "", "90"}},  // An empty extension.
      {"q a \"\"", {"q", "a", ""}},                           // Last.
      {"q \"\"b c", {"q", "b", "c"}},                         // Quotes before a word.
      {"q a ", {"q", "a"}},                                   // Trailing blanks are no word.
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.words, SplitCommandLine(c.line, platform::LeadByteTable{}, EmptyWords::kKept))
        << c.line;
  }
}

TEST(SplitCommandLineTest, DoubleByteCharactersAreSteppedOverWhole) {
  platform::LeadByteTable lead;
  lead.lead.set(0x81);
  // With 0x81 a lead byte, the quote after it is its trail byte, not a quote;
  // without, the quote opens a stretch that holds the blank.
  const std::string line = "q \x81\"a b\"";
  EXPECT_EQ((Words{"q", "\x81\"a", "b"}), SplitCommandLine(line, lead));
  EXPECT_EQ((Words{"q",
                   "\x81"
                   "a b"}),
            SplitCommandLine(line, platform::LeadByteTable{}));
  // A lead byte at the very end stands alone.
  EXPECT_EQ((Words{"q", "\x81"}), SplitCommandLine("q \x81", lead));
}

}  // namespace
}  // namespace quorlith

// The names of temporary files: what a run makes, and what the sweep of the
// work folder takes for one of them. Anything that it wrongly took for one
// could be deleted from a user's archive.
#include "snapshot/temporary_name.h"

#include <gtest/gtest.h>

namespace quorlith {
namespace {

TEST(TemporaryNameTest, Format) {
  EXPECT_EQ("0000123400", FormatTemporaryName(0x1234, 0));
  EXPECT_EQ("ffffffffff", FormatTemporaryName(0xFFFFFFFF, 0xFF));
  EXPECT_EQ("0000000101", FormatTemporaryName(1, 0x101));  // The attempt wraps at 256.
  EXPECT_EQ(".q00001234-00", FormatArchiveTemporaryName(0x1234, 0));
  // Together with the work folder, no longer than the bare stamp.
  EXPECT_EQ(std::string("YYYY-MM-DD_HH").size(),
            std::string(kWorkFolderName).size() + 1 + FormatTemporaryName(0, 0).size());
  EXPECT_EQ(std::string("YYYY-MM-DD_HH").size(), FormatArchiveTemporaryName(0, 0).size());
}

TEST(TemporaryNameTest, Parse) {
  const struct {
    const char* name;
    bool ours;
    std::uint32_t process_id;
  } rows[] = {
      {"0000123400", true, 0x1234},
      {"ffffffffff", true, 0xFFFFFFFF},
      {"00000000a5", true, 0},
      {"", false},
      {"000012340", false},              // One digit short.
      {"00001234000", false},            // One digit long.
      {"0000123g00", false},             // Not hex.
      {"0000ABCD00", false},             // Upper case is never made.
      {".q00001234-00", false},          // The naming used in the archive itself.
      {".quorlith-4660-1f.tmp", false},  // A naming that was never released.
      {"2008-08-15", false},             // A snapshot's stamp, cut short.
      {"0000 23400", false},
      {"0000\x00"
       "23400",
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::uint32_t pid = 0xDEAD;
    EXPECT_EQ(row.ours, ParseTemporaryName(row.name, &pid));
    if (row.ours) {
      EXPECT_EQ(row.process_id, pid);
    }
  }
  // Every name that is made is recognised, with its process.
  for (std::uint32_t pid : {0u, 1u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    std::uint32_t parsed = 0;
    EXPECT_TRUE(ParseTemporaryName(FormatTemporaryName(pid, 7), &parsed));
    EXPECT_EQ(pid, parsed);
  }
}

}  // namespace
}  // namespace quorlith

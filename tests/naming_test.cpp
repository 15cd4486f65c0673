#include "snapshot/naming.h"

#include <gtest/gtest.h>

#include <climits>

#include "tests/support/lead_bytes.h"

namespace quorlith {
namespace {

TEST(FormatStampTest, Table) {
  struct Case {
    platform::LocalHour time;
    const char* stamp;
  };
  const Case cases[] = {
      {{2008, 8, 5, 7}, "2008-08-05_07"},            // Month, day and hour below 10 are padded.
      {{2008, 12, 31, 23}, "2008-12-31_23"},         // Two digits stay as they are.
      {{1970, 1, 1, 0}, "1970-01-01_00"},            // Before the old DOS range.
      {{2200, 6, 30, 12}, "2200-06-30_12"},          // After it.
      {{800, 1, 1, 0}, "800-01-01_00"},              // The year is never padded.
      {{12345, 1, 1, 0}, "12345-01-01_00"},          // Nor cut.
      {{INT_MIN, 1, 1, 0}, "-2147483648-01-01_00"},  // The widest year still fits.
  };
  for (const Case& c : cases) EXPECT_EQ(c.stamp, FormatStamp(c.time));
}

TEST(ExtractExtensionTest, Table) {
  struct Case {
    const char* name;
    const char* extension;
  };
  const Case cases[] = {
      {"QYMA98_RUMS.tif", ".tif"},  // The usual case.
      {"chart", ""},                // No dot: no extension.
      {"chart.v2.tif", ".tif"},     // Only the last dot counts.
      {"chart.", "."},              // A trailing dot is the whole extension.
      {".profile", ".profile"},     // A leading dot starts one too.
      {"charts.d\\latest", ""},     // A backslash after the dot ends it.
      {"charts.d/latest", ""},      // So does a slash.
      {"c.d:stream", ""},           // And a colon.
      {"dir\\chart.tif", ".tif"},   // A dot after the last delimiter counts.
      {"", ""},                     // Nothing at all.
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.extension, ExtractExtension(c.name, platform::LeadByteTable{})) << c.name;
  }
}

TEST(ExtractExtensionTest, TrailBytesAreNeverDelimiters) {
  struct Case {
    const char* name;
    const char* with_table;
    const char* without_table;
  };
  const Case cases[] = {
      // 0x5C after a lead byte is half a character, not a backslash.
      {"report.\x83\x5C", ".\x83\x5C", ""},
      // A double-byte character before the dot changes nothing.
      {"\x83\x5C.tif", ".tif", ".tif"},
      // A lead byte at the very end has no trail byte to swallow.
      {"chart.tif\x83", ".tif\x83", ".tif\x83"},
  };
  const platform::LeadByteTable shift_jis = testing::ShiftJis();
  for (const Case& c : cases) {
    EXPECT_EQ(c.with_table, ExtractExtension(c.name, shift_jis)) << c.name;
    EXPECT_EQ(c.without_table, ExtractExtension(c.name, platform::LeadByteTable{})) << c.name;
  }
}

TEST(FormatSnapshotPathTest, JoinsWithNothingBetween) {
  EXPECT_EQ("C:\\INBOX\\ukk\\2008-08-05_07.tif",
            FormatSnapshotPath("C:\\INBOX\\ukk\\", {2008, 8, 5, 7}, ".tif"));
  // Without its delimiter the directory's name runs into the stamp.
  EXPECT_EQ("C:\\INBOX\\ukk2008-08-05_07",
            FormatSnapshotPath("C:\\INBOX\\ukk", {2008, 8, 5, 7}, ""));
}

TEST(SplitEntryPathTest, Table) {
  const platform::PathSyntax windows{"\\/", true};
  const platform::PathSyntax linux{"/", false};
  const platform::LeadByteTable shift_jis = testing::ShiftJis();
  struct Case {
    const platform::PathSyntax& syntax;
    const char* path;
    const char* directory;
    const char* name;
  };
  const Case cases[] = {
      {windows, "C:\\out\\2008-08-15_07.tif", "C:\\out\\", "2008-08-15_07.tif"},  // The usual case.
      {windows, "C:\\INBOX\\ukk\\", "C:\\INBOX\\", "ukk"},    // Trailing delimiters end the name.
      {windows, "C:\\out\\/\\", "C:\\", "out"},               // All of them, of either kind.
      {windows, "C:\\", "C:\\", ""},                          // A drive's root stays a root.
      {windows, "C:out", "C:", "out"},                        // The drive's current directory.
      {windows, "\\\\host\\share\\", "\\\\host\\", "share"},  // A share.
      {windows, "out", ".\\", "out"},                         // No directory: the current one.
      {windows, "in\\chart.tif:s", "in\\", "chart.tif:s"},    // A stream's colon is no drive.
      {windows, "", ".\\", ""},                               // Nothing at all.
      {windows, "\x83\\out", ".\\", "\x83\\out"},  // 0x5C after a lead byte is no delimiter.
      {linux, "/var/archive/2008-08-15_07", "/var/archive/", "2008-08-15_07"},  // Linux paths.
      {linux, "/", "/", ""},                  // The root stays the root.
      {linux, "//", "/", ""},                 // However it is spelt.
      {linux, "archive//", "./", "archive"},  // No directory: the current one.
      {linux, "a\\b:c", "./", "a\\b:c"},      // Backslashes and colons are names' bytes there.
  };
  for (const Case& c : cases) {
    const EntryPath split = SplitEntryPath(c.path, c.syntax, shift_jis);
    EXPECT_EQ(c.directory, split.directory) << c.path;
    EXPECT_EQ(c.name, split.name) << c.path;
  }
}

}  // namespace
}  // namespace quorlith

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
  // Both syntaxes carry a double-byte code page's lead bytes, so that the
  // row with a trail byte 0x5C tells whether they are read.
  const platform::LeadByteTable shift_jis = testing::ShiftJis();
  const platform::PathSyntax windows{"\\/", true, shift_jis};
  const platform::PathSyntax linux{"/", false, shift_jis};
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
    const EntryPath split = SplitEntryPath(c.path, c.syntax);
    EXPECT_EQ(c.directory, split.directory) << c.path;
    EXPECT_EQ(c.name, split.name) << c.path;
  }
}

TEST(ParseSnapshotNameTest, OnlyWhatARunWrites) {
  const struct {
    const char* name;
    const char* prefix;
    const char* extension;
    bool snapshot;
    platform::LocalHour hour;
  } rows[] = {
      {"2008-08-15_09.tif", "", ".tif", true, {2008, 8, 15, 9}},        // The plain case.
      {"2008-08-15_09", "", "", true, {2008, 8, 15, 9}},                // No extension.
      {"ukk2008-08-15_09.tif", "ukk", ".tif", true, {2008, 8, 15, 9}},  // Beside the directory.
      {"1970-01-01_00.tif", "", ".tif", true, {1970, 1, 1, 0}},         // The first hour of 1970.
      {"12345-12-31_23.tif", "", ".tif", true, {12345, 12, 31, 23}},    // Years past 9999.
      {"2008-08-15_09.png", "", ".tif", false},                         // Another extension.
      {"2008-08-15_09.tif.tmp", "", ".tif", false},                     // Something after it.
      {"2008-13-15_09.tif", "", ".tif", false},                         // A thirteenth month.
      {"2008-08-15_24.tif", "", ".tif", false},                         // Hour 24.
      {"2008-08-00_09.tif", "", ".tif", false},                         // Day 0.
      {"2026-02-29_09.tif", "", ".tif", false},                         // No leap day in 2026.
      {"2024-02-29_09.tif", "", ".tif", true, {2024, 2, 29, 9}},        // A leap day.
      {"2100-02-29_09.tif", "", ".tif", false},                         // 2100 is no leap year.
      {"2026-04-31_09.tif", "", ".tif", false},                         // April has 30 days.
      {"2026-01-01_05.tif.bak", "", ".tif", false},                     // A user's copy of one.
      {"2008-8-15_09.tif", "", ".tif", false},                          // Unpadded month.
      {"02008-08-15_09.tif", "", ".tif", false},                        // A padded year.
      {"2008-08-15-09.tif", "", ".tif", false},                         // Wrong separator.
      {".tif", "", ".tif", false},                                      // The extension alone.
      {"x2008-08-15_09.tif", "", ".tif", false},                        // A foreign prefix.
      {"2008-08-15_09.tif", "ukk", ".tif", false},                      // The prefix missing.
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    platform::LocalHour hour;
    EXPECT_EQ(row.snapshot, ParseSnapshotName(row.name, row.prefix, row.extension, &hour));
    if (row.snapshot) {
      EXPECT_EQ(row.hour, hour);
    }
  }
}

TEST(ShiftDaysTest, AcrossMonthsYearsAndLeapDays) {
  const struct {
    platform::LocalHour from;
    int days;
    platform::LocalHour to;
  } rows[] = {
      {{2026, 12, 13, 5}, -1, {2026, 12, 12, 5}},    // A plain day back; the hour kept.
      {{2026, 3, 1, 0}, -1, {2026, 2, 28, 0}},       // Into February.
      {{2024, 3, 1, 0}, -1, {2024, 2, 29, 0}},       // A leap year.
      {{2000, 3, 1, 0}, -1, {2000, 2, 29, 0}},       // Divisible by 400.
      {{2100, 3, 1, 0}, -1, {2100, 2, 28, 0}},       // Divisible by 100 only.
      {{2027, 1, 1, 23}, -1, {2026, 12, 31, 23}},    // Into the old year.
      {{2026, 12, 31, 0}, 1, {2027, 1, 1, 0}},       // Forwards, into the new year.
      {{1970, 1, 1, 0}, -1, {1969, 12, 31, 0}},      // Before 1970.
      {{2026, 12, 13, 0}, -3660, {2016, 12, 5, 0}},  // The most days shown.
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.to, ShiftDays(row.from, row.days))
        << row.from.year << "-" << row.from.month << "-" << row.from.day << " " << row.days;
  }
}

}  // namespace
}  // namespace quorlith

// The archive's picture as plain functions of values: which names are
// snapshots, calendar steps, and the rows of hours.
#include "snapshot/archive_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorlith {
namespace {

using platform::LocalHour;

TEST(ParseSnapshotNameTest, OnlyWhatARunWrites) {
  const struct {
    const char* name;
    const char* prefix;
    const char* extension;
    bool snapshot;
    LocalHour hour;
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
      {"2008-8-15_09.tif", "", ".tif", false},                          // Unpadded month.
      {"02008-08-15_09.tif", "", ".tif", false},                        // A padded year.
      {"2008-08-15-09.tif", "", ".tif", false},                         // Wrong separator.
      {".tif", "", ".tif", false},                                      // The extension alone.
      {"x2008-08-15_09.tif", "", ".tif", false},                        // A foreign prefix.
      {"2008-08-15_09.tif", "ukk", ".tif", false},                      // The prefix missing.
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    LocalHour hour;
    EXPECT_EQ(row.snapshot, ParseSnapshotName(row.name, row.prefix, row.extension, &hour));
    if (row.snapshot) {
      EXPECT_EQ(row.hour, hour);
    }
  }
}

TEST(ShiftDaysTest, AcrossMonthsYearsAndLeapDays) {
  const struct {
    LocalHour from;
    int days;
    LocalHour to;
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

TEST(DrawHoursTest, RowsCellsAndToday) {
  const LocalHour now{2026, 3, 1, 4};
  const std::vector<LocalHour> hours = {{2026, 2, 28, 0},
                                        {2026, 2, 28, 23},
                                        {2026, 3, 1, 4},
                                        {2026, 2, 27, 12},  // Before the days shown.
                                        {2026, 3, 1, 5}};   // Later than now: not drawn.
  EXPECT_EQ(
      "            00    06    12    18\n"
      "2026-02-28  #......................#\n"
      "2026-03-01  ....#\n",
      DrawHours(hours, now, 2));
}

}  // namespace
}  // namespace quorlith

// Retention's decisions as plain functions of values: which days a parameter
// gives, which hours are old enough, and what becomes of each listed entry.
#include <gtest/gtest.h>

#include <string>

#include "snapshot/prune.h"

namespace quorlith {
namespace {

using platform::EntryKind;
using platform::LocalHour;

TEST(ReadRetentionDaysTest, WholeNumbersFromOneToTheLimit) {
  const struct {
    const char* text;
    int days;
  } rows[] = {
      {"1", 1},                     // The least.
      {"90", 90},                   // The packaged rule.
      {"36500", 36500},             // The most: a hundred years.
      {"36501", 0},                 // One more.
      {"99999", 0},                 // Five digits, too many days.
      {"100000", 0},                // Six digits.
      {"99999999999999999999", 0},  // Would overflow.
      {"0", 0},                     // Nothing kept is no retention.
      {"010", 0},                   // A leading zero.
      {"1x", 0},                    // Trailing garbage.
      {"-5", 0},                    // A sign.
      {"+5", 0},                    // Either sign.
      {" 5", 0},                    // A blank.
      {"", 0},                      // Nothing.
      {"\xd9\xa5", 0},              // A digit of another script.
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.days, ReadRetentionDays(row.text)) << row.text;
  }
}

TEST(IsFileExtensionTest, OnlyWhatTheArchiverTakesFromAName) {
  const struct {
    const char* text;
    bool extension;
  } rows[] = {
      {".tif", true},      // The usual case.
      {"", true},          // A file without an extension.
      {".", true},         // A name that ends in a dot.
      {"tif", false},      // The dot left out.
      {".tar.gz", false},  // Two: the archiver takes ".gz" alone.
      {"./x", false},      // A delimiter.
      {".a\\b", false},    // The other delimiter.
      {".a:b", false},     // A stream's colon.
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.extension, IsFileExtension(row.text, platform::LeadByteTable{})) << row.text;
  }
}

TEST(OldEnoughTest, CalendarDaysBackFromTheCurrentHour) {
  const struct {
    LocalHour hour;
    int days;
    LocalHour now;
    bool old;
  } rows[] = {
      {{2026, 12, 12, 13}, 1, {2026, 12, 13, 14}, true},    // A day and an hour back.
      {{2026, 12, 12, 14}, 1, {2026, 12, 13, 14}, false},   // Exactly a day: kept.
      {{2026, 12, 12, 15}, 1, {2026, 12, 13, 14}, false},   // Less than a day.
      {{2026, 12, 13, 14}, 1, {2026, 12, 13, 14}, false},   // The current hour.
      {{2026, 12, 14, 0}, 1, {2026, 12, 13, 14}, false},    // In the future.
      {{2026, 11, 30, 23}, 1, {2026, 12, 2, 0}, true},      // Across a month's end.
      {{2026, 11, 30, 23}, 1, {2026, 12, 1, 23}, false},    // Exactly a day across it.
      {{2025, 12, 31, 22}, 1, {2026, 1, 1, 23}, true},      // Across a year's end.
      {{2025, 12, 31, 23}, 1, {2026, 1, 1, 23}, false},     // Exactly a day across it.
      {{2024, 2, 28, 10}, 1, {2024, 2, 29, 11}, true},      // Onto a leap day.
      {{2024, 2, 28, 10}, 2, {2024, 3, 1, 10}, false},      // Two days over a leap day.
      {{2024, 2, 28, 10}, 2, {2024, 3, 1, 11}, true},       // And an hour more.
      {{2026, 2, 28, 10}, 1, {2026, 3, 1, 10}, false},      // No leap day: March follows.
      {{2024, 2, 29, 5}, 365, {2025, 2, 28, 6}, true},      // A year on from a leap day.
      {{2026, 9, 13, 14}, 90, {2026, 12, 12, 14}, false},   // 90 days, to the hour.
      {{2026, 9, 13, 13}, 90, {2026, 12, 12, 14}, true},    // An hour more.
      {{1969, 12, 31, 23}, 1, {2026, 12, 13, 0}, true},     // Before 1970.
      {{12345, 1, 1, 0}, 36500, {2026, 12, 13, 0}, false},  // Far in the future.
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.old, OldEnough(row.hour, row.days, row.now))
        << row.hour.year << "-" << row.hour.month << "-" << row.hour.day << "_" << row.hour.hour
        << " + " << row.days << " days";
  }
}

TEST(DecidePruneTest, OnlyOldSnapshotsThatAreFilesOrLinks) {
  const LocalHour now{2026, 12, 13, 14};
  const struct {
    const char* name;
    EntryKind kind;
    const char* prefix;
    const char* extension;
    PruneAction action;
  } rows[] = {
      {"2026-01-01_05.tif", EntryKind::kRegular, "", ".tif", PruneAction::kRemoveFile},  // Old.
      {"2026-12-13_05.tif", EntryKind::kRegular, "", ".tif", PruneAction::kKeep},        // New.
      {"2026-01-01_05.tif", EntryKind::kLink, "", ".tif", PruneAction::kRemoveLink},     // A link.
      {"2026-01-01_05.tif", EntryKind::kDirectory, "", ".tif", PruneAction::kKeep},  // A folder.
      {"2026-01-01_05.tif", EntryKind::kOther, "", ".tif", PruneAction::kKeep},    // FIFO, device.
      {"2026-01-01_05", EntryKind::kRegular, "", "", PruneAction::kRemoveFile},    // No extension.
      {"2026-01-01_05.tif", EntryKind::kRegular, "", "", PruneAction::kKeep},      // Not for "".
      {"2026-01-01_05", EntryKind::kRegular, "", ".tif", PruneAction::kKeep},      // Not for .tif.
      {"2026-01-01_05.png", EntryKind::kRegular, "", ".tif", PruneAction::kKeep},  // Another ext.
      {"2026-01-01_05.tif.bak", EntryKind::kRegular, "", ".tif", PruneAction::kKeep},  // A copy.
      {"2026-13-01_05.tif", EntryKind::kRegular, "", ".tif", PruneAction::kKeep},      // Month 13.
      {"2026-02-30_05.tif", EntryKind::kRegular, "", ".tif", PruneAction::kKeep},  // No such day.
      {"2024-02-29_05.tif", EntryKind::kRegular, "", ".tif", PruneAction::kRemoveFile},  // Leap.
      {"2026-01-01_5.tif", EntryKind::kRegular, "", ".tif", PruneAction::kKeep},  // Unpadded.
      {"notes.txt", EntryKind::kRegular, "", ".tif", PruneAction::kKeep},         // A user's file.
      {".q", EntryKind::kDirectory, "", ".tif", PruneAction::kKeep},  // The work folder.
      {"out2026-01-01_05.tif", EntryKind::kRegular, "out", ".tif",
       PruneAction::kRemoveFile},  // Beside an archive path without a delimiter.
      {"2026-01-01_05.tif", EntryKind::kRegular, "out", ".tif",
       PruneAction::kKeep},  // Without that prefix.
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.action, DecidePrune(row.name, row.kind, row.prefix, row.extension, 1, now))
        << row.name << " for \"" << row.extension << "\"";
  }
}

}  // namespace
}  // namespace quorlith

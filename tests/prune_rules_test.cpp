// Retention's decisions as plain functions of values: which days a parameter
// gives, how far back a span reaches on the names' calendar, which snapshots a
// policy keeps and why, and how quorlith-prune's parameters are read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "snapshot/naming.h"
#include "snapshot/prune.h"

namespace quorlith {
namespace {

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

TEST(SubtractSpanTest, CalendarArithmeticOnTheNames) {
  // Whole days back, as DAYS gives them: `hour` is older than `days` days
  // counted back from `now` when it lies before `now` minus the days.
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
    RetentionSpan span;
    span.days = row.days;
    EXPECT_EQ(row.old, HourBefore(row.hour, SubtractSpan(row.now, span)))
        << row.hour.year << "-" << row.hour.month << "-" << row.hour.day << "_" << row.hour.hour
        << " + " << row.days << " days";
  }
  // Years, months and hours.
  const struct {
    LocalHour from;
    RetentionSpan span;
    LocalHour to;
  } spans[] = {
      {{2026, 3, 31, 5}, {0, 1, 0, 0}, {2026, 2, 28, 5}},     // A month back from the 31st.
      {{2024, 3, 31, 5}, {0, 1, 0, 0}, {2024, 2, 29, 5}},     // Onto a leap day.
      {{2026, 5, 31, 5}, {0, 1, 0, 0}, {2026, 4, 30, 5}},     // A 30-day month.
      {{2026, 1, 15, 5}, {0, 1, 0, 0}, {2025, 12, 15, 5}},    // Across a year.
      {{2026, 1, 15, 5}, {0, 13, 0, 0}, {2024, 12, 15, 5}},   // More months than a year has.
      {{2024, 2, 29, 5}, {1, 0, 0, 0}, {2023, 2, 28, 5}},     // A year back from a leap day.
      {{2026, 12, 14, 2}, {0, 0, 0, 48}, {2026, 12, 12, 2}},  // 48 hours.
      {{2026, 1, 1, 2}, {0, 0, 0, 3}, {2025, 12, 31, 23}},    // Hours across a year.
      {{2026, 3, 1, 2}, {0, 0, 1, 3}, {2026, 2, 27, 23}},     // Days, then hours.
      {{2026, 5, 4, 3}, {1, 2, 3, 4}, {2025, 2, 28, 23}},     // All four: Mar 4 to Mar 1, Feb 28.
      {{1970, 1, 1, 0}, {0, 0, 0, 1}, {1969, 12, 31, 23}},    // Before 1970.
  };
  for (const auto& row : spans) {
    EXPECT_EQ(row.to, SubtractSpan(row.from, row.span)) << FormatRetentionSpan(row.span);
  }
}

// An archive's hours as stamps, for the tables below.
std::vector<LocalHour> Hours(const std::vector<std::string>& stamps) {
  std::vector<LocalHour> hours;
  for (const std::string& stamp : stamps) {
    LocalHour hour;
    EXPECT_TRUE(ParseSnapshotName(stamp, "", "", &hour)) << stamp;
    hours.push_back(hour);
  }
  return hours;
}

RetentionPolicy Policy(const std::vector<std::string>& words) {
  RetentionPolicy policy;
  for (std::size_t i = 0; i + 1 < words.size(); i += 2) {
    EXPECT_EQ("", ReadPolicyOption(words[i], words[i + 1], &policy)) << words[i];
  }
  return policy;
}

TEST(DecideRetentionTest, PoliciesOnIrregularArchives) {
  // A producer that ran until 2026-12-10_07, with gaps; "now" is later.
  const std::vector<std::string> archive = {
      "2026-12-10_07", "2026-12-10_06", "2026-12-10_03", "2026-12-09_23", "2026-12-09_01",
      "2026-12-07_12",                                    // A Monday.
      "2026-12-06_12",                                    // A Sunday: the week before.
      "2026-11-30_00", "2026-11-29_23", "2026-10-25_02",  // A day whose clocks went back.
      "2026-03-29_03",  // A day whose clocks went forwards: 02 never was.
      "2025-12-31_23", "2024-02-29_05"};
  const LocalHour now{2026, 12, 14, 9};
  const struct {
    const char* name;
    std::vector<std::string> policy;
    LocalHour now;
    std::vector<std::string> extra;  // Hours added to the archive.
    std::vector<std::string> kept;   // Newest first.
  } rows[] = {
      {"LastTwo", {"--keep-last", "2"}, now, {}, {"2026-12-10_07", "2026-12-10_06"}},
      {"HourlyOnGaps",
       {"--keep-hourly", "3"},
       now,
       {},
       {"2026-12-10_07", "2026-12-10_06", "2026-12-10_03"}},
      {"DailyTakesEachDaysNewest",
       {"--keep-daily", "3"},
       now,
       {},
       {"2026-12-10_07", "2026-12-09_23", "2026-12-07_12"}},
      {"WeeklyIsoWeeks",
       {"--keep-weekly", "3"},
       now,
       {},
       {"2026-12-10_07", "2026-12-06_12", "2026-11-29_23"}},
      {"MonthlyAndYearly",
       {"--keep-monthly", "2", "--keep-yearly", "3"},
       now,
       {},
       {"2026-12-10_07", "2026-11-30_00", "2025-12-31_23", "2024-02-29_05"}},
      // The window counts back from the newest snapshot, not from now: a
      // producer that stopped keeps its last days.
      {"WithinFromTheNewest",
       {"--keep-within", "1d"},
       now,
       {},
       {"2026-12-10_07", "2026-12-10_06", "2026-12-10_03", "2026-12-09_23"}},
      {"StoppedProducerKeepsItsNewest",
       {"--keep-within", "90d"},
       {2027, 12, 14, 9},
       {},
       {"2026-12-10_07", "2026-12-10_06", "2026-12-10_03", "2026-12-09_23", "2026-12-09_01",
        "2026-12-07_12", "2026-12-06_12", "2026-11-30_00", "2026-11-29_23", "2026-10-25_02"}},
      {"AnHourFromTheNewestYearsOn",
       {"--keep-within", "1h"},
       {2036, 1, 1, 0},
       {},
       {"2026-12-10_07", "2026-12-10_06"}},
      {"TheNewestAlwaysStays", {"--keep-daily", "1"}, now, {}, {"2026-12-10_07"}},
      {"MonthsAndDays",
       {"--keep-within", "1m10d"},
       now,
       {},
       {"2026-12-10_07", "2026-12-10_06", "2026-12-10_03", "2026-12-09_23", "2026-12-09_01",
        "2026-12-07_12", "2026-12-06_12", "2026-11-30_00", "2026-11-29_23"}},
      // A stamp from a producer's clock that runs ahead is kept and is not
      // the newest: the windows still count back from 2026-12-10_07.
      {"FutureStampKeptAndNotTheNewest",
       {"--keep-last", "1"},
       now,
       {"2031-01-01_00", "2026-12-14_10"},
       {"2031-01-01_00", "2026-12-14_10", "2026-12-10_07"}},
      {"TheCurrentHourIsNoFuture", {"--keep-last", "1"}, now, {"2026-12-14_09"}, {"2026-12-14_09"}},
      // Rules add up: a snapshot that any rule keeps stays.
      {"RulesAddUp",
       {"--keep-within", "2h", "--keep-daily", "2", "--keep-monthly", "3"},
       now,
       {},
       {"2026-12-10_07", "2026-12-10_06", "2026-12-09_23", "2026-11-30_00", "2026-10-25_02"}},
  };
  for (const auto& row : rows) {
    std::vector<std::string> stamps = archive;
    stamps.insert(stamps.end(), row.extra.begin(), row.extra.end());
    const RetentionPolicy policy = Policy(row.policy);
    std::vector<std::string> kept;
    const std::vector<RetentionVerdict> verdicts = DecideRetention(Hours(stamps), row.now, policy);
    EXPECT_EQ(stamps.size(), verdicts.size()) << row.name;
    for (const RetentionVerdict& verdict : verdicts) {
      if (verdict.reasons != 0) kept.push_back(FormatStamp(verdict.hour));
    }
    EXPECT_EQ(row.kept, kept) << row.name;
  }
}

TEST(DecideRetentionTest, TellsEachReason) {
  const RetentionPolicy policy = Policy({"--keep-within", "1d", "--keep-daily", "2"});
  const std::vector<RetentionVerdict> verdicts = DecideRetention(
      Hours({"2030-01-01_00", "2026-12-10_07", "2026-12-10_06", "2026-12-09_01", "2026-12-01_00"}),
      LocalHour{2026, 12, 14, 9}, policy);
  std::vector<std::string> told;
  for (const RetentionVerdict& verdict : verdicts) {
    told.push_back(FormatStamp(verdict.hour) + " " + DescribeReasons(verdict.reasons, policy));
  }
  EXPECT_EQ(
      (std::vector<std::string>{"2030-01-01_00 stamped later than the current hour",
                                "2026-12-10_07 newest, within 1d, daily", "2026-12-10_06 within 1d",
                                "2026-12-09_01 daily", "2026-12-01_00 "}),
      told);
  // Nothing at all, or only stamps from the future: nothing is the newest.
  EXPECT_TRUE(DecideRetention({}, LocalHour{2026, 12, 14, 9}, policy).empty());
  EXPECT_EQ(
      kKeepFuture,
      DecideRetention(Hours({"2027-01-01_00"}), LocalHour{2026, 12, 14, 9}, policy)[0].reasons);
}

TEST(ReadPruneRequestTest, ParametersAndOptions) {
  const struct {
    std::vector<std::string> parameters;
    const char* refused;  // Empty when taken; then `policy` is what it gave.
    std::vector<std::string> policy;
    bool dry_run;
  } rows[] = {
      {{"a/", ".tif", "90"},
       "",
       {"--keep-within", "90d"},
       false},  // DAYS, as the old tasks give it.
      {{"--dry-run", "a/", "--keep-daily", "7", ".tif"},
       "",
       {"--keep-daily", "7"},
       true},  // Anywhere.
      {{"a/", ".tif", "--keep-within", "1y2m3d4h", "--keep-last", "3"},
       "",
       {"--keep-within", "1y2m3d4h", "--keep-last", "3"},
       false},
      {{"--", "--a/", ".tif", "2"}, "", {"--keep-within", "2d"}, false},  // "--" ends the options.
      {{"a/", ".tif"}, "no retention rule is given: give DAYS or at least one --keep option"},
      {{"a/", ".tif", "--dry-run"},
       "no retention rule is given: give DAYS or at least one --keep option"},
      {{"a/", ".tif", "2", "--dryrun"}, "unknown option --dryrun (did you mean --dry-run?)"},
      {{"a/", ".tif", "2", "--force"}, "unknown option --force"},
      {{"a/", ".tif", "05"},
       "days must be a whole number from 1 to 36500, not \"05\": write it without its leading "
       "zero"},
      {{"a/", ".tif", "0"}, "days must be a whole number from 1 to 36500, not \"0\""},
      {{"a/", ".tif", "--keep-daily", "05"},
       "--keep-daily \"05\": --keep-daily takes a whole number from 1 to 1000000: write it "
       "without its leading zero (5)"},
      {{"a/", ".tif", "--keep-daily", "0"},
       "--keep-daily \"0\": --keep-daily takes a whole number from 1 to 1000000"},
      {{"a/", ".tif", "--keep-daily"}, "--keep-daily needs a value"},
      {{"a/", ".tif", "--keep-last", "1", "--keep-last", "2"}, "--keep-last is given twice"},
      {{"a/", ".tif", "2", "--keep-within", "2d"},
       "DAYS and --keep-within are both given; give one"},
      {{"a/", ".tif", "--keep-within", "2d3y"}, "span"},  // Parts out of order.
      {{"a/", ".tif", "--keep-within", "2w"}, "span"},    // No such unit.
      {{"a/", ".tif", "--keep-within", "d"}, "span"},     // No number.
      {{"a/", ".tif", "--keep-within", ""}, "span"},      // Nothing.
      {{"a/", ".tif", "--keep-within", "0d"}, "span"},    // Nothing kept.
      {{"a/", ".tif", "--keep-within", "2d2d"}, "span"},  // A part twice.
      {{"a/", ".tif", "--keep-within", "90"}, "span"},    // No unit.
      {{"a/"}, "wrong number of parameters: OUTPUT_DIR and EXT, then DAYS or the --keep options"},
      {{"a/", ".tif", "2", "x"},
       "wrong number of parameters: OUTPUT_DIR and EXT, then DAYS or the --keep options"},
      {{"", ".tif", "2"}, "the archive's path is empty"},
  };
  for (const auto& row : rows) {
    PruneRequest request;
    const std::string refused = ReadPruneRequest(row.parameters, &request);
    std::string line;
    for (const std::string& word : row.parameters) line += "[" + word + "]";
    if (std::string(row.refused) == "span") {
      EXPECT_NE(std::string::npos, refused.find("takes a span such as 90d, 48h or 1y2m3d4h"))
          << line;
      continue;
    }
    EXPECT_EQ(row.refused, refused) << line;
    if (refused.empty()) {
      EXPECT_EQ(row.policy, FormatPolicy(request.policy)) << line;
      EXPECT_EQ(row.dry_run, request.dry_run) << line;
    }
  }
}

}  // namespace
}  // namespace quorlith

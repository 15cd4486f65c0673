// The archive's picture as plain functions of values: which names are
// snapshots, calendar steps, and the rows of hours.
#include "snapshot/archive_view.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "snapshot/naming.h"

namespace quorlith {
namespace {

using platform::LocalHour;

// The local time of an instant at a fixed offset of `offset` minutes.
bool TimeAtOffset(std::int64_t seconds, int offset, platform::LocalTime* time) {
  const std::int64_t local = seconds + offset * 60;
  const std::int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  const int second_of_day = static_cast<int>(local - days * 86400);
  time->hour = ShiftDays({1970, 1, 1, second_of_day / 3600}, static_cast<int>(days));
  time->minute = second_of_day % 3600 / 60;
  time->second = second_of_day % 60;
  return true;
}

// Stand-ins for the platform's zones: UTC; Central Europe in 2026, whose
// clocks went forwards at 01:00 UTC on 29 March and back at 01:00 UTC on 25
// October; and Lord Howe Island, whose clocks move by half an hour: back
// from 02:00 to 01:30 on 5 April 2026, forwards from 02:00 to 02:30 on 4
// October 2026.
bool Utc(std::int64_t seconds, platform::LocalTime* time) { return TimeAtOffset(seconds, 0, time); }
bool CentralEurope2026(std::int64_t seconds, platform::LocalTime* time) {
  const bool summer = seconds >= 1774746000 && seconds < 1792890000;
  return TimeAtOffset(seconds, summer ? 120 : 60, time);
}
bool LordHowe2026(std::int64_t seconds, platform::LocalTime* time) {
  const bool summer = seconds < 1775314800 || seconds >= 1791041400;
  return TimeAtOffset(seconds, summer ? 660 : 630, time);
}

TEST(DrawHoursTest, RowsCellsAndToday) {
  // 2026-03-01 04:10 UTC, two days shown.
  const std::vector<LocalHour> cells = WalkHours(1772338200, 2, Utc);
  const std::vector<LocalHour> hours = {{2026, 2, 28, 0},
                                        {2026, 2, 28, 23},
                                        {2026, 3, 1, 4},
                                        {2026, 2, 27, 12},  // Before the days shown.
                                        {2026, 3, 1, 5}};   // Later than now: not drawn.
  EXPECT_EQ(
      "            00    06    12    18\n"
      "2026-02-28  #......................#\n"
      "2026-03-01  ....#\n",
      DrawHours(hours, cells));
}

TEST(DrawHoursTest, DaysOf23And25Hours) {
  const struct {
    std::int64_t now;
    int days;
    std::vector<LocalHour> hours;
    const char* picture;
  } rows[] = {
      // 2026-03-29 12:30 in summer time: 02 never was; today so far has 12 hours.
      {1774780200,
       1,
       {{2026, 3, 29, 1}, {2026, 3, 29, 3}},
       "            00    06    12    18\n"
       "2026-03-29  .##.........  (no 02)\n"},
      // The day after the clocks went back: 25 hours, 02 twice, both cells
      // showing the one snapshot that its name holds.
      {1792971000,
       2,
       {{2026, 10, 25, 2}},
       "            00    06    12    18\n"
       "2026-10-25  ..##.....................  (02 twice)\n"
       "2026-10-26  .\n"},
      // The day before, to its last hour: 24 hours, no note.
      {1792971000 - 86400 - 7200,
       1,
       {},
       "            00    06    12    18\n"
       "2026-10-24  ........................\n"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.picture, DrawHours(row.hours, WalkHours(row.now, row.days, CentralEurope2026)))
        << row.now;
  }
}

// Where the clocks move by half an hour, the hour that they move in was
// there all the same, for half an hour: the day it went forwards still has
// its 02, and the day it went back has its 01 twice.
TEST(DrawHoursTest, HalfHourShifts) {
  EXPECT_EQ(
      "            00    06    12    18\n"
      "2026-10-04  ..#.....................\n",
      DrawHours({{2026, 10, 4, 2}}, WalkHours(1791118800 - 3000, 1, LordHowe2026)));
  EXPECT_EQ(
      "            00    06    12    18\n"
      "2026-04-05  .##......................  (01 twice)\n",
      DrawHours({{2026, 4, 5, 1}}, WalkHours(1775394000 - 1200, 1, LordHowe2026)));
}

TEST(SameModificationTimeTest, TheSourcesTimeAsTheArchiveKeepsIt) {
  constexpr std::int64_t kSecond = 1000000000;  // Nanoseconds, as POSIX keeps them.
  const std::int64_t source = 1765700000 * kSecond + 123456789;
  const struct {
    std::int64_t snapshot;
    bool same;
  } rows[] = {
      {source, true},                                // Kept to the nanosecond.
      {source - 123456789, true},                    // Whole seconds.
      {source - 123456789 - kSecond, true},          // FAT's two seconds, rounded down.
      {source - 123456789 + kSecond, true},          // ...or up.
      {source - 3456789, true},                      // exFAT's ten milliseconds.
      {source - 1, false},                           // Another time on the same grain.
      {source - 123456789 - 2 * kSecond, false},     // Two seconds before: another version.
      {source - 123456789 + 3 * kSecond, false},     // Later.
      {source - 123456789 - 3600 * kSecond, false},  // An hour apart.
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.same, SameModificationTime(row.snapshot, source, kSecond)) << row.snapshot;
  }
  // Windows keeps 100-nanosecond units.
  EXPECT_TRUE(SameModificationTime(134100000000000000, 134100000012345678, 10000000));
  EXPECT_FALSE(SameModificationTime(134100000000000000, 134100000512345678, 10000000));
}

TEST(WalkHoursTest, OneCellPerHourThatTheDaysHad) {
  // Two days up to 2026-10-26 00:30: the 25 hours of the 25th, and one.
  EXPECT_EQ(25u + 1u, WalkHours(1792971000, 2, CentralEurope2026).size());
  // Two days up to 2026-03-30 02:30: the 23 hours of the 29th, and three.
  EXPECT_EQ(23u + 3u, WalkHours(1774746000 + 86400 - 1800, 2, CentralEurope2026).size());
}

}  // namespace
}  // namespace quorlith

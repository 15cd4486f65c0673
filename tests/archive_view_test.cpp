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

// The local hour of an instant at a fixed offset of `offset` hours.
bool HourAtOffset(std::int64_t seconds, int offset, LocalHour* hour) {
  const std::int64_t local = seconds + offset * 3600;
  const std::int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  *hour = ShiftDays({1970, 1, 1, static_cast<int>((local - days * 86400) / 3600)},
                    static_cast<int>(days));
  return true;
}

// Stand-ins for the platform's zones: UTC, and Central Europe in 2026, whose
// clocks went forwards at 01:00 UTC on 29 March and back at 01:00 UTC on 25
// October.
bool Utc(std::int64_t seconds, LocalHour* hour) { return HourAtOffset(seconds, 0, hour); }
bool CentralEurope2026(std::int64_t seconds, LocalHour* hour) {
  const bool summer = seconds >= 1774746000 && seconds < 1792890000;
  return HourAtOffset(seconds, summer ? 2 : 1, hour);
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

TEST(WalkHoursTest, OneCellPerHourThatTheDaysHad) {
  // Two days up to 2026-10-26 00:30: the 25 hours of the 25th, and one.
  EXPECT_EQ(25u + 1u, WalkHours(1792971000, 2, CentralEurope2026).size());
  // Two days up to 2026-03-30 02:30: the 23 hours of the 29th, and three.
  EXPECT_EQ(23u + 3u, WalkHours(1774746000 + 86400 - 1800, 2, CentralEurope2026).size());
}

}  // namespace
}  // namespace quorlith

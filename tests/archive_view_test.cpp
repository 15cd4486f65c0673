// The archive's picture as plain functions of values: which names are
// snapshots, calendar steps, and the rows of hours.
#include "snapshot/archive_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorlith {
namespace {

using platform::LocalHour;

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

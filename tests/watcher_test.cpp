// The watcher's policy on a virtual clock (tests/fake_watch_platform.h): when
// it passes, what it keeps, which lines it writes and when, and how it stops,
// for orders of events that real time could only stage slowly or by chance.
//
// In every row the file already holds version 1, of hour 6, when the watcher
// starts at time 0; its first pass keeps it.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "snapshot/backoff.h"
#include "tests/fake_watch_platform.h"
#include "tests/support/count.h"

namespace quorlith {
namespace {

using fake_watch::Event;
using Kind = fake_watch::Event::Kind;
using quorlith::testing::Count;

// The lines written, without their line ends.
std::vector<std::string> Lines(const std::string& output) {
  std::vector<std::string> lines;
  for (std::string::size_type at = 0, end; (end = output.find("\n\r", at)) != std::string::npos;
       at = end + 2) {
    lines.push_back(output.substr(at, end - at));
  }
  return lines;
}

// The clock time, in milliseconds, that a line's stamp gives.
std::int64_t StampedAt(const std::string& line) {
  int hour = 0, minute = 0, second = 0;
  std::sscanf(line.c_str() + 11, "%d:%d:%d", &hour, &minute, &second);
  return (hour * 3600LL + minute * 60 + second - (5 * 3600 + 58 * 60)) * 1000;
}

// When the pass that met `version` (or a later one) began; -1 if none did.
std::int64_t PassFor(int version) {
  for (const fake_watch::Pass& pass : fake_watch::Passes()) {
    if (pass.version >= version) return pass.at;
  }
  return -1;
}

// When the pass that kept `version` in its hour began; -1 if none did.
std::int64_t KeptAt(int version) {
  for (const fake_watch::Pass& pass : fake_watch::Passes()) {
    if (pass.version == version && pass.result == PassResult::kArchivedNow) return pass.at;
  }
  return -1;
}

fake_watch::World WithFirstVersion(std::vector<Event> events) {
  events.insert(events.begin(), Event{0, Kind::kRename, 6});
  return fake_watch::World{events};
}

std::string Story() {
  std::string passes;
  for (const fake_watch::Pass& pass : fake_watch::Passes()) {
    passes += std::to_string(pass.at) + " ms: version " + std::to_string(pass.version) +
              " result " + std::to_string(static_cast<int>(pass.result)) + "\n";
  }
  return "passes:\n" + passes + "output:\n" + fake_watch::Output() + "\nerrors:\n" +
         fake_watch::Errors();
}

// One row a rule: the events, the archive that must result, and whatever
// else the rule promises.
struct Row {
  const char* name;
  std::vector<Event> events;
  std::map<int, int> archive;  // Hour: the version it must hold.
  std::function<void()> check;
  bool watch_events = true;
  bool windows_events = false;
  std::string file_name = fake_watch::kName;  // As the watcher is given it.
  bool changes_elsewhere_reported = true;     // False: the folder is on another host.
};

const Row kRows[] = {
    {"settle: a close is passed once nothing else came for 250 ms",
     {{11000, Kind::kOpen, 7}, {11100, Kind::kClose}, {20000, Kind::kStop}},
     {{6, 1}, {7, 2}},
     [] { EXPECT_EQ(11350, PassFor(2)); }},
    {"longest settle: a version rewritten every 100 ms is passed 2 s after the first close",
     [] {
       std::vector<Event> events;
       for (int k = 0; k < 50; ++k) {
         events.push_back({11000 + 100 * k, Kind::kOpen, 7});
         events.push_back({11050 + 100 * k, Kind::kClose});
       }
       events.push_back({30000, Kind::kStop});
       return events;
     }(),
     {{6, 1}, {7, 22}},
     [] { EXPECT_EQ(13050, PassFor(2)); }},
    {"the look: with no events, a change is passed within 5 s",
     {{10000, Kind::kRename, 7}, {20000, Kind::kStop}},
     {{6, 1}, {7, 2}},
     [] {
       EXPECT_GE(KeptAt(2), 10000);
       EXPECT_LE(KeptAt(2) - 10000, 5000);
       EXPECT_NE(std::string::npos,
                 fake_watch::Output().find("Warning: no change events for in/ ("));
     },
     false},
    // A folder on another host (a network drive or UNC path on Windows, NFS,
    // SMB or FUSE on Linux) reports none of its other writers' changes: the
    // watch stands, but the file is looked at on the timer, on both systems.
    {"a remote folder, Linux: looked at on its timer, which finds a change that gave no event",
     {{10000, Kind::kRename, 7}, {20000, Kind::kStop}},
     {{6, 1}, {7, 2}},
     [] {
       EXPECT_LE(KeptAt(2) - 10000, 5000);
       EXPECT_NE(std::string::npos, fake_watch::Output().find(
                                        "Warning: no change events for in/ (its filesystem "
                                        "reports no changes made elsewhere); looking every 5 s"));
       EXPECT_EQ(std::string::npos, fake_watch::Output().find("for changes"));
     },
     true,
     false,
     fake_watch::kName,
     false},
    {"a remote folder, Windows: looked at on its timer, which finds a change that gave no event",
     {{10000, Kind::kRename, 7}, {20000, Kind::kStop}},
     {{6, 1}, {7, 2}},
     [] {
       EXPECT_LE(KeptAt(2) - 10000, 5000);
       EXPECT_NE(std::string::npos, fake_watch::Output().find("reports no changes made elsewhere"));
     },
     true,
     true,
     fake_watch::kName,
     false},
    {"busy hold-back: a writer that holds the file for 30 s is waited for in silence",
     {{10000, Kind::kOpen, 7}, {40000, Kind::kClose}, {50000, Kind::kStop}},
     {{6, 1}, {7, 2}},
     [] {
       EXPECT_EQ(0, Count(fake_watch::Output(), "Error:"));
       // Its close brings the pass at once, not the next retry.
       EXPECT_GE(KeptAt(2), 40000 - 2000);
       EXPECT_LE(KeptAt(2), 40000 + 250);
     }},
    {"re-arming: a broken watch is tried after 1 s, then 2 s, and what landed meanwhile is passed",
     {{10000, Kind::kBreak}, {11500, Kind::kRename, 7}, {12500, Kind::kMend}, {20000, Kind::kStop}},
     {{6, 1}, {7, 2}},
     [] {
       const std::string& output = fake_watch::Output();
       EXPECT_NE(std::string::npos, output.find("the directory was removed; trying again in 1 s"));
       EXPECT_NE(std::string::npos, output.find("No such file or directory; trying again in 2 s"));
       EXPECT_NE(std::string::npos, output.find("Watching in/chart.png again"));
       EXPECT_EQ(13000, PassFor(2));
     }},
    {"kept and not kept: each pass says which it was, after the report's own line",
     {{10000, Kind::kRename, 7}, {20000, Kind::kRename, 7}, {30000, Kind::kStop}},
     {{6, 1}, {7, 2}},
     [] {
       const std::vector<std::string> lines = Lines(fake_watch::Output());
       std::vector<std::string> texts;
       for (const std::string& line : lines) texts.push_back(line.substr(20));
       const std::vector<std::string> expected = {
           "Watching in/chart.png for changes",
           "File in/chart.png stored",
           "Kept as 2026-12-13_06.png",
           "File in/chart.png stored",
           "Kept as 2026-12-13_07.png",
           "File in/chart.png stored",
           "2026-12-13_07.png already holds this hour's first version; this one is not kept",
           "Stopped.",
       };
       EXPECT_EQ(expected, texts);
     }},
    {"defect: a busy writer closes and a second version lands 0.35 s later; the first is kept",
     {{10000, Kind::kOpen, 7},
      {12500, Kind::kClose},
      {12850, Kind::kRename, 7},
      {20000, Kind::kStop}},
     {{6, 1}, {7, 2}}},
    {"defect: a writer holds the file for 66 s; a version 1.5 s after its close is not kept",
     {{10000, Kind::kOpen, 7},
      {76000, Kind::kClose},
      {77500, Kind::kRename, 7},
      {90000, Kind::kStop}},
     {{6, 1}, {7, 2}}},
    {"defect: two versions renamed 0.1 s apart across an hour boundary are both kept",
     {{10000, Kind::kRename, 7}, {10100, Kind::kRename, 8}, {20000, Kind::kStop}},
     {{6, 1}, {7, 2}, {8, 3}},
     [] {
       EXPECT_EQ(10000, PassFor(2));
       EXPECT_EQ(10100, PassFor(3));
     }},
    {"a write in place still settles after a rename",
     {{10000, Kind::kRename, 7},
      {10050, Kind::kOpen, 8},
      {10080, Kind::kClose},
      {20000, Kind::kStop}},
     {{6, 1}, {7, 2}, {8, 3}},
     [] { EXPECT_EQ(10080 + 250, PassFor(3)); }},
    {"output that fails: archiving goes on, one notice, and the count once it works again",
     {{5000, Kind::kFail},
      {10000, Kind::kRename, 7},
      {15000, Kind::kRename, 8},
      {20000, Kind::kHeal},
      {25000, Kind::kRename, 9},
      {30000, Kind::kStop}},
     {{6, 1}, {7, 2}, {8, 3}, {9, 4}},
     [] {
       EXPECT_EQ(1, Count(fake_watch::Errors(), "cannot write to standard output"));
       // The two lines of each of the two passes while it failed.
       EXPECT_NE(std::string::npos, fake_watch::Output().find(
                                        "4 lines were dropped: standard output did not take them"));
       EXPECT_NE(std::string::npos, fake_watch::Output().find("Kept as 2026-12-13_09.png"));
     }},
    {"output that stalls for 10 new hours: all 10 are kept, and the lines come out in order",
     [] {
       std::vector<Event> events = {{5000, Kind::kStall}};
       for (int hour = 7; hour <= 16; ++hour) {
         events.push_back({10000LL * (hour - 6), Kind::kRename, hour});
       }
       events.push_back({150000, Kind::kFlow});
       events.push_back({160000, Kind::kStop});
       return events;
     }(),
     {{6, 1},
      {7, 2},
      {8, 3},
      {9, 4},
      {10, 5},
      {11, 6},
      {12, 7},
      {13, 8},
      {14, 9},
      {15, 10},
      {16, 11}},
     [] {
       const std::string& output = fake_watch::Output();
       EXPECT_EQ(11, Count(output, "Kept as "));
       EXPECT_LT(output.find("Kept as 2026-12-13_15.png"),
                 output.find("Kept as 2026-12-13_16.png"));
       EXPECT_EQ(0, Count(output, "dropped"));
     }},
    {"output that stalls past its bound: lines are dropped, counted, and the count written once "
     "it flows",
     [] {
       std::vector<Event> events = {{5000, Kind::kStall}};
       // 600 versions, each a line of the report and one of the watcher's.
       for (int i = 0; i < 600; ++i) events.push_back({10000 + 1000LL * i, Kind::kRename, 7});
       events.push_back({700000, Kind::kFlow});
       events.push_back({710000, Kind::kRename, 8});
       events.push_back({720000, Kind::kStop});
       return events;
     }(),
     {{6, 1}, {7, 2}, {8, 602}},
     [] {
       const std::string& output = fake_watch::Output();
       const std::string::size_type count = output.find(" lines were dropped");
       ASSERT_NE(std::string::npos, count) << output.substr(output.size() - 2000);
       // What waited was within the bound; what was dropped is counted.
       EXPECT_LE(count, kLongestOutputQueue + 1000);
       const std::string::size_type line = output.rfind('\r', count) + 1;
       const long long dropped = std::stoll(output.substr(line + 29, count - line - 29));
       // Watching, 602 passes of two lines each, and Stopped.: each line
       // written or counted, and the count's own line.
       EXPECT_EQ(1 + 602 * 2 + 1, Count(output, "\n\r") - 1 + dropped);
       EXPECT_NE(std::string::npos, output.find("Kept as 2026-12-13_08.png"));
     }},
    {"a version renamed in during a pass, in the next hour, gets a pass of its own",
     {{10000, Kind::kRename, 7}, {10010, Kind::kRename, 8}, {20000, Kind::kStop}},
     {{6, 1}, {7, 2}, {8, 3}}},
    {"the lines name the directory that is watched, also when the name holds a delimiter",
     {{20000, Kind::kStop}},
     {{6, 1}},
     [] {
       EXPECT_EQ("in/sub/", fake_watch::WatchedDirectory());
       EXPECT_NE(std::string::npos,
                 fake_watch::Output().find("Warning: no change events for in/sub/ ("));
     },
     false,
     false,
     "sub/chart.png"},
    {"windows: a rename over the file comes as the old file's removal and the new name, and is "
     "passed at once",
     {{10000, Kind::kRename, 7}, {20000, Kind::kStop}},
     {{6, 1}, {7, 2}},
     [] { EXPECT_EQ(10000, KeptAt(2)); },
     true,
     true},
    {"windows: a watched folder removed without an event is found gone when the wait ends, and "
     "what lands once it is back is passed",
     {{7000, Kind::kBreak}, {8500, Kind::kMend}, {9000, Kind::kRename, 7}, {30000, Kind::kStop}},
     {{6, 1}, {7, 2}},
     [] {
       EXPECT_NE(std::string::npos,
                 fake_watch::Output().find("cannot watch in/: the directory was removed"));
       // The wait that began before the removal ends within a look, and the
       // watch is set up again a second later.
       EXPECT_GE(KeptAt(2), 9000);
       EXPECT_LE(KeptAt(2), 9000 + 5000 + 1000);
     },
     true,
     true},
};

class WatcherRuleTest : public ::testing::TestWithParam<Row> {};

TEST_P(WatcherRuleTest, KeepsWhatTheRulePromises) {
  const Row& row = GetParam();
  fake_watch::World world = WithFirstVersion(row.events);
  world.watch_events = row.watch_events;
  world.windows_events = row.windows_events;
  world.changes_elsewhere_reported = row.changes_elsewhere_reported;
  world.name = row.file_name;
  EXPECT_EQ(0, fake_watch::Run(world));
  EXPECT_EQ(row.archive, fake_watch::Archive()) << Story();
  if (row.check) row.check();
  if (::testing::Test::HasFailure()) ADD_FAILURE() << Story();
}

INSTANTIATE_TEST_SUITE_P(Rules, WatcherRuleTest, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return "row" + std::to_string(info.index); });

// A logger holds its log open for 10 minutes and appends every 0.5 s: after
// the minute held back, error lines come at the retry schedule's pace, each
// later one with the count of passes it stands for; its close ends the
// streak, and the next streak's first line comes at once again.
TEST(WatcherBackoffTest, HeldOpenLogGivesErrorLinesAtTheBackoffsPace) {
  std::vector<Event> events = {{10000, Kind::kOpen, 7}};
  for (std::int64_t at = 10500; at < 610000; at += 500) events.push_back({at, Kind::kWrite, 7});
  events.push_back({610000, Kind::kClose});
  // A second streak: a writer that holds it for 70 s.
  events.push_back({700000, Kind::kOpen, 8});
  events.push_back({770000, Kind::kClose});
  events.push_back({800000, Kind::kStop});
  fake_watch::Run(WithFirstVersion(events));

  std::vector<std::int64_t> errors;
  std::vector<std::string> error_lines;
  for (const std::string& line : Lines(fake_watch::Output())) {
    if (line.find(" Error: ") == std::string::npos) continue;
    errors.push_back(StampedAt(line));
    error_lines.push_back(line);
  }
  ASSERT_GE(errors.size(), 3u) << Story();
  // The first streak: its first line once the minute held back is over.
  EXPECT_GE(errors[0], 10000 + 60000) << Story();
  EXPECT_LE(errors[0], 10000 + 60000 + 5000) << Story();
  int pause = 5000;
  std::size_t i = 1;
  for (; i < errors.size() && errors[i] < 610000; ++i) {
    EXPECT_GE(errors[i] - errors[i - 1], pause - 1000) << error_lines[i] << "\n" << Story();
    // A line that stands for more than one pass says how many.
    if (i > 1) {
      EXPECT_NE(std::string::npos, error_lines[i].find(" (the same for ")) << error_lines[i];
    }
    pause = pause * 2 > 300000 ? 300000 : pause * 2;
  }
  // 10 minutes at the pace: at most 1 + 7 lines, and the withheld count at
  // the close; main wrote one every 6 to 7 seconds.
  EXPECT_LE(i, 9u) << Story();
  // The close ends the streak: the version it finished (the 1,199th write
  // after the open) is kept.
  EXPECT_EQ(1201, fake_watch::Archive().at(7));
  // The second streak's first line comes once its minute is over, at once.
  ASSERT_LT(i, errors.size()) << Story();
  while (i < errors.size() && errors[i] < 700000) ++i;
  ASSERT_LT(i, errors.size()) << Story();
  EXPECT_GE(errors[i], 760000) << Story();
  EXPECT_LE(errors[i], 765000) << Story();
  EXPECT_EQ(std::string::npos, error_lines[i].find("(the same")) << error_lines[i];
}

// A log held open for a whole day, appended to every 2.5 s: at most about
// 300 error lines, where one a look would be over 12,000.
TEST(WatcherBackoffTest, HeldOpenLogGivesAbout300LinesADay) {
  constexpr std::int64_t kDay = 24LL * 3600 * 1000;
  std::vector<Event> events = {{10000, Kind::kOpen, 7}};
  for (std::int64_t at = 12500; at < 10000 + kDay; at += 2500) {
    events.push_back({at, Kind::kWrite, 7});
  }
  events.push_back({10000 + kDay, Kind::kStop});
  fake_watch::Run(WithFirstVersion(events));
  const int lines = Count(fake_watch::Output(), " Error: ");
  EXPECT_LE(lines, 300);
  EXPECT_GE(lines, 280);  // Still told, every 5 minutes.
  RecordProperty("error_lines_a_day", lines);
}

// A stop ends the watcher within a second of virtual time at every stage,
// and "Stopped." is its last line whenever output takes it.
TEST(WatcherStopTest, StopsWithinASecondAtEveryStage) {
  const struct {
    const char* name;
    std::vector<Event> events;
    bool stopped_line;  // "Stopped." is written.
  } rows[] = {
      {"while waiting", {{10000, Kind::kStop}}, true},
      {"while a close settles",
       {{10000, Kind::kOpen, 7}, {10100, Kind::kClose}, {10200, Kind::kStop}},
       true},
      {"while a pass waits for a writer", {{10000, Kind::kOpen, 7}, {10500, Kind::kStop}}, true},
      {"while a writer is held back", {{10000, Kind::kOpen, 7}, {30000, Kind::kStop}}, true},
      {"while the watch waits to be set up again",
       {{10000, Kind::kBreak}, {10500, Kind::kStop}},
       true},
      {"while output stalls", {{5000, Kind::kStall}, {10000, Kind::kStop}}, false},
      {"while output stalls, and it flows within the grace",
       {{5000, Kind::kStall}, {10000, Kind::kStop}, {10200, Kind::kFlow}},
       true},
      {"while output fails", {{5000, Kind::kFail}, {10000, Kind::kStop}}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(0, fake_watch::Run(WithFirstVersion(row.events)));
    ASSERT_GE(fake_watch::StopAt(), 0);
    EXPECT_LE(fake_watch::EndedAt() - fake_watch::StopAt(), 1000) << Story();
    const std::string& output = fake_watch::Output();
    const std::string last = "Stopped.\n\r";
    const bool stopped = output.size() >= last.size() &&
                         output.compare(output.size() - last.size(), last.size(), last) == 0;
    EXPECT_EQ(row.stopped_line, stopped) << Story();
    EXPECT_EQ(row.stopped_line ? 1 : 0, Count(output, "Stopped.")) << Story();
  }
}

// Errors withheld when the stop comes are told before "Stopped.", with
// the count of the passes they stand for: a stop loses no count.
TEST(WatcherStopTest, StoppedLineComesAfterTheWithheldErrors) {
  std::vector<Event> events = {{10000, Kind::kOpen, 7}};
  for (std::int64_t at = 10500; at < 120000; at += 500) events.push_back({at, Kind::kWrite, 7});
  // Two passes are withheld by then, each a look apart, since the last line.
  events.push_back({112000, Kind::kStop});
  fake_watch::Run(WithFirstVersion(events));
  const std::vector<std::string> lines = Lines(fake_watch::Output());
  ASSERT_GE(lines.size(), 2u) << Story();
  const std::string& withheld = lines[lines.size() - 2];
  EXPECT_EQ("Stopped.", lines.back().substr(20)) << Story();
  EXPECT_NE(std::string::npos, withheld.find(" (the same for 2 passes since ")) << Story();
  EXPECT_EQ(StampedAt(lines.back()), StampedAt(withheld)) << "told at the stop\n" << Story();
}

// Idle for an hour, with events or without: one wakeup a look, every 5 s,
// and no pass for a file that did not change. (bench/watch.sh measures the
// CPU time that this costs the real program.)
TEST(WatcherIdleTest, WakesOnlyToLook) {
  for (const bool watch_events : {true, false}) {
    SCOPED_TRACE(watch_events ? "with events" : "without events");
    fake_watch::World world = WithFirstVersion({{3600000, Kind::kStop}});
    world.watch_events = watch_events;
    fake_watch::Run(world);
    EXPECT_LE(fake_watch::Waits(), 3600 / 5 + 2);
    EXPECT_EQ(1u, fake_watch::Passes().size()) << Story();
  }
}

// The lines' words.
TEST(WatcherLinesTest, Words) {
  platform::LocalTime since;
  since.hour = platform::LocalHour{2026, 12, 13, 6};
  since.minute = 5;
  const std::string error = "Error: File in/chart.png not stored as x: busy\n\r";
  EXPECT_EQ(error, RepeatedErrorReport(error, 1, true, since));
  EXPECT_EQ(
      "Error: File in/chart.png not stored as x: busy (the same for 12 passes since 06:05)\n\r",
      RepeatedErrorReport(error, 12, true, since));
  EXPECT_EQ(
      "Error: File in/chart.png not stored as x: busy (the last of 3 failed passes since "
      "06:05)\n\r",
      RepeatedErrorReport(error, 3, false, since));
  EXPECT_EQ("Kept as 2026-12-13_06.png\n\r", KeptLine("2026-12-13_06.png"));
  EXPECT_EQ("2026-12-13_06.png already holds this hour's first version; this one is not kept\n\r",
            NotKeptLine("2026-12-13_06.png"));
  EXPECT_EQ("Warning: 1 line was dropped: standard output did not take it\n\r",
            DroppedLinesLine(1));
}

}  // namespace
// Every try again, in the archiver and the watcher, follows one schedule:
// the first pause, then twice the last, up to the longest, and the first
// again once it is started over.
TEST(BackoffTest, DoublesUpToTheLongestAndStartsOver) {
  Backoff backoff(1000, 60000);
  EXPECT_FALSE(backoff.Running());
  std::vector<int> pauses;
  for (int i = 0; i < 8; ++i) pauses.push_back(backoff.Take(100 * i));
  EXPECT_EQ((std::vector<int>{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000}), pauses);
  EXPECT_EQ(700 + 60000, backoff.due());
  backoff.Reset();
  EXPECT_EQ(1000, backoff.Take(0));
  Backoff archiver(1, 250);
  pauses.clear();
  for (int i = 0; i < 10; ++i) pauses.push_back(archiver.Take(0));
  EXPECT_EQ((std::vector<int>{1, 2, 4, 8, 16, 32, 64, 128, 250, 250}), pauses);
}

}  // namespace quorlith

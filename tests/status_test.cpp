// quorlith-status, the real program on real temporary directories: its
// picture of the archive compared byte for byte, its exit status, and that it
// writes nothing. The same table runs against the Linux binary, under
// qemu-user on ARM, and against quorlith-status.exe under Wine.
#include <gtest/gtest.h>
#include <time.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/program.h"

namespace quorlith::testing {
namespace {

constexpr long long kHour = 3600;
constexpr long long kDay = 24 * kHour;

// The snapshot stamp of a time, in UTC (every row runs with TZ=UTC).
std::string Stamp(long long seconds) { return UtcStamp(seconds); }

// One row of the picture: the day of `seconds`, with "#" at `hours` and up
// to `last` hours.
std::string Row(long long seconds, const std::vector<int>& hours, int last = 23) {
  std::string row = Stamp(seconds).substr(0, 10) + "  ";
  for (int hour = 0; hour <= last; ++hour) {
    bool held = false;
    for (const int h : hours) held = held || h == hour;
    row += held ? '#' : '.';
  }
  return row + "\n";
}

const char kRuler[] = "            00    06    12    18\n";

struct Case {
  const char* name;
  // Given the time now (seconds, UTC), what stands in the root: files with
  // their times, made after the directories.
  std::vector<std::string> directories;
  std::vector<std::pair<std::string, long long>> (*files)(long long now);
  std::vector<std::string> parameters;     // Spelled with {R}.
  std::string (*expected)(long long now);  // Spelled with {R}; empty: usage, exit status 2.
  int exit_code;
};

const Case kCases[] = {
    // Hours held today and two days back, a gap between them, and the version
    // standing now archived: its hour is marked and the answer is 0. Names that
    // are not snapshots of this file (another extension, a thirteenth month,
    // a directory at a stamp's name) are no snapshots.
    {"HoursHeldAndAGap",
     {"in", "out", "out/1999-01-01_00.tif"},
     [](long long now) {
       const long long day = now - now % kDay;
       return std::vector<std::pair<std::string, long long>>{
           {"in/chart.tif", now},
           {"out/" + Stamp(now) + ".tif", now},
           {"out/" + Stamp(day - 2 * kDay + 5 * kHour) + ".tif", day - 2 * kDay + 5 * kHour},
           {"out/" + Stamp(day - 2 * kDay + 6 * kHour) + ".tif", day - 2 * kDay + 6 * kHour},
           {"out/" + Stamp(now) + ".png", now},
           {"out/2026-13-01_00.tif", now},
           {"out/notes.txt", now}};
     },
     {"{R}in/", "chart.tif", "{R}out/", "3"},
     [](long long now) {
       const long long day = now - now % kDay;
       const int hour = static_cast<int>((now % kDay) / kHour);
       return "Source: {R}in/chart.tif\nArchive: {R}out/: 3 snapshots, the newest " + Stamp(now) +
              ".tif\n" + kRuler + Row(day - 2 * kDay, {5, 6}) + Row(day - kDay, {}) +
              Row(now, {hour}, hour) + "The version standing now, of " + Stamp(now) +
              ", is archived: {R}out/" + Stamp(now) + ".tif\n";
     },
     0},
    // A new version whose hour has no snapshot yet: not archived, 1.
    {"StandingVersionNotArchived",
     {"in", "out"},
     [](long long now) {
       return std::vector<std::pair<std::string, long long>>{
           {"in/chart.tif", now}, {"out/" + Stamp(now - 3 * kHour) + ".tif", now - 3 * kHour}};
     },
     {"{R}in/", "chart.tif", "{R}out/", "1"},
     [](long long now) {
       const int hour = static_cast<int>((now % kDay) / kHour);
       // Three hours back may lie yesterday, outside the one day shown.
       std::vector<int> held;
       if (hour >= 3) held.push_back(hour - 3);
       return "Source: {R}in/chart.tif\nArchive: {R}out/: 1 snapshot, the newest " +
              Stamp(now - 3 * kHour) + ".tif\n" + kRuler + Row(now, held, hour) +
              "The version standing now, of " + Stamp(now) + ", is not archived: no {R}out/" +
              Stamp(now) + ".tif\n";
     },
     1},
    // No source: nothing stands to be archived, which a check must hear: 1.
    {"NoSource",
     {"in", "out"},
     [](long long) { return std::vector<std::pair<std::string, long long>>{}; },
     {"{R}in/", "chart.tif", "{R}out/", "1"},
     [](long long now) {
       const int hour = static_cast<int>((now % kDay) / kHour);
       return std::string("Source: {R}in/chart.tif\nArchive: {R}out/: no snapshot yet\n") + kRuler +
              Row(now, {}, hour) + "No version stands now: no file at {R}in/chart.tif\n";
     },
     1},
    // An archive path without its delimiter: the snapshots that the archiver
    // wrote beside the directory, named after it, are the ones counted, and
    // the note says why.
    {"ArchiveWithoutDelimiter",
     {"in", "out"},
     [](long long now) {
       return std::vector<std::pair<std::string, long long>>{
           {"in/chart", now}, {"out" + Stamp(now), now}, {"out/" + Stamp(now), now}};
     },
     {"{R}in/", "chart", "{R}out", "1"},
     [](long long now) {
       const int hour = static_cast<int>((now % kDay) / kHour);
       return "Source: {R}in/chart\nArchive: {R}out: 1 snapshot, the newest out" + Stamp(now) +
              "\nNote: the archive's path ends without a delimiter, so each snapshot's name "
              "starts with \"out\"\n" +
              kRuler + Row(now, {hour}, hour) + "The version standing now, of " + Stamp(now) +
              ", is archived: {R}out" + Stamp(now) + "\n";
     },
     0},
    // Wrong parameters: the usage and 2, whatever stands on disk.
    {"TooFewParameters",
     {"in"},
     [](long long now) {
       return std::vector<std::pair<std::string, long long>>{{"in/c", now}};
     },
     {"{R}in/", "c"},
     nullptr,
     2},
    {"DaysNotANumber",
     {"in"},
     [](long long now) {
       return std::vector<std::pair<std::string, long long>>{{"in/c", now}};
     },
     {"{R}in/", "c", "{R}out/", "7x"},
     nullptr,
     2},
    {"DaysZero",
     {"in"},
     [](long long now) {
       return std::vector<std::pair<std::string, long long>>{{"in/c", now}};
     },
     {"{R}in/", "c", "{R}out/", "0"},
     nullptr,
     2},
};

class StatusTest : public ::testing::TestWithParam<Case> {
 protected:
  Program program_;
};

// Every entry under `root`, with its size and time, so that "writes
// nothing" can be compared.
std::string Inventory(const std::string& root) {
  return RunProcess({"/usr/bin/find", root, "-printf", "%P %s %T@ %m\n"}).out;
}

TEST_P(StatusTest, PictureAndAnswer) {
  const Case& row = GetParam();
  // A row whose hour turns while it runs is run again: the picture is of now.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const TemporaryDirectory root;
    const long long now = static_cast<long long>(time(nullptr));
    for (const std::string& directory : row.directories) {
      ASSERT_EQ(0, RunProcess({"/bin/mkdir", "-p", root.path() + "/" + directory}).exit_code);
    }
    for (const auto& [path, modified] : row.files(now)) {
      WriteFile(root.path() + "/" + path, "version");
      SetModificationTime(root.path() + "/" + path, modified);
    }
    std::vector<std::string> parameters;
    for (const std::string& parameter : row.parameters) {
      parameters.push_back(program_.Spell(parameter, root.path()));
    }
    const std::string before = Inventory(root.path());
    RunOptions options;
    options.environment = {{"TZ", "UTC"}};
    const RunResult result = program_.Run(parameters, options);
    if (Stamp(now) != Stamp(time(nullptr)) && attempt == 0) continue;
    EXPECT_FALSE(result.hung) << Describe(result);
    EXPECT_EQ(row.exit_code, result.exit_code) << Describe(result);
    if (row.expected != nullptr) {
      EXPECT_EQ(program_.Spell(row.expected(now), root.path()), result.out) << Describe(result);
    } else {
      EXPECT_EQ(0u, result.out.rfind("Usage: quorlith-status ", 0)) << Describe(result);
    }
    EXPECT_EQ(before, Inventory(root.path())) << "it wrote into the directories it looked at";
    return;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, StatusTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A missing archive: every hour is empty, the reason is the system's own
// text, and the version standing now is not archived.
TEST(StatusMissingArchiveTest, SaysSoAndAnswersOne) {
  const Program program;
  const TemporaryDirectory root;
  ASSERT_EQ(0, RunProcess({"/bin/mkdir", "-p", root.path() + "/in"}).exit_code);
  WriteFile(root.path() + "/in/chart.tif", "version");
  RunOptions options;
  options.environment = {{"TZ", "UTC"}};
  const RunResult result = program.Run({program.Spell("{R}in/", root.path()), "chart.tif",
                                        program.Spell("{R}no/out/", root.path()), "2"},
                                       options);
  EXPECT_EQ(1, result.exit_code) << Describe(result);
  EXPECT_NE(std::string::npos,
            result.out.find(program.Spell("Archive: {R}no/out/ cannot be read: ", root.path())))
      << Describe(result);
  EXPECT_NE(std::string::npos, result.out.find(", is not archived: no ")) << Describe(result);
  EXPECT_FALSE(Exists(root.path() + "/no")) << "it made the archive";
}

}  // namespace
}  // namespace quorlith::testing

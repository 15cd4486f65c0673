// quorlith-status, the real program on real temporary directories: its
// picture of the archive compared byte for byte, its exit status, and that it
// writes nothing. The same table runs against the Linux binary, under
// qemu-user on ARM, and against quorlith-status.exe under Wine.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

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
  // The source's content, when it is not the snapshots' ("version").
  const char* source_content = nullptr;
  // Makes what files cannot be: links and FIFOs, given the root and the time
  // now. Such rows run on Linux alone, where a Linux-made link and FIFO are
  // what they are.
  void (*stage)(const std::string& root, long long now) = nullptr;
};

void MakeLink(const std::string& target, const std::string& path) {
  ASSERT_EQ(0, symlink(target.c_str(), path.c_str())) << path;
}

void MakeFifo(const std::string& path) { ASSERT_EQ(0, mkfifo(path.c_str(), 0644)) << path; }

// Only the source: what stands at the snapshot names is staged.
std::vector<std::pair<std::string, long long>> SourceAlone(long long now) {
  return {{"in/chart.tif", now}};
}

// The last line for something at the standing hour's name that holds no file.
std::string NotArchivedLine(long long now, const std::string& what) {
  return "The version standing now, of " + Stamp(now) + ", is not archived: " + what +
         " stands at {R}out/" + Stamp(now) + ".tif\n";
}

// The picture of one day with no snapshot, and `what` at the standing hour.
std::string NoSnapshotToday(long long now, const std::string& what) {
  const int hour = static_cast<int>((now % kDay) / kHour);
  return std::string("Source: {R}in/chart.tif\nArchive: {R}out/: no snapshot yet\n") + kRuler +
         Row(now, {}, hour) + NotArchivedLine(now, what);
}

// The source and the snapshot of its hour, both of now.
std::vector<std::pair<std::string, long long>> SameHourFiles(long long now) {
  return {{"in/chart.tif", now}, {"out/" + Stamp(now) + ".tif", now}};
}

// The picture of SameHourFiles when the source holds another version.
std::string KeptByAnEarlierVersion(long long now) {
  const int hour = static_cast<int>((now % kDay) / kHour);
  return "Source: {R}in/chart.tif\nArchive: {R}out/: 1 snapshot, the newest " + Stamp(now) +
         ".tif\n" + kRuler + Row(now, {hour}, hour) + "The version standing now, of " + Stamp(now) +
         ", is kept by an earlier version of that hour: {R}out/" + Stamp(now) + ".tif\n";
}

// Nothing in the directories, but what a row stages.
std::vector<std::pair<std::string, long long>> NoFiles(long long) { return {}; }

// The picture of an empty archive and no source that a version stands at.
std::string NoVersion(long long now) {
  const int hour = static_cast<int>((now % kDay) / kHour);
  return std::string("Source: {R}in/chart.tif\nArchive: {R}out/: no snapshot yet\n") + kRuler +
         Row(now, {}, hour) + "No version stands now: no file at {R}in/chart.tif\n";
}

// A row with the source alone, and what `stage` makes at its hour's name.
Case AtTheName(const char* name, std::string (*expected)(long long now),
               void (*stage)(const std::string& root, long long now)) {
  return {name, {"in", "out"}, SourceAlone, {"{R}in/", "chart.tif", "{R}out/", "1"}, expected,
          1,    nullptr,       stage};
}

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
              ", is archived as {R}out/" + Stamp(now) + ".tif\n";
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
    {"NoSource", {"in", "out"}, NoFiles, {"{R}in/", "chart.tif", "{R}out/", "1"}, NoVersion, 1},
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
              ", is archived as {R}out" + Stamp(now) + "\n";
     },
     0},
    // A second version within the hour: the hour's snapshot holds the first,
    // so the hour is kept (0), but not by the version standing now.
    {"SameHourRewrite",
     {"in", "out"},
     SameHourFiles,
     {"{R}in/", "chart.tif", "{R}out/", "1"},
     KeptByAnEarlierVersion,
     0,
     "a second version, longer than the first"},
    // The same size and time, another content: only --verify, which reads
    // both, tells them apart.
    {"SameHourRewriteOfTheSameSizeVerified",
     {"in", "out"},
     SameHourFiles,
     {"{R}in/", "chart.tif", "--verify", "{R}out/", "1"},
     KeptByAnEarlierVersion,
     0,
     "VERSION"},
    // Without it, the same size and modification time, which the archiver
    // gives every snapshot from its source, say that the version is the one
    // archived: no content is read.
    {"SameSizeAndTimeAreTheVersionArchived",
     {"in", "out"},
     SameHourFiles,
     {"{R}in/", "chart.tif", "{R}out/", "1"},
     [](long long now) {
       const int hour = static_cast<int>((now % kDay) / kHour);
       return "Source: {R}in/chart.tif\nArchive: {R}out/: 1 snapshot, the newest " + Stamp(now) +
              ".tif\n" + kRuler + Row(now, {hour}, hour) + "The version standing now, of " +
              Stamp(now) + ", is archived as {R}out/" + Stamp(now) + ".tif\n";
     },
     0,
     "VERSION"},
    // The same content and size, but a time seconds later in the same hour
    // (more than the two seconds that an archive on FAT may round a time
    // by): a later version of that hour, told without reading.
    {"AnotherTimeIsAnEarlierVersion",
     {"in", "out"},
     [](long long now) {
       const long long hour_start = now - now % kHour;
       return std::vector<std::pair<std::string, long long>>{
           {"in/chart.tif", hour_start + 3}, {"out/" + Stamp(now) + ".tif", hour_start}};
     },
     {"{R}in/", "chart.tif", "{R}out/", "1"},
     KeptByAnEarlierVersion,
     0},
    // Only a file, or a link that leads to one, holds an hour: a link that
    // leads nowhere, a FIFO and a link to a FIFO are neither drawn nor
    // counted, and a link that leads nowhere at the standing hour's name
    // keeps no version: 1.
    {"NoFileHoldsNoHour",
     {"in", "out"},
     [](long long now) {
       const long long day = now - now % kDay;
       return std::vector<std::pair<std::string, long long>>{
           {"in/chart.tif", now},
           {"out/" + Stamp(day - 2 * kDay + 5 * kHour) + ".tif", day - 2 * kDay + 5 * kHour}};
     },
     {"{R}in/", "chart.tif", "{R}out/", "3"},
     [](long long now) {
       const long long day = now - now % kDay;
       const int hour = static_cast<int>((now % kDay) / kHour);
       return "Source: {R}in/chart.tif\nArchive: {R}out/: 2 snapshots, the newest " +
              Stamp(day - 2 * kDay + 9 * kHour) + ".tif\n" + kRuler + Row(day - 2 * kDay, {5, 9}) +
              Row(day - kDay, {}) + Row(now, {}, hour) +
              NotArchivedLine(now, "a link that leads nowhere");
     },
     1,
     nullptr,
     [](const std::string& root, long long now) {
       const long long day = now - now % kDay;
       const std::string out = root + "/out/";
       MakeLink("gone.tif", out + Stamp(now) + ".tif");
       MakeLink("gone.tif", out + Stamp(day - 2 * kDay + 6 * kHour) + ".tif");
       MakeFifo(out + Stamp(day - 2 * kDay + 7 * kHour) + ".tif");
       MakeLink(Stamp(day - 2 * kDay + 7 * kHour) + ".tif",
                out + Stamp(day - 2 * kDay + 8 * kHour) + ".tif");
       MakeLink(Stamp(day - 2 * kDay + 5 * kHour) + ".tif",
                out + Stamp(day - 2 * kDay + 9 * kHour) + ".tif");
     }},
    // A link that leads nowhere at the standing hour's name keeps no version: 1.
    AtTheName(
        "DanglingLinkAtTheSnapshotName",
        [](long long now) { return NoSnapshotToday(now, "a link that leads nowhere"); },
        [](const std::string& root, long long now) {
          MakeLink("gone.tif", root + "/out/" + Stamp(now) + ".tif");
        }),
    // A FIFO there is neither opened nor waited for: 1.
    AtTheName(
        "FifoAtTheSnapshotName",
        [](long long now) { return NoSnapshotToday(now, "a FIFO, a socket or a device"); },
        [](const std::string& root, long long now) {
          MakeFifo(root + "/out/" + Stamp(now) + ".tif");
        }),
    // Nor is one behind a link there.
    AtTheName(
        "LinkToAFifoAtTheSnapshotName",
        [](long long now) {
          return NoSnapshotToday(now, "a link to a FIFO, a socket or a device");
        },
        [](const std::string& root, long long now) {
          MakeFifo(root + "/pipe");
          MakeLink(root + "/pipe", root + "/out/" + Stamp(now) + ".tif");
        }),
    // A source that is a link to a FIFO is no version, and is not opened: 1.
    {"SourceLinkToAFifo",
     {"in", "out"},
     NoFiles,
     {"{R}in/", "chart.tif", "{R}out/", "1"},
     NoVersion,
     1,
     nullptr,
     [](const std::string& root, long long) {
       MakeFifo(root + "/pipe");
       MakeLink(root + "/pipe", root + "/in/chart.tif");
     }},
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
  if (row.stage != nullptr && program_.windows()) {
    GTEST_SKIP() << "Windows makes no FIFOs, and a link that Linux made is not one that Windows "
                    "made";
  }
  // A row whose hour turns while it runs is run again: the picture is of now.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const TemporaryDirectory root;
    const long long now = static_cast<long long>(time(nullptr));
    for (const std::string& directory : row.directories) {
      ASSERT_EQ(0, RunProcess({"/bin/mkdir", "-p", root.path() + "/" + directory}).exit_code);
    }
    for (const auto& [path, modified] : row.files(now)) {
      const bool source = path.rfind("in/", 0) == 0 && row.source_content != nullptr;
      WriteFile(root.path() + "/" + path, source ? row.source_content : "version");
      SetModificationTime(root.path() + "/" + path, modified);
    }
    if (row.stage != nullptr) row.stage(root.path(), now);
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

// An archive that this user may enter but not list: its hours cannot be
// pictured, so no picture is drawn (empty cells would say that they hold
// nothing), and the standing version's hour, looked at by its name, is told.
TEST(StatusUnlistedArchiveTest, DrawsNoPicture) {
  const Program program;
  if (!program.Unavailable().empty()) GTEST_SKIP() << program.Unavailable();
  if (program.windows())
    GTEST_SKIP() << "Windows has no directory that can be entered but not listed";
  if (!IsRoot()) GTEST_SKIP() << "running as another user needs root";
  const TemporaryDirectory root;
  ASSERT_EQ(0,
            RunProcess({"/bin/mkdir", "-p", root.path() + "/in", root.path() + "/out"}).exit_code);
  const long long now = static_cast<long long>(time(nullptr));
  for (const std::string& path :
       {root.path() + "/in/chart.tif", root.path() + "/out/" + Stamp(now) + ".tif"}) {
    WriteFile(path, "version");
    SetModificationTime(path, now);
  }
  ASSERT_EQ(0, chmod(root.path().c_str(), 0755));
  ASSERT_EQ(0, chmod((root.path() + "/out").c_str(), 0311));
  RunOptions options;
  options.environment = {{"TZ", "UTC"}};
  options.user = 65534;
  // A copy that the other user can reach even when the build lies under a
  // directory that only root may enter (/root on a fresh machine).
  std::vector<std::string> command;
  const char* emulator = getenv("QUORLITH_EMULATOR");
  if (emulator != nullptr && *emulator != '\0') command.push_back(emulator);
  command.push_back(CopyForEveryone(getenv("QUORLITH_BINARY"), root.path()));
  for (const std::string& parameter :
       {root.path() + "/in/", std::string("chart.tif"), root.path() + "/out/", std::string("1")}) {
    command.push_back(parameter);
  }
  const RunResult result = RunProcess(command, options);
  chmod((root.path() + "/out").c_str(), 0755);
  if (Stamp(now) != Stamp(time(nullptr))) GTEST_SKIP() << "the hour turned during the run";
  EXPECT_EQ(0, result.exit_code) << Describe(result);
  EXPECT_EQ("Source: " + root.path() + "/in/chart.tif\nArchive: " + root.path() +
                "/out/ cannot be read: Permission denied\nThe version standing now, of " +
                Stamp(now) + ", is archived as " + root.path() + "/out/" + Stamp(now) + ".tif\n",
            result.out)
      << Describe(result);
}

// The latest day before today whose local day in `zone` lasted `minutes`
// minutes: its date ("YYYY-MM-DD") and how many days back it lies. The zone
// is this process's only while it looks.
bool FindSwitchDay(const char* zone, int minutes, std::string* date, int* back) {
  setenv("TZ", zone, 1);
  tzset();
  const time_t now = time(nullptr);
  struct tm today;
  localtime_r(&now, &today);
  bool found = false;
  for (int days = 1; days < 400 && !found; ++days) {
    struct tm start = today;
    start.tm_mday -= days;
    start.tm_hour = start.tm_min = start.tm_sec = 0;
    start.tm_isdst = -1;
    struct tm end = start;
    end.tm_mday += 1;
    const time_t from = mktime(&start);
    if (mktime(&end) - from != minutes * 60) continue;
    char text[16];
    strftime(text, sizeof text, "%Y-%m-%d", &start);
    *date = text;
    *back = days;
    found = true;
  }
  setenv("TZ", "UTC", 1);
  tzset();
  return found;
}

// A day whose clocks went forwards or back, drawn as it was: a cell for each
// hour that it had, the skipped hour absent, the repeated hour twice (both
// cells show the one snapshot that its name can hold), and a note. Where the
// clocks move by half an hour, the hour they move in was there for half an
// hour: no hour is skipped, and the one they went back in came twice.
struct SwitchCase {
  const char* name;
  const char* zone;
  int minutes;            // 23 hours in spring, 25 in autumn; half an hour less or more.
  std::vector<int> held;  // The hours of that day with a snapshot.
  const char* cells;      // The day's row after its date.
};

const SwitchCase kSwitchCases[] = {
    {"BerlinSpring", "Europe/Berlin", 23 * 60, {1, 3}, ".##....................  (no 02)"},
    {"BerlinAutumn", "Europe/Berlin", 25 * 60, {2}, "..##.....................  (02 twice)"},
    {"NewYorkSpring", "America/New_York", 23 * 60, {1, 3}, ".##....................  (no 02)"},
    {"NewYorkAutumn", "America/New_York", 25 * 60, {1}, ".##......................  (01 twice)"},
    {"LordHoweSpring", "Australia/Lord_Howe", 23 * 60 + 30, {2}, "..#....................."},
    {"LordHoweAutumn",
     "Australia/Lord_Howe",
     24 * 60 + 30,
     {1},
     ".##......................  (01 twice)"},
};

class StatusSwitchDayTest : public ::testing::TestWithParam<SwitchCase> {
 protected:
  Program program_;
};

TEST_P(StatusSwitchDayTest, DrawnAsItWas) {
  const SwitchCase& row = GetParam();
  if (program_.windows() && row.minutes % 60 != 0) {
    GTEST_SKIP() << "Wine's local time moves Lord Howe's clocks otherwise than its zone does "
                    "(it draws 26 hours on the day they go back by half an hour)";
  }
  std::string date;
  int back = 0;
  if (!FindSwitchDay(row.zone, row.minutes, &date, &back)) {
    GTEST_SKIP() << "no day of " << row.minutes << " minutes in " << row.zone
                 << " within the last 400 days (tzdata: apt-get install tzdata)";
  }
  const TemporaryDirectory root;
  ASSERT_EQ(0,
            RunProcess({"/bin/mkdir", "-p", root.path() + "/in", root.path() + "/out"}).exit_code);
  WriteFile(root.path() + "/in/chart.tif", "version");
  for (const int hour : row.held) {
    char name[32];
    std::snprintf(name, sizeof name, "%s_%02d.tif", date.c_str(), hour);
    WriteFile(root.path() + "/out/" + name, "version");
  }
  RunOptions options;
  options.environment = {{"TZ", row.zone}};
  const RunResult result =
      program_.Run({program_.Spell("{R}in/", root.path()), "chart.tif",
                    program_.Spell("{R}out/", root.path()), std::to_string(back + 1)},
                   options);
  EXPECT_FALSE(result.hung) << Describe(result);
  const std::string drawn = "\n" + date + "  " + row.cells + "\n";
  EXPECT_NE(std::string::npos, result.out.find(drawn)) << "no row " << drawn << " in:\n"
                                                       << result.out << Describe(result);
}

INSTANTIATE_TEST_SUITE_P(Cases, StatusSwitchDayTest, ::testing::ValuesIn(kSwitchCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorlith::testing

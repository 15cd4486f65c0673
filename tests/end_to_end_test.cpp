// The real program on real temporary directories, its standard output compared
// byte for byte. The same table runs against the Linux binary and, under Wine,
// against quorlith.exe with the directories given as Z:\ paths.
//
// QUORLITH_BINARY names the program to run; QUORLITH_WINE, when set, names the
// Wine loader to run it with.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/program.h"

namespace quorlith::testing {
namespace {

constexpr long long kAugust2008 = 1218786432;   // 2008-08-15 07:47:12 UTC
constexpr long long kJanuary2009 = 1231630200;  // 2009-01-10 23:30:00 UTC
constexpr long long kYear2200 = 7258118400;     // 2200-01-01 00:00:00 UTC
constexpr long long kYear2446 = 15032383200;    // 2446-05-10 22:00:00 UTC
constexpr long long kEpoch = 0;                 // 1970-01-01 00:00:00 UTC

struct File {
  std::string path;  // Relative to the temporary root.
  std::string content;
  long long modified = kAugust2008;
};

struct Scenario {
  const char* name;
  std::vector<std::string> directories;  // Made first, relative to the root.
  std::vector<File> files;
  std::vector<std::string> parameters;  // Spelled with {R}.
  std::string expected_report;          // Spelled with {R}.
  std::vector<File> expected_files;     // Content each must hold afterwards.
  std::vector<std::string> absent;      // Entries that must not exist afterwards.
  const char* zone = "UTC";
};

const std::string kChart("chart bytes\n\0\xff\r\n", 16);

const Scenario kScenarios[] = {
    // The road of one run: source and archive present.
    {"StoredIntoExistingDirectory",
     {"in", "out"},
     {{"in/chart.tif", kChart}},
     {"{R}in/", "chart.tif", "{R}out/"},
     "File {R}in/chart.tif stored\n\r",
     {{"out/2008-08-15_07.tif", kChart}}},
    // Parameters after the third are ignored.
    {"ExtraParametersIgnored",
     {"in", "out"},
     {{"in/chart.tif", kChart}},
     {"{R}in/", "chart.tif", "{R}out/", "{R}elsewhere/", "-x"},
     "File {R}in/chart.tif stored\n\r",
     {{"out/2008-08-15_07.tif", kChart}},
     {"elsewhere"}},
    // A missing archive is created, one level, and then used.
    {"CreatesMissingOutputDirectory",
     {"in"},
     {{"in/chart.tif", kChart}},
     {"{R}in/", "chart.tif", "{R}out/"},
     "Warning: Destination path {R}out/ not found, creating... \n\rsuccess.\n\r"
     "File {R}in/chart.tif stored\n\r",
     {{"out/2008-08-15_07.tif", kChart}}},
    // Parents are never created.
    {"OutputParentMissing",
     {"in"},
     {{"in/chart.tif", kChart}},
     {"{R}in/", "chart.tif", "{R}no/out/"},
     "Warning: Destination path {R}no/out/ not found, creating... \n\rfail.\n\r"
     "Error: Destination path {R}no/out/ not found\n\r",
     {},
     {"no"}},
    // An output path that is a regular file cannot become a directory.
    {"OutputIsAFile",
     {"in"},
     {{"in/chart.tif", kChart}, {"out", "not a directory"}},
     {"{R}in/", "chart.tif", "{R}out/"},
     "Warning: Destination path {R}out/ not found, creating... \n\rfail.\n\r"
     "Error: Destination path {R}out/ not found\n\r",
     {{"out", "not a directory"}}},
    // No source: the archive is neither tested nor created.
    {"SourceMissing",
     {"in"},
     {},
     {"{R}in/", "chart.tif", "{R}out/"},
     "Error: Source file {R}in/chart.tif not found\n\r",
     {},
     {"out"}},
    // A directory is not a source.
    {"SourceIsADirectory",
     {"in/chart.tif", "out"},
     {},
     {"{R}in/", "chart.tif", "{R}out/"},
     "Error: Source file {R}in/chart.tif not found\n\r"},
    // The directory and the name are joined as given, with nothing between.
    {"SourceDirectoryWithoutDelimiter",
     {"in", "out"},
     {{"in/chart.tif", kChart}},
     {"{R}in", "chart.tif", "{R}out/"},
     "Error: Source file {R}inchart.tif not found\n\r"},
    // So are the archive and the stamp: the snapshot lands beside the directory.
    {"OutputDirectoryWithoutDelimiter",
     {"in", "out"},
     {{"in/chart.tif", kChart}},
     {"{R}in/", "chart.tif", "{R}out"},
     "File {R}in/chart.tif stored\n\r",
     {{"out2008-08-15_07.tif", kChart}}},
    // A name without a dot gives the bare stamp.
    {"NameWithoutExtension",
     {"in", "out"},
     {{"in/chart", kChart}},
     {"{R}in/", "chart", "{R}out/"},
     "File {R}in/chart stored\n\r",
     {{"out/2008-08-15_07", kChart}}},
    // Only the last dot counts.
    {"SeveralDots",
     {"in", "out"},
     {{"in/chart.v2.tif", kChart}},
     {"{R}in/", "chart.v2.tif", "{R}out/"},
     "File {R}in/chart.v2.tif stored\n\r",
     {{"out/2008-08-15_07.tif", kChart}}},
    // A dot in a directory part of the name is no extension.
    {"DotOnlyInDirectoryPart",
     {"in/charts.d", "out"},
     {{"in/charts.d/latest", kChart}},
     {"{R}in/", "charts.d/latest", "{R}out/"},
     "File {R}in/charts.d/latest stored\n\r",
     {{"out/2008-08-15_07", kChart}}},
    // Blanks inside one parameter stay in it.
    {"BlanksInsideParameters",
     {"my inbox", "my archive"},
     {{"my inbox/chart one.tif", kChart}},
     {"{R}my inbox/", "chart one.tif", "{R}my archive/"},
     "File {R}my inbox/{Q}chart one.tif stored\n\r",
     {{"my archive/2008-08-15_07.tif", kChart}}},
    // An existing snapshot is never replaced and still reports stored.
    {"ExistingSnapshotKept",
     {"in", "out"},
     {{"in/chart.tif", "newer version"}, {"out/2008-08-15_07.tif", "first version", kEpoch}},
     {"{R}in/", "chart.tif", "{R}out/"},
     "File {R}in/chart.tif stored\n\r",
     {{"out/2008-08-15_07.tif", "first version", kEpoch}}},
    // Files older than 1980 are files too, stamped with their real date.
    {"FileFrom1970",
     {"in", "out"},
     {{"in/chart.tif", kChart, kEpoch}},
     {"{R}in/", "chart.tif", "{R}out/"},
     "File {R}in/chart.tif stored\n\r",
     {{"out/1970-01-01_00.tif", kChart, kEpoch}}},
    // And so are files stamped after 2107.
    {"FileFrom2200",
     {"in", "out"},
     {{"in/chart.tif", kChart, kYear2200}},
     {"{R}in/", "chart.tif", "{R}out/"},
     "File {R}in/chart.tif stored\n\r",
     {{"out/2200-01-01_00.tif", kChart, kYear2200}}},
    // Far enough ahead that nanoseconds since then overflow 64 bits: no time
    // arithmetic may (the sanitizer build aborts on it).
    {"FileFrom2446",
     {"in", "out"},
     {{"in/chart.tif", kChart, kYear2446}},
     {"{R}in/", "chart.tif", "{R}out/"},
     "File {R}in/chart.tif stored\n\r",
     {{"out/2446-05-10_22.tif", kChart, kYear2446}}},
    // Summer time: the offset in force at the file's time (+2), not today's.
    {"SummerHourBerlin",
     {"in", "out"},
     {{"in/chart.tif", kChart}},
     {"{R}in/", "chart.tif", "{R}out/"},
     "File {R}in/chart.tif stored\n\r",
     {{"out/2008-08-15_09.tif", kChart}},
     {},
     "Europe/Berlin"},
    // Winter time (+1) carries the hour over into the next day.
    {"WinterHourBerlin",
     {"in", "out"},
     {{"in/chart.tif", kChart, kJanuary2009}},
     {"{R}in/", "chart.tif", "{R}out/"},
     "File {R}in/chart.tif stored\n\r",
     {{"out/2009-01-11_00.tif", kChart, kJanuary2009}},
     {},
     "Europe/Berlin"},
};

class EndToEndTest : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override {}
  Program program_;
};

TEST_P(EndToEndTest, ReportAndArchive) {
  const Scenario& scenario = GetParam();
  // Without the zone's data the C library quietly falls back to UTC.
  const std::string zone_file = std::string("/usr/share/zoneinfo/") + scenario.zone;
  if (std::string(scenario.zone) != "UTC" && access(zone_file.c_str(), R_OK) != 0)
    GTEST_SKIP() << "no time-zone data for " << scenario.zone << " (apt-get install tzdata)";
  const TemporaryDirectory root;
  for (const std::string& directory : scenario.directories) {
    ASSERT_EQ(0, RunProcess({"/bin/mkdir", "-p", root.path() + "/" + directory}).exit_code);
  }
  for (const File& file : scenario.files) {
    WriteFile(root.path() + "/" + file.path, file.content);
    SetModificationTime(root.path() + "/" + file.path, file.modified);
  }
  std::vector<std::string> parameters;
  for (const std::string& parameter : scenario.parameters) {
    parameters.push_back(program_.Spell(parameter, root.path()));
  }

  RunOptions options;
  options.environment = {{"TZ", scenario.zone}};
  const RunResult result = program_.Run(parameters, options);

  EXPECT_FALSE(result.hung) << Describe(result);
  EXPECT_EQ(0, result.exit_code) << Describe(result);
  EXPECT_EQ(program_.Spell(scenario.expected_report, root.path()), result.out) << Describe(result);
  for (const File& file : scenario.expected_files) {
    const std::string path = root.path() + "/" + file.path;
    ASSERT_TRUE(Exists(path)) << file.path << " in "
                              << ::testing::PrintToString(ListDirectory(root.path())) << "; "
                              << Describe(result);
    EXPECT_EQ(file.content, ReadFile(path)) << file.path;
    EXPECT_EQ(file.modified, ModificationTime(path)) << file.path;
  }
  for (const std::string& entry : scenario.absent) {
    EXPECT_FALSE(Exists(root.path() + "/" + entry)) << entry;
  }
  // No temporary file, and no work folder, is ever left behind: nothing of
  // the ".q" naming that runs write into the archive.
  for (const std::string& name : ListDirectory(root.path() + "/out")) {
    EXPECT_NE(0u, name.rfind(".q", 0)) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, EndToEndTest, ::testing::ValuesIn(kScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

// The hour by the time-zone rules of the file's own year: in 2006 summer time
// in New York ran from the first Sunday of April to the last Sunday of
// October; from 2007 on, from the second Sunday of March to the first Sunday
// of November. Each file is last written at 12:00 UTC, so 07 means winter
// time (UTC-5) and 08 summer time (UTC-4).
TEST(ZoneRulesTest, HourByTheRulesOfTheFilesYear) {
  if (access("/usr/share/zoneinfo/America/New_York", R_OK) != 0)
    GTEST_SKIP() << "no time-zone data (apt-get install tzdata)";
  const Program program;
  const struct {
    long long modified;
    const char* snapshot;
  } cases[] = {
      {1142856000, "2006-03-20_07.tif"},  // Before the 2006 start; 2007's rules say summer.
      {1144670400, "2006-04-10_08.tif"},  // After the 2006 start.
      {1161345600, "2006-10-20_08.tif"},  // Before the 2006 end.
      {1162296000, "2006-10-31_07.tif"},  // After the 2006 end; 2007's rules say summer.
      {1204372800, "2008-03-01_07.tif"},  // Before the 2008 start.
      {1206014400, "2008-03-20_08.tif"},  // After the 2008 start.
      {1225454400, "2008-10-31_08.tif"},  // Before the 2008 end.
      {1225713600, "2008-11-03_07.tif"},  // After the 2008 end.
  };
  const TemporaryDirectory root;
  ASSERT_EQ(0, mkdir((root.path() + "/in").c_str(), 0755));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.snapshot);
    const std::string out = root.path() + "/out-" + c.snapshot;
    WriteFile(root.path() + "/in/chart.tif", kChart);
    SetModificationTime(root.path() + "/in/chart.tif", c.modified);
    RunOptions options;
    options.environment = {{"TZ", "America/New_York"}};
    const RunResult result =
        program.Run({program.Spell("{R}in/", root.path()), "chart.tif",
                     program.Spell("{R}out-" + std::string(c.snapshot) + "/", root.path())},
                    options);
    EXPECT_EQ(0, result.exit_code) << Describe(result);
    EXPECT_EQ(std::vector<std::string>{c.snapshot}, ListDirectory(out)) << Describe(result);
  }
}

// A snapshot path at the longest that the system allows is stored like any
// other: 259 characters under Windows's path limit, 4095 bytes (PATH_MAX less
// its terminator) on Linux, in directories of at most 255 bytes each. No
// buffer of the program's is shorter, and the temporary file beside the
// snapshot is never longer than the snapshot's own name. Past the Windows
// limit, where the temporary file cannot be made in the work folder, the run
// says so and leaves nothing at all in the archive, not even an empty work
// folder; Linux stores that one too.
TEST(LongPathTest, SnapshotPathAtAndPastTheLimit) {
  const Program program;
  const std::string name = "2008-08-15_07.tif";
  const struct {
    std::size_t windows_length, linux_length;  // Of the snapshot path.
    bool stored_on_windows;
  } rows[] = {
      {259, 4095, true},  // The longest that the system allows.
      {270, 270, false},  // The temporary's path in the work folder is 266 long.
  };
  for (const auto& row : rows) {
    const std::size_t limit = program.windows() ? row.windows_length : row.linux_length;
    SCOPED_TRACE(limit);
    const TemporaryDirectory root;
    const std::size_t spelled_root = program.Spell("{R}", root.path()).size();
    ASSERT_LT(spelled_root + name.size() + 1, limit);
    // The directories between the root and the snapshot, each made as it goes.
    std::string directory;
    for (std::size_t left = limit - spelled_root - name.size(); left > 0;) {
      // Each component is followed by its delimiter; never leave a single
      // byte for the last one, which would need a delimiter of its own.
      std::size_t component = std::min<std::size_t>(255, left - 1);
      if (left - 1 - component == 1) --component;
      directory += std::string(component, static_cast<char>('a' + directory.size() % 26)) + "/";
      left -= component + 1;
      ASSERT_EQ(0, mkdir((root.path() + "/" + directory).c_str(), 0755)) << directory.size();
    }
    ASSERT_EQ(0, mkdir((root.path() + "/in").c_str(), 0755));
    WriteFile(root.path() + "/in/chart.tif", kChart);
    SetModificationTime(root.path() + "/in/chart.tif", kAugust2008);
    const std::string output_dir = program.Spell("{R}" + directory, root.path());
    ASSERT_EQ(limit, (output_dir + name).size());
    RunOptions options;
    options.environment = {{"TZ", "UTC"}};
    const RunResult result =
        program.Run({program.Spell("{R}in/", root.path()), "chart.tif", output_dir}, options);
    const std::string source = program.Spell("{R}in/chart.tif", root.path());
    const bool stored = row.stored_on_windows || !program.windows();
    if (stored) {
      EXPECT_EQ("File " + source + " stored\n\r", result.out) << Describe(result);
    } else {
      const std::string line =
          "Error: File " + source + " not stored as " + output_dir + name + ": ";
      EXPECT_EQ(line, result.out.substr(0, line.size())) << Describe(result);
      EXPECT_EQ("\n\r", result.out.substr(result.out.size() - 2)) << Describe(result);
    }
    EXPECT_EQ(stored ? std::vector<std::string>{name} : std::vector<std::string>{},
              ListDirectory(root.path() + "/" + directory))
        << Describe(result);
  }
}

// A source over 4 GiB, sparse so that it costs no room: offsets and sizes
// past 32 bits survive the copy (32-bit ARM among the builds), and so do the
// holes. Not under Wine, which would write every byte of it.
TEST(LargeFileTest, SourceOverFourGigabytes) {
  const Program program;
  if (program.windows()) GTEST_SKIP() << "Wine writes a sparse file out in full";
  const TemporaryDirectory root;
  ASSERT_EQ(0, mkdir((root.path() + "/in").c_str(), 0755));
  const std::string source = root.path() + "/in/chart.tif";
  constexpr off_t kSize = (5LL << 30) + 4096;
  constexpr off_t kMarkAt = (4LL << 30) + 512;
  {
    const int fd = open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, ftruncate(fd, kSize));
    ASSERT_EQ(4, pwrite(fd, "mark", 4, kMarkAt));
    ASSERT_EQ(4, pwrite(fd, "head", 4, 0));
    close(fd);
  }
  SetModificationTime(source, kAugust2008);
  RunOptions options;
  options.environment = {{"TZ", "UTC"}};
  options.timeout_ms = 300000;
  const RunResult result = program.Run(
      {program.Spell("{R}in/", root.path()), "chart.tif", program.Spell("{R}out/", root.path())},
      options);
  EXPECT_EQ(program.Spell("Warning: Destination path {R}out/ not found, creating... \n\r"
                          "success.\n\rFile {R}in/chart.tif stored\n\r",
                          root.path()),
            result.out)
      << Describe(result);
  const std::string snapshot = root.path() + "/out/2008-08-15_07.tif";
  struct stat copied;
  ASSERT_EQ(0, stat(snapshot.c_str(), &copied));
  EXPECT_EQ(kSize, copied.st_size);
  EXPECT_LT(copied.st_blocks * 512, 1LL << 20) << "the holes were filled";
  const int fd = open(snapshot.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char mark[4] = {}, head[4] = {};
  EXPECT_EQ(4, pread(fd, mark, 4, kMarkAt));
  EXPECT_EQ(4, pread(fd, head, 4, 0));
  close(fd);
  EXPECT_EQ("mark", std::string(mark, 4));
  EXPECT_EQ("head", std::string(head, 4));
  EXPECT_EQ(kAugust2008, ModificationTime(snapshot));
}

// The hour is archived: the report is the stored line, and the archive is
// left as it was, even when it is full or read-only.
TEST(ArchivedHourTest, FullOrReadOnlyArchive) {
  if (!IsRoot()) GTEST_SKIP() << "mounting filesystems needs root";
  const Program program;
  for (const bool full : {true, false}) {
    SCOPED_TRACE(full ? "full" : "read-only");
    const TemporaryDirectory root;
    const std::string out = root.path() + "/out";
    ASSERT_EQ(0, mkdir((root.path() + "/in").c_str(), 0755));
    ASSERT_EQ(0, mkdir(out.c_str(), 0755));
    WriteFile(root.path() + "/in/chart.tif", std::string(4 << 20, 'n'));
    SetModificationTime(root.path() + "/in/chart.tif", kAugust2008);
    std::unique_ptr<SmallFilesystem> small;
    std::unique_ptr<ReadOnlyView> view;
    if (full) {
      small = std::make_unique<SmallFilesystem>(out, "1m");
      ASSERT_TRUE(small->mounted());
    }
    WriteFile(out + "/2008-08-15_07.tif", "first version");
    if (full) WriteFile(out + "/filler", std::string(2 << 20, 'f'));
    if (!full) {
      view = std::make_unique<ReadOnlyView>(out);
      ASSERT_TRUE(view->mounted());
    }
    const std::vector<std::string> before = ListDirectory(out);
    RunOptions options;
    options.environment = {{"TZ", "UTC"}};
    const RunResult result = program.Run(
        {program.Spell("{R}in/", root.path()), "chart.tif", program.Spell("{R}out/", root.path())},
        options);
    EXPECT_EQ(program.Spell("File {R}in/chart.tif stored\n\r", root.path()), result.out)
        << Describe(result);
    EXPECT_EQ("first version", ReadFile(out + "/2008-08-15_07.tif"));
    EXPECT_EQ(before, ListDirectory(out));
  }
}

// The usage block of each program, byte for byte, for fewer than three
// parameters: quorlith ends with status 0 and touches nothing; the watcher's
// block has the same form, and its status tells a service manager that
// nothing is watched.
TEST(UsageTest, FewerThanThreeParametersPrintUsageAndTouchNothing) {
  const struct {
    const char* binary_variable;
    std::string usage;
    int exit_code;
  } programs[] = {
      {"QUORLITH_BINARY",
       "\n\rQuorlith v1.2  \r\n"
       "Copyright (c) the Quorlith developers. Keeps the first copy of each hour of a file.\r\n"
       "\n\rUsage: quorlith source_dir targer_filename output_dir\r\n"
       "Example: quorlith C:\\INBOX\\IMG\\ QYMA98_RUMS.tif C:\\INBOX\\ukk\\\n\r\r\n"
       "Not enougth actual parameters\r\n",
       0},
      {"QUORLITH_WATCH_BINARY",
       "\n\rQuorlith Watch v1.2  \r\n"
       "Copyright (c) the Quorlith developers. Archives the first copy of each hour of a file as "
       "it lands.\r\n"
       "\n\rUsage: quorlith-watch source_dir targer_filename output_dir\r\n"
       "Example: quorlith-watch C:\\INBOX\\IMG\\ QYMA98_RUMS.tif C:\\INBOX\\ukk\\\n\r\r\n"
       "Not enougth actual parameters\r\n",
       2},
  };
  for (const auto& row : programs) {
    SCOPED_TRACE(row.binary_variable);
    const Program program(row.binary_variable);
    // Both programs come from the same build: one that is missing is a fault.
    ASSERT_EQ("", program.Unavailable());
    const TemporaryDirectory root;
    WriteFile(root.path() + "/chart.tif", kChart);
    const std::vector<std::vector<std::string>> cases = {
        {},                                                // none
        {program.Spell("{R}", root.path())},               // one
        {program.Spell("{R}", root.path()), "chart.tif"},  // two: a real source
    };
    for (const auto& parameters : cases) {
      const RunResult result = program.Run(parameters);
      EXPECT_EQ(row.exit_code, result.exit_code) << Describe(result);
      EXPECT_EQ(row.usage, result.out) << parameters.size() << " parameters; " << Describe(result);
      EXPECT_EQ(std::vector<std::string>{"chart.tif"}, ListDirectory(root.path()));
    }
  }
}

}  // namespace
}  // namespace quorlith::testing

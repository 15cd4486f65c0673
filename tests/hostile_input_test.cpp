// Hostile and odd input to the real program: every case gets a report or the
// usage block, exit status 0, no crash, no hang, and nothing written outside
// the snapshot path. Runs against the Linux binary and, where a case applies
// to Windows, against quorlith.exe under Wine.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/program.h"

namespace quorlith::testing {
namespace {

constexpr long long kAugust2008 = 1218786432;  // 2008-08-15 07:47:12 UTC

std::string Repeat(const std::string& text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

// Longer than PATH_MAX (4096) and far longer than MAX_PATH (260).
const std::string kDeep = Repeat("x/", 2100);

struct Case {
  const char* name;
  std::vector<std::string> parameters;  // Spelled with {R}; run from the root.
  std::string report;                   // Spelled with {R}.
  std::vector<std::string> root_after;  // The root's entries afterwards.
  bool windows_too = true;
};

const std::string kStored = "File {R}in/chart.tif stored\n\r";

const Case kCases[] = {
    // Empty parameters are used as they are. (A Windows command line cannot
    // carry one: an empty quoted pair is no parameter there.)
    {"AllEmpty", {"", "", ""}, "Error: Source file  not found\n\r", {"in", "out"}, false},
    {"EmptySourceDirectory",
     {"", "{R}in/chart.tif", "{R}out/"},
     "File {R}in/chart.tif stored\n\r",
     {"in", "out"},
     false},
    {"EmptyName",
     {"{R}in/", "", "{R}out/"},
     "Error: Source file {R}in/ not found\n\r",
     {"in", "out"},
     false},
    {"EmptyOutput",
     {"{R}in/", "chart.tif", ""},
     "Warning: Destination path  not found, creating... \n\rfail.\n\r"
     "Error: Destination path  not found\n\r",
     {"in", "out"},
     false},
    // Leading dashes are not options; they are paths like any other.
    {"DashesAreNotOptions",
     {"-h", "--help", "-v"},
     "Error: Source file -h--help not found\n\r",
     {"in", "out"}},
    {"DashDirectories",
     {"-in/", "chart.tif", "-out/"},
     "Warning: Destination path -out/ not found, creating... \n\rsuccess.\n\r"
     "File -in/chart.tif stored\n\r",
     {"-in", "-out", "in", "out"}},
    // A wildcard names no file; it is never expanded.
    {"Wildcard",
     {"{R}in/", "*.tif", "{R}out/"},
     "Error: Source file {R}in/*.tif not found\n\r",
     {"in", "out"}},
    // Paths past every system limit.
    {"SourcePathTooLong",
     {"{R}" + kDeep, "chart.tif", "{R}out/"},
     "Error: Source file {R}" + kDeep + "chart.tif not found\n\r",
     {"in", "out"}},
    {"OutputPathTooLong",
     {"{R}in/", "chart.tif", "{R}" + kDeep},
     "Warning: Destination path {R}" + kDeep + " not found, creating... \n\rfail.\n\r" +
         "Error: Destination path {R}" + kDeep + " not found\n\r",
     {"in", "out"}},
    {"NameTooLong",
     {"{R}in/", Repeat("n", 300) + ".tif", "{R}out/"},
     "Error: Source file {R}in/" + Repeat("n", 300) + ".tif not found\n\r",
     {"in", "out"}},
    // Bytes that no Windows name may hold: quotes, a newline, control bytes,
    // and bytes that are not UTF-8. The report carries them as they are.
    {"AnyByteInAName",
     {"{R}in/", "odd \"name\"\n\x01\xff.tif", "{R}out/"},
     "File {R}in/odd \"name\"\n\x01\xff.tif stored\n\r",
     {"in", "out"},
     false},
    // An archive reached through a symbolic link is used as the directory.
    {"OutputThroughLink",
     {"{R}in/", "chart.tif", "{R}link/"},
     kStored,
     {"in", "link", "out"},
     false},
};

class HostileInputTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (program_.windows() && !GetParam().windows_too) GTEST_SKIP() << "no such case on Windows";
  }
  Program program_;
};

TEST_P(HostileInputTest, ReportsAndStaysInside) {
  const Case& c = GetParam();
  const TemporaryDirectory root;
  const std::string in = root.path() + "/in/";
  ASSERT_EQ(0, mkdir(in.c_str(), 0755));
  ASSERT_EQ(0, mkdir((root.path() + "/out").c_str(), 0755));
  ASSERT_EQ(0, mkdir((root.path() + "/-in").c_str(), 0755));
  ASSERT_EQ(0, symlink("out", (root.path() + "/link").c_str()));
  for (const std::string& name :
       {std::string("chart.tif"), std::string("odd \"name\"\n\x01\xff.tif")}) {
    WriteFile(in + name, "content");
    SetModificationTime(in + name, kAugust2008);
  }
  WriteFile(root.path() + "/-in/chart.tif", "content");
  SetModificationTime(root.path() + "/-in/chart.tif", kAugust2008);

  std::vector<std::string> parameters;
  for (const std::string& parameter : c.parameters) {
    parameters.push_back(program_.Spell(parameter, root.path()));
  }
  RunOptions options;
  options.environment = {{"TZ", "UTC"}};
  options.working_directory = root.path();
  options.timeout_ms = 30000;
  const RunResult result = program_.Run(parameters, options);

  EXPECT_FALSE(result.hung);
  EXPECT_EQ(0, result.signal);
  EXPECT_EQ(0, result.exit_code) << Describe(result);
  EXPECT_EQ(program_.Spell(c.report, root.path()), result.out) << Describe(result);

  // Nothing appears anywhere but in the archive.
  std::vector<std::string> expected = c.root_after;
  if (std::find(expected.begin(), expected.end(), "-in") == expected.end())
    expected.push_back("-in");
  if (std::find(expected.begin(), expected.end(), "link") == expected.end())
    expected.push_back("link");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, ListDirectory(root.path()));
  const std::vector<std::string> inbox = ListDirectory(in);
  EXPECT_EQ(2u, inbox.size());
  const bool stored = result.out.find(" stored\n\r") != std::string::npos;
  const std::vector<std::string> archive = ListDirectory(root.path() + "/out");
  EXPECT_EQ(stored && c.report.find("-out/") == std::string::npos ? 1u : 0u, archive.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileInputTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorlith::testing

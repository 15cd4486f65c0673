// StoreSnapshot's decisions over a scripted platform: every report it can
// give, including the two that only a concurrent process can cause.
#include "snapshot/snapshot.h"

#include <gtest/gtest.h>

#include "tests/fake_platform.h"

namespace quorlith {
namespace {

using platform::Outcome;
using platform::Status;

constexpr char kSource[] = "C:\\INBOX\\IMG\\QYMA98_RUMS.tif";
constexpr char kSnapshot[] = "C:\\INBOX\\ukk\\2008-08-15_09.tif";
const std::string kOpen = std::string("OpenSource(") + kSource + ")";
const std::string kTest = "IsDirectory(C:\\INBOX\\ukk\\)";
const std::string kCreate = "CreateDirectoryAt(C:\\INBOX\\ukk\\)";
const std::string kCopy = std::string("CopyWithoutReplace(") + kSnapshot + ")";

const std::string kCreating =
    "Warning: Destination path C:\\INBOX\\ukk\\ not found, creating... \n\r";
const std::string kStored = std::string("File ") + kSource + " stored\n\r";
const std::string kMissing = "Error: Destination path C:\\INBOX\\ukk\\ not found\n\r";

struct Case {
  const char* name;
  fake::Script script;
  std::string report;
  std::vector<std::string> calls;
};

const Case kCases[] = {
    {"SourceMissingTouchesNothingElse",
     {false},
     std::string("Error: Source file ") + kSource + " not found\n\r",
     {kOpen}},
    {"Stored", {true, {2008, 8, 15, 9}, {true, true}}, kStored, {kOpen, kTest, kTest, kCopy}},
    {"ExistingSnapshotIsStored",
     {true, {2008, 8, 15, 9}, {true, true}, true, Outcome{Status::kExists, {}}},
     kStored,
     {kOpen, kTest, kTest, kCopy}},
    {"CreatedThenStored",
     {true, {2008, 8, 15, 9}, {false, true}, true},
     kCreating + "success.\n\r" + kStored,
     {kOpen, kTest, kCreate, kTest, kCopy}},
    {"NotCreatedThenMissing",
     {true, {2008, 8, 15, 9}, {false, false}, false},
     kCreating + "fail.\n\r" + kMissing,
     {kOpen, kTest, kCreate, kTest}},
    // Another process removed the new directory before the second test.
    {"CreatedButGoneAgain",
     {true, {2008, 8, 15, 9}, {false, false}, true},
     kCreating + "success.\n\r" + kMissing,
     {kOpen, kTest, kCreate, kTest}},
    // Another run created the directory first; this run still stores the hour.
    {"NotCreatedButThereAfterAll",
     {true, {2008, 8, 15, 9}, {false, true}, false},
     kCreating + "fail.\n\r" + kStored,
     {kOpen, kTest, kCreate, kTest, kCopy}},
    {"CopyFailed",
     {true,
      {2008, 8, 15, 9},
      {true, true},
      true,
      Outcome{Status::kFailed, "No space left on device"}},
     std::string("Error: File ") + kSource + " not stored as " + kSnapshot +
         ": No space left on device\n\r",
     {kOpen, kTest, kTest, kCopy}},
    {"SourceChangedDuringCopy",
     {true, {2008, 8, 15, 9}, {false, true}, true, Outcome{Status::kChanged, {}}},
     kCreating + "success.\n\r" + "Error: File " + kSource + " not stored as " + kSnapshot +
         ": file changed while being copied\n\r",
     {kOpen, kTest, kCreate, kTest, kCopy}},
};

class StoreSnapshotTest : public ::testing::TestWithParam<Case> {};

TEST_P(StoreSnapshotTest, ReportAndCalls) {
  const Case& c = GetParam();
  fake::Reset(c.script);
  EXPECT_EQ(c.report, StoreSnapshot("C:\\INBOX\\IMG\\", "QYMA98_RUMS.tif", "C:\\INBOX\\ukk\\"));
  EXPECT_EQ(c.calls, fake::Calls());
}

INSTANTIATE_TEST_SUITE_P(Cases, StoreSnapshotTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorlith

// StoreSnapshot's decisions over a scripted platform: every report it can
// give, including those that only a concurrent process can cause.
#include "snapshot/snapshot.h"

#include <gtest/gtest.h>

#include "tests/fake_platform.h"

namespace quorlith {
namespace {

using platform::Entry;
using platform::Outcome;
using platform::Status;

constexpr char kSource[] = "C:\\INBOX\\IMG\\QYMA98_RUMS.tif";
constexpr char kSnapshot[] = "C:\\INBOX\\ukk\\2008-08-15_09.tif";
constexpr char kLaterSnapshot[] = "C:\\INBOX\\ukk\\2008-08-15_10.tif";
const std::string kOpen = std::string("OpenSource(") + kSource + ")";
const std::string kTest = "IsDirectory(C:\\INBOX\\ukk\\)";
const std::string kCreate = "CreateDirectoryAt(C:\\INBOX\\ukk\\)";
const std::string kLook = std::string("LookAtName(") + kSnapshot + ")";
const std::string kCopy = std::string("CopyWithoutReplace(") + kSnapshot + ")";
const std::string kSync = std::string("SyncDirectoryOf(") + kSnapshot + ")";

const std::string kCreating =
    "Warning: Destination path C:\\INBOX\\ukk\\ not found, creating... \n\r";
const std::string kStored = std::string("File ") + kSource + " stored\n\r";
const std::string kMissing = "Error: Destination path C:\\INBOX\\ukk\\ not found\n\r";
std::string NotStored(const std::string& snapshot, const std::string& reason) {
  return std::string("Error: File ") + kSource + " not stored as " + snapshot + ": " + reason +
         "\n\r";
}

const Outcome kChanged{Status::kChanged, {}};
const Outcome kExists{Status::kExists, {}};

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
    {"Stored",
     {true, {2008, 8, 15, 9}, {true, true}},
     kStored,
     {kOpen, kTest, kTest, kLook, kCopy}},
    // The look finds the hour archived: nothing is copied, and the entry is
    // made durable before it is reported.
    {"ArchivedHourIsNotCopied",
     {true, {2008, 8, 15, 9}, {true, true}, true, {}, Entry::kFile},
     kStored,
     {kOpen, kTest, kTest, kLook, kSync}},
    // Stored means durable: a directory that cannot be synced says why.
    {"ArchivedHourThatCannotBeSynced",
     {true,
      {2008, 8, 15, 9},
      {true, true},
      true,
      {},
      Entry::kFile,
      Outcome{Status::kFailed, "Input/output error"}},
     NotStored(kSnapshot, "Input/output error"),
     {kOpen, kTest, kTest, kLook, kSync}},
    // A directory at the name is no snapshot.
    {"DirectoryAtTheName",
     {true, {2008, 8, 15, 9}, {true, true}, true, {}, Entry::kDirectory},
     NotStored(kSnapshot, "Is a directory"),
     {kOpen, kTest, kTest, kLook}},
    // Another run published the hour between the look and the publication.
    {"ExistingAtPublicationIsStored",
     {true, {2008, 8, 15, 9}, {true, true}, true, {kExists}},
     kStored,
     {kOpen, kTest, kTest, kLook, kCopy, kSync}},
    {"CreatedThenStored",
     {true, {2008, 8, 15, 9}, {false, true}, true},
     kCreating + "success.\n\r" + kStored,
     {kOpen, kTest, kCreate, kTest, kLook, kCopy}},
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
     {kOpen, kTest, kCreate, kTest, kLook, kCopy}},
    {"CopyFailed",
     {true,
      {2008, 8, 15, 9},
      {true, true},
      true,
      {Outcome{Status::kFailed, "No space left on device"}}},
     NotStored(kSnapshot, "No space left on device"),
     {kOpen, kTest, kTest, kLook, kCopy}},
    // A changed source is taken again; the new version's hour names the copy.
    {"ChangedThenStoredUnderTheNewHour",
     {true,
      {2008, 8, 15, 9},
      {true, true},
      true,
      {kChanged, Outcome{}},
      Entry::kNothing,
      Outcome{},
      {{2008, 8, 15, 10}}},
     kStored,
     {kOpen, kTest, kTest, kLook, kCopy, kOpen, std::string("LookAtName(") + kLaterSnapshot + ")",
      std::string("CopyWithoutReplace(") + kLaterSnapshot + ")"}},
    // The source is gone when it is taken again.
    {"ChangedThenGone",
     {true,
      {2008, 8, 15, 9},
      {false, true},
      true,
      {kChanged},
      Entry::kNothing,
      Outcome{},
      {},
      false},
     kCreating + "success.\n\r" + NotStored(kSnapshot, "file changed while being copied"),
     {kOpen, kTest, kCreate, kTest, kLook, kCopy, kOpen}},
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

// A source that never holds still, or that a writer never lets go of, is
// tried again a bounded number of times within a bounded time, and then the
// last reason is reported.
TEST(StoreSnapshotRetryTest, GivesUpWithinBounds) {
  const struct {
    const char* name;
    Outcome copy;
    std::string reason;
  } cases[] = {
      {"changing", kChanged, "file changed while being copied"},
      {"busy", Outcome{Status::kBusy, "The file is in use."}, "The file is in use."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Script script;
    script.directory_answers = {true, true};
    script.copies = {c.copy};
    fake::Reset(script);
    EXPECT_EQ(NotStored(kSnapshot, c.reason),
              StoreSnapshot("C:\\INBOX\\IMG\\", "QYMA98_RUMS.tif", "C:\\INBOX\\ukk\\"));
    int copies = 0;
    for (const std::string& call : fake::Calls()) copies += call == kCopy ? 1 : 0;
    EXPECT_GE(copies, 8);
    EXPECT_LE(copies, 40);
    EXPECT_LE(fake::PausedMilliseconds(), 2000);
    EXPECT_GE(fake::PausedMilliseconds(), 1000);
  }
}

}  // namespace
}  // namespace quorlith

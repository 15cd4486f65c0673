// The backend's copy and publication, called through StoreSnapshot on real
// directories. This file is built twice: against the backend as it is, which
// uses unnamed temporary files, and against one forced onto the hidden named
// temporary file that filesystems without unnamed files get.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "snapshot/snapshot.h"
#include "tests/support/process.h"

namespace quorlith::testing {
namespace {

constexpr long long kAugust2008 = 1218786432;  // 2008-08-15 07:47:12 UTC

class PublishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    in_ = root_.path() + "/in/";
    out_ = root_.path() + "/out/";
    ASSERT_EQ(0, mkdir(in_.c_str(), 0755));
    ASSERT_EQ(0, mkdir(out_.c_str(), 0755));
  }

  void MakeSource(const std::string& content) {
    WriteFile(in_ + "chart.tif", content);
    SetModificationTime(in_ + "chart.tif", kAugust2008);
  }

  std::string Store() const { return StoreSnapshot(in_, "chart.tif", out_); }
  std::string Stored() const { return "File " + in_ + "chart.tif stored\n\r"; }

  TemporaryDirectory root_;
  std::string in_, out_;
};

TEST_F(PublishTest, PublishesTheWholeFileAndNothingElse) {
  const std::string content(3 << 20, 'p');
  MakeSource(content);
  EXPECT_EQ(Stored(), Store());
  EXPECT_EQ(std::vector<std::string>{"2008-08-15_07.tif"}, ListDirectory(out_));
  EXPECT_EQ(content, ReadFile(out_ + "2008-08-15_07.tif"));
  EXPECT_EQ(kAugust2008, ModificationTime(out_ + "2008-08-15_07.tif"));

  // The second run of the hour finds the name taken and leaves it as it is.
  MakeSource("a newer version");
  EXPECT_EQ(Stored(), Store());
  EXPECT_EQ(std::vector<std::string>{"2008-08-15_07.tif"}, ListDirectory(out_));
  EXPECT_EQ(content, ReadFile(out_ + "2008-08-15_07.tif"));
}

TEST_F(PublishTest, EmptySource) {
  MakeSource("");
  EXPECT_EQ(Stored(), Store());
  EXPECT_EQ("", ReadFile(out_ + "2008-08-15_07.tif"));
}

// A link that leads nowhere keeps no hour: the run says so, and does not
// follow it to make its target.
TEST_F(PublishTest, DanglingLinkAtTheNameIsNotFollowed) {
  MakeSource("content");
  ASSERT_EQ(0, symlink((root_.path() + "/target").c_str(), (out_ + "2008-08-15_07.tif").c_str()));
  EXPECT_EQ("Error: File " + in_ + "chart.tif not stored as " + out_ +
                "2008-08-15_07.tif: a link that leads nowhere stands there\n\r",
            Store());
  EXPECT_FALSE(Exists(root_.path() + "/target"));
}

// A full archive: the copy fails and says why, neither the snapshot nor a
// temporary file is left, and with room again the next run stores the hour.
TEST_F(PublishTest, FullDiskLeavesNothingAndTheNextRunStores) {
  if (!IsRoot()) GTEST_SKIP() << "mounting a small tmpfs needs root";
  MakeSource(std::string(2 << 20, 'x'));
  {
    SmallFilesystem small(out_, "1m");
    ASSERT_TRUE(small.mounted());
    EXPECT_EQ("Error: File " + in_ + "chart.tif not stored as " + out_ +
                  "2008-08-15_07.tif: No space left on device\n\r",
              Store());
    EXPECT_EQ(std::vector<std::string>{}, ListDirectory(out_));
  }
  EXPECT_EQ(Stored(), Store());
  EXPECT_EQ(std::string(2 << 20, 'x'), ReadFile(out_ + "2008-08-15_07.tif"));
}

// A directory sync counts as nothing to do only where the filesystem itself
// cannot flush a directory, as /proc cannot.
TEST_F(PublishTest, OnlyAFilesystemWithoutDirectorySyncHasNothingToFlush) {
  MakeSource("content");
  const struct {
    std::string directory, name;
    platform::Status status;
  } rows[] = {
      {in_, "chart.tif", platform::Status::kOk},
      {"/proc/", "self", platform::Status::kUnsupported},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.directory);
    platform::Directory directory;
    ASSERT_EQ(platform::Status::kOk, platform::OpenDirectory(row.directory, &directory).status);
    EXPECT_EQ(row.status, platform::SyncDirectory(directory, row.name).status);
  }
}

}  // namespace
}  // namespace quorlith::testing

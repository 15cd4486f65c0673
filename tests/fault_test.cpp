// Real faults staged against the real binary: unusual sources, a full disk,
// runs at the same moment, a writer during the copy, a kill mid-copy and an
// unwritable standard output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"

namespace quorlith::testing {
namespace {

constexpr long long kAugust2008 = 1218786432;  // 2008-08-15 07:47:12 UTC
constexpr uid_t kNobody = 65534;

class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* binary = getenv("QUORLITH_BINARY");
    if (binary == nullptr) GTEST_SKIP() << "QUORLITH_BINARY is not set";
    binary_ = binary;
    in_ = root_.path() + "/in/";
    out_ = root_.path() + "/out/";
    source_ = in_ + "chart.tif";
    snapshot_ = out_ + "2008-08-15_07.tif";
    ASSERT_EQ(0, mkdir(in_.c_str(), 0755));
    ASSERT_EQ(0, mkdir(out_.c_str(), 0755));
  }

  void MakeSource(const std::string& content) {
    WriteFile(source_, content);
    SetModificationTime(source_, kAugust2008);
  }

  std::vector<std::string> Command() const { return {binary_, in_, "chart.tif", out_}; }

  RunResult Run(RunOptions options = {}) const {
    options.environment.emplace_back("TZ", "UTC");
    return RunProcess(Command(), options);
  }

  std::string Stored() const { return "File " + source_ + " stored\n\r"; }
  std::string NotStored(const std::string& reason) const {
    return "Error: File " + source_ + " not stored as " + snapshot_ + ": " + reason + "\n\r";
  }

  TemporaryDirectory root_;
  std::string binary_, in_, out_, source_, snapshot_;
};

// Only a regular file, or a link to one, is a source; nothing else may block
// the run or be read.
TEST_F(FaultTest, OnlyRegularFilesAreSources) {
  struct Case {
    const char* kind;
    void (*make)(const std::string& path);
    bool stored;
  };
  const Case cases[] = {
      {"fifo", [](const std::string& path) { ASSERT_EQ(0, mkfifo(path.c_str(), 0644)); }, false},
      {"device", [](const std::string& path) { ASSERT_EQ(0, symlink("/dev/zero", path.c_str())); },
       false},
      {"socket",
       [](const std::string& path) {
         const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         ASSERT_LT(path.size(), sizeof address.sun_path);
         path.copy(address.sun_path, path.size());
         ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
         close(fd);
       },
       false},
      {"dangling link",
       [](const std::string& path) { ASSERT_EQ(0, symlink("nowhere", path.c_str())); }, false},
      {"link to a regular file",
       [](const std::string& path) {
         WriteFile(path + ".real", "real content");
         SetModificationTime(path + ".real", kAugust2008);
         ASSERT_EQ(0, symlink((path + ".real").c_str(), path.c_str()));
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    unlink(source_.c_str());
    c.make(source_);
    RunOptions options;
    options.timeout_ms = 10000;
    const RunResult result = Run(options);
    EXPECT_FALSE(result.hung);
    EXPECT_EQ(0, result.exit_code);
    EXPECT_EQ(c.stored ? Stored() : "Error: Source file " + source_ + " not found\n\r", result.out);
    EXPECT_EQ(c.stored, Exists(snapshot_));
  }
  EXPECT_EQ("real content", ReadFile(snapshot_));
}

// What already stands at the snapshot name is never followed or replaced.
TEST_F(FaultTest, EntriesAtTheSnapshotNameAreNeverReplaced) {
  MakeSource("new");
  const std::string elsewhere = root_.path() + "/elsewhere";
  struct Case {
    const char* kind;
    void (*make)(const std::string& name, const std::string& elsewhere);
    bool stored;
  };
  const Case cases[] = {
      // A link to a file outside the archive: that file stays untouched.
      {"link to a file",
       [](const std::string& name, const std::string& target) {
         WriteFile(target, "precious");
         ASSERT_EQ(0, symlink(target.c_str(), name.c_str()));
       },
       true},
      // A dangling link is not followed to create its target.
      {"dangling link",
       [](const std::string& name, const std::string& target) {
         ASSERT_EQ(0, symlink(target.c_str(), name.c_str()));
       },
       true},
      // A directory is no snapshot: the hour is not stored, and says so.
      {"directory",
       [](const std::string& name, const std::string&) { ASSERT_EQ(0, mkdir(name.c_str(), 0755)); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    unlink(elsewhere.c_str());
    c.make(snapshot_, elsewhere);
    const RunResult result = Run();
    EXPECT_EQ(0, result.exit_code);
    EXPECT_EQ(c.stored ? Stored() : NotStored("Is a directory"), result.out);
    EXPECT_EQ(std::vector<std::string>{"2008-08-15_07.tif"}, ListDirectory(out_));
    remove(snapshot_.c_str());
  }
  EXPECT_FALSE(Exists(elsewhere));  // The dangling link's target was never made.
}

TEST_F(FaultTest, PermissionsFollowTheSourceAndTheUmask) {
  struct Case {
    mode_t source;
    mode_t umask;
    mode_t snapshot;
  };
  const Case cases[] = {
      {0640, 022, 0640},   // Never wider than the source.
      {0666, 027, 0640},   // Restricted by the umask.
      {04755, 022, 0755},  // Set-id bits are never carried over.
      {0400, 022, 0400},   // A read-only source still gets copied.
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    MakeSource("content");
    ASSERT_EQ(0, chmod(source_.c_str(), c.source));
    remove(snapshot_.c_str());
    RunOptions options;
    options.umask = c.umask;
    EXPECT_EQ(Stored(), Run(options).out);
    EXPECT_EQ(c.snapshot, Mode(snapshot_));
  }
  // A created directory gets the default mode.
  remove(snapshot_.c_str());
  ASSERT_EQ(0, rmdir(out_.c_str()));
  RunOptions options;
  options.umask = 027;
  Run(options);
  EXPECT_EQ(0750u, Mode(out_));
}

// A failed copy says why, and leaves neither a snapshot nor a temporary file.
TEST_F(FaultTest, FullDiskReportsTheErrorAndLeavesNothing) {
  if (!IsRoot()) GTEST_SKIP() << "mounting a small tmpfs needs root";
  MakeSource(std::string(2 << 20, 'x'));
  {
    SmallFilesystem small(out_, "1m");
    ASSERT_TRUE(small.mounted());
    const RunResult result = Run();
    EXPECT_EQ(0, result.exit_code);
    EXPECT_EQ(NotStored("No space left on device"), result.out);
    EXPECT_EQ(std::vector<std::string>{}, ListDirectory(out_));
  }
  // With room again, the next run stores the hour.
  EXPECT_EQ(Stored(), Run().out);
  EXPECT_EQ(std::string(2 << 20, 'x'), ReadFile(snapshot_));
}

TEST_F(FaultTest, PermissionFailuresAreReported) {
  if (!IsRoot()) GTEST_SKIP() << "running as another user needs root";
  ASSERT_EQ(0, chmod(root_.path().c_str(), 0755));
  RunOptions as_nobody;
  as_nobody.user = kNobody;

  // A source that cannot be read is a file all the same; its copy fails.
  MakeSource("secret");
  ASSERT_EQ(0, chmod(source_.c_str(), 0));
  ASSERT_EQ(0, chmod(out_.c_str(), 0777));
  EXPECT_EQ(NotStored("Permission denied"), Run(as_nobody).out);
  EXPECT_EQ(std::vector<std::string>{}, ListDirectory(out_));

  // An archive that cannot be written to.
  ASSERT_EQ(0, chmod(source_.c_str(), 0644));
  ASSERT_EQ(0, chmod(out_.c_str(), 0755));
  EXPECT_EQ(NotStored("Permission denied"), Run(as_nobody).out);
  EXPECT_EQ(std::vector<std::string>{}, ListDirectory(out_));

  // An hour already in the archive stays stored, readable source or not.
  ASSERT_EQ(0, chmod(source_.c_str(), 0));
  WriteFile(snapshot_, "kept");
  EXPECT_EQ(Stored(), Run(as_nobody).out);
  EXPECT_EQ("kept", ReadFile(snapshot_));
}

// Runs started at the same moment leave exactly one whole snapshot, and every
// one of them reports it as stored.
TEST_F(FaultTest, RunsAtTheSameMomentStoreOneSnapshot) {
  const std::string content(4 << 20, 'c');
  MakeSource(content);
  for (int trial = 0; trial < 5; ++trial) {
    remove(snapshot_.c_str());
    std::vector<Child> children;
    RunOptions options;
    options.environment = {{"TZ", "UTC"}};
    for (int i = 0; i < 16; ++i) children.push_back(StartProcess(Command(), options));
    for (Child& child : children) {
      const RunResult result = WaitProcess(child);
      EXPECT_EQ(0, result.exit_code);
      EXPECT_EQ(Stored(), result.out);
    }
    EXPECT_EQ(std::vector<std::string>{"2008-08-15_07.tif"}, ListDirectory(out_));
    EXPECT_EQ(content, ReadFile(snapshot_));
  }
}

// A writer that rewrites the source in place, each version filled with one
// byte value: whatever is published is one whole version.
TEST_F(FaultTest, SourceRewrittenDuringTheCopy) {
  constexpr std::size_t kSize = 32 << 20;
  MakeSource(std::string(kSize, 'a'));
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    const int fd = open(source_.c_str(), O_WRONLY);
    std::string chunk(1 << 20, 'a');
    for (char value = 'b'; !stop; value = value == 'z' ? 'a' : value + 1) {
      chunk.assign(chunk.size(), value);
      for (std::size_t offset = 0; offset < kSize; offset += chunk.size()) {
        if (pwrite(fd, chunk.data(), chunk.size(), static_cast<off_t>(offset)) < 0) break;
      }
      // Pause now and then, so that some runs find a settled version.
      if (value % 3 == 0) usleep(100 * 1000);
    }
    close(fd);
  });
  int published = 0, refused = 0;
  for (int trial = 0; trial < 12; ++trial) {
    const RunResult result = RunProcess(Command());  // The stamp follows the writer: any hour.
    EXPECT_EQ(0, result.exit_code);
    for (const std::string& name : ListDirectory(out_)) {
      const std::string snapshot = ReadFile(out_ + name);
      ASSERT_EQ(kSize, snapshot.size()) << name;
      EXPECT_EQ(std::string::npos, snapshot.find_first_not_of(snapshot[0])) << name << " is torn";
      remove((out_ + name).c_str());
      ++published;
    }
    if (result.out.find(": file changed while being copied\n\r") != std::string::npos) ++refused;
  }
  stop = true;
  writer.join();
  EXPECT_EQ(12, published + refused);
  RecordProperty("published", published);
  RecordProperty("refused", refused);
}

// Killed at any moment of the copy, a run leaves no snapshot or the whole one,
// and no temporary file; the next run completes the hour.
TEST_F(FaultTest, KilledMidCopy) {
  const std::string content(128 << 20, 'k');
  MakeSource(content);
  for (int trial = 0; trial < 10; ++trial) {
    remove(snapshot_.c_str());
    RunOptions options;
    options.environment = {{"TZ", "UTC"}};
    Child child = StartProcess(Command(), options);
    usleep(static_cast<useconds_t>(trial * 25 * 1000));
    kill(child.pid, SIGKILL);
    WaitProcess(child);
    const std::vector<std::string> left = ListDirectory(out_);
    if (!left.empty()) {
      EXPECT_EQ(std::vector<std::string>{"2008-08-15_07.tif"}, left);
      EXPECT_EQ(content.size(), ReadFile(snapshot_).size()) << "trial " << trial;
    }
  }
  EXPECT_EQ(Stored(), Run().out);
  EXPECT_EQ(content, ReadFile(snapshot_));
}

// A report that cannot be delivered ends with status 1 and a line on standard
// error; the snapshot stands.
TEST_F(FaultTest, UnwritableStandardOutput) {
  MakeSource("content");
  const Output outputs[] = {Output::kClosed, Output::kFull, Output::kBrokenPipe};
  for (const Output output : outputs) {
    SCOPED_TRACE(static_cast<int>(output));
    remove(snapshot_.c_str());
    RunOptions options;
    options.output = output;
    const RunResult result = Run(options);
    EXPECT_EQ(0, result.signal);
    EXPECT_EQ(1, result.exit_code);
    EXPECT_EQ(0u, result.err.find("quorlith: cannot write to standard output: ")) << result.err;
    EXPECT_EQ("content", ReadFile(snapshot_));
  }
}

}  // namespace
}  // namespace quorlith::testing

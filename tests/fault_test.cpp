// Real faults staged against the real binary: unusual sources, a full disk,
// runs at the same moment, a writer during the copy, a kill mid-copy and an
// unwritable standard output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"

namespace quorlith::testing {
namespace {

constexpr long long kAugust2008 = 1218786432;  // 2008-08-15 07:47:12 UTC
constexpr uid_t kNobody = 65534;
constexpr gid_t kSecretGroup = 4242;  // A group that nobody is a member of.
constexpr gid_t kUsers = 100;

// Where a helper program is, or empty when it is not installed.
std::string Which(const std::string& program) {
  for (const char* directory : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"}) {
    if (access((directory + program).c_str(), X_OK) == 0) return directory + program;
  }
  return "";
}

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

  // The command for another user: a copy of the program that they can reach
  // even when the build lies under a directory that only root may enter.
  std::vector<std::string> CommandForOthers() {
    if (others_binary_.empty()) others_binary_ = CopyForEveryone(binary_, root_.path());
    return {others_binary_, in_, "chart.tif", out_};
  }

  RunResult RunAs(uid_t user, gid_t group = static_cast<gid_t>(-1)) {
    RunOptions options;
    options.user = user;
    options.group = group;
    options.environment.emplace_back("TZ", "UTC");
    return RunProcess(CommandForOthers(), options);
  }

  // A run under strace, which records every call that `calls` names in
  // `trace` and fails the calls that `inject` names.
  RunResult Traced(const std::string& strace, const std::string& trace, const std::string& calls,
                   const std::string& inject = "", const std::string& user = "") {
    std::vector<std::string> command = {strace, "-f",  "-qq", "-y",
                                        "-o",   trace, "-e",  "trace=" + calls};
    if (!inject.empty()) command.insert(command.end(), {"-e", "inject=" + inject});
    if (!user.empty()) command.insert(command.end(), {"-u", user});
    for (const std::string& part : user.empty() ? Command() : CommandForOthers())
      command.push_back(part);
    RunOptions options;
    options.environment.emplace_back("TZ", "UTC");
    // LeakSanitizer cannot work under strace; the sanitizer build runs this too.
    options.environment.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
    return RunProcess(command, options);
  }

  RunResult Run(RunOptions options = {}) const {
    options.environment.emplace_back("TZ", "UTC");
    return RunProcess(Command(), options);
  }

  // Starts a run and kills it with SIGKILL after `milliseconds`.
  void RunKilledAfter(int milliseconds) const {
    RunOptions options;
    options.environment = {{"TZ", "UTC"}};
    Child child = StartProcess(Command(), options);
    usleep(static_cast<useconds_t>(milliseconds) * 1000);
    kill(child.pid, SIGKILL);
    WaitProcess(child);
  }

  // The size of the new file that process `pid` has open in the archive's
  // directory, or -1 while it has none.
  off_t NewFileSize(pid_t pid) const {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
    const std::string archive = out_.substr(0, out_.size() - 1);
    for (const std::string& fd : ListDirectory(fds)) {
      char target[4096];
      const ssize_t length = readlink((fds + fd).c_str(), target, sizeof target - 1);
      if (length <= 0) continue;
      if (std::string(target, static_cast<std::size_t>(length)).rfind(archive + "/", 0) != 0)
        continue;
      struct stat entry;
      if (stat((fds + fd).c_str(), &entry) == 0 && S_ISREG(entry.st_mode)) return entry.st_size;
    }
    return -1;
  }

  // True when process `pid` has a new file open in the archive's directory
  // that holds some bytes, but fewer than `size`: its copy is under way.
  bool CopyUnderWay(pid_t pid, std::size_t size) const {
    const off_t copied = NewFileSize(pid);
    return copied > 0 && copied < static_cast<off_t>(size);
  }

  std::string Stored() const { return "File " + source_ + " stored\n\r"; }
  void ExpectStored(const RunResult& result) const {
    EXPECT_EQ(Stored(), result.out) << Describe(result);
  }
  std::string NotStored(const std::string& reason) const {
    return "Error: File " + source_ + " not stored as " + snapshot_ + ": " + reason + "\n\r";
  }

  TemporaryDirectory root_;
  std::string binary_, in_, out_, source_, snapshot_, others_binary_;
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
    EXPECT_EQ(c.stored ? Stored() : "Error: Source file " + source_ + " not found\n\r", result.out)
        << Describe(result);
    EXPECT_EQ(c.stored, Exists(snapshot_));
  }
  EXPECT_EQ("real content", ReadFile(snapshot_));
}

// What already stands at the snapshot name is never followed or replaced,
// and only a file, or a link that leads to one, holds the hour: anything else
// gets the error line, since nothing of the hour is kept.
TEST_F(FaultTest, EntriesAtTheSnapshotNameAreNeverReplaced) {
  MakeSource("new");
  const std::string elsewhere = root_.path() + "/elsewhere";
  struct Case {
    const char* kind;
    void (*make)(const std::string& name, const std::string& elsewhere);
    const char* reason;  // Null: stored.
  };
  const Case cases[] = {
      // A link to a file outside the archive: that file stays untouched.
      {"link to a file",
       [](const std::string& name, const std::string& target) {
         WriteFile(target, "precious");
         ASSERT_EQ(0, symlink(target.c_str(), name.c_str()));
       },
       nullptr},
      // A dangling link is not followed to create its target.
      {"dangling link",
       [](const std::string& name, const std::string& target) {
         ASSERT_EQ(0, symlink(target.c_str(), name.c_str()));
       },
       "a link that leads nowhere stands there"},
      {"link to a directory",
       [](const std::string& name, const std::string& target) {
         ASSERT_EQ(0, mkdir(target.c_str(), 0755));
         ASSERT_EQ(0, symlink(target.c_str(), name.c_str()));
       },
       "a link to a directory stands there"},
      {"FIFO",
       [](const std::string& name, const std::string&) {
         ASSERT_EQ(0, mkfifo(name.c_str(), 0600));
       },
       "a FIFO, a socket or a device stands there"},
      {"directory",
       [](const std::string& name, const std::string&) { ASSERT_EQ(0, mkdir(name.c_str(), 0755)); },
       "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    c.make(snapshot_, elsewhere);
    const RunResult result = Run();
    EXPECT_EQ(0, result.exit_code);
    EXPECT_FALSE(result.hung);
    EXPECT_EQ(c.reason == nullptr ? Stored() : NotStored(c.reason), result.out) << Describe(result);
    EXPECT_EQ(std::vector<std::string>{"2008-08-15_07.tif"}, ListDirectory(out_));
    remove(snapshot_.c_str());
    remove(elsewhere.c_str());
    if (std::string(c.kind) == "dangling link") {
      EXPECT_FALSE(Exists(elsewhere));  // The dangling link's target was never made.
    }
  }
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
    {
      const RunResult result = Run(options);
      EXPECT_EQ(Stored(), result.out) << Describe(result);
    }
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

TEST_F(FaultTest, PermissionFailuresAreReported) {
  if (!IsRoot()) GTEST_SKIP() << "running as another user needs root";

  // A source that cannot be read is a file all the same; its copy fails.
  MakeSource("secret");
  ASSERT_EQ(0, chmod(source_.c_str(), 0));
  ASSERT_EQ(0, chmod(out_.c_str(), 0777));
  RunResult result = RunAs(kNobody);
  EXPECT_EQ(NotStored("Permission denied"), result.out) << Describe(result);
  EXPECT_EQ(std::vector<std::string>{}, ListDirectory(out_));

  // An archive that cannot be written to.
  ASSERT_EQ(0, chmod(source_.c_str(), 0644));
  ASSERT_EQ(0, chmod(out_.c_str(), 0755));
  result = RunAs(kNobody);
  EXPECT_EQ(NotStored("Permission denied"), result.out) << Describe(result);
  EXPECT_EQ(std::vector<std::string>{}, ListDirectory(out_));

  // An hour already in the archive stays stored, readable source or not.
  ASSERT_EQ(0, chmod(source_.c_str(), 0));
  WriteFile(snapshot_, "kept");
  result = RunAs(kNobody);
  EXPECT_EQ(Stored(), result.out) << Describe(result);
  EXPECT_EQ("kept", ReadFile(snapshot_));
}

// The hour is archived: the run reports it stored and writes nothing but the
// report, even to an archive that is full, read-only or not the user's.
TEST_F(FaultTest, ArchivedHourWritesNothing) {
  if (!IsRoot()) GTEST_SKIP() << "mounting filesystems and running as another user need root";
  const std::string strace = Which("strace");
  if (strace.empty()) GTEST_SKIP() << "strace is not installed (apt-get install strace)";
  const std::string big(8 << 20, 'b');
  MakeSource(big);
  enum Archive { kFull, kReadOnly, kNotWritable };
  const struct {
    const char* name;
    Archive archive;
  } cases[] = {{"full", kFull}, {"read-only", kReadOnly}, {"not writable", kNotWritable}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<SmallFilesystem> small;
    std::unique_ptr<ReadOnlyView> view;
    if (c.archive == kFull) {
      small = std::make_unique<SmallFilesystem>(out_, "1m");
      ASSERT_TRUE(small->mounted());
    }
    WriteFile(snapshot_, "kept");
    SetModificationTime(snapshot_, kAugust2008);
    if (c.archive == kFull) WriteFile(out_ + "filler", std::string(2 << 20, 'f'));
    if (c.archive == kReadOnly) {
      view = std::make_unique<ReadOnlyView>(out_);
      ASSERT_TRUE(view->mounted());
    }
    const std::vector<std::string> before = ListDirectory(out_);
    const std::string trace = root_.path() + "/trace";
    const RunResult result = Traced(strace, trace, "%file,%desc,copy_file_range,sendfile", "",
                                    c.archive == kNotWritable ? "nobody" : "");
    EXPECT_EQ(Stored(), result.out) << Describe(result);
    EXPECT_EQ("kept", ReadFile(snapshot_));
    EXPECT_EQ(before, ListDirectory(out_));
    // No temporary file, no copy, no link: the archived hour costs a look.
    const std::string calls = ReadFile(trace);
    for (const char* forbidden :
         {"O_TMPFILE", "O_CREAT", "copy_file_range", "sendfile", "linkat", "rename", "unlink"}) {
      EXPECT_EQ(std::string::npos, calls.find(forbidden)) << forbidden << " in\n" << calls;
    }
    view.reset();
    small.reset();
    remove(snapshot_.c_str());
  }
}

// Faults injected into the archive directory's sync. "Stored" means durable:
// a sync that fails says so instead of reporting an hour that a crash could
// take away. A sync that the filesystem does not offer (EINVAL) is one rule,
// nothing to flush, for a new hour and an archived one alike. Either way the
// next run without the fault stores the hour, and an archived hour is kept.
TEST_F(FaultTest, InjectedDirectorySyncFaults) {
  const std::string strace = Which("strace");
  if (strace.empty()) GTEST_SKIP() << "strace is not installed (apt-get install strace)";
  const std::string kept = "kept by an earlier run";
  const struct {
    const char* why;
    bool archived;       // The hour is already in the archive.
    const char* inject;  // strace's fault: which fsync fails, and how.
    const char* error;   // What the directory's fsync returned.
    bool stored;
  } rows[] = {
      // The one sync is the archive directory's: nothing was copied.
      {"archived hour, the sync fails", true, "fsync:error=EIO:when=1", "EIO", false},
      // The file's own sync comes first, then the directory's.
      {"new hour, no sync offered", false, "fsync:error=EINVAL:when=2", "EINVAL", true},
      // The directory's sync alone.
      {"archived hour, no sync offered", true, "fsync:error=EINVAL:when=1", "EINVAL", true},
  };
  const std::string trace = root_.path() + "/trace";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    remove(snapshot_.c_str());
    MakeSource("content");
    if (row.archived) WriteFile(snapshot_, kept);
    const RunResult result = Traced(strace, trace, "fsync", row.inject);
    EXPECT_EQ(0, result.exit_code) << Describe(result);
    EXPECT_EQ(row.stored ? Stored() : NotStored("Input/output error"), result.out)
        << Describe(result);
    const std::string calls = ReadFile(trace);
    EXPECT_NE(std::string::npos, calls.find("<" + root_.path() + "/out>) = -1 " + row.error))
        << calls;
    ExpectStored(Run());
    EXPECT_EQ(row.archived ? kept : "content", ReadFile(snapshot_));
  }
}

// An archive on which only a look before a move can guard the snapshot name
// (neither hard links nor renames that refuse a taken name, and no unnamed
// files), where that look fails (EIO, as on a flaky network filesystem): a
// failed look says nothing of what stands at the name, so the run moves
// nothing there, says why, and the hour keeps its version. strace fails the
// calls that name the snapshot (its path, and its name in the archive) or
// ask for an unnamed file (".").
TEST_F(FaultTest, FailedLookNeverReplacesASnapshot) {
  const std::string strace = Which("strace");
  if (strace.empty()) GTEST_SKIP() << "strace is not installed (apt-get install strace)";
  const std::string kept = "the hour's first version";
  WriteFile(snapshot_, kept);
  MakeSource("a later version of the same hour");
  const std::string trace = root_.path() + "/trace";
  std::vector<std::string> command = {strace,
                                      "-f",
                                      "-qq",
                                      "-o",
                                      trace,
                                      "-e",
                                      "trace=newfstatat,fstatat64,statx,openat,linkat,renameat2",
                                      "-P",
                                      snapshot_,
                                      "-P",
                                      "2008-08-15_07.tif",
                                      "-P",
                                      ".",
                                      "-e",
                                      "inject=openat:error=EOPNOTSUPP",
                                      "-e",
                                      "inject=linkat:error=EPERM",
                                      "-e",
                                      "inject=renameat2:error=EINVAL",
                                      "-e",
                                      "inject=newfstatat,fstatat64,statx:error=EIO"};
  for (const std::string& part : Command()) command.push_back(part);
  RunOptions options;
  options.environment = {{"TZ", "UTC"}, {"ASAN_OPTIONS", "detect_leaks=0"}};
  const RunResult result = RunProcess(command, options);
  EXPECT_EQ(NotStored("Input/output error"), result.out) << Describe(result) << ReadFile(trace);
  EXPECT_EQ(kept, ReadFile(snapshot_));
  EXPECT_EQ(std::vector<std::string>{"2008-08-15_07.tif"}, ListDirectory(out_));
}

// A sparse source is copied with its holes: the snapshot takes the room of
// the data alone, and fits an archive far smaller than the file's length.
TEST_F(FaultTest, SparseSourceStaysSparse) {
  constexpr off_t kLength = off_t{1} << 30;
  const std::string data(4096, 'd');
  {
    const int fd = open(source_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(4096, pwrite(fd, data.data(), data.size(), 0));
    ASSERT_EQ(4096, pwrite(fd, data.data(), data.size(), kLength / 2));
    ASSERT_EQ(0, ftruncate(fd, kLength));
    close(fd);
    SetModificationTime(source_, kAugust2008);
  }
  std::unique_ptr<SmallFilesystem> small;
  if (IsRoot()) {
    small = std::make_unique<SmallFilesystem>(out_, "64m");
    ASSERT_TRUE(small->mounted());
  }
  const RunResult result = Run();
  EXPECT_EQ(Stored(), result.out) << Describe(result);
  struct stat entry;
  ASSERT_EQ(0, stat(snapshot_.c_str(), &entry));
  EXPECT_EQ(kLength, entry.st_size);
  EXPECT_LE(entry.st_blocks * 512, 1 << 20) << "the snapshot allocates the holes";
  const int fd = open(snapshot_.c_str(), O_RDONLY);
  std::string got(4096, '\0');
  for (const off_t at : {off_t{0}, kLength / 2}) {
    ASSERT_EQ(4096, pread(fd, got.data(), got.size(), at));
    EXPECT_EQ(data, got) << "at " << at;
  }
  ASSERT_EQ(4096, pread(fd, got.data(), got.size(), kLength / 4));
  EXPECT_EQ(std::string(4096, '\0'), got);
  close(fd);
}

// Files whose size lies (0 in /proc, 4096 in /sys) are read to their end:
// the snapshot holds what a reader of the file gets, never a truncated copy.
// But reading past the claimed size is bounded: a file that yields far more
// (/proc/self/pagemap yields hundreds of gigabytes) gets the error line, and
// nothing is left behind.
TEST_F(FaultTest, SourcesWhoseSizeLies) {
  const struct {
    const char* pseudo;
    bool stored;
  } rows[] = {
      {"/proc/version", true},
      {"/sys/devices/system/cpu/online", true},
      {"/proc/self/pagemap", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.pseudo);
    if (!Exists(row.pseudo)) continue;
    unlink(source_.c_str());
    ASSERT_EQ(0, symlink(row.pseudo, source_.c_str()));
    RunOptions options;
    options.timeout_ms = 20000;
    const RunResult result = Run(options);
    const std::vector<std::string> names = ListDirectory(out_);
    if (!row.stored) {
      EXPECT_EQ(0u, result.out.find("Error: File " + source_ + " not stored as " + out_))
          << Describe(result);
      EXPECT_NE(std::string::npos, result.out.find(": file yields more than its size\n\r"))
          << Describe(result);
      EXPECT_EQ(std::vector<std::string>{}, names);
      continue;
    }
    EXPECT_EQ(Stored(), result.out) << Describe(result);
    ASSERT_EQ(1u, names.size());
    const std::string expected = ReadFile(row.pseudo);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(expected, ReadFile(out_ + names[0]));
    remove((out_ + names[0]).c_str());
  }
}

// A snapshot is never readable by anyone who could not read the source, in
// an archive whose set-group-id bit would give it the archive's group.
TEST_F(FaultTest, SnapshotGroupFollowsTheSource) {
  if (!IsRoot()) GTEST_SKIP() << "changing groups and running as another user need root";
  ASSERT_EQ(0, chown(out_.c_str(), 0, kUsers));
  ASSERT_EQ(0, chmod(out_.c_str(), 02777));
  const struct {
    const char* name;
    uid_t runner;
    uid_t owner;
    gid_t expected_group;
    mode_t expected_mode;
    std::size_t size;  // Small sources are read whole; larger ones get their file first.
  } cases[] = {
      // Root may give the snapshot the source's own group.
      {"root", 0, 0, kSecretGroup, 0640, 6},
      // Another user may not, so the group loses its access.
      {"nobody", kNobody, kNobody, kUsers, 0600, 6},
      // A larger source's file is made before writers are shut out: the same.
      {"root, copied in chunks", 0, 0, kSecretGroup, 0640, 1 << 20},
      {"nobody, copied in chunks", kNobody, kNobody, kUsers, 0600, 1 << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MakeSource(std::string(c.size, 's'));
    ASSERT_EQ(0, chown(source_.c_str(), c.owner, kSecretGroup));
    ASSERT_EQ(0, chmod(source_.c_str(), 0640));
    const RunResult result = RunAs(c.runner, c.runner == 0 ? 0 : kNobody);
    EXPECT_EQ(Stored(), result.out) << Describe(result);
    struct stat entry;
    ASSERT_EQ(0, stat(snapshot_.c_str(), &entry));
    EXPECT_EQ(c.expected_group, entry.st_gid);
    EXPECT_EQ(c.expected_mode, entry.st_mode & 07777);
    remove(snapshot_.c_str());
  }
}

// A filesystem mounted on the archive by a helper program for as long as it
// lives: `command` mounts it on `mountpoint`.
class HelperMount {
 public:
  HelperMount(const std::vector<std::string>& command, const std::string& mountpoint)
      : mountpoint_(mountpoint) {
    result_ = RunProcess(command);
    mounted_ =
        result_.exit_code == 0 &&
        ReadFile("/proc/self/mounts")
                .find(" " + mountpoint.substr(0, mountpoint.size() - 1) + " ") != std::string::npos;
  }
  ~HelperMount() {
    if (mounted_) umount2(mountpoint_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  std::string why() const { return Describe(result_); }

 private:
  std::string mountpoint_;
  RunResult result_;
  bool mounted_ = false;
};

// Archives that users have, each a row: every one stores a new hour, and keeps
// and reports an archived one. Each row is a test of its own, so that a row
// this machine cannot stage shows as skipped, with the reason.
enum class Mount { kNone, kBindfsDenyingOwnership, kFuseFat, kKernelFat };
struct ArchiveKind {
  const char* name;
  Mount mount;
  mode_t mode;  // The archive's mode, as root's.
  uid_t runner;
  bool new_hour = true;  // False: the hour is archived already, and may not be written.
};
void PrintTo(const ArchiveKind& kind, std::ostream* os) { *os << kind.name; }

const ArchiveKind kArchiveKinds[] = {
    // Another user's archive that this user may enter but not list or write.
    {"owner_only_0711", Mount::kNone, 0711, kNobody, false},
    // A drop box: this user may write into it, but not list or open it.
    {"drop_box_0733", Mount::kNone, 0733, kNobody},
    // Ownership and modes are refused outright.
    {"bindfs_denying_chown_chgrp_chmod", Mount::kBindfsDenyingOwnership, 0755, 0},
    // FAT keeps no owners or modes, and the FUSE one no holes or links.
    {"fusefat", Mount::kFuseFat, 0755, 0},
    {"vfat", Mount::kKernelFat, 0755, 0},
};

class ArchivesThatUsersHave : public FaultTest,
                              public ::testing::WithParamInterface<ArchiveKind> {};

TEST_P(ArchivesThatUsersHave, StoreNewHoursAndKeepArchivedOnes) {
  const ArchiveKind& row = GetParam();
  if (!IsRoot()) GTEST_SKIP() << "mounting filesystems and running as another user need root";
  const std::string image = root_.path() + "/fat.img", backing = root_.path() + "/backing";
  ASSERT_EQ(0, mkdir(backing.c_str(), 0755));
  std::vector<std::string> mount;
  if (row.mount == Mount::kBindfsDenyingOwnership) {
    const std::string bindfs = Which("bindfs");
    if (bindfs.empty()) GTEST_SKIP() << "bindfs is not installed (apt-get install bindfs)";
    mount = {bindfs, "--chown-deny", "--chgrp-deny", "--chmod-deny", backing, out_};
  } else if (row.mount != Mount::kNone) {
    const std::string mkfs = Which("mkfs.vfat");
    if (mkfs.empty()) GTEST_SKIP() << "mkfs.vfat is not installed (apt-get install dosfstools)";
    ASSERT_EQ(0, RunProcess({mkfs, "-C", image, "8192"}).exit_code);
    if (row.mount == Mount::kFuseFat) {
      const std::string fusefat = Which("fusefat");
      if (fusefat.empty()) GTEST_SKIP() << "fusefat is not installed (apt-get install fusefat)";
      mount = {fusefat, "-o", "rw+", image, out_};
    } else {
      if (ReadFile("/proc/filesystems").find("\tvfat\n") == std::string::npos) {
        GTEST_SKIP() << "this kernel has no vfat, and cannot load it here (the fusefat row "
                        "stands for it)";
      }
      mount = {"/bin/mount", "-o", "loop", image, out_};
    }
  }
  std::unique_ptr<HelperMount> mounted;
  if (!mount.empty()) {
    mounted = std::make_unique<HelperMount>(mount, out_);
    ASSERT_TRUE(mounted->mounted()) << mounted->why();
  }
  // The source is readable by all, in a group that the new file would not get.
  const std::string content(1 << 20, 'c');
  MakeSource(content);
  chmod(source_.c_str(), 0644);
  chown(source_.c_str(), 0, kSecretGroup);
  if (!row.new_hour) WriteFile(snapshot_, content);
  chmod(out_.c_str(), row.mode);

  // An archive that its user may not open cannot be flushed by itself: "stored"
  // must then come after a flush of its whole filesystem, through the
  // snapshot, for a new hour and an archived one alike.
  const std::string strace = row.runner == 0 ? std::string() : Which("strace");
  const std::string trace = root_.path() + "/trace";
  const auto run = [&] {
    return row.runner == 0  ? Run()
           : strace.empty() ? RunAs(row.runner)
                            : Traced(strace, trace, "fsync,syncfs", "", "nobody");
  };
  const auto expect_flushed = [&] {
    if (strace.empty()) return;
    const std::string calls = ReadFile(trace);
    const std::size_t flushed = calls.find("<" + snapshot_ + ">) = 0");
    EXPECT_TRUE(flushed != std::string::npos &&
                calls.rfind("syncfs(", flushed) != std::string::npos)
        << calls;
  };
  // A new hour.
  RunResult result = run();
  EXPECT_EQ(Stored(), result.out) << Describe(result);
  EXPECT_EQ(content, ReadFile(snapshot_));
  EXPECT_EQ(std::vector<std::string>{"2008-08-15_07.tif"}, ListDirectory(out_));
  if (row.new_hour) expect_flushed();
  // The archived hour.
  MakeSource("a newer version");
  result = run();
  EXPECT_EQ(Stored(), result.out) << Describe(result);
  EXPECT_EQ(content, ReadFile(snapshot_));
  expect_flushed();
  remove(snapshot_.c_str());
  chmod(out_.c_str(), 0755);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ArchivesThatUsersHave, ::testing::ValuesIn(kArchiveKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// A default ACL on the archive never lets anyone read a snapshot whose source
// they could not read; a source's own ACL goes with it.
TEST_F(FaultTest, DefaultAclNeverWidensAccess) {
  if (!IsRoot()) GTEST_SKIP() << "running as another user needs root";
  const std::string setfacl = Which("setfacl");
  if (setfacl.empty()) GTEST_SKIP() << "setfacl is not installed (apt-get install acl)";
  constexpr uid_t kMail = 8;
  // The way to the snapshot is open to all; only the file's own access counts.
  ASSERT_EQ(0, chmod(root_.path().c_str(), 0755));
  if (RunProcess({setfacl, "-m", "d:u:mail:r", out_}).exit_code != 0) {
    GTEST_SKIP() << "this filesystem has no ACLs";
  }
  const struct {
    const char* name;
    std::string source_acl;  // Empty: none beyond the mode.
    bool mail_reads;
  } rows[] = {
      {"a 0640 source of root's", "", false},
      {"a source that mail may read by its ACL", "u:mail:r", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    MakeSource("secret");
    chmod(source_.c_str(), 0640);
    RunProcess({setfacl, "-b", source_});
    if (!row.source_acl.empty()) {
      ASSERT_EQ(0, RunProcess({setfacl, "-m", row.source_acl, source_}).exit_code);
    }
    const RunResult result = Run();
    EXPECT_EQ(Stored(), result.out) << Describe(result);
    RunOptions as_mail;
    as_mail.user = kMail;
    const RunResult read = RunProcess({"/bin/cat", snapshot_}, as_mail);
    EXPECT_EQ(row.mail_reads, read.exit_code == 0) << Describe(read);
    remove(snapshot_.c_str());
  }
}

// A filesystem with neither hard links nor RENAME_NOREPLACE (nor unnamed
// files): the copy is made in the work folder and published by a rename after
// a look at the name. A run killed on that route leaves a temporary file
// there, which a later run removes once nothing has touched it for hours and
// its process is gone; nothing else is ever removed.
TEST_F(FaultTest, FilesystemWithoutLinks) {
  if (const std::string why = WhyNoFuse(); !why.empty()) GTEST_SKIP() << why;
  // The filesystem reports a file's modification time as its change time, so
  // that a leftover can be made to look hours old.
  NoLinksMount mount(root_.path(), out_, "--change-time-from-modification");
  ASSERT_TRUE(mount.mounted()) << "the FUSE filesystem did not come up";

  const std::string content(16 << 20, 'f');
  MakeSource(content);
  // Killed at several points of the copy: never a partial snapshot, and what
  // is left behind stays in the work folder.
  for (int trial = 0; trial < 4; ++trial) {
    RunKilledAfter(trial * 40);
    if (Exists(snapshot_)) {
      EXPECT_EQ(content.size(), ReadFile(snapshot_).size()) << "trial " << trial;
    }
    remove(snapshot_.c_str());
  }
  for (const std::string& name : ListDirectory(out_)) {
    EXPECT_EQ(".q", name) << "a killed run left something outside the work folder";
  }

  // Planted leftovers, each a row: whether the next copying run removes it.
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  const auto ours = [](pid_t pid) {
    char name[16];
    snprintf(name, sizeof name, "%08x00", static_cast<unsigned>(pid));
    return std::string(name);
  };
  constexpr long long kHoursAgo = 7 * 3600;
  const struct {
    std::string name;
    long long age;
    bool removed;
  } rows[] = {
      {ours(gone), kHoursAgo, true},                // Abandoned: old, its process gone.
      {"000000001f", kHoursAgo, true},              // Old, and process 0 never runs.
      {ours(getpid()), kHoursAgo, false},           // Old, but its process runs.
      {ours(gone).substr(0, 8) + "01", 60, false},  // Its process is gone, but it is young.
      {"notours.tif", kHoursAgo, false},            // Not of this naming.
  };
  mkdir((out_ + ".q").c_str(), 0755);
  const long long now = time(nullptr);
  for (const auto& row : rows) {
    WriteFile(out_ + ".q/" + row.name, "partial");
    SetModificationTime(out_ + ".q/" + row.name, now - row.age);
  }
  // The naming of the earlier release, straight in the archive: never swept.
  const std::string released = ".q" + ours(gone).substr(0, 8) + "-00";
  WriteFile(out_ + released, "partial");
  SetModificationTime(out_ + released, now - kHoursAgo);

  const RunResult result = Run();
  EXPECT_EQ(Stored(), result.out) << Describe(result);
  EXPECT_EQ(content, ReadFile(snapshot_));
  for (const auto& row : rows) {
    EXPECT_EQ(row.removed, !Exists(out_ + ".q/" + row.name)) << row.name;
  }
  EXPECT_TRUE(Exists(out_ + released));
  // The name is taken now; the next run keeps what is there.
  MakeSource("a newer version");
  ExpectStored(Run());
  EXPECT_EQ(content, ReadFile(snapshot_));

  // With its leftovers gone, the work folder goes too.
  std::vector<std::string> leftovers = ListDirectory(out_ + ".q/");
  for (const std::string& name : leftovers) remove((out_ + ".q/" + name).c_str());
  remove(snapshot_.c_str());
  remove((out_ + released).c_str());
  MakeSource(content);
  ExpectStored(Run());
  EXPECT_EQ(std::vector<std::string>{"2008-08-15_07.tif"}, ListDirectory(out_));
}

// An archive whose writes take nothing and report no error (a broken FUSE
// server): the error line at once, never an endless loop, and no temporary
// file left behind.
TEST_F(FaultTest, ArchiveWhoseWritesTakeNothing) {
  if (const std::string why = WhyNoFuse(); !why.empty()) GTEST_SKIP() << why;
  NoLinksMount mount(root_.path(), out_, "--writes-take-nothing");
  ASSERT_TRUE(mount.mounted()) << "the FUSE filesystem did not come up";
  MakeSource(std::string(1 << 20, 'w'));
  RunOptions options;
  options.timeout_ms = 20000;
  const RunResult result = Run(options);
  EXPECT_FALSE(result.hung) << "the run did not end";
  EXPECT_EQ(NotStored("Input/output error"), result.out) << Describe(result);
  EXPECT_EQ(std::vector<std::string>{}, ListDirectory(mount.backing()));
}

// A source whose reads end before the size that its attributes give, as on
// a FUSE mount whose cached size lags behind the file: the copy was cut off,
// and a cut-off copy is never published, however steady the attributes.
TEST_F(FaultTest, SourceWhoseReadsEndShort) {
  if (const std::string why = WhyNoFuse(); !why.empty()) GTEST_SKIP() << why;
  NoLinksMount mount(root_.path(), in_, "--reads-end-halfway");
  ASSERT_TRUE(mount.mounted()) << "the FUSE filesystem did not come up";
  WriteFile(mount.backing() + "/chart.tif", std::string(1 << 20, 'h'));
  SetModificationTime(mount.backing() + "/chart.tif", kAugust2008);
  RunOptions options;
  options.timeout_ms = 30000;
  const RunResult result = Run(options);
  EXPECT_EQ(NotStored("file changed while being copied"), result.out) << Describe(result);
  EXPECT_EQ(std::vector<std::string>{}, ListDirectory(out_));
}

// A program that holds a lease on the source (Samba takes one for its
// clients' oplocks) makes every open of it wait, and lets go half a second
// after it is asked to. The run waits for it and stores the hour.
TEST_F(FaultTest, LeaseHolderThatLetsGo) {
  const std::string content(1 << 20, 'l');
  MakeSource(content);
  int ready[2];
  ASSERT_EQ(0, pipe(ready));
  sigset_t lease_break;
  sigemptyset(&lease_break);
  sigaddset(&lease_break, SIGIO);
  const pid_t holder = fork();
  if (holder == 0) {
    sigprocmask(SIG_BLOCK, &lease_break, nullptr);
    const int fd = open(source_.c_str(), O_RDWR);
    const bool held = fd >= 0 && fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
    if (write(ready[1], held ? "1" : "0", 1) != 1 || !held) _exit(1);
    const timespec longest{30, 0};
    sigtimedwait(&lease_break, nullptr, &longest);
    usleep(500 * 1000);
    fcntl(fd, F_SETLEASE, F_UNLCK);
    _exit(0);
  }
  char held = '0';
  ASSERT_EQ(1, read(ready[0], &held, 1));
  close(ready[0]);
  close(ready[1]);
  if (held != '1') {
    waitpid(holder, nullptr, 0);
    GTEST_SKIP() << "this filesystem gives no write lease";
  }
  const RunResult result = Run();
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  ExpectStored(result);
  EXPECT_EQ(content, ReadFile(snapshot_));
}

// A large source changed once while it is copied. The copy stops at the
// change, and the new version is taken and stored whole, also when the copy
// outlasts the time for new tries and the writer still holds the file when
// the last try begins.
struct LargeChange {
  const char* name;
  // Stops the run mid-copy until the time for new tries has passed, and
  // changes 4 KiB, holding the file for 50 ms more; otherwise the writer
  // rewrites the whole file at once.
  bool slowed_past_the_budget;
};
void PrintTo(const LargeChange& change, std::ostream* os) { *os << change.name; }

const LargeChange kLargeChanges[] = {
    {"rewritten_whole_during_the_copy", false},
    {"4_KiB_changed_after_the_budget_its_writer_closing_50_ms_later", true},
};

class LargeSourceChangedOnce : public FaultTest,
                               public ::testing::WithParamInterface<LargeChange> {};

TEST_P(LargeSourceChangedOnce, IsStoredWhole) {
  constexpr std::size_t kSize = 512u << 20;
  const LargeChange& row = GetParam();
  MakeSource(std::string(kSize, 'o'));
  RunOptions options;
  options.environment = {{"TZ", "UTC"}};
  Child run = StartProcess(Command(), options);
  if (row.slowed_past_the_budget) {
    // The run's copy is caught under way: its new file is in the archive's
    // directory, partly written.
    bool under_way = false;
    for (int look = 0; look < 2000 && !under_way; ++look) {
      under_way = CopyUnderWay(run.pid, kSize);
      if (!under_way) usleep(1000);
    }
    kill(run.pid, SIGSTOP);
    under_way = under_way && CopyUnderWay(run.pid, kSize);
    if (!under_way) {
      kill(run.pid, SIGCONT);
      WaitProcess(run);
      GTEST_SKIP() << "the copy could not be caught under way on this machine";
    }
    usleep(2100 * 1000);
    std::thread resume([&] {
      usleep(50 * 1000);
      kill(run.pid, SIGCONT);
    });
    const int fd = open(source_.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string changed(4096, 'n');
    ASSERT_EQ(4096, pwrite(fd, changed.data(), changed.size(), 0));
    usleep(50 * 1000);
    close(fd);
    resume.join();
  } else {
    usleep(100 * 1000);
    const int fd = open(source_.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string chunk(1 << 20, 'n');
    for (std::size_t offset = 0; offset < kSize; offset += chunk.size()) {
      ASSERT_EQ(static_cast<ssize_t>(chunk.size()),
                pwrite(fd, chunk.data(), chunk.size(), static_cast<off_t>(offset)));
    }
    close(fd);
  }
  const RunResult result = WaitProcess(run);
  ExpectStored(result);
  // One snapshot, of one version: the old one, stored before the writer came
  // in, or the new one, under the hour in which it was written.
  const std::vector<std::string> names = ListDirectory(out_);
  ASSERT_EQ(1u, names.size());
  const std::string snapshot = ReadFile(out_ + names[0]);
  EXPECT_EQ(kSize, snapshot.size());
  // The new version is 'n' up to `new_part`, then 'o'; the old one all 'o'.
  const std::size_t new_part = row.slowed_past_the_budget ? 4096 : kSize;
  const bool old = snapshot[0] == 'o';
  const std::size_t old_from = old ? 0 : new_part;
  EXPECT_TRUE(old ||
              snapshot.find_first_not_of('n') == (new_part < kSize ? new_part : std::string::npos))
      << "a torn snapshot";
  EXPECT_EQ(std::string::npos, snapshot.find_first_not_of('o', old_from)) << "a torn snapshot";
  EXPECT_EQ(old, names[0] == "2008-08-15_07.tif") << names[0];
  // Caught under way and stopped past the budget, the old version cannot
  // have been stored.
  if (row.slowed_past_the_budget) {
    EXPECT_FALSE(old);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, LargeSourceChangedOnce, ::testing::ValuesIn(kLargeChanges),
                         [](const auto& info) { return std::string(info.param.name); });

// A producer that opens the source for writing while a run copies it to a
// slow archive (a network share, here FUSE at 50 ms a write request) goes
// ahead at once: it does not wait for the copy to reach its next look, nor
// for a write to return. The run then takes the next version.
TEST_F(FaultTest, ProducerOpensAtOnceDuringASlowCopy) {
  if (const std::string why = WhyNoFuse(); !why.empty()) GTEST_SKIP() << why;
  NoLinksMount mount(root_.path(), out_, "--slow-writes");
  ASSERT_TRUE(mount.mounted()) << "the FUSE filesystem did not come up";
  const struct {
    const char* name;
    std::size_t size;
    int flags;      // How the producer opens the file.
    bool rewrites;  // The producer writes a new version once it is in.
  } rows[] = {
      // Copied in chunks under the lease, which a thread gives back the
      // moment the producer asks: 32 write requests of 4 KiB, 1.6 s.
      {"128 KiB, copied in chunks", 128 << 10, O_WRONLY, false},
      // Read whole before the archive is touched, and the lease given back
      // then: 8 write requests, 0.4 s, with no lease held, so that even an
      // open that will not wait for a lease to break goes ahead. The version
      // read is kept, though the producer writes the next one meanwhile.
      {"32 KiB, read whole first", 32 << 10, O_WRONLY | O_NONBLOCK, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    remove(snapshot_.c_str());
    MakeSource(std::string(row.size, 'p'));
    RunOptions options;
    options.environment = {{"TZ", "UTC"}};
    options.timeout_ms = 60000;
    Child run = StartProcess(Command(), options);
    // The copy is under way once its file in the work folder holds some bytes.
    const std::string work = mount.backing() + "/.q/";
    std::string temporary;
    for (int look = 0; look < 5000 && temporary.empty(); ++look) {
      for (const std::string& name : ListDirectory(work)) {
        struct stat entry;
        if (stat((work + name).c_str(), &entry) == 0 && entry.st_size > 0) temporary = work + name;
      }
      if (temporary.empty()) usleep(1000);
    }
    ASSERT_FALSE(temporary.empty()) << "the copy never began";
    // How far the copy got while the producer's open waited tells how long it
    // waited, in write requests of 50 ms each.
    struct stat entry;
    ASSERT_EQ(0, stat(temporary.c_str(), &entry));
    const off_t before_open = entry.st_size;
    const auto before = std::chrono::steady_clock::now();
    const int fd = open(source_.c_str(), row.flags | O_CLOEXEC);
    const int error = errno;
    const auto waited = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - before);
    const off_t after_open =
        stat(temporary.c_str(), &entry) == 0 ? entry.st_size : static_cast<off_t>(row.size);
    ASSERT_GE(fd, 0) << "the producer's open was refused during the copy: " << strerror(error);
    if (row.rewrites) {
      const std::string next(row.size, 'q');
      EXPECT_EQ(static_cast<ssize_t>(next.size()), write(fd, next.data(), next.size()));
    }
    close(fd);
    EXPECT_LT(after_open - before_open, 16 << 10)
        << "the producer's open waited while the copy wrote " << (after_open - before_open) / 1024
        << " KiB (" << waited.count() / 1000.0 << " ms)";
    const RunResult result = WaitProcess(run);
    ExpectStored(result);
    EXPECT_EQ(std::string(row.size, 'p'), ReadFile(snapshot_));
  }
}

// Sources behind a mount whose writers the lease may not see (a FUSE
// filesystem, an overlay written in its upper layer), read as root, who gets
// the lease: the run watches the version for a quiet second after its copy
// and reads it again. The lease goes back once the content is read, so a
// producer that opens the file for writing without waiting (O_NONBLOCK)
// during that second gets in, where a lease still held would refuse it with
// EAGAIN. Each row is a test of its own, so that one this machine cannot
// stage shows as skipped, with the reason.
enum class SourceMount { kOverlayUpperLayer, kBindfs };
struct MountedSource {
  const char* name;
  SourceMount mount;
  std::size_t size;
};
const MountedSource kMountedSources[] = {
    // The file stands in the upper layer, so opening it for writing copies
    // nothing up. A small file is read whole before it is written; a larger
    // one is copied in chunks under the lease.
    {"overlay_4_KiB", SourceMount::kOverlayUpperLayer, 4 << 10},
    {"overlay_1_MiB", SourceMount::kOverlayUpperLayer, 1 << 20},
    // FUSE: writers may sit below the mount.
    {"bindfs_1_MiB", SourceMount::kBindfs, 1 << 20},
};
class WritersDuringTheQuietSecond : public FaultTest,
                                    public ::testing::WithParamInterface<MountedSource> {};

TEST_P(WritersDuringTheQuietSecond, GetInWithoutWaiting) {
  const MountedSource& row = GetParam();
  if (!IsRoot()) GTEST_SKIP() << "mounting filesystems needs root";
  const std::string layer = root_.path() + "/layer/", work = root_.path() + "/work/",
                    lower = root_.path() + "/lower/";
  for (const std::string& directory : {layer, work, lower}) {
    ASSERT_EQ(0, mkdir(directory.c_str(), 0755));
  }
  const std::string content(row.size, 'q');
  WriteFile(layer + "chart.tif", content);
  SetModificationTime(layer + "chart.tif", kAugust2008);
  std::vector<std::string> mount;
  if (row.mount == SourceMount::kBindfs) {
    const std::string bindfs = Which("bindfs");
    if (bindfs.empty()) GTEST_SKIP() << "bindfs is not installed (apt-get install bindfs)";
    mount = {bindfs, layer, in_};
  } else {
    mount = {"/bin/mount", "-t", "overlay",
             "overlay",    "-o", "lowerdir=" + lower + ",upperdir=" + layer + ",workdir=" + work,
             in_};
  }
  const HelperMount mounted(mount, in_);
  if (!mounted.mounted())
    GTEST_SKIP() << "the source's filesystem did not mount here: " << mounted.why();
  RunOptions options;
  options.environment = {{"TZ", "UTC"}};
  Child run = StartProcess(Command(), options);
  // The content is read, and the lease given back, once the run sleeps: its
  // quiet second has begun. (A small version is read into memory, and the
  // archive is not touched until that second is over.)
  const std::string wchan = "/proc/" + std::to_string(run.pid) + "/wchan";
  const auto sleeping = [&wchan] {
    char name[64] = {};
    FILE* file = fopen(wchan.c_str(), "re");
    if (file == nullptr) return false;
    const std::size_t got = fread(name, 1, sizeof name - 1, file);
    fclose(file);
    return std::string(name, got).find("nanosleep") != std::string::npos;
  };
  bool read = false;
  for (int look = 0; look < 5000 && !read; ++look) {
    read = sleeping();
    if (!read) usleep(1000);
  }
  ASSERT_TRUE(read) << "the quiet second was never seen: " << Describe(WaitProcess(run));
  usleep(100 * 1000);
  const int fd = open(source_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  const int error = errno;
  if (fd >= 0) close(fd);
  // The run still waits out its quiet second, or the open proved nothing.
  siginfo_t ended = {};
  ASSERT_EQ(0, waitid(P_PID, static_cast<id_t>(run.pid), &ended, WEXITED | WNOHANG | WNOWAIT));
  EXPECT_EQ(0, ended.si_pid) << "the run had ended before the producer's open: no quiet second";
  EXPECT_GE(fd, 0) << "the producer's open was refused during the quiet second: "
                   << strerror(error);
  const RunResult result = WaitProcess(run);
  ExpectStored(result);
  EXPECT_EQ(content, ReadFile(snapshot_));
}

INSTANTIATE_TEST_SUITE_P(Rows, WritersDuringTheQuietSecond, ::testing::ValuesIn(kMountedSources),
                         [](const auto& info) { return std::string(info.param.name); });

// The source swapped again and again, atomically, with a link to a FIFO while
// runs look at it: the FIFO is never opened. (A device could have been, with
// whatever an open of it does.)
TEST_F(FaultTest, SwappedInFifoIsNeverOpened) {
  MakeSource("a regular file");
  const std::string fifo = root_.path() + "/fifo", link = in_ + ".swap";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
  ASSERT_EQ(0, symlink(fifo.c_str(), link.c_str()));
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, fifo.c_str(), IN_OPEN), 0);
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop) renameat2(AT_FDCWD, source_.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
  });
  int opened = 0, hung = 0;
  char events[4096];
  for (int run = 0; run < 200; ++run) {
    RunOptions options;
    options.timeout_ms = 10000;
    hung += Run(options).hung ? 1 : 0;
    for (ssize_t got; (got = read(watch, events, sizeof events)) > 0;) {
      opened += static_cast<int>(got / sizeof(inotify_event));
    }
  }
  stop = true;
  swapper.join();
  close(watch);
  EXPECT_EQ(0, opened) << "runs opened the FIFO";
  EXPECT_EQ(0, hung);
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

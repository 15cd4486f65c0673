// Runs the real program as a child process and collects what it wrote.
#ifndef QUORLITH_TESTS_SUPPORT_PROCESS_H_
#define QUORLITH_TESTS_SUPPORT_PROCESS_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace quorlith::testing {

// Where the child's standard output goes.
enum class Output {
  kPipe,        // A pipe that the test reads.
  kClosed,      // No descriptor at all.
  kFull,        // /dev/full: every write fails with ENOSPC.
  kBrokenPipe,  // A pipe whose reading end is already closed.
};

struct RunOptions {
  std::vector<std::pair<std::string, std::string>> environment;  // Set on top of ours.
  Output output = Output::kPipe;
  std::string working_directory;         // Empty: the test's own.
  uid_t user = static_cast<uid_t>(-1);   // Run as this user when not -1 (needs root)...
  gid_t group = static_cast<gid_t>(-1);  // ...with this group (default: the user's id).
  mode_t umask = 022;
  int timeout_ms = 60000;  // A child still running then is killed and counted as hung.
};

struct RunResult {
  std::string out;
  std::string err;
  int exit_code = -1;  // -1 unless the child exited normally.
  int signal = 0;      // The signal that ended the child, if one did.
  bool hung = false;
};

struct Child {
  pid_t pid = -1;
  int out_fd = -1;
  int err_fd = -1;
  int timeout_ms = 0;
};

Child StartProcess(const std::vector<std::string>& argv, const RunOptions& options = {});
RunResult WaitProcess(Child& child);
RunResult RunProcess(const std::vector<std::string>& argv, const RunOptions& options = {});

// A fresh directory under $TMPDIR (or /tmp), removed with all it holds.
class TemporaryDirectory {
 public:
  explicit TemporaryDirectory(const std::string& under = "");
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  const std::string& path() const { return path_; }  // Without a trailing slash.

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);  // Any entry, a dangling link included.
std::vector<std::string> ListDirectory(const std::string& path);  // Sorted, without . and ..
void SetModificationTime(const std::string& path, long long seconds);
long long ModificationTime(const std::string& path);
bool IsRoot();
mode_t Mode(const std::string& path);  // The permission bits, links followed.

// The exit status, signal and standard error of a run, for failure messages.
std::string Describe(const RunResult& result);

// Copies the program into `directory` (made enterable by all), so that another
// user can run it even when the checkout lies under a directory that only
// its owner may enter, such as /root. Returns the copy's path.
std::string CopyForEveryone(const std::string& binary, const std::string& directory);

// `path` made read-only by a bind mount over itself, for as long as it lives;
// needs root.
class ReadOnlyView {
 public:
  explicit ReadOnlyView(const std::string& path);
  ~ReadOnlyView();
  bool mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

// A tmpfs of `size` mounted on `path` for as long as it lives; needs root.
class SmallFilesystem {
 public:
  SmallFilesystem(const std::string& path, const std::string& size);
  ~SmallFilesystem();
  bool mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

// A filesystem of `type` mounted on `path` for as long as it lives: a tmpfs,
// or a fresh sparse image file (in `scratch`) formatted and loop-mounted;
// needs root. When it could not be mounted, `why` says what is missing.
class MountedFilesystem {
 public:
  MountedFilesystem(const std::string& type, const std::string& path, const std::string& scratch);
  ~MountedFilesystem();
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  std::string path_, image_, why_;
  bool mounted_ = false;
};

// Why the FUSE filesystem below cannot be mounted here, or empty.
std::string WhyNoFuse();

// The FUSE filesystem of tests/support/no_links_fs.py, with `option`, mounted
// on `mountpoint` (which ends with a slash) for as long as it lives, its files
// kept in a new directory in `scratch`.
class NoLinksMount {
 public:
  NoLinksMount(const std::string& scratch, const std::string& mountpoint,
               const std::string& option);
  ~NoLinksMount();
  bool mounted() const { return mounted_; }
  const std::string& backing() const { return backing_; }

 private:
  std::string backing_, mountpoint_;
  Child server_;
  bool mounted_ = false;
};

}  // namespace quorlith::testing

#endif  // QUORLITH_TESTS_SUPPORT_PROCESS_H_

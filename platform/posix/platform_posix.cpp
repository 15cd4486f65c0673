// The POSIX backend (Linux first). Every OS error is turned into an Outcome or
// a false return here, at the edge, with strerror's text as the reason.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#endif

#include <climits>
#include <cstdint>

#include "platform/platform.h"

namespace quorlith::platform {

namespace {

// Kernel file times advance in coarse ticks of a few milliseconds, so a write
// that lands in the same tick as the previous change leaves the times as they
// were. A version is copied only once its last change lies this far in the
// past; any write after that shows up as a new change time.
constexpr long kSettleNanoseconds = 20 * 1000 * 1000;

// Room for one read and one write when the kernel cannot copy by itself. It is
// static and small, so that it costs no allocation and few page faults.
char copy_buffer[64 * 1024];

Outcome Failed(int error) { return Outcome{Status::kFailed, strerror(error)}; }

// Closes a descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// True when nothing about the file's content has changed between two looks.
// The change time catches writers that put the modification time back, but it
// also moves when the file is renamed over or removed, which is how many
// tools deliver a new version while the old one is still being copied. So
// when the link count moved, the change time is not held against the file.
bool SameVersion(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && SameTime(a.st_mtim, b.st_mtim) &&
         (a.st_nlink != b.st_nlink || SameTime(a.st_ctim, b.st_ctim));
}

bool ToLocalHour(time_t seconds, LocalHour* hour) {
  // localtime_r applies the offset in force at `seconds`, so a summer-time
  // file keeps its summer hour whenever the run happens.
  tzset();
  struct tm fields;
  if (localtime_r(&seconds, &fields) == nullptr || fields.tm_year > INT_MAX - 1900) return false;
  hour->year = fields.tm_year + 1900;
  hour->month = fields.tm_mon + 1;
  hour->day = fields.tm_mday;
  hour->hour = fields.tm_hour;
  return true;
}

// Splits "a/b/name" into "a/b" and "name". A name with no slash lives in the
// current directory.
void SplitPath(const std::string& path, std::string* directory, std::string* name) {
  const std::string::size_type slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    *directory = ".";
    *name = path;
  } else {
    *directory = slash == 0 ? "/" : path.substr(0, slash);
    *name = path.substr(slash + 1);
  }
}

// Waits, once and briefly, until the source's last change is old enough that
// any later write would show; false when the file changed meanwhile.
bool WaitUntilSettled(int fd, struct stat* version) {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t age =
      (static_cast<std::int64_t>(now.tv_sec) - version->st_ctim.tv_sec) * 1000000000LL +
      (now.tv_nsec - version->st_ctim.tv_nsec);
  if (age >= kSettleNanoseconds) return true;
  // A change time in the future (the clock was set back) waits the full span.
  const std::int64_t wait = age < 0 ? kSettleNanoseconds : kSettleNanoseconds - age;
  timespec pause{0, static_cast<long>(wait)};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
  struct stat settled;
  if (fstat(fd, &settled) != 0 || !SameVersion(*version, settled)) return false;
  *version = settled;
  return true;
}

// Writes all of `size` bytes, retrying after partial writes and signals.
int WriteAll(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

// Errors after which the kernel's own copy is given up for plain reads and
// writes: the filesystems or the kernel do not support it for this pair.
bool KernelCopyUnsupported(int error) {
  return error != ENOSPC && error != EDQUOT && error != EIO && error != EFBIG;
}

// Copies `size` bytes from the start of `source` to `target`, whose position
// is at its start. Returns 0 or an errno value; `copied` tells how far it got.
int CopyContent(int source, int target, off_t size, off_t* copied) {
  *copied = 0;
#ifdef FICLONE
  // Filesystems that share extents copy in one call, at no cost in space.
  if (size > 0 && ioctl(target, FICLONE, source) == 0) {
    *copied = size;
    return 0;
  }
#endif
  loff_t offset = 0;
#ifdef __linux__
  while (offset < size) {
    const ssize_t moved =
        copy_file_range(source, &offset, target, nullptr, static_cast<size_t>(size - offset), 0);
    if (moved > 0) continue;
    if (moved == 0) break;  // Shorter than it was; the version check will tell.
    if (errno == EINTR) continue;
    if (!KernelCopyUnsupported(errno)) {
      *copied = offset;
      return errno;
    }
    break;  // Go on from here with reads and writes; `target` is at `offset` too.
  }
#endif
  while (offset < size) {
    const ssize_t got = pread(source, copy_buffer, sizeof copy_buffer, offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      *copied = offset;
      return errno;
    }
    if (got == 0) break;
    if (const int error = WriteAll(target, copy_buffer, static_cast<std::size_t>(got))) {
      *copied = offset;
      return error;
    }
    offset += got;
  }
  *copied = offset;
  return 0;
}

// Fills the new file `target` with the source's current version and makes it
// durable. Nothing has been published yet when this runs.
Outcome FillCopy(int source, int target, const struct stat& version) {
  off_t copied = 0;
  if (const int error = CopyContent(source, target, version.st_size, &copied)) return Failed(error);
  struct stat after;
  if (fstat(source, &after) != 0) return Failed(errno);
  if (!SameVersion(version, after) || copied != version.st_size)
    return Outcome{Status::kChanged, {}};
  const timespec times[2] = {version.st_atim, version.st_mtim};
  if (futimens(target, times) != 0) return Failed(errno);
  if (fsync(target) != 0) return Failed(errno);
  return Outcome{};
}

// Translates a failed publication. A file or a symbolic link at the name is a
// snapshot kept from an earlier run; a directory there is not, and the hour
// cannot be stored.
Outcome LinkFailure(int error, int directory, const std::string& name) {
  if (error != EEXIST) return Failed(error);
  struct stat entry;
  if (fstatat(directory, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(entry.st_mode)) {
    return Failed(EISDIR);
  }
  return Outcome{Status::kExists, {}};
}

#if defined(O_TMPFILE) && !defined(QUORLITH_NAMED_TEMPORARY_ONLY)
// Copies into an unnamed file in `directory` and links it in under `name`. An
// unnamed file needs no clean-up: it vanishes with its last descriptor, even
// when the process is killed. Sets `supported` to false, having done nothing,
// when the filesystem cannot make unnamed files.
Outcome PublishUnnamed(int source, const struct stat& version, int directory,
                       const std::string& name, bool* supported) {
  *supported = true;
  const Descriptor target(
      openat(directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, version.st_mode & 0777));
  if (target.get() < 0) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
      *supported = false;
      return Outcome{};
    }
    return Failed(errno);
  }
  const Outcome filled = FillCopy(source, target.get(), version);
  if (filled.status != Status::kOk) return filled;

  // linkat refuses an existing name, a dangling symbolic link included, so the
  // test for an existing snapshot and the publication are one step.
  if (linkat(target.get(), "", directory, name.c_str(), AT_EMPTY_PATH) == 0) return Outcome{};
  if (errno != ENOENT && errno != EPERM) return LinkFailure(errno, directory, name);
  // Without the capability that the empty path needs, link through /proc.
  char proc_path[64];
  snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", target.get());
  if (linkat(AT_FDCWD, proc_path, directory, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return Outcome{};
  }
  const int error = errno;
  if (error == ENOENT && access("/proc/self/fd", F_OK) != 0) {
    *supported = false;  // No /proc: take the named route instead.
    return Outcome{};
  }
  return LinkFailure(error, directory, name);
}
#endif

// Copies into a hidden temporary file in `directory` and links it in under
// `name`, then removes the temporary name.
Outcome PublishNamed(int source, const struct stat& version, int directory,
                     const std::string& name) {
  char temporary[64];
  int fd = -1;
  for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    snprintf(temporary, sizeof temporary, ".quorlith-%ld-%lx.tmp", static_cast<long>(getpid()),
             static_cast<unsigned long>(now.tv_nsec) + attempt);
    fd = openat(directory, temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                version.st_mode & 0777);
    if (fd < 0 && errno != EEXIST) return Failed(errno);
  }
  if (fd < 0) return Failed(EEXIST);
  const Descriptor target(fd);

  Outcome outcome = FillCopy(source, target.get(), version);
  if (outcome.status == Status::kOk &&
      linkat(directory, temporary, directory, name.c_str(), 0) != 0) {
    const int error = errno;
    outcome = LinkFailure(error, directory, name);
#ifdef RENAME_NOREPLACE
    // Some filesystems have no hard links; a rename that refuses an existing
    // name is just as safe there.
    if (error == EPERM || error == EOPNOTSUPP) {
      outcome = renameat2(directory, temporary, directory, name.c_str(), RENAME_NOREPLACE) == 0
                    ? Outcome{}
                    : LinkFailure(errno, directory, name);
    }
#endif
  }
  unlinkat(directory, temporary, 0);
  return outcome;
}

}  // namespace

const LeadByteTable& AnsiLeadBytes() {
  // Byte strings here are UTF-8 or single-byte: no byte is ever a lead byte
  // whose follower could be mistaken for an ASCII delimiter.
  static const LeadByteTable kNone;
  return kNone;
}

SourceFile::~SourceFile() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

bool OpenSource(const std::string& path, SourceFile* source) {
  // Look before opening: opening a device or a FIFO can block or have side
  // effects, and only a regular file is a source.
  struct stat entry;
  if (stat(path.c_str(), &entry) != 0 || !S_ISREG(entry.st_mode)) return false;
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd >= 0) {
    source->handle_ = fd;
    // The entry may have been swapped since it was looked at; the open file is
    // the one that counts.
    if (fstat(fd, &entry) != 0 || !S_ISREG(entry.st_mode)) return false;
  } else {
    source->open_failure_ = strerror(errno);
  }
  return ToLocalHour(entry.st_mtim.tv_sec, &source->modified);
}

bool IsDirectory(const std::string& path) {
  struct stat entry;
  return stat(path.c_str(), &entry) == 0 && S_ISDIR(entry.st_mode);
}

bool CreateDirectoryAt(const std::string& path) {
  if (mkdir(path.c_str(), 0777) != 0) return false;
  // Make the new entry durable in its parent, or a crash could take the
  // directory, and every snapshot written into it, away again.
  std::string::size_type end = path.find_last_not_of('/');
  std::string parent, name;
  SplitPath(path.substr(0, end == std::string::npos ? 0 : end + 1), &parent, &name);
  const Descriptor directory(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() >= 0) fsync(directory.get());
  return true;
}

Outcome CopyWithoutReplace(SourceFile& source, const std::string& destination) {
  if (source.handle_ < 0) {
    // The file cannot be read. An hour that is already archived stays stored.
    struct stat entry;
    if (lstat(destination.c_str(), &entry) != 0)
      return Outcome{Status::kFailed, source.open_failure_};
    return S_ISDIR(entry.st_mode) ? Failed(EISDIR) : Outcome{Status::kExists, {}};
  }
  const int fd = static_cast<int>(source.handle_);
  struct stat version;
  if (fstat(fd, &version) != 0) return Failed(errno);
  // The stamp was taken when the file was opened. A version written since then
  // in another hour would be archived under the wrong name.
  LocalHour hour;
  if (!WaitUntilSettled(fd, &version) || !ToLocalHour(version.st_mtim.tv_sec, &hour) ||
      !(hour == source.modified)) {
    return Outcome{Status::kChanged, {}};
  }

  std::string directory_path, name;
  SplitPath(destination, &directory_path, &name);
  const Descriptor directory(open(directory_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() < 0) return Failed(errno);

  bool unnamed_supported = false;
  Outcome outcome;
#if defined(O_TMPFILE) && !defined(QUORLITH_NAMED_TEMPORARY_ONLY)
  outcome = PublishUnnamed(fd, version, directory.get(), name, &unnamed_supported);
#endif
  if (!unnamed_supported) outcome = PublishNamed(fd, version, directory.get(), name);
  if (outcome.status != Status::kOk) return outcome;

  // The new name must survive a crash as well as the content.
  if (fsync(directory.get()) != 0) return Failed(errno);
  return outcome;
}

bool WriteStandardOutput(const std::string& bytes, std::string* reason) {
  // A reader that went away should end in a message, not in death by SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  if (const int error = WriteAll(STDOUT_FILENO, bytes.data(), bytes.size())) {
    *reason = strerror(error);
    return false;
  }
  return true;
}

void WriteStandardError(const std::string& bytes) {
  WriteAll(STDERR_FILENO, bytes.data(), bytes.size());
}

void GuardStandardStreams() {
  // open() returns the lowest free descriptor, so filling the slots in order
  // puts /dev/null exactly into each one that was closed. It is opened for
  // reading only, so that writing to a closed stream still fails.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) open("/dev/null", O_RDONLY);
  }
}

bool ReadCommandLine(std::string*) { return false; }

}  // namespace quorlith::platform

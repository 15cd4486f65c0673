// The POSIX backend: the source file. It is found and opened once, writers
// are shut out while it is read where the kernel offers a lease, and each
// version of it is copied whole or not at all.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/ioctl.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/inotify.h>
#include <sys/statfs.h>
#endif

#include <climits>
#include <cstdint>
#include <limits>

#include "platform/posix/posix.h"

namespace quorlith::platform {

namespace posix {

namespace {

// The busy texts: a program has the file open for writing, or holds a lease
// on it that makes every open wait (Samba's oplocks do).
constexpr char kOpenForWriting[] = "file is open for writing by another program";
constexpr char kHeldByLease[] = "file is held by another program";

// Where writers may sit below the mount or on other hosts, the file's
// attributes are read afresh during the copy at most this often, since each
// read is a round trip to the server.
constexpr std::int64_t kRemoteCheckMilliseconds = 100;

std::int64_t Now() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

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

// Reads the open file's status from the filesystem itself. FUSE, NFS and SMB
// keep a file's attributes in a cache that does not see writes made on the
// server, below the mount or on other hosts; statx can be told to bypass it.
bool ReadVersion(int fd, struct stat* version) {
#if defined(__linux__) && defined(STATX_BASIC_STATS)
  struct statx fresh;
  if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &fresh) == 0) {
    *version = {};
    version->st_mode = fresh.stx_mode;
    version->st_nlink = fresh.stx_nlink;
    version->st_uid = fresh.stx_uid;
    version->st_gid = fresh.stx_gid;
    version->st_size = static_cast<off_t>(fresh.stx_size);
    version->st_atim = {static_cast<time_t>(fresh.stx_atime.tv_sec),
                        static_cast<long>(fresh.stx_atime.tv_nsec)};
    version->st_mtim = {static_cast<time_t>(fresh.stx_mtime.tv_sec),
                        static_cast<long>(fresh.stx_mtime.tv_nsec)};
    version->st_ctim = {static_cast<time_t>(fresh.stx_ctime.tv_sec),
                        static_cast<long>(fresh.stx_ctime.tv_nsec)};
    return true;
  }
  if (errno != ENOSYS) return false;
#endif
  return fstat(fd, version) == 0;
}

}  // namespace

// What a source's filesystem means for its copy: whether its writers may be
// out of sight of a local lease or change watch (network and cluster
// filesystems, and FUSE, whose server may be fed from anywhere; unknown counts
// as such, which only costs a quiet period), and whether the sizes that it
// gives are made up (/proc, /sys and their kind, where a file claims 0 or 4096
// bytes whatever it holds).
void ClassifyFilesystem(int fd, bool* remote, bool* size_lies) {
  *remote = true;
  *size_lies = false;
#ifdef __linux__
  struct statfs filesystem;
  if (fstatfs(fd, &filesystem) != 0) return;
  switch (static_cast<std::uint32_t>(filesystem.f_type)) {
    case 0x65735546u:  // FUSE
    case 0x00006969u:  // NFS
    case 0x0000517Bu:  // SMB
    case 0xFF534D42u:  // CIFS
    case 0xFE534D42u:  // SMB2
    case 0x01021997u:  // 9P
    case 0x00C36400u:  // Ceph
    case 0x5346414Fu:  // AFS
    case 0x73757245u:  // Coda
    case 0x01161970u:  // GFS2
    case 0x7461636Fu:  // OCFS2
      return;
    case 0x00009FA0u:  // proc
    case 0x62656572u:  // sysfs
    case 0x64626720u:  // debugfs
    case 0x74726163u:  // tracefs
    case 0x73636673u:  // securityfs
    case 0x62656570u:  // configfs
    case 0x0027E0EBu:  // cgroup
    case 0x63677270u:  // cgroup2
    case 0xDE5E81E4u:  // efivarfs
      *size_lies = true;
      break;
    default:
      break;
  }
  *remote = false;
#else
  (void)fd;
#endif
}

namespace {

// Sets up a watch that reports every later write to the open file `fd`,
// whatever the granularity of its times. -1 where the kernel has none to give
// (no inotify, no /proc, or the watch limit reached).
int WatchWrites(int fd) {
#ifdef __linux__
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch < 0) return -1;
  // The descriptor's own entry in /proc names the very file that is open, even
  // when its name has been taken by another file since.
  char path[64];
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  if (inotify_add_watch(watch, path, IN_MODIFY) >= 0) return watch;
  close(watch);
#else
  (void)fd;
#endif
  return -1;
}

// True when the watch has seen a write (or lost count of its events).
bool WatchSawWrites(int watch) {
  char events[4096];
  const ssize_t got = read(watch, events, sizeof events);
  return got > 0 || (got < 0 && errno != EAGAIN);
}

// The kernel breaks a lease by a signal, SIGIO unless told otherwise, whose
// default action ends the process. The copy looks at the lease itself, so
// the signal is only ignored.
void IgnoreLeaseBreakSignal() {
  static bool ignored = false;
  if (ignored) return;
  struct sigaction action = {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGIO, &action, nullptr);
  ignored = true;
}

bool LeaseBroken(const SourceState& state) {
#ifdef F_GETLEASE
  return state.leased && fcntl(state.fd.get(), F_GETLEASE) != F_RDLCK;
#else
  (void)state;
  return false;
#endif
}

// Gives the lease back, which lets a waiting writer in at once.
void ReleaseLease(SourceState& state) {
#ifdef F_SETLEASE
  if (state.leased) fcntl(state.fd.get(), F_SETLEASE, F_UNLCK);
#endif
  state.leased = false;
}

}  // namespace

// The cheap signs of a change, looked at between chunks of the copy: the
// lease was broken, the watch saw a write, or (where writers may be elsewhere,
// now and then) the file's attributes moved.
bool ChangeSeen(SourceState& state) {
  if (LeaseBroken(state)) return true;
  if (state.watch.get() >= 0 && WatchSawWrites(state.watch.get())) return true;
  if (!state.remote) return false;
  const std::int64_t now = Now();
  if (now - state.checked_at < kRemoteCheckMilliseconds) return false;
  state.checked_at = now;
  struct stat version;
  return !ReadVersion(state.fd.get(), &version) || !SameVersion(state.marked, version);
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

Outcome WriteAll(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return Failed(errno);
    if (written == 0) return Failed(EIO);
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return Outcome{};
}

namespace {

// Takes over the descriptor `fd` of the regular file whose status is `entry`,
// or the errno value of its failed open, and the stamp of its version.
bool TakeSource(int fd, int error, const struct stat& entry, SourceFile* source) {
  SourceState& state = *source->state;
  state.mode = entry.st_mode & 0777;
  if (fd >= 0) {
    state.fd.reset(fd);
  } else {
    // A program holding a lease on the file makes the open wait or fail for
    // the moment; that is a writer at work, not a lasting failure.
    state.busy = error == EAGAIN || error == EWOULDBLOCK;
    state.open_failure = state.busy ? kHeldByLease : strerror(error);
  }
  return ToLocalHour(entry.st_mtim.tv_sec, &source->modified);
}

constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// Opens the source the way that needs no /proc: look, open, look again. What
// is swapped in between the look and the open is opened, which is why this
// is only the fallback.
bool OpenSourceByName(const std::string& path, SourceFile* source) {
  struct stat entry;
  if (stat(path.c_str(), &entry) != 0 || !S_ISREG(entry.st_mode)) return false;
  const int fd = open(path.c_str(), kReadFlags);
  if (fd < 0) return TakeSource(fd, errno, entry, source);
  if (fstat(fd, &entry) != 0 || !S_ISREG(entry.st_mode)) {
    close(fd);
    return false;
  }
  return TakeSource(fd, 0, entry, source);
}

}  // namespace
}  // namespace posix

SourceFile::SourceFile() : state(new SourceState) {}
SourceFile::~SourceFile() = default;

bool OpenSource(const std::string& path, SourceFile* source) {
  source->state->Reset();
#ifdef O_PATH
  // A descriptor that only names the file pins what stands at the path now,
  // without opening it: opening a device or a FIFO can block or have side
  // effects. Only a regular file is then opened for reading, through the
  // descriptor's own entry in /proc, so nothing swapped in at the path since
  // can take its place.
  const posix::Descriptor pinned(open(path.c_str(), O_PATH | O_CLOEXEC));
  if (pinned.get() < 0) return false;
  struct stat entry;
  if (fstat(pinned.get(), &entry) != 0 || !S_ISREG(entry.st_mode)) return false;
  char reopen[64];
  snprintf(reopen, sizeof reopen, "/proc/self/fd/%d", pinned.get());
  const int fd = open(reopen, posix::kReadFlags);
  if (fd >= 0 || errno != ENOENT) return posix::TakeSource(fd, errno, entry, source);
#endif
  return posix::OpenSourceByName(path, source);
}

bool LookAtModifiedHour(const std::string& path, LocalHour* hour) {
  struct stat entry;
  return stat(path.c_str(), &entry) == 0 && S_ISREG(entry.st_mode) &&
         posix::ToLocalHour(entry.st_mtim.tv_sec, hour);
}

Outcome ShutOutWriters(SourceFile& source) {
  SourceState& state = *source.state;
  if (state.fd.get() < 0) {
    return Outcome{state.busy ? Status::kBusy : Status::kFailed, state.open_failure};
  }
  posix::ClassifyFilesystem(state.fd.get(), &state.remote, &state.size_lies);
#ifdef F_SETLEASE
  // The kernel grants a read lease only while nobody has the file open for
  // writing, a writable shared mapping included. While it is held, a program
  // that opens the file for writing, or truncates it, waits until the lease is
  // given back, and the copy sees that it waits.
  posix::IgnoreLeaseBreakSignal();
  if (fcntl(state.fd.get(), F_SETLEASE, F_RDLCK) == 0) {
    state.leased = true;
  } else if (errno == EAGAIN) {
    return Outcome{Status::kBusy, posix::kOpenForWriting};
  }
#endif
  // Without the lease (this user neither owns the file nor may take leases,
  // or the filesystem gives none), or where writers may sit elsewhere, the
  // lock is no guarantee.
  if (state.leased && !state.remote) return Outcome{};
  return Outcome{Status::kUnsupported, {}};
}

Outcome MarkVersion(SourceFile& source) {
  SourceState& state = *source.state;
  // The watch is set up before the version is read, so that every write from
  // then on is seen, however close in time to the last one. Under a lease
  // none can come unseen.
  state.watch.reset(state.leased && !state.remote ? -1 : posix::WatchWrites(state.fd.get()));
  if (!posix::ReadVersion(state.fd.get(), &state.marked)) return posix::Failed(errno);
  state.checked_at = posix::Now();
  return Outcome{};
}

bool SourceChanged(SourceFile& source) {
  SourceState& state = *source.state;
  if (posix::LeaseBroken(state)) return true;
  if (state.watch.get() >= 0 && posix::WatchSawWrites(state.watch.get())) return true;
  struct stat now;
  return !posix::ReadVersion(state.fd.get(), &now) || !posix::SameVersion(state.marked, now);
}

Outcome CopyVersion(SourceFile& source, NewFile& file, std::int64_t longest_overrun,
                    LocalHour* hour) {
  using posix::Failed;
  SourceState& state = *source.state;
  // Whatever happens below, a waiting writer is let in as soon as the content
  // has been read.
  struct Release {
    SourceState& state;
    ~Release() { posix::ReleaseLease(state); }
  } release{state};
  const struct stat& version = state.marked;
  if (!posix::ToLocalHour(version.st_mtim.tv_sec, hour)) return Outcome{Status::kChanged, {}};

  const int fd = state.fd.get();
  const int target = file.state->fd.get();
  const Outcome narrowed = posix::NarrowAccess(fd, version, target);
  if (!posix::IsOk(narrowed)) return narrowed;
  const off_t size = version.st_size;
  const off_t most = std::numeric_limits<off_t>::max() - 65536;
  const off_t limit =
      longest_overrun >= most - size ? most : size + static_cast<off_t>(longest_overrun);
  posix::Copied copied;
  if (StopRequested()) return Outcome{Status::kStopped, {}};
  if (const int error = posix::CopyContent(state, target, size, limit, &copied)) {
    return Failed(error);
  }
  if (copied.stopped) return Outcome{Status::kStopped, {}};
  // Size, times, the watch and the lease all unchanged: what was read is one
  // version, even where the claimed size was not the real one. A copy that
  // ended short of a true size was cut off: FUSE, for one, stops reads at a
  // size that it cached before the version that was marked.
  if (copied.changed || SourceChanged(source) || (copied.length < size && !state.size_lies)) {
    return Outcome{Status::kChanged, {}};
  }
  posix::ReleaseLease(state);
  if (copied.length > limit) return Outcome{Status::kTooLong, {}};
  const timespec times[2] = {version.st_atim, version.st_mtim};
  if (futimens(target, times) != 0) return Failed(errno);
  if (fsync(target) != 0) return Failed(errno);
  return Outcome{};
}

}  // namespace quorlith::platform

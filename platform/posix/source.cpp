// The POSIX backend: the source file. It is found and opened once, and each
// version of it is copied whole or not at all; platform/posix/lock.cpp keeps
// writers out while it is read.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/ioctl.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#endif

#include <climits>
#include <cstdint>
#include <limits>

#include "platform/posix/posix.h"

namespace quorlith::platform {

// Times are kept in nanoseconds (posix::TimeStamp).
const std::int64_t kTimeUnitsPerSecond = 1000000000;

namespace posix {

bool proc_reopens = false;

namespace {

// The busy text for a program that holds a lease on the file, which makes
// every open wait (Samba's oplocks do).
constexpr char kHeldByLease[] = "file is held by another program";

}  // namespace

// statx can be told to bypass the cache of attributes.
bool ReadStatus(int fd, struct stat* version) {
#if defined(__linux__) && defined(STATX_BASIC_STATS)
  struct statx fresh;
  if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &fresh) == 0) {
    *version = {};
    version->st_dev = makedev(fresh.stx_dev_major, fresh.stx_dev_minor);
    version->st_ino = static_cast<ino_t>(fresh.stx_ino);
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

// What a source's filesystem means for its copy: whether its writers may be
// out of sight of a local lease or change watch, because they sit on other
// hosts or below the mount (network and cluster filesystems, and FUSE, whose
// server may be fed from anywhere; unknown counts as such, which only costs a
// quiet period), or because the filesystem is stacked on others whose layers
// are written past it (overlayfs: a writer in the upper layer breaks no lease
// on the overlay's inode); and whether the sizes that it
// gives are made up (/proc, /sys and their kind, where a file claims 0 or 4096
// bytes whatever it holds).
void ClassifyFilesystem(int fd, bool* remote, bool* stacked, bool* size_lies) {
  *remote = true;
  *stacked = false;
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
    case 0x794C7630u:  // overlayfs
    case 0x61756673u:  // aufs
    case 0x0000F15Fu:  // eCryptfs
      *stacked = true;
      break;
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

}  // namespace

// The signs of a change that cost no look at the file: the lease was
// broken, or the watch saw a write. Once seen, a sign stays seen.
bool ChangeSeen(SourceState& state) {
  if (state.change_seen) return true;
  if (LeaseBroken(state) || (state.watch.get() >= 0 && WatchSawWrites(state.watch.get()))) {
    state.change_seen = true;
  }
  return state.change_seen;
}

bool ToLocalTime(time_t seconds, LocalTime* time) {
  // localtime_r applies the offset in force at `seconds`, so a summer-time
  // file keeps its summer hour whenever the run happens. It uses the rules
  // that were loaded last (OpenSource loads them afresh), or loads them once.
  struct tm fields;
  if (localtime_r(&seconds, &fields) == nullptr || fields.tm_year > INT_MAX - 1900) return false;
  time->hour = LocalHour{fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour};
  time->minute = fields.tm_min;
  time->second = fields.tm_sec;
  return true;
}

bool ToLocalHour(time_t seconds, LocalHour* hour) {
  LocalTime time;
  if (!ToLocalTime(seconds, &time)) return false;
  *hour = time.hour;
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

// Fills `version` from the file's status `entry`.
void Describe(const struct stat& entry, SourceVersion* version) {
  // The device and the file's number on it, as LookAt tells them.
  version->identity = (static_cast<std::uint64_t>(entry.st_dev) << 32) ^ entry.st_ino;
  version->size = entry.st_size;
  version->modified = posix::TimeStamp(entry.st_mtim);
  version->changed = posix::TimeStamp(entry.st_ctim);
  version->links = entry.st_nlink;
  version->hour_known = ToLocalHour(entry.st_mtim.tv_sec, &version->hour);
}

// Takes over the descriptor `fd` of the regular file whose status is `entry`,
// or the errno value of its failed open, and the stamp of its version.
// `entry` is the version found when `fresh`: read as TakeVersion reads one,
// past any cache of its attributes, so that the two compare alike.
bool TakeSource(int fd, int error, const struct stat& entry, bool fresh, SourceFile* source) {
  SourceState& state = *source->state;
  state.mode = entry.st_mode & 0777;
  if (fd >= 0) {
    state.fd.reset(fd);
    state.found = entry;
    if (fresh || ReadStatus(fd, &state.found)) {
      Describe(state.found, &source->found);
      source->found_known = true;
    }
  } else {
    // A program holding a lease on the file makes the open wait or fail for
    // the moment; that is a writer at work, not a lasting failure.
    state.busy = error == EAGAIN || error == EWOULDBLOCK;
    source->open_failure = state.busy ? kHeldByLease : strerror(error);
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
  if (fd < 0) return TakeSource(fd, errno, entry, false, source);
  if (fstat(fd, &entry) != 0 || !S_ISREG(entry.st_mode)) {
    close(fd);
    return false;
  }
  return TakeSource(fd, 0, entry, false, source);
}

}  // namespace
}  // namespace posix

SourceFile::SourceFile() : state(new SourceState) {}
SourceFile::~SourceFile() { posix::ReleaseLease(*state); }

bool OpenSource(const std::string& path, SourceFile* source) {
  posix::ReleaseLease(*source->state);
  source->state->Reset();
  source->found = {};
  source->found_known = false;
  source->open_failure.clear();
  // Each look at the source loads the local-time rules afresh, once, so that
  // a watcher that runs for months follows a change of the system's zone;
  // every stamp until the next look uses them.
  tzset();
#ifdef O_PATH
  // A descriptor that only names the file pins what stands at the path now,
  // without opening it: opening a device or a FIFO can block or have side
  // effects. Only a regular file is then opened for reading, through the
  // descriptor's own entry in /proc, so nothing swapped in at the path since
  // can take its place. The one look at the pinned file is the version found:
  // the file opened is the very same.
  const posix::Descriptor pinned(open(path.c_str(), O_PATH | O_CLOEXEC));
  if (pinned.get() < 0) return false;
  struct stat entry;
  if (!posix::ReadStatus(pinned.get(), &entry) || !S_ISREG(entry.st_mode)) return false;
  char reopen[64];
  snprintf(reopen, sizeof reopen, "/proc/self/fd/%d", pinned.get());
  const int fd = open(reopen, posix::kReadFlags);
  if (fd >= 0) posix::proc_reopens = true;
  if (fd >= 0 || errno != ENOENT) return posix::TakeSource(fd, errno, entry, true, source);
#endif
  return posix::OpenSourceByName(path, source);
}

namespace posix {

Outcome MarkVersion(SourceState& state, SourceVersion* version) {
  // The watch is set up before the version is read, so that every write from
  // then on is seen, however close in time to the last one. Under a lease
  // that sees every writer none can come unseen.
  state.watch.reset(state.leased && !state.out_of_sight ? -1 : posix::WatchWrites(state.fd.get()));
  state.change_seen = false;
  if (!posix::ReadStatus(state.fd.get(), &state.marked)) return posix::Failed(errno);
  *version = {};
  posix::Describe(state.marked, version);
  return Outcome{};
}

}  // namespace posix

Outcome LookAtSource(SourceFile& source, SourceVersion* version) {
  SourceState& state = *source.state;
  struct stat now;
  if (!posix::ReadStatus(state.fd.get(), &now)) return posix::Failed(errno);
  *version = {};
  posix::Describe(now, version);
  version->change_seen = posix::ChangeSeen(state);
  return Outcome{};
}

bool ChangeReported(SourceFile& source) { return posix::ChangeSeen(*source.state); }

}  // namespace quorlith::platform

// The POSIX backend: the source file. It is found and opened once, and each
// version of it is copied whole or not at all.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/ioctl.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/inotify.h>
#endif

#include <climits>
#include <cstdint>
#include <limits>

#include "platform/posix/posix.h"

namespace quorlith::platform {

namespace posix {

namespace {

// Kernel file times advance in coarse ticks of a few milliseconds, so a write
// that lands in the same tick as the previous change leaves the times as they
// were. Where no change watch can be set up, a version is copied only once its
// last change lies this far in the past; any write after that shows up as a
// new change time.
constexpr long kSettleNanoseconds = 20 * 1000 * 1000;

// Room for one read and one write when the kernel cannot copy by itself. It is
// static and small, so that it costs no allocation and few page faults.
char copy_buffer[64 * 1024];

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

// Waits, once and briefly, until the version's last change is old enough that
// any later write would show; false when the file changed meanwhile.
bool WaitUntilSettled(int fd, struct stat* version) {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  // Compared second by second first, so that no file time, however far in the
  // past or the future, can overflow the arithmetic.
  std::int64_t wait = kSettleNanoseconds;
  if (version->st_ctim.tv_sec < now.tv_sec - 1) return true;
  if (version->st_ctim.tv_sec <= now.tv_sec + 1) {
    const std::int64_t age =
        static_cast<std::int64_t>(now.tv_sec - version->st_ctim.tv_sec) * 1000000000LL +
        (now.tv_nsec - version->st_ctim.tv_nsec);
    if (age >= kSettleNanoseconds) return true;
    // A change time in the future (the clock was set back) waits the full span.
    if (age >= 0) wait = kSettleNanoseconds - age;
  }
  timespec pause{0, static_cast<long>(wait)};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
  struct stat settled;
  if (fstat(fd, &settled) != 0 || !SameVersion(*version, settled)) return false;
  *version = settled;
  return true;
}

// Errors after which the kernel's own copy is given up for plain reads and
// writes: the filesystems or the kernel do not support it for this pair.
bool KernelCopyUnsupported(int error) {
  return error != ENOSPC && error != EDQUOT && error != EIO && error != EFBIG;
}

// Copies the bytes from `*offset` up to `end` (or up to the end of the file,
// whichever comes first) to the same offsets in `target`, and advances
// `*offset`. Returns 0 or an errno value; sets `*at_end` when the file ended.
int CopyRange(int source, int target, off_t end, off_t* offset, bool* at_end, bool* kernel) {
  *at_end = false;
#ifdef __linux__
  while (*kernel && *offset < end) {
    loff_t in = *offset, out = *offset;
    const ssize_t moved =
        copy_file_range(source, &in, target, &out, static_cast<size_t>(end - *offset), 0);
    if (moved > 0) {
      *offset += moved;
    } else if (moved < 0 && errno == EINTR) {
      continue;
    } else if (moved < 0 && !KernelCopyUnsupported(errno)) {
      return errno;
    } else {
      // Unsupported for this pair, or 0: some kernels copy nothing from files
      // whose size lies (/proc, /sys) and say 0. Plain reads go on from here
      // and tell the end of the file for certain.
      *kernel = false;
    }
  }
#else
  *kernel = false;
#endif
  while (*offset < end) {
    const off_t left = end - *offset;
    const std::size_t want = left < static_cast<off_t>(sizeof copy_buffer)
                                 ? static_cast<std::size_t>(left)
                                 : sizeof copy_buffer;
    const ssize_t got = pread(source, copy_buffer, want, *offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) {
      *at_end = true;
      return 0;
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t written =
          pwrite(target, copy_buffer + done, static_cast<size_t>(got - done), *offset + done);
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) return errno;
      // A filesystem that takes nothing would otherwise be asked forever.
      if (written == 0) return EIO;
      done += written;
    }
    *offset += got;
  }
  return 0;
}

// Copies the whole content of `source` into the empty file `target`, and sets
// `*copied` to the length copied. The regions that the source holds as holes
// stay holes, as cp makes them. Reading goes on past the size that the file
// claims until it ends: files in /proc and /sys claim 0 or 4096 bytes whatever
// they hold, and a file that grew is caught by the version check.
int CopyContent(int source, int target, off_t size, off_t* copied) {
  *copied = 0;
#ifdef FICLONE
  // Filesystems that share extents copy in one call, at no cost in space.
  if (size > 0 && ioctl(target, FICLONE, source) == 0) {
    *copied = size;
    return 0;
  }
#endif
  off_t offset = 0, written_end = 0;
  bool at_end = false, kernel = true;
  while (offset < size && !at_end) {
    off_t data = lseek(source, offset, SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // Nothing but a hole up to the end.
    off_t hole = data < 0 ? size : lseek(source, data, SEEK_HOLE);
    if (data < 0) data = offset;  // No hole information: all of it is data.
    if (hole < 0 || hole > size) hole = size;
    offset = data;
    if (const int error = CopyRange(source, target, hole, &offset, &at_end, &kernel)) return error;
    if (offset > data) written_end = offset;
  }
  if (!at_end) {
    if (offset < size) offset = size;  // A hole ran to the end.
    const off_t start = offset;
    if (const int error =
            CopyRange(source, target, std::numeric_limits<off_t>::max(), &offset, &at_end, &kernel))
      return error;
    if (offset > start) written_end = offset;
  }
  // A trailing hole takes no space, but the length must be the source's. Only
  // then is the length set: some filesystems (FAT through FUSE) refuse it.
  if (offset > written_end && ftruncate(target, offset) != 0) return errno;
  *copied = offset;
  return 0;
}

}  // namespace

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

}  // namespace posix

SourceFile::SourceFile() : state(new SourceState) {}
SourceFile::~SourceFile() = default;

bool OpenSource(const std::string& path, SourceFile* source) {
  SourceState& state = *source->state;
  state.fd.reset();
  state.open_failure.clear();
  state.busy = false;
  // Look before opening: opening a device or a FIFO can block or have side
  // effects, and only a regular file is a source.
  struct stat entry;
  if (stat(path.c_str(), &entry) != 0 || !S_ISREG(entry.st_mode)) return false;
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  state.mode = entry.st_mode & 0777;
  if (fd >= 0) {
    state.fd.reset(fd);
    // The entry may have been swapped since it was looked at; the open file is
    // the one that counts.
    if (fstat(fd, &entry) != 0 || !S_ISREG(entry.st_mode)) return false;
  } else {
    // A program holding a lease on the file makes the open wait or fail for
    // the moment; that is a writer at work, not a lasting failure.
    state.busy = errno == EAGAIN || errno == EWOULDBLOCK;
    state.open_failure = strerror(errno);
  }
  return posix::ToLocalHour(entry.st_mtim.tv_sec, &source->modified);
}

Outcome CopyVersion(SourceFile& source, NewFile& file, LocalHour* hour) {
  using posix::Failed;
  const SourceState& state = *source.state;
  if (state.fd.get() < 0) {
    return Outcome{state.busy ? Status::kBusy : Status::kFailed, state.open_failure};
  }
  const int fd = state.fd.get();
  const int target = file.state->fd.get();
  // The watch is set up before the version is read, so that every write from
  // then on is seen, however close in time to the last one.
  const posix::Descriptor watch(posix::WatchWrites(fd));
  struct stat version;
  if (fstat(fd, &version) != 0) return Failed(errno);
  if (watch.get() < 0 && !posix::WaitUntilSettled(fd, &version)) {
    return Outcome{Status::kChanged, {}};
  }
  if (!posix::ToLocalHour(version.st_mtim.tv_sec, hour)) return Outcome{Status::kChanged, {}};

  const Outcome narrowed = posix::NarrowAccess(fd, version, target);
  if (!posix::IsOk(narrowed)) return narrowed;
  off_t copied = 0;
  if (const int error = posix::CopyContent(fd, target, version.st_size, &copied)) {
    return Failed(error);
  }
  // Size, times and the watch all unchanged: what was read is one version,
  // even where the claimed size was not the real one.
  struct stat after;
  if (fstat(fd, &after) != 0) return Failed(errno);
  if (!posix::SameVersion(version, after) ||
      (watch.get() >= 0 && posix::WatchSawWrites(watch.get()))) {
    return Outcome{Status::kChanged, {}};
  }
  const timespec times[2] = {version.st_atim, version.st_mtim};
  if (futimens(target, times) != 0) return Failed(errno);
  if (fsync(target) != 0) return Failed(errno);
  return Outcome{};
}

}  // namespace quorlith::platform

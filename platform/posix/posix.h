// What the POSIX backend's files share. Nothing here is seen by the portable
// program, which knows only platform/platform.h.
//
// One convention throughout: a step that can fail returns an Outcome, made
// from errno here at the edge; nothing past this backend sees an errno.
#ifndef QUORLITH_PLATFORM_POSIX_POSIX_H_
#define QUORLITH_PLATFORM_POSIX_POSIX_H_

#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace quorlith::platform {

namespace posix {

inline Outcome Failed(int error) { return Outcome{Status::kFailed, strerror(error)}; }
inline Outcome Unsupported(int error) { return Outcome{Status::kUnsupported, strerror(error)}; }
inline bool IsOk(const Outcome& outcome) { return outcome.status == Status::kOk; }

// A file time as one number in nanoseconds, for telling versions apart. Times
// past 2262 do not fit into 64 signed bits; the sum wraps, as unsigned
// arithmetic does by definition, so that each time still gives one number.
inline std::int64_t TimeStamp(const timespec& time) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(time.tv_sec) * 1000000000u +
                                   static_cast<std::uint64_t>(time.tv_nsec));
}

// Closes a descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Writes all of `size` bytes, going on after partial writes and signals. A
// write that takes nothing is an error, never a reason to try forever.
Outcome WriteAll(int fd, const char* bytes, std::size_t size);

// Reads the status of the file open at `fd` (or pinned there by O_PATH) from
// the filesystem itself, past the cache of attributes that FUSE, NFS and SMB
// keep, which does not see writes made on the server.
bool ReadStatus(int fd, struct stat* status);

// Set once a file was opened through its descriptor's entry in /proc: /proc is
// there, and needs no second look.
extern bool proc_reopens;

// The local date and time of a time, by the offset in force at that time,
// and its hour alone.
bool ToLocalTime(time_t seconds, LocalTime* time);
bool ToLocalHour(time_t seconds, LocalHour* hour);

// The descriptor that becomes readable once a stop is requested, or -1 when
// stop requests are not caught.
int StopSignalled();

// Whether the filesystem of `fd` may have writers below the mount or on other
// hosts, whether it is stacked on layers that can be written past it, and
// whether it makes up the sizes of its files.
void ClassifyFilesystem(int fd, bool* remote, bool* stacked, bool* size_lies);

}  // namespace posix

struct SourceState {
  posix::Descriptor fd;       // The source, open for reading, or -1.
  mode_t mode = 0600;         // Its permission bits.
  bool busy = false;          // It could not be opened because another holds it.
  bool leased = false;        // A read lease on it is held.
  bool out_of_sight = false;  // Its writers may sit below the mount or on other hosts.
  bool size_lies = false;     // Its filesystem makes up sizes (/proc, /sys).
  posix::Descriptor watch;    // A watch for writes to it, or -1.
  struct stat found = {};     // The version found, whose owner a new file takes.
  struct stat marked = {};    // The version that the copy takes.
  bool change_seen = false;   // A sign of a change was seen since `marked`.

  // Closes the source (which gives up the lease) and forgets all about it.
  void Reset() {
    watch.reset();
    fd.reset();
    mode = 0600;
    busy = leased = out_of_sight = size_lies = change_seen = false;
    found = {};
    marked = {};
  }
};

struct DirectoryState {
  posix::Descriptor fd;
  bool readable = false;  // Else opened with O_PATH: fit for *at calls, not for fsync.
};

struct FileState {
  posix::Descriptor fd;
  int directory = -1;       // The directory it was made in; the Directory outlives it.
  std::string name;         // Empty for an unnamed file.
  bool name_moved = false;  // The name was moved to the snapshot's by a rename.
};

namespace posix {

// The cheap signs of a change to the open source, looked at between chunks of
// its copy.
bool ChangeSeen(SourceState& state);

// True when the lease on the source was asked back since it was taken.
bool LeaseBroken(const SourceState& state);

// Gives the lease on the source back, if it holds one; the source stays open.
void ReleaseLease(SourceState& state);

// Records the version of the open source that stands now, after the lease
// was asked for, and starts watching for writes to it where the lease does
// not see every writer.
Outcome MarkVersion(SourceState& state, SourceVersion* version);

// Starts, once, the thread that gives a broken lease back at once, even while
// the copy waits in a write to a slow archive; until then a signal handler
// gives it back when the copy's current call returns.
void StartLeaseBreaker();

// The same, but only while this process holds a lease: called before each
// write to the archive, which may be slow.
void StartLeaseBreakerIfLeased();

}  // namespace posix

}  // namespace quorlith::platform

#endif  // QUORLITH_PLATFORM_POSIX_POSIX_H_

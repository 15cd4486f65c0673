// What the POSIX backend's files share. Nothing here is seen by the portable
// program, which knows only platform/platform.h.
#ifndef QUORLITH_PLATFORM_POSIX_POSIX_H_
#define QUORLITH_PLATFORM_POSIX_POSIX_H_

#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <string>

#include "platform/platform.h"

namespace quorlith::platform::posix {

inline Outcome Failed(int error) { return Outcome{Status::kFailed, strerror(error)}; }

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
  void reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Writes all of `size` bytes, retrying after partial writes and signals.
// Returns 0 or an errno value.
int WriteAll(int fd, const char* bytes, std::size_t size);

// Splits "a/b/name" into "a/b" and "name". A name with no slash lives in the
// current directory.
void SplitPath(const std::string& path, std::string* directory, std::string* name);

// The local date and hour of a time, by the offset in force at that time.
bool ToLocalHour(time_t seconds, LocalHour* hour);

// One version of the open source, and the means to tell whether it changed.
class SourceVersion {
 public:
  SourceVersion() = default;
  SourceVersion(const SourceVersion&) = delete;
  SourceVersion& operator=(const SourceVersion&) = delete;

  // Takes the version of the open file `fd` that is about to be copied.
  // kChanged when its modification time no longer lies in the hour `stamp`,
  // which would put it under another hour's name.
  Outcome Take(int fd, const LocalHour& stamp);

  // Copies this version into the new, empty file `target` (holes stay holes),
  // sets its modification time and makes it durable. kChanged when the
  // source changed meanwhile; nothing has been published either way.
  Outcome CopyInto(int target);

  const struct stat& entry() const { return entry_; }

 private:
  bool Unchanged(const struct stat& after);

  int fd_ = -1;
  struct stat entry_ {};
  Descriptor watch_;  // Reports every write to the source once it is set up.
};

}  // namespace quorlith::platform::posix

#endif  // QUORLITH_PLATFORM_POSIX_POSIX_H_

// The POSIX backend: standard streams, the command line, the clock and the
// code page.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>

#include "platform/posix/posix.h"

namespace quorlith::platform {

const LeadByteTable& AnsiLeadBytes() {
  // Byte strings here are UTF-8 or single-byte: no byte is ever a lead byte
  // whose follower could be mistaken for an ASCII delimiter.
  static const LeadByteTable kNone;
  return kNone;
}

std::int64_t MonotonicMilliseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void PauseMilliseconds(int milliseconds) {
  timespec pause{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

bool WriteStandardOutput(const std::string& bytes, std::string* reason) {
  // A reader that went away should end in a message, not in death by SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  const Outcome written = posix::WriteAll(STDOUT_FILENO, bytes.data(), bytes.size());
  if (written.status != Status::kOk) {
    *reason = written.reason;
    return false;
  }
  return true;
}

void WriteStandardError(const std::string& bytes) {
  posix::WriteAll(STDERR_FILENO, bytes.data(), bytes.size());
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

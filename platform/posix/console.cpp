// The POSIX backend: standard streams, the command line, the clock, stop
// requests and the code page.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include "platform/posix/posix.h"

namespace quorlith::platform {

std::int64_t MonotonicMilliseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

namespace {

// A stop request sets the flag and writes a byte into the pipe, whose reading
// end every wait watches: a signal handler may do no more than that.
volatile sig_atomic_t stop_requested = 0;
int stop_pipe[2] = {-1, -1};

void OnStopSignal(int) {
  const int saved = errno;
  stop_requested = 1;
  if (stop_pipe[1] >= 0) {
    const char byte = 1;
    (void)!write(stop_pipe[1], &byte, 1);
  }
  errno = saved;
}

}  // namespace

namespace posix {

int StopSignalled() { return stop_pipe[0]; }

}  // namespace posix

void CatchStopRequests() {
  if (stop_pipe[0] < 0 && pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    stop_pipe[0] = stop_pipe[1] = -1;
  }
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // Calls in progress go on: a stop is acted on between chunks and waits.
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  // An interrupt or hangup that the parent chose to ignore stays ignored: a
  // program started with nohup, or in the background by a shell, must not end
  // with the terminal.
  for (const int signal_number : {SIGINT, SIGHUP}) {
    struct sigaction inherited;
    if (sigaction(signal_number, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) {
      continue;
    }
    sigaction(signal_number, &action, nullptr);
  }
}

bool StopRequested() { return stop_requested != 0; }

void ConfirmStop() {
  // Nobody here waits for the confirmation: a signal's sender does not.
}

void PauseMilliseconds(int milliseconds) {
  const std::int64_t end = MonotonicMilliseconds() + milliseconds;
  for (std::int64_t left = milliseconds; left > 0 && !StopRequested();
       left = end - MonotonicMilliseconds()) {
    if (stop_pipe[0] >= 0) {
      pollfd stop{stop_pipe[0], POLLIN, 0};
      poll(&stop, 1, static_cast<int>(left));
    } else {
      timespec pause{static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000L};
      nanosleep(&pause, nullptr);
    }
  }
}

std::int64_t SecondsNow() { return static_cast<std::int64_t>(time(nullptr)); }

bool LocalTimeAt(std::int64_t seconds, LocalTime* time) {
  const auto at = static_cast<time_t>(seconds);
  if (static_cast<std::int64_t>(at) != seconds) return false;
  return posix::ToLocalTime(at, time);
}

bool WriteStandardStream(StandardStream stream, const std::string& bytes, std::string* reason) {
  // A reader of the output that went away should end in a message, not in
  // death by SIGPIPE.
  if (stream == StandardStream::kOutput) signal(SIGPIPE, SIG_IGN);
  const int fd = stream == StandardStream::kOutput ? STDOUT_FILENO : STDERR_FILENO;
  const Outcome written = posix::WriteAll(fd, bytes.data(), bytes.size());
  if (written.status == Status::kOk) return true;
  if (reason != nullptr) *reason = written.reason;
  return false;
}

void KeepRequestsAway() {
  // Every signal but the faults that the thread itself may cause: those must
  // stay deliverable, or a fault would hang it instead of ending the process.
  sigset_t requests;
  sigfillset(&requests);
  for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) {
    sigdelset(&requests, fault);
  }
  pthread_sigmask(SIG_BLOCK, &requests, nullptr);
}

void GuardStandardStreams() {
  // open() returns the lowest free descriptor, so filling the slots in order
  // puts /dev/null exactly into each one that was closed. It is opened for
  // reading only, so that writing to a closed stream still fails. One poll
  // tells all three: a closed slot answers POLLNVAL.
  pollfd slots[3] = {{STDIN_FILENO, 0, 0}, {STDOUT_FILENO, 0, 0}, {STDERR_FILENO, 0, 0}};
  if (poll(slots, 3, 0) < 0) {
    for (pollfd& slot : slots) {
      slot.revents = fcntl(slot.fd, F_GETFD) == -1 && errno == EBADF ? POLLNVAL : 0;
    }
  }
  for (const pollfd& slot : slots) {
    if (slot.revents & POLLNVAL) open("/dev/null", O_RDONLY);
  }
}

bool ReadCommandLine(std::string*) { return false; }

}  // namespace quorlith::platform

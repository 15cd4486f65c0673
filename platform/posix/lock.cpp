// The POSIX backend: keeping writers out of the source while it is read. A
// read lease does it where the kernel offers one; the lease is given back the
// moment a writer asks for it, and as soon as the content has been read.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>

#include "platform/posix/posix.h"

namespace quorlith::platform {

namespace posix {

namespace {

// The busy text for a program that has the file open for writing.
constexpr char kOpenForWriting[] = "file is open for writing by another program";

// The one source whose lease this process holds, or -1, and whether the
// kernel has asked for that lease back since it was taken. The lease breaker
// reads the first, under the lock, and sets the second.
pthread_mutex_t lease_lock = PTHREAD_MUTEX_INITIALIZER;
int leased_fd = -1;
std::atomic<bool> lease_broken{false};

// Gives back the lease that is held, if one is.
void GiveLeaseBack() {
  pthread_mutex_lock(&lease_lock);
  const int fd = leased_fd;
  if (fd >= 0) {
#ifdef F_SETLEASE
    fcntl(fd, F_SETLEASE, F_UNLCK);
#endif
    lease_broken = true;
  }
  pthread_mutex_unlock(&lease_lock);
}

// The kernel asks for a lease back by SIGIO, whose default action ends the
// process. This process holds one lease at most, so the signal needs to name
// no descriptor (F_SETSIG would make it, at the cost of a call per source):
// whatever sent it, the lease held goes back, and a SIGIO from elsewhere
// costs no more than a try again. The lease is given back the moment the signal comes, not when
// the copy next looks: a look may be a whole chunk away, and a chunk to a
// slow archive takes seconds, all of which the writer would wait. Even a
// signal handler would wait for the copy's current write to return, and one
// write to a slow network share can take that long too. So a thread of its
// own waits for the signal, which every other thread blocks, and gives the
// lease back at once. The copy sees the lease gone at its next look.
void* BreakLeases(void*) {
  sigset_t io;
  sigemptyset(&io);
  sigaddset(&io, SIGIO);
  for (;;) {
    siginfo_t info;
    if (sigwaitinfo(&io, &info) == SIGIO) GiveLeaseBack();
  }
  return nullptr;
}

// Until that thread is needed, and where no thread can be started, a handler
// does the same, as soon as the current call returns. fcntl is
// async-signal-safe. The handler takes no lock: it runs on the one thread
// that does not block the signal, the same that sets `leased_fd`.
void GiveLeaseBackFromHandler(int) {
  const int saved = errno;
  if (leased_fd >= 0) {
#ifdef F_SETLEASE
    fcntl(leased_fd, F_SETLEASE, F_UNLCK);
#endif
    lease_broken = true;
  }
  errno = saved;
}

// Sets the handler once, so that the signal never ends the process and a
// break is caught from the first lease on.
void CatchLeaseBreaks() {
  static bool caught = false;
  if (caught) return;
  caught = true;
  struct sigaction action = {};
  action.sa_handler = GiveLeaseBackFromHandler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGIO, &action, nullptr);
}

}  // namespace

void StartLeaseBreaker() {
  // A thread costs its creation, and every later exit pays for ending it: a
  // 4 KiB run took half as long again. So it is only started for a copy that
  // holds the lease through a call that can take long.
  static bool started = false;
  if (started) return;
  started = true;
  CatchLeaseBreaks();
  // The signal is blocked here before the thread starts, which inherits the
  // mask; one that comes in between waits for the thread.
  sigset_t io;
  sigemptyset(&io);
  sigaddset(&io, SIGIO);
  pthread_sigmask(SIG_BLOCK, &io, nullptr);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attributes, 64 * 1024);
  pthread_t thread;
  const bool running = pthread_create(&thread, &attributes, BreakLeases, nullptr) == 0;
  pthread_attr_destroy(&attributes);
  if (!running) pthread_sigmask(SIG_UNBLOCK, &io, nullptr);
}

void StartLeaseBreakerIfLeased() {
  pthread_mutex_lock(&lease_lock);
  const bool leased = leased_fd >= 0;
  pthread_mutex_unlock(&lease_lock);
  if (leased) StartLeaseBreaker();
}

bool LeaseBroken(const SourceState& state) {
#ifdef F_GETLEASE
  return state.leased && (lease_broken || fcntl(state.fd.get(), F_GETLEASE) != F_RDLCK);
#else
  (void)state;
  return false;
#endif
}

namespace {

// Takes a read lease on the open source: true when it is held, false with
// errno set when the kernel gives none.
bool TakeLease(SourceState& state) {
#ifdef F_SETLEASE
  CatchLeaseBreaks();
  // Reading a source whose writers may be out of sight can wait on a server
  // for as long as a write to a slow archive.
  if (state.out_of_sight) StartLeaseBreaker();
  const int fd = state.fd.get();
  pthread_mutex_lock(&lease_lock);
  lease_broken = false;
  leased_fd = fd;
  const bool taken = fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
  const int error = errno;
  if (!taken) leased_fd = -1;
  pthread_mutex_unlock(&lease_lock);
  errno = error;
  return taken;
#else
  (void)state;
  errno = EINVAL;
  return false;
#endif
}

}  // namespace

// Gives the lease back, which lets a waiting writer in at once.
void ReleaseLease(SourceState& state) {
  if (!state.leased) return;
  // The lease breaker leaves the descriptor alone from here on: it may be
  // closed and its number used again.
  pthread_mutex_lock(&lease_lock);
  leased_fd = -1;
#ifdef F_SETLEASE
  fcntl(state.fd.get(), F_SETLEASE, F_UNLCK);
#endif
  pthread_mutex_unlock(&lease_lock);
  state.leased = false;
}

}  // namespace posix

Outcome TakeVersion(SourceFile& source, SourceVersion* version, SourceCapabilities* writers) {
  SourceState& state = *source.state;
  if (state.fd.get() < 0) {
    return Outcome{state.busy ? Status::kBusy : Status::kFailed, source.open_failure};
  }
  bool remote = false, stacked = false;
  posix::ClassifyFilesystem(state.fd.get(), &remote, &stacked, &state.size_lies);
  state.out_of_sight = remote || stacked;
  // The kernel grants a read lease only while nobody has the file open for
  // writing, a writable shared mapping included. While it is held, a program
  // that opens the file for writing, or truncates it, breaks it: the lease is
  // given back at once, the writer goes ahead, and the copy sees the break.
  // Without the lease (this user neither owns the file nor may take leases,
  // or the filesystem gives none), `writers` says so.
  if (posix::TakeLease(state)) {
    state.leased = true;
  } else if (errno == EAGAIN) {
    return Outcome{Status::kBusy, posix::kOpenForWriting};
  }
  *writers = {};
  writers->writers_shut_out = state.leased;
  writers->writers_out_of_sight = state.out_of_sight;
  writers->sizes_made_up = state.size_lies;
#ifdef SEEK_DATA
  writers->holes_told = true;
#endif
#ifdef __linux__
  writers->kernel_copy = true;
#endif
  return posix::MarkVersion(state, version);
}

// The lease alone goes; the descriptor stays open for the second read. A
// change from here on is seen by the watch, the size and times, and the
// content.
void LetWritersIn(SourceFile& source) { posix::ReleaseLease(*source.state); }

void ReleaseSource(SourceFile& source) { posix::ReleaseLease(*source.state); }

}  // namespace quorlith::platform

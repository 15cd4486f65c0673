// The POSIX backend: watching the source's directory for changes to its name,
// and telling cheaply whether the file at a path changed.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#ifdef __linux__
#include <sys/inotify.h>
#endif

#include <cstring>

#include "platform/posix/posix.h"

namespace quorlith::platform {

struct WatchState {
  posix::Descriptor events;  // The inotify instance, or -1.
  int watch = -1;            // Its watch on the directory.
  std::string path;          // The directory as the path spells it (ending in a delimiter).
  std::string name;
  struct stat directory = {};  // The directory that is watched.
};

DirectoryWatch::DirectoryWatch() : state(new WatchState) {}
DirectoryWatch::~DirectoryWatch() = default;

namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Why the directory that the path names is no longer the watched one, or
// empty while it still is.
std::string WhyGone(const WatchState& state) {
  struct stat now;
  if (stat(state.path.c_str(), &now) != 0) return strerror(errno);
  if (!S_ISDIR(now.st_mode)) return "Not a directory";
  if (!SameFile(now, state.directory)) return "another directory stands at its name";
  return {};
}

}  // namespace

Outcome StartWatch(const std::string& directory, const std::string& name, DirectoryWatch* watch) {
  WatchState& state = *watch->state;
  state.events.reset();
  state.watch = -1;
  state.path = directory;
  state.name = name;
  const posix::Descriptor opened(open(state.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (opened.get() < 0 || fstat(opened.get(), &state.directory) != 0) {
    return posix::Failed(errno);
  }
  // Events come only from writers on this host, through this mount: on a
  // network filesystem, or one fed from below (FUSE), most changes are never
  // seen.
  bool remote = false, stacked = false, size_lies = false;
  posix::ClassifyFilesystem(opened.get(), &remote, &stacked, &size_lies);
  watch->changes_elsewhere_reported = !remote;
#ifdef __linux__
  state.events.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (state.events.get() < 0) return posix::Failed(errno);
  // The directory's own removal, renaming and unmounting end the watch. The
  // name's events: written and closed, created (a link, or a file that is
  // then written), and moved in by a rename.
  state.watch = inotify_add_watch(
      state.events.get(), state.path.c_str(),
      IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
  if (state.watch < 0) {
    const int error = errno;
    state.events.reset();
    return posix::Failed(error);
  }
  // Watched, but perhaps a directory that replaced the one opened above.
  const std::string gone = WhyGone(state);
  if (!gone.empty()) {
    state.events.reset();
    return Outcome{Status::kFailed, gone};
  }
  return Outcome{};
#else
  return Outcome{Status::kUnsupported, "this system reports no changes"};
#endif
}

Change WaitForChange(DirectoryWatch& watch, int milliseconds, std::string* reason) {
  WatchState& state = *watch.state;
  if (StopRequested()) return Change::kStop;
  if (state.events.get() < 0) {
    *reason = "not watching";
    return Change::kBroken;
  }
#ifdef __linux__
  const std::int64_t end = MonotonicMilliseconds() + milliseconds;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const std::int64_t left = end - MonotonicMilliseconds();
    pollfd waits[2] = {{state.events.get(), POLLIN, 0}, {posix::StopSignalled(), POLLIN, 0}};
    const int ready = poll(waits, waits[1].fd >= 0 ? 2 : 1, left > 0 ? static_cast<int>(left) : 0);
    if (StopRequested()) return Change::kStop;
    if (ready < 0 && errno != EINTR) {
      *reason = strerror(errno);
      return Change::kBroken;
    }
    if (ready <= 0 && left <= 0) {
      // Quiet: but a directory renamed away along with its parent, or
      // replaced, gives no event of its own here.
      *reason = WhyGone(state);
      return reason->empty() ? Change::kNone : Change::kBroken;
    }
    if (ready <= 0) continue;
    // Everything that has come is read at once: a burst is one answer, which
    // is the last event for the name.
    Change named = Change::kNone;
    for (;;) {
      const ssize_t got = read(state.events.get(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->mask & IN_Q_OVERFLOW) named = Change::kName;
        if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)) {
          *reason = event->mask & IN_MOVE_SELF     ? "the directory was moved"
                    : event->mask & IN_UNMOUNT     ? "its filesystem was unmounted"
                    : event->mask & IN_DELETE_SELF ? "the directory was removed"
                                                   : "the watch was removed";
          state.events.reset();
          return Change::kBroken;
        }
        if (event->len > 0 && state.name == event->name) {
          named = event->mask & IN_MOVED_TO ? Change::kRenamed : Change::kName;
        }
      }
    }
    if (named != Change::kNone) return named;
  }
#else
  (void)milliseconds;
  *reason = "not watching";
  return Change::kBroken;
#endif
}

}  // namespace quorlith::platform

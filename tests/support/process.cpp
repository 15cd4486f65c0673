/*
 * Runs programs as child processes and gives the tests scoped helpers around them. StartProcess
 * forks a child that leads its own process group, routes its output as RunOptions asks and execs
 * the program; WaitProcess then drains both pipes until the child exits or its deadline passes,
 * killing the whole group if it hangs. RunProcess does both in one call, while NoLinksMount keeps
 * the Child between them so its server runs in the background. The directory and mount classes
 * undo their work in their destructors, and the mount classes record in mounted_ whether it took
 * effect, so a test without root can skip.
 */
#include "tests/support/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace quorlith::testing {

namespace {

// Reads errno, so it must run straight after the failing call, before anything else can change
// errno.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The unused pipe end stays open here but is close-on-exec, so the program never inherits it. With
// kBrokenPipe the first write fails with EPIPE, or raises SIGPIPE, which the child restored to its
// default action.
void SetUpChildOutput(Output output, int out_write) {
  switch (output) {
    case Output::kPipe:
      dup2(out_write, STDOUT_FILENO);
      break;
    case Output::kClosed:
      close(STDOUT_FILENO);
      break;
    case Output::kFull:
      dup2(open("/dev/full", O_WRONLY), STDOUT_FILENO);
      break;
    case Output::kBrokenPipe: {
      int broken[2];
      if (pipe(broken) == 0) {
        close(broken[0]);
        dup2(broken[1], STDOUT_FILENO);
      }
      break;
    }
  }
}

// Says on the child's standard error why it could not become the program,
// so that a test shows the cause and not just an empty output.
[[noreturn]] void ChildFailed(const char* what, int status) {
  // errno is read before any write can change it. _exit skips stdio flushing, so output the parent
  // had buffered before fork is not printed a second time.
  const char* reason = std::strerror(errno);
  const char* parts[] = {"test harness: cannot start the program: ", what, ": ", reason, "\n"};
  for (const char* part : parts) {
    if (write(STDERR_FILENO, part, std::strlen(part)) < 0) break;
  }
  _exit(status);
}

// The monotonic clock is not moved by changes to the wall clock; 5 s and 250000000 ns give 5250
// ms.
long long NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

}  // namespace

Child StartProcess(const std::vector<std::string>& argv, const RunOptions& options) {
  int out[2], err[2];
  // The argument pointers are built before fork so the child does not allocate. Close-on-exec
  // keeps the pipe ends out of the program; the copies made by dup2 lose that flag and survive
  // exec.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) Fail("pipe");
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) Fail("fork");
  if (pid == 0) {
    // The child: only async-signal-safe work from here on. It leads a process
    // group of its own, so that a hung run is stopped with whatever it
    // started (a shell and the Wine program under it).
    setpgid(0, 0);
    // An ignored SIGPIPE would survive exec, so the default is restored for the broken-pipe case.
    signal(SIGPIPE, SIG_DFL);
    ::umask(options.umask);
    dup2(err[1], STDERR_FILENO);
    SetUpChildOutput(options.output, out[1]);
    for (const auto& [name, value] : options.environment) setenv(name.c_str(), value.c_str(), 1);
    if (!options.working_directory.empty() && chdir(options.working_directory.c_str()) != 0)
      ChildFailed("chdir", 126);
    // The groups and the group id must be dropped before setuid, since after it the process can no
    // longer change them. Without a group, the numeric user id is used as the group.
    if (options.user != static_cast<uid_t>(-1) &&
        (setgroups(0, nullptr) != 0 ||
         setgid(options.group != static_cast<gid_t>(-1) ? options.group : options.user) != 0 ||
         setuid(options.user) != 0)) {
      ChildFailed("setuid", 126);
    }
    // execv does no PATH search, so argv[0] must be a path.
    execv(args[0], args.data());
    ChildFailed(args[0], 127);
  }
  // Without these closes, the reads would never see end of file after the child exits.
  close(out[1]);
  close(err[1]);
  return Child{pid, out[0], err[0], options.timeout_ms};
}

RunResult WaitProcess(Child& child) {
  RunResult result;
  // With timeout_ms 60000 at time 1000 ms, the deadline is 61000 ms.
  const long long deadline = NowMs() + child.timeout_ms;
  pollfd fds[2] = {{child.out_fd, POLLIN, 0}, {child.err_fd, POLLIN, 0}};
  int status = 0;
  bool exited = false;
  for (;;) {
    // Once the child has exited, take what is left in the pipes and stop: a
    // process that it started (Wine's server, say) may hold them open longer.
    const int slice = exited ? 0 : 50;
    const int ready = poll(fds, 2, slice);
    if (ready < 0 && errno != EINTR) Fail("poll");
    for (pollfd& fd : fds) {
      // A closed writer shows as POLLHUP; read then returns 0, the descriptor is closed and set to
      // -1, and poll skips negative descriptors.
      if (fd.fd < 0 || fd.revents == 0) continue;
      char buffer[65536];
      const ssize_t got = read(fd.fd, buffer, sizeof buffer);
      if (got > 0) {
        (&fd == &fds[0] ? result.out : result.err).append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fd.fd);
        fd.fd = -1;
      }
    }
    // After exit, each pass polls with no wait, so the loop ends on the first pass where neither
    // pipe has data.
    if (exited && ready <= 0) break;
    if (!exited && waitpid(child.pid, &status, WNOHANG) == child.pid) exited = true;
    if (!exited && NowMs() > deadline) {
      result.hung = true;
      // Killing the negative pid reaches the whole group. The second kill covers a child that has
      // not yet run setpgid, so it has no group of its own.
      kill(-child.pid, SIGKILL);
      kill(child.pid, SIGKILL);
      while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
      }
      exited = true;
    }
  }
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  // A child killed by a signal keeps exit_code -1.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

RunResult RunProcess(const std::vector<std::string>& argv, const RunOptions& options) {
  Child child = StartProcess(argv, options);
  return WaitProcess(child);
}

TemporaryDirectory::TemporaryDirectory(const std::string& under) {
  const char* base = getenv("TMPDIR");
  // A non-empty `under` wins, then a non-empty TMPDIR, then /tmp. mkdtemp fills in the XXXXXX in
  // place, so pattern then holds the path.
  std::string pattern =
      (under.empty() ? std::string(base != nullptr && *base != '\0' ? base : "/tmp") : under) +
      "/quorlith-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp");
  path_ = pattern;
}

// The first walk is pre-order, so a directory gains owner rwx before its entries are visited.
// FTW_PHYS stops it from following links out of the tree. The second walk uses FTW_DEPTH to remove
// entries before their directory, and a nonzero return from remove ends it early.
TemporaryDirectory::~TemporaryDirectory() {
  // Make everything removable again first; tests take permissions away.
  nftw(
      path_.c_str(),
      [](const char* path, const struct stat* entry, int type, FTW*) {
        if (type == FTW_D || type == FTW_DNR) chmod(path, entry->st_mode | S_IRWXU);
        return 0;
      },
      16, FTW_PHYS);
  nftw(
      path_.c_str(), [](const char* path, const struct stat*, int, FTW*) { return remove(path); },
      16, FTW_DEPTH | FTW_PHYS);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) Fail("fopen " + path);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

std::string ReadFile(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) Fail("fopen " + path);
  std::string bytes;
  char buffer[65536];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
  std::fclose(file);
  return bytes;
}

bool Exists(const std::string& path) {
  struct stat entry;
  // lstat, so a dangling link still counts as existing.
  return lstat(path.c_str(), &entry) == 0;
}

std::vector<std::string> ListDirectory(const std::string& path) {
  std::vector<std::string> names;
  DIR* directory = opendir(path.c_str());
  if (directory == nullptr) return names;
  while (const dirent* entry = readdir(directory)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(directory);
  std::sort(names.begin(), names.end());
  return names;
}

void SetModificationTime(const std::string& path, long long seconds) {
  // Sets the access time and the modification time to the same value, and changes a link itself,
  // not its target.
  const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) Fail("utimensat");
}

long long ModificationTime(const std::string& path) {
  struct stat entry;
  if (stat(path.c_str(), &entry) != 0) Fail("stat " + path);
  return entry.st_mtim.tv_sec;
}

bool IsRoot() { return geteuid() == 0; }

mode_t Mode(const std::string& path) {
  struct stat entry;
  if (stat(path.c_str(), &entry) != 0) Fail("stat " + path);
  // 07777 keeps the setuid, setgid and sticky bits along with rwx.
  return entry.st_mode & 07777;
}

SmallFilesystem::SmallFilesystem(const std::string& path, const std::string& size) : path_(path) {
  // Without root, or if the mount fails, this does nothing and mounted() is false.
  mounted_ =
      IsRoot() && mount("quorlith-test", path.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
}

SmallFilesystem::~SmallFilesystem() {
  if (mounted_) umount2(path_.c_str(), MNT_DETACH);
}

MountedFilesystem::MountedFilesystem(const std::string& type, const std::string& path,
                                     const std::string& scratch)
    : path_(path) {
  if (!IsRoot()) {
    why_ = "mounting a filesystem needs root";
    return;
  }
  if (type == "tmpfs") {
    mounted_ = mount("quorlith-test", path.c_str(), "tmpfs", 0, "size=512m") == 0;
    if (!mounted_) why_ = "mounting a tmpfs failed";
    return;
  }
  const std::string mkfs = "/usr/sbin/mkfs." + type;
  if (access(mkfs.c_str(), X_OK) != 0) {
    why_ = mkfs + " is not installed (apt-get install " +
           (type == "xfs"     ? "xfsprogs"
            : type == "btrfs" ? "btrfs-progs"
                              : "e2fsprogs") +
           ")";
    return;
  }
  // The smallest size that every one of them accepts (XFS wants 300 MiB).
  image_ = scratch + "/" + type + ".img";
  const int fd = open(image_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // 320 << 20 is 335544320 bytes; ftruncate leaves the file sparse, so no blocks are written.
  if (fd < 0 || ftruncate(fd, 320LL << 20) != 0) Fail("make " + image_);
  close(fd);
  // The ext4 tool takes -F to work on a plain file, the others -f. When mkfs fails, its result
  // stands in for the mount's, so why_ describes the mkfs failure.
  const RunResult made = RunProcess({mkfs, type == "ext4" ? "-F" : "-f", "-q", image_});
  const RunResult loop =
      made.exit_code == 0 ? RunProcess({"/usr/bin/mount", "-o", "loop", image_, path}) : made;
  mounted_ = made.exit_code == 0 && loop.exit_code == 0;
  if (!mounted_) why_ = "could not make and mount " + type + ": " + Describe(loop);
}

MountedFilesystem::~MountedFilesystem() {
  // A plain unmount is tried first and a lazy detach is used only if that fails. The image is
  // removed either way.
  if (mounted_ && umount2(path_.c_str(), 0) != 0) umount2(path_.c_str(), MNT_DETACH);
  if (!image_.empty()) unlink(image_.c_str());
}

ReadOnlyView::ReadOnlyView(const std::string& path) : path_(path) {
  // A bind mount cannot be made read-only in the same call, hence the remount. If the remount
  // fails, the bind is undone so the path is as it was.
  mounted_ = IsRoot() && mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0;
  if (mounted_ &&
      mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    umount2(path.c_str(), MNT_DETACH);
    mounted_ = false;
  }
}

ReadOnlyView::~ReadOnlyView() {
  if (mounted_) umount2(path_.c_str(), MNT_DETACH);
}

std::string CopyForEveryone(const std::string& binary, const std::string& directory) {
  const std::string copy = directory + "/quorlith";
  WriteFile(copy, ReadFile(binary));
  if (chmod(copy.c_str(), 0755) != 0 || chmod(directory.c_str(), 0755) != 0) Fail("chmod " + copy);
  return copy;
}

std::string Describe(const RunResult& result) {
  std::string text = result.hung ? "hung; " : "";
  if (result.signal != 0) text += "killed by signal " + std::to_string(result.signal) + "; ";
  text += "exit status " + std::to_string(result.exit_code) + "; stderr: \"" + result.err + "\"";
  return text;
}

// Returns the first unmet need in this order; all three must hold for an empty result.
std::string WhyNoFuse() {
  if (!IsRoot()) return "mounting a FUSE filesystem needs root";
  if (!Exists("/dev/fuse")) return "no /dev/fuse on this machine";
  if (RunProcess({"/usr/bin/python3", "-c", "import fuse"}).exit_code != 0)
    return "python3-fuse is not installed (apt-get install python3-fuse)";
  return "";
}

NoLinksMount::NoLinksMount(const std::string& scratch, const std::string& mountpoint,
                           const std::string& option)
    : backing_(scratch + "/backing"), mountpoint_(mountpoint.substr(0, mountpoint.size() - 1)) {
  mkdir(backing_.c_str(), 0755);
  server_ = StartProcess({"/usr/bin/python3",
                          std::string(QUORLITH_SOURCE_DIR) + "/tests/support/no_links_fs.py",
                          backing_, mountpoint, option});
  // Polls up to 100 times at 50 ms, about 5 s. The spaces on both sides match the whole mountpoint
  // field, not a prefix of a longer path.
  for (int i = 0; i < 100 && !mounted_; ++i) {
    mounted_ = ReadFile("/proc/self/mounts").find(" " + mountpoint_ + " ") != std::string::npos;
    if (!mounted_) usleep(50 * 1000);
  }
}

NoLinksMount::~NoLinksMount() {
  // The server was started with the default options, so WaitProcess kills it if it is still
  // running 60 s later.
  umount2(mountpoint_.c_str(), MNT_DETACH);
  WaitProcess(server_);
}

}  // namespace quorlith::testing

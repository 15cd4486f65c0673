// The POSIX backend: the archive. A copy is written under a temporary name or
// none, made durable, and only then published under the snapshot name by a
// call that refuses a name that is taken. Every OS error is turned into an
// Outcome or a false return here, at the edge, with strerror's text.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cstdint>

#include "platform/posix/posix.h"
#include "platform/temporary_name.h"

namespace quorlith::platform {

namespace posix {
namespace {

// Translates a failed publication. A file or a symbolic link at the name is a
// snapshot kept from an earlier run; a directory there is not, and the hour
// cannot be stored.
Outcome LinkFailure(int error, int directory, const std::string& name) {
  if (error != EEXIST) return Failed(error);
  struct stat entry;
  if (fstatat(directory, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(entry.st_mode)) {
    return Failed(EISDIR);
  }
  return Outcome{Status::kExists, {}};
}

// A snapshot is never readable by anyone who could not read the source. A new
// file takes the group of its directory where that has the set-group-id bit,
// so it gets the source's group when that is permitted, and otherwise loses
// its group's permissions. This runs before any byte is written.
int MatchSourceGroup(int target, const struct stat& source) {
  struct stat created;
  if (fstat(target, &created) != 0) return errno;
  if (created.st_gid == source.st_gid || fchown(target, static_cast<uid_t>(-1), source.st_gid) == 0)
    return 0;
  return fchmod(target, created.st_mode & 0707) == 0 ? 0 : errno;
}

// Fills the new file `target` and makes it durable; nothing is published yet.
Outcome FillTarget(SourceVersion& version, int target) {
  if (const int error = MatchSourceGroup(target, version.entry())) return Failed(error);
  return version.CopyInto(target);
}

#if defined(O_TMPFILE) && !defined(QUORLITH_NAMED_TEMPORARY_ONLY)
// Copies into an unnamed file in `directory` and links it in under `name`. An
// unnamed file needs no clean-up: it vanishes with its last descriptor, even
// when the process is killed. Sets `supported` to false, having done nothing,
// when the filesystem cannot make unnamed files.
Outcome PublishUnnamed(SourceVersion& version, int directory, const std::string& name,
                       bool* supported) {
  *supported = true;
  const Descriptor target(
      openat(directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, version.entry().st_mode & 0777));
  if (target.get() < 0) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
      *supported = false;
      return Outcome{};
    }
    return Failed(errno);
  }
  const Outcome filled = FillTarget(version, target.get());
  if (filled.status != Status::kOk) return filled;

  // linkat refuses an existing name, a dangling symbolic link included, so the
  // test for an existing snapshot and the publication are one step.
  if (linkat(target.get(), "", directory, name.c_str(), AT_EMPTY_PATH) == 0) return Outcome{};
  if (errno != ENOENT && errno != EPERM) return LinkFailure(errno, directory, name);
  // Without the capability that the empty path needs, link through /proc.
  char proc_path[64];
  snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", target.get());
  if (linkat(AT_FDCWD, proc_path, directory, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return Outcome{};
  }
  const int error = errno;
  if (error == ENOENT && access("/proc/self/fd", F_OK) != 0) {
    *supported = false;  // No /proc: take the named route instead.
    return Outcome{};
  }
  return LinkFailure(error, directory, name);
}
#endif

// Removes the temporary files that killed runs left in `directory`: those of
// this program's naming whose process no longer runs. Nothing else is touched.
void RemoveAbandonedTemporaries(int directory) {
  const int listing = dup(directory);
  if (listing < 0) return;
  DIR* entries = fdopendir(listing);
  if (entries == nullptr) {
    close(listing);
    return;
  }
  while (const dirent* entry = readdir(entries)) {
    std::uint32_t pid = 0;
    if (entry->d_name[0] != '.' || !ParseTemporaryName(entry->d_name, &pid)) continue;
    if (pid == 0 || static_cast<pid_t>(pid) == getpid()) continue;
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      unlinkat(directory, entry->d_name, 0);
    }
  }
  closedir(entries);
}

// Errors that say the filesystem cannot do the call at all.
bool Unsupported(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL;
}

// Moves the complete temporary file to `name` unless that name is taken.
Outcome PublishTemporary(int directory, const std::string& temporary, const std::string& name) {
  if (linkat(directory, temporary.c_str(), directory, name.c_str(), 0) == 0) return Outcome{};
  int error = errno;
  if (!Unsupported(error) || error == EINVAL) return LinkFailure(error, directory, name);
#ifdef RENAME_NOREPLACE
  // Some filesystems have no hard links; a rename that refuses an existing
  // name is just as safe there.
  if (renameat2(directory, temporary.c_str(), directory, name.c_str(), RENAME_NOREPLACE) == 0)
    return Outcome{};
  error = errno;
  if (!Unsupported(error)) return LinkFailure(error, directory, name);
#endif
  // The last resort, for filesystems that refuse both: look at the name just
  // before a plain rename. This is the one route on which two runs at the very
  // same moment could both publish, the second replacing the first's equal
  // copy; no route ever leaves a partial file under the name.
  struct stat entry;
  if (fstatat(directory, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0)
    return LinkFailure(EEXIST, directory, name);
  if (errno != ENOENT) return Failed(errno);
  if (renameat(directory, temporary.c_str(), directory, name.c_str()) == 0) return Outcome{};
  return Failed(errno);
}

// Copies into a hidden temporary file in `directory` and publishes it under
// `name`, then removes the temporary name if it is still there.
Outcome PublishNamed(SourceVersion& version, int directory, const std::string& name) {
  RemoveAbandonedTemporaries(directory);
  std::string temporary;
  Descriptor target;
  for (unsigned attempt = 0; target.get() < 0; ++attempt) {
    if (attempt > 0xFF) return Failed(EEXIST);
    temporary = FormatTemporaryName(static_cast<std::uint32_t>(getpid()), attempt);
    target.reset(openat(directory, temporary.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                        version.entry().st_mode & 0777));
    if (target.get() < 0 && errno != EEXIST) return Failed(errno);
  }
  Outcome outcome = FillTarget(version, target.get());
  if (outcome.status == Status::kOk) outcome = PublishTemporary(directory, temporary, name);
  unlinkat(directory, temporary.c_str(), 0);
  return outcome;
}

}  // namespace
}  // namespace posix

using posix::Descriptor;
using posix::Failed;

bool IsDirectory(const std::string& path) {
  struct stat entry;
  return stat(path.c_str(), &entry) == 0 && S_ISDIR(entry.st_mode);
}

Entry LookAtName(const std::string& path) {
  struct stat entry;
  if (lstat(path.c_str(), &entry) != 0) return Entry::kNothing;
  return S_ISDIR(entry.st_mode) ? Entry::kDirectory : Entry::kFile;
}

std::string DescribeDirectoryAtName() { return strerror(EISDIR); }

Outcome SyncDirectoryOf(const std::string& path) {
  std::string directory_path, name;
  posix::SplitPath(path, &directory_path, &name);
  const Descriptor directory(open(directory_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() < 0) return Failed(errno);
  // A read-only filesystem has nothing waiting to be written.
  if (fsync(directory.get()) != 0 && errno != EROFS && errno != EINVAL) return Failed(errno);
  return Outcome{};
}

bool CreateDirectoryAt(const std::string& path) {
  if (mkdir(path.c_str(), 0777) != 0) return false;
  // Make the new entry durable in its parent, or a crash could take the
  // directory, and every snapshot written into it, away again.
  std::string::size_type end = path.find_last_not_of('/');
  SyncDirectoryOf(path.substr(0, end == std::string::npos ? 0 : end + 1));
  return true;
}

Outcome CopyWithoutReplace(SourceFile& source, const std::string& destination) {
  if (source.handle_ < 0) return Outcome{Status::kFailed, source.open_failure_};
  posix::SourceVersion version;
  const Outcome taken = version.Take(static_cast<int>(source.handle_), source.modified);
  if (taken.status != Status::kOk) return taken;

  std::string directory_path, name;
  posix::SplitPath(destination, &directory_path, &name);
  const Descriptor directory(open(directory_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() < 0) return Failed(errno);

  bool unnamed_supported = false;
  Outcome outcome;
#if defined(O_TMPFILE) && !defined(QUORLITH_NAMED_TEMPORARY_ONLY)
  outcome = posix::PublishUnnamed(version, directory.get(), name, &unnamed_supported);
#endif
  if (!unnamed_supported) outcome = posix::PublishNamed(version, directory.get(), name);
  if (outcome.status != Status::kOk) return outcome;

  // The new name must survive a crash as well as the content.
  if (fsync(directory.get()) != 0) return Failed(errno);
  return outcome;
}

}  // namespace quorlith::platform

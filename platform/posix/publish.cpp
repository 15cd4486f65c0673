// The POSIX backend: the archive. A copy is written into a new file, unnamed
// where the filesystem can make one, made durable, and only then published
// under the snapshot name by a call that refuses a name that is taken.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include <climits>
#include <cstdint>
#include <vector>

#include "platform/posix/posix.h"

namespace quorlith::platform {

namespace posix {
namespace {

// The flags that open a directory for *at calls alone. O_PATH needs no right
// to read the directory, only to reach it.
#ifdef O_PATH
constexpr int kReachOnly = O_PATH;
#else
constexpr int kReachOnly = O_RDONLY;
#endif

// Errors that say that the filesystem does not offer a call at all.
bool NotOffered(int error) { return error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS; }

// Errors after which a publication by link is tried again another way: the
// filesystem has no hard links.
bool NoLinks(int error) { return error == EPERM || NotOffered(error); }

Outcome NameTaken() { return Outcome{Status::kExists, {}}; }

// Whether unnamed files are asked for at all.
bool OffersUnnamedFiles() {
#if defined(O_TMPFILE) && !defined(QUORLITH_NAMED_TEMPORARY_ONLY)
  // An unnamed file is published by a link through /proc where the process
  // lacks the capability to link it directly. Without /proc it might not be
  // publishable at all, so none is made there. Whether the filesystem makes
  // them is learnt by asking: the refusal costs one call.
  return access("/proc/self/fd", F_OK) == 0;
#else
  return false;
#endif
}

#ifdef __linux__
constexpr char kAccessAcl[] = "system.posix_acl_access";

// Gives the new file the source's access ACL, or, where the source has none,
// takes away the entries that the directory's default ACL gave it.
Outcome MatchSourceAcl(int source, int target) {
  std::vector<char> acl(1024);
  ssize_t size = fgetxattr(source, kAccessAcl, acl.data(), acl.size());
  if (size < 0 && errno == ERANGE) {
    size = fgetxattr(source, kAccessAcl, nullptr, 0);
    if (size > 0) {
      acl.resize(static_cast<std::size_t>(size));
      size = fgetxattr(source, kAccessAcl, acl.data(), acl.size());
    }
  }
  if (size > 0) {
    if (fsetxattr(target, kAccessAcl, acl.data(), static_cast<std::size_t>(size), 0) == 0 ||
        NotOffered(errno)) {
      return Outcome{};
    }
    return Failed(errno);
  }
  if (fremovexattr(target, kAccessAcl) == 0 || errno == ENODATA || NotOffered(errno)) {
    return Outcome{};
  }
  return Failed(errno);
}
#endif

// Narrows the new file `target`'s access to what the source `source` (with
// status `entry`) allows: the directory's default ACL must not add readers,
// and the group must be the source's, or have no access. Calls that the
// filesystem does not offer at all are skipped.
Outcome NarrowAccess(int source, const struct stat& entry, int target) {
#ifdef __linux__
  // A default ACL on the archive would add readers that the source does not
  // have; the file takes the source's own ACL instead.
  const Outcome acl = MatchSourceAcl(source, target);
  if (!IsOk(acl)) return acl;
#else
  (void)source;
#endif
  // A new file takes the group of its directory where that has the
  // set-group-id bit. It gets the source's group when that is permitted, and
  // otherwise loses its group's permissions.
  struct stat created;
  if (fstat(target, &created) != 0) return Failed(errno);
  if (created.st_gid == entry.st_gid || fchown(target, static_cast<uid_t>(-1), entry.st_gid) == 0) {
    return Outcome{};
  }
  if (fchmod(target, created.st_mode & 07707) == 0) return Outcome{};
  // The owner of a new file may always change its mode where the filesystem
  // keeps modes. One that refuses even that (FAT, a FUSE filesystem that
  // denies it) keeps no owners or modes of its own: access there is set by
  // the mount, and nothing that a run does could narrow it.
  if (errno == EPERM || NotOffered(errno)) return Outcome{};
  return Failed(errno);
}

// Narrows the new file's access to the source's as it was found (the file is
// made before writers are shut out), before any byte is written, or removes
// it again. A file made while the lease is held (a source that held more
// than it claimed) is about to be written under it, and the archive can be
// slow: from here on a thread gives the lease back the moment a writer asks.
Outcome PrepareNewFile(const SourceFile& source, NewFile* file) {
  const SourceState& from = *source.state;
  FileState& state = *file->state;
  const Outcome narrowed = NarrowAccess(from.fd.get(), from.found, state.fd.get());
  if (!IsOk(narrowed)) {
    DiscardFile(*file);
    return narrowed;
  }
  if (from.leased) StartLeaseBreaker();
  return Outcome{};
}

}  // namespace
}  // namespace posix

namespace {

EntryKind KindOf(mode_t mode) {
  return S_ISREG(mode)   ? EntryKind::kRegular
         : S_ISLNK(mode) ? EntryKind::kLink
         : S_ISDIR(mode) ? EntryKind::kDirectory
                         : EntryKind::kOther;
}

}  // namespace

using posix::Failed;
using posix::NameTaken;
using posix::Unsupported;

Directory::Directory() : state(new DirectoryState) {}
Directory::~Directory() = default;
NewFile::NewFile() : state(new FileState) {}
NewFile::~NewFile() = default;

NameLook LookAt(const std::string& path) {
  NameLook look;
  struct stat entry;
  if (lstat(path.c_str(), &entry) != 0) return look;
  look.present = true;
  look.kind = KindOf(entry.st_mode);
  look.target = look.kind;
  if (look.kind == EntryKind::kDirectory) look.directory_reason = strerror(EISDIR);
  if (look.kind == EntryKind::kLink) {
    if (stat(path.c_str(), &entry) != 0) return look;
    look.target = KindOf(entry.st_mode);
  }
  if (look.target == EntryKind::kDirectory) return look;
  look.version.present = true;
  look.version.identity = (static_cast<std::uint64_t>(entry.st_dev) << 32) ^ entry.st_ino;
  look.version.size = entry.st_size;
  look.version.modified = posix::TimeStamp(entry.st_mtim);
  look.version.changed = posix::TimeStamp(entry.st_ctim);
  if (look.target == EntryKind::kRegular)
    look.hour_known = posix::ToLocalHour(entry.st_mtim.tv_sec, &look.hour);
  return look;
}

Outcome CreateDirectoryAt(const std::string& path) {
  if (mkdir(path.c_str(), 0777) != 0) return Failed(errno);
  return Outcome{};
}

const PathSyntax& HostPathSyntax() {
  // Byte strings here are UTF-8 or single-byte: no byte is ever a lead byte
  // whose follower could be mistaken for an ASCII delimiter.
  static const PathSyntax syntax{"/", false, {}};
  return syntax;
}

Outcome OpenDirectory(const std::string& prefix, Directory* directory) {
  DirectoryState& state = *directory->state;
  directory->unnamed_files = posix::OffersUnnamedFiles();
  // Readable where this user may read it, so that the same descriptor can be
  // synced; otherwise only reachable, which is enough to make files in it.
  state.fd.reset(open(prefix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  state.readable = state.fd.get() >= 0;
  if (!state.readable && errno == EACCES) {
    state.fd.reset(open(prefix.c_str(), posix::kReachOnly | O_DIRECTORY | O_CLOEXEC));
  }
  if (state.fd.get() < 0) return Failed(errno);
  return Outcome{};
}

Outcome OpenSubdirectory(Directory& parent, const std::string& name, Directory* child) {
  const int at = parent.state->fd.get();
  if (mkdirat(at, name.c_str(), 0777) != 0 && errno != EEXIST) return Failed(errno);
  // Never through a symbolic link: the folder must be the archive's own.
  DirectoryState& state = *child->state;
  child->unnamed_files = posix::OffersUnnamedFiles();
  state.fd.reset(openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  state.readable = state.fd.get() >= 0;
  if (state.fd.get() < 0) return Failed(errno);
  return Outcome{};
}

Outcome SyncDirectory(Directory& directory, const std::string& name) {
  const DirectoryState& state = *directory.state;
  if (state.readable) {
    if (fsync(state.fd.get()) == 0) return Outcome{};
    // A read-only filesystem has nothing waiting; some filesystems keep no
    // directory data apart from their files and refuse the call.
    if (errno == EROFS || errno == EINVAL) return Unsupported(errno);
    return Failed(errno);
  }
  // The directory was opened for its path alone, which no flush takes. The
  // file at `name` is on the same filesystem, and flushing all of that
  // filesystem flushes the directory too. The file is opened for reading
  // only, never through a link, and without waiting; a device that stands
  // there is not opened at all, since opening one can act on it.
  struct stat entry;
  if (fstatat(state.fd.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    return Failed(errno);
  }
  if (S_ISCHR(entry.st_mode) || S_ISBLK(entry.st_mode)) return Failed(ENODEV);
  const posix::Descriptor file(openat(state.fd.get(), name.c_str(),
                                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) return Failed(errno);
#ifdef __linux__
  if (syncfs(file.get()) != 0) return Failed(errno);
#else
  sync();
#endif
  return Outcome{};
}

Outcome CreateNewFile(Directory& directory, const std::string& name, const SourceFile& source,
                      NewFile* file) {
  FileState& state = *file->state;
  state.directory = directory.state->fd.get();
  state.name_moved = false;
  state.name.clear();
  if (name.empty()) {
#if defined(O_TMPFILE) && !defined(QUORLITH_NAMED_TEMPORARY_ONLY)
    state.fd.reset(
        openat(state.directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, source.state->mode));
    if (state.fd.get() >= 0) return posix::PrepareNewFile(source, file);
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return Unsupported(errno);
    return Failed(errno);
#else
    return Unsupported(EOPNOTSUPP);
#endif
  }
  state.fd.reset(openat(state.directory, name.c_str(),
                        O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, source.state->mode));
  if (state.fd.get() < 0) return errno == EEXIST ? NameTaken() : Failed(errno);
  state.name = name;
  return posix::PrepareNewFile(source, file);
}

Outcome PublishFile(NewFile& file, Directory& directory, const std::string& name,
                    PublishRoute route) {
  FileState& state = *file.state;
  const int to = directory.state->fd.get();
  if (route == PublishRoute::kMoveAfterLook) {
    if (state.name.empty()) return Unsupported(EINVAL);
    // Only an answer that the name is free lets the move go ahead: a look
    // that fails (a network filesystem's EIO) says nothing of what stands
    // there.
    struct stat entry;
    if (fstatat(to, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0) return NameTaken();
    if (errno != ENOENT) return Failed(errno);
    if (renameat(state.directory, state.name.c_str(), to, name.c_str()) != 0) return Failed(errno);
    state.name_moved = true;
    return Outcome{};
  }
  if (state.name.empty()) {
    // linkat refuses an existing name, a dangling symbolic link included, so
    // the test for an existing snapshot and the publication are one step.
    if (linkat(state.fd.get(), "", to, name.c_str(), AT_EMPTY_PATH) == 0) return Outcome{};
    if (errno == EEXIST) return NameTaken();
    if (errno != ENOENT && errno != EPERM) return Failed(errno);
    // Without the capability that the empty path needs, link through /proc.
    char proc_path[64];
    snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", state.fd.get());
    if (linkat(AT_FDCWD, proc_path, to, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return Outcome{};
    return errno == EEXIST ? NameTaken() : Failed(errno);
  }

  const char* from = state.name.c_str();
  if (linkat(state.directory, from, to, name.c_str(), 0) == 0) return Outcome{};
  if (errno == EEXIST) return NameTaken();
  if (!posix::NoLinks(errno)) return Failed(errno);
#ifdef RENAME_NOREPLACE
  // Some filesystems have no hard links; a rename that refuses an existing
  // name is just as safe there.
  if (renameat2(state.directory, from, to, name.c_str(), RENAME_NOREPLACE) == 0) {
    state.name_moved = true;
    return Outcome{};
  }
  if (errno == EEXIST) return NameTaken();
  if (!posix::NoLinks(errno) && errno != EINVAL) return Failed(errno);
#endif
  // The filesystem refuses both: nothing here can refuse a taken name.
  return Unsupported(errno);
}

void DiscardFile(NewFile& file) {
  FileState& state = *file.state;
  state.fd.reset();
  if (!state.name.empty() && !state.name_moved) unlinkat(state.directory, state.name.c_str(), 0);
  state.name.clear();
}

Outcome ListDirectory(Directory& directory, std::vector<Listing>* entries) {
  entries->clear();
  const int listing = openat(directory.state->fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return Failed(errno);
  DIR* stream = fdopendir(listing);
  if (stream == nullptr) {
    const Outcome failed = Failed(errno);
    close(listing);
    return failed;
  }
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  while (const dirent* entry = readdir(stream)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat status;
    if (fstatat(listing, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    Listing item;
    item.name = name;
    item.is_directory = S_ISDIR(status.st_mode);
    item.kind = KindOf(status.st_mode);
    // The change time moves with every write, rename or change of mode; it is
    // the one time that nobody can set back.
    item.changed_seconds_ago = static_cast<std::int64_t>(now.tv_sec) - status.st_ctim.tv_sec;
    entries->push_back(item);
  }
  closedir(stream);
  return Outcome{};
}

ProcessState StateOfProcess(std::uint32_t process_id) {
  if (process_id == 0 || process_id > static_cast<std::uint32_t>(INT_MAX)) {
    return ProcessState::kUnknown;
  }
  if (kill(static_cast<pid_t>(process_id), 0) == 0 || errno == EPERM) return ProcessState::kRunning;
  return errno == ESRCH ? ProcessState::kGone : ProcessState::kUnknown;
}

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(getpid()); }

Outcome RemoveEntry(Directory& directory, const std::string& name, EntryKind expected) {
  // unlinkat without AT_REMOVEDIR removes the entry itself, a link as a link
  // whatever it points at, and refuses a directory: one call for a file and a
  // link. With it, it removes an empty directory alone.
  // A file or a link is looked at first, so that whatever was swapped in at
  // the name since the caller looked (a FIFO for a file, a file for a link)
  // is left alone. POSIX has no removal that checks the kind itself: this
  // narrows the window to the moment between the two calls.
  const int fd = directory.state->fd.get();
  if (expected != EntryKind::kDirectory) {
    struct stat entry;
    if (fstatat(fd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return Failed(errno);
    const bool link = S_ISLNK(entry.st_mode);
    if (expected == EntryKind::kLink ? !link : !(link || S_ISREG(entry.st_mode))) {
      return Outcome{Status::kFailed, expected == EntryKind::kLink
                                          ? "no link stands there now; left alone"
                                          : "no file stands there now; left alone"};
    }
  }
  const int flags = expected == EntryKind::kDirectory ? AT_REMOVEDIR : 0;
  if (unlinkat(fd, name.c_str(), flags) != 0) return Failed(errno);
  return Outcome{};
}

}  // namespace quorlith::platform

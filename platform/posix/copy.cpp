// The POSIX backend: the single steps of a copy (reads, writes, the kernel's
// own copy, the source's holes) and those that finish the copy (its length,
// its times, its flush). The loops that string them together, and judge what
// was read, are the portable ones.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "platform/posix/posix.h"

namespace quorlith::platform {

namespace {

// The longest piece that one call is asked for, well inside ssize_t.
constexpr std::int64_t kLongestCall = 1 << 30;

std::size_t CallLength(std::int64_t length) {
  return static_cast<std::size_t>(length > kLongestCall ? kLongestCall : length);
}

// Errors after which the kernel's own copy is given up for reads and writes:
// the filesystems or the kernel do not support it for this pair. Running out
// of room or failing to write are failures of the copy itself.
bool KernelCopyUnsupported(int error) {
  return error != ENOSPC && error != EDQUOT && error != EIO && error != EFBIG;
}

// Reads up to `size` bytes at `offset`.
Outcome ReadPieceAt(int fd, std::int64_t offset, char* bytes, std::size_t size, std::size_t* got) {
  *got = 0;
  for (;;) {
    const ssize_t read_now = pread(fd, bytes, size, static_cast<off_t>(offset));
    if (read_now < 0 && errno == EINTR) continue;
    if (read_now < 0) return posix::Failed(errno);
    *got = static_cast<std::size_t>(read_now);
    return Outcome{};
  }
}

}  // namespace

Outcome ReadSourceAt(SourceFile& source, std::int64_t offset, char* bytes, std::size_t size,
                     std::size_t* got) {
  const SourceState& state = *source.state;
  // The cache of the file's pages that this host keeps (FUSE, NFS) may still
  // hold what an earlier read found, which writers out of sight have changed
  // since; a read from the start asks the filesystem itself.
  if (offset == 0 && state.out_of_sight) posix_fadvise(state.fd.get(), 0, 0, POSIX_FADV_DONTNEED);
  return ReadPieceAt(state.fd.get(), offset, bytes, size, got);
}

Outcome ReadFileAt(NewFile& file, std::int64_t offset, char* bytes, std::size_t size,
                   std::size_t* got) {
  return ReadPieceAt(file.state->fd.get(), offset, bytes, size, got);
}

Outcome WriteFileAt(NewFile& file, std::int64_t offset, const char* bytes, std::size_t size) {
  // A write to the archive can take long (a network share); under a lease,
  // from here on a thread gives it back the moment a writer asks.
  posix::StartLeaseBreakerIfLeased();
  const int fd = file.state->fd.get();
  for (std::size_t put = 0; put < size;) {
    const ssize_t written = pwrite(fd, bytes + put, size - put, static_cast<off_t>(offset) + put);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return posix::Failed(errno);
    // A filesystem that takes nothing would otherwise be asked forever.
    if (written == 0) return posix::Failed(EIO);
    put += static_cast<std::size_t>(written);
  }
  return Outcome{};
}

Outcome NextDataRegion(SourceFile& source, std::int64_t offset, std::int64_t* data,
                       std::int64_t* hole) {
#if defined(SEEK_DATA) && defined(SEEK_HOLE)
  const int fd = source.state->fd.get();
  const off_t found = lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
  if (found < 0 && errno == ENXIO) {
    *data = *hole = -1;  // Nothing but a hole up to the end.
    return Outcome{};
  }
  if (found < 0) return posix::Unsupported(errno);
  const off_t ends = lseek(fd, found, SEEK_HOLE);
  if (ends < 0) return posix::Unsupported(errno);
  *data = found;
  *hole = ends;
  return Outcome{};
#else
  (void)source, (void)offset, (void)data, (void)hole;
  return posix::Unsupported(EINVAL);
#endif
}

Outcome CopyRangeInKernel(SourceFile& source, NewFile& file, std::int64_t offset,
                          std::int64_t length, std::int64_t* moved) {
  *moved = 0;
#ifdef __linux__
  posix::StartLeaseBreakerIfLeased();
  for (;;) {
    loff_t in = offset, out = offset;
    const ssize_t copied = copy_file_range(source.state->fd.get(), &in, file.state->fd.get(), &out,
                                           CallLength(length), 0);
    if (copied < 0 && errno == EINTR) continue;
    if (copied < 0) {
      return KernelCopyUnsupported(errno) ? posix::Unsupported(errno) : posix::Failed(errno);
    }
    *moved = copied;
    return Outcome{};
  }
#else
  (void)source, (void)file, (void)offset, (void)length;
  return posix::Unsupported(EINVAL);
#endif
}

Outcome SetFileLength(NewFile& file, std::int64_t length) {
  if (ftruncate(file.state->fd.get(), static_cast<off_t>(length)) != 0) return posix::Failed(errno);
  return Outcome{};
}

Outcome StampFile(NewFile& file, const SourceFile& source) {
  const struct stat& version = source.state->marked;
  const timespec times[2] = {version.st_atim, version.st_mtim};
  if (futimens(file.state->fd.get(), times) != 0) return posix::Failed(errno);
  return Outcome{};
}

Outcome FlushFile(NewFile& file, Flush part, std::int64_t offset, std::int64_t length) {
  const int fd = file.state->fd.get();
  if (part == Flush::kWhole) return fsync(fd) == 0 ? Outcome{} : posix::Failed(errno);
#ifdef SYNC_FILE_RANGE_WRITE
  const unsigned flags =
      part == Flush::kStart
          ? SYNC_FILE_RANGE_WRITE
          : SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
  if (sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(length), flags) != 0) {
    return posix::Failed(errno);
  }
  return Outcome{};
#else
  (void)offset, (void)length;
  return posix::Failed(EINVAL);
#endif
}

}  // namespace quorlith::platform

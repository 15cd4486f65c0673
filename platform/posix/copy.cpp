// The POSIX backend: copying the content of one version of the source into
// the new file, in chunks, looking for signs of a change between them.
#include <errno.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

#include <cstddef>
#include <cstring>
#include <limits>

#include "platform/posix/posix.h"

namespace quorlith::platform {
namespace posix {

namespace {

// Room for one read and one write when the kernel cannot copy by itself. It is
// static and small, so that it costs no allocation and few page faults.
char copy_buffer[64 * 1024];

// Errors after which the kernel's own copy is given up for plain reads and
// writes: the filesystems or the kernel do not support it for this pair.
bool KernelCopyUnsupported(int error) {
  return error != ENOSPC && error != EDQUOT && error != EIO && error != EFBIG;
}

// A chunk's length as the copy takes it: at least a byte, at most 1 GiB.
off_t ChunkLength(std::int64_t bytes) {
  return bytes <= 0 || bytes > (1 << 30) ? (1 << 30) : static_cast<off_t>(bytes);
}

std::int64_t Microseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// One copy of the source's content into the target, chunk by chunk.
class Copier {
 public:
  Copier(SourceState& state, int target, const CopyPlan& plan)
      : state_(state),
        source_(state.fd.get()),
        target_(target),
        next_chunk_(plan.next_chunk),
        chunk_(ChunkLength(plan.look_every)) {}

  // Copies the bytes from `*offset` up to `end` (or up to the end of the file,
  // whichever comes first) to the same offsets in the target, and advances
  // `*offset`. Returns 0 or an errno value; sets `at_end` when the file ended
  // and `changed` at the first sign of a change.
  int CopyRange(off_t end, off_t* offset) {
    while (*offset < end && !at_end && !changed) {
      const off_t left = end - *offset < chunk_ ? end - *offset : chunk_;
      const std::int64_t started = next_chunk_ != nullptr ? Microseconds() : 0;
      const int error = CopyChunk(static_cast<std::size_t>(left), offset);
      if (error != 0) return error;
      if (next_chunk_ != nullptr)
        chunk_ = ChunkLength(next_chunk_(chunk_, Microseconds() - started));
      changed = ChangeSeen(state_);
      // A stop ends the copy as a change would; CopyVersion tells them apart.
      stopped = StopRequested();
      changed = changed || stopped;
    }
    return 0;
  }

  bool at_end = false;
  bool changed = false;
  bool stopped = false;

 private:
  int CopyChunk(std::size_t length, off_t* offset) {
#ifdef __linux__
    while (kernel_) {
      loff_t in = *offset, out = *offset;
      const ssize_t moved = copy_file_range(source_, &in, target_, &out, length, 0);
      if (moved > 0) {
        *offset += moved;
        return 0;
      }
      if (moved < 0 && errno == EINTR) continue;
      if (moved < 0 && !KernelCopyUnsupported(errno)) return errno;
      // Unsupported for this pair, or 0: some kernels copy nothing from files
      // whose size lies (/proc, /sys) and say 0. Plain reads go on from here
      // and tell the end of the file for certain.
      kernel_ = false;
    }
#endif
    for (std::size_t done = 0; done < length;) {
      const std::size_t want =
          length - done < sizeof copy_buffer ? length - done : sizeof copy_buffer;
      const ssize_t got = pread(source_, copy_buffer, want, *offset);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return errno;
      if (got == 0) {
        at_end = true;
        return 0;
      }
      for (ssize_t put = 0; put < got;) {
        const ssize_t written =
            pwrite(target_, copy_buffer + put, static_cast<std::size_t>(got - put), *offset + put);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return errno;
        // A filesystem that takes nothing would otherwise be asked forever.
        if (written == 0) return EIO;
        put += written;
      }
      *offset += got;
      done += static_cast<std::size_t>(got);
    }
    return 0;
  }

  SourceState& state_;
  const int source_;
  const int target_;
  std::int64_t (*const next_chunk_)(std::int64_t, std::int64_t);
  off_t chunk_;
  bool kernel_ = true;
};

// Copies the content of the source, whose version claims `size` bytes, into
// the empty file `target`, and sets `*copied` to the length copied. The
// regions that the source holds as holes stay holes, as cp makes them.
// Reading goes on past the claimed size until the file ends, but no further
// than `limit`: files in /proc and /sys claim 0 or 4096 bytes whatever they
// hold.
int CopyRegions(Copier& copier, int source, int target, off_t size, off_t limit, off_t* copied) {
  *copied = 0;
  if (size > limit) size = limit;
#ifdef FICLONE
  // Filesystems that share extents copy in one call, at no cost in space.
  if (size > 0 && ioctl(target, FICLONE, source) == 0) {
    *copied = size;
    copier.at_end = true;
    return 0;
  }
#endif
  off_t offset = 0, written_end = 0;
  while (offset < size && !copier.at_end && !copier.changed) {
    off_t data = lseek(source, offset, SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // Nothing but a hole up to the end.
    off_t hole = data < 0 ? size : lseek(source, data, SEEK_HOLE);
    if (data < 0) data = offset;  // No hole information: all of it is data.
    if (hole < 0 || hole > size) hole = size;
    offset = data;
    if (const int error = copier.CopyRange(hole, &offset)) return error;
    if (offset > data) written_end = offset;
  }
  if (!copier.at_end && !copier.changed) {
    if (offset < size) offset = size;  // A hole ran to the end.
    const off_t start = offset;
    if (const int error = copier.CopyRange(limit, &offset)) return error;
    if (offset > start) written_end = offset;
  }
  // A trailing hole takes no space, but the length must be the source's. Only
  // then is the length set: some filesystems (FAT through FUSE) refuse it.
  if (!copier.changed && offset > written_end && ftruncate(target, offset) != 0) return errno;
  *copied = offset;
  return 0;
}

}  // namespace

int CopyContent(SourceState& state, int target, off_t size, const CopyPlan& plan, Copied* copied) {
  const off_t most = std::numeric_limits<off_t>::max();
  Copier copier(state, target, plan);
  const off_t bound = plan.read_limit >= most ? most : static_cast<off_t>(plan.read_limit);
  const int error = CopyRegions(copier, state.fd.get(), target, size, bound, &copied->length);
  copied->changed = copier.changed;
  copied->stopped = copier.stopped;
  return error;
}

int CompareContent(int source, int copy, bool* same, bool* stopped) {
  // Two halves of one buffer: the copy's bytes and the source's.
  constexpr std::size_t kHalf = sizeof copy_buffer / 2;
  char* const ours = copy_buffer;
  char* const theirs = copy_buffer + kHalf;
  *same = false;
  *stopped = false;
  for (off_t offset = 0;;) {
    // A large file takes long to read again, from a slow source all the more:
    // a stop is looked for before each piece.
    if (StopRequested()) {
      *stopped = true;
      return 0;
    }
    ssize_t got = pread(copy, ours, kHalf, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    // The source is read for one byte more at the copy's end, so that a source
    // that grew is told apart.
    const std::size_t want = got == 0 ? 1 : static_cast<std::size_t>(got);
    std::size_t have = 0;
    while (have < want) {
      const ssize_t read_now = pread(source, theirs + have, want - have, offset + have);
      if (read_now < 0 && errno == EINTR) continue;
      if (read_now < 0) return errno;
      if (read_now == 0) break;
      have += static_cast<std::size_t>(read_now);
    }
    if (got == 0) {
      *same = have == 0;
      return 0;
    }
    if (have != want || memcmp(ours, theirs, want) != 0) return 0;
    offset += got;
  }
}

}  // namespace posix
}  // namespace quorlith::platform

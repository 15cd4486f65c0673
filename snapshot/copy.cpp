#include "snapshot/copy.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quorlith {

namespace {

using platform::Outcome;
using platform::Status;

// A copy looks for a sign of a change, and for a stop, after each chunk. The
// lock is given back the moment a writer asks, whatever the copy is doing;
// what the chunks bound is the work done in vain after a change, and how long
// a stop waits. The first chunk is short; each next one is twice as long
// while the last came back quickly, up to the longest, and half as long once
// one did not. So a slow archive (a network share, 50 ms a write request) is
// looked at every 64 KiB, and a local disk every MiB, with sixteen times fewer
// looks.
constexpr std::int64_t kShortestChunkBytes = 64 << 10;
constexpr std::int64_t kLongestChunkBytes = 1 << 20;
constexpr std::int64_t kQuickChunkMicroseconds = 5000;

// Where writers may be out of sight, no lock or event tells of them: the
// copy looks at the file's size and times itself, but no more often than
// this, since on a network filesystem each look asks the server.
constexpr std::int64_t kLookAgainMilliseconds = 100;

// The steps in which a large copy's flush is waited for.
constexpr std::int64_t kFlushStepBytes = 16 << 20;

// Room for one read and one write where the kernel does not copy by itself,
// and for the two sides of a comparison. It is static, so that it costs no
// allocation; only copies of versions too large to read whole use it.
char copy_buffer[256 << 10];

// One copy of the source's content into the new file, chunk by chunk.
class Copier {
 public:
  Copier(platform::SourceFile& source, platform::NewFile& file, const CopyPlan& plan)
      : source_(source), file_(file), plan_(plan), in_kernel_(plan.kernel_copy) {
    looked_at_ = platform::MonotonicMilliseconds();
  }

  // Copies the bytes from `*offset` up to `end`, or up to the end of the
  // file, whichever comes first, to the same offsets in the new file, and
  // advances `*offset`. Sets `at_end` when the file ended, `changed` at the
  // first sign of a change and `stopped` at a stop request.
  Outcome CopyRange(std::int64_t end, std::int64_t* offset) {
    while (*offset < end && !at_end && !changed && !stopped) {
      const std::int64_t left = end - *offset < chunk_ ? end - *offset : chunk_;
      const std::int64_t started = platform::MonotonicMilliseconds();
      const Outcome copied = CopyChunk(left, offset);
      if (copied.status != Status::kOk) return copied;
      const std::int64_t now = platform::MonotonicMilliseconds();
      chunk_ = NextChunk(chunk_, (now - started) * 1000);
      Look(now);
    }
    return Outcome{};
  }

  bool at_end = false;
  bool changed = false;
  bool stopped = false;
  std::int64_t written = 0;  // Where the last data written ends.

 private:
  Outcome CopyChunk(std::int64_t length, std::int64_t* offset) {
    while (in_kernel_) {
      std::int64_t moved = 0;
      const Outcome copied = platform::CopyRangeInKernel(source_, file_, *offset, length, &moved);
      if (copied.status == Status::kOk && moved > 0) {
        *offset += moved;
        written = *offset;
        return copied;
      }
      if (copied.status != Status::kOk && copied.status != Status::kUnsupported) return copied;
      // Unsupported for this pair, or nothing copied: some kernels copy
      // nothing from files whose size lies (/proc, /sys) and say 0. Reads go
      // on from here and tell the end of the file for certain.
      in_kernel_ = false;
    }
    for (std::int64_t done = 0; done < length;) {
      const std::int64_t room = static_cast<std::int64_t>(sizeof copy_buffer);
      const std::size_t want =
          static_cast<std::size_t>(length - done < room ? length - done : room);
      std::size_t got = 0;
      const Outcome read = platform::ReadSourceAt(source_, *offset, copy_buffer, want, &got);
      if (read.status != Status::kOk) return read;
      if (got == 0) {
        at_end = true;
        return Outcome{};
      }
      const Outcome put = platform::WriteFileAt(file_, *offset, copy_buffer, got);
      if (put.status != Status::kOk) return put;
      *offset += static_cast<std::int64_t>(got);
      written = *offset;
      done += static_cast<std::int64_t>(got);
    }
    return Outcome{};
  }

  // The signs of a change: one that the platform reports, and, where writers
  // may be out of sight, now and then a version that moved.
  void Look(std::int64_t now) {
    changed = platform::ChangeReported(source_);
    if (!changed && plan_.writers_out_of_sight && now - looked_at_ >= kLookAgainMilliseconds) {
      looked_at_ = now;
      platform::SourceVersion version;
      changed = platform::LookAtSource(source_, &version).status != Status::kOk ||
                !SameVersion(plan_.marked, version);
    }
    stopped = platform::StopRequested();
  }

  platform::SourceFile& source_;
  platform::NewFile& file_;
  const CopyPlan& plan_;
  std::int64_t chunk_ = kShortestChunkBytes;
  std::int64_t looked_at_ = 0;
  bool in_kernel_;
};

}  // namespace

bool SameVersion(const platform::SourceVersion& marked, const platform::SourceVersion& now) {
  // The status-change time catches writers that put the modification time
  // back, but it also moves when the file is renamed over or removed, which
  // is how many tools deliver a new version while the old one is still being
  // copied. So when the link count moved, the status-change time is not held
  // against the file.
  return !now.change_seen && marked.size == now.size && marked.modified == now.modified &&
         (marked.links != now.links || marked.changed == now.changed);
}

std::int64_t NextChunk(std::int64_t bytes, std::int64_t microseconds) {
  const std::int64_t next = microseconds < kQuickChunkMicroseconds ? bytes * 2 : bytes / 2;
  return next < kShortestChunkBytes  ? kShortestChunkBytes
         : next > kLongestChunkBytes ? kLongestChunkBytes
                                     : next;
}

Outcome CopyVersion(platform::SourceFile& source, platform::NewFile& file, const CopyPlan& plan,
                    CopyReport* report) {
  *report = {};
  if (platform::StopRequested()) {
    report->stop_seen = true;
    return Outcome{};
  }
  Copier copier(source, file, plan);
  // The regions that the source holds as holes stay holes, as cp makes them,
  // up to the size that the version claims. Reading goes on past it until the
  // file ends, but no further than the limit: files in /proc and /sys claim 0
  // or 4096 bytes whatever they hold.
  const std::int64_t size = plan.marked.size < plan.read_limit ? plan.marked.size : plan.read_limit;
  std::int64_t offset = 0;
  while (offset < size && !copier.at_end && !copier.changed && !copier.stopped) {
    std::int64_t data = offset, hole = size;
    const Outcome found = plan.holes_told ? platform::NextDataRegion(source, offset, &data, &hole)
                                          : Outcome{Status::kUnsupported, {}};
    if (found.status == Status::kUnsupported) {
      data = offset;
      hole = size;
    } else if (found.status != Status::kOk) {
      return found;
    }
    if (data < 0) break;  // Nothing but a hole up to the end.
    if (data > size) data = size;
    if (hole > size) hole = size;
    offset = data;
    const Outcome copied = copier.CopyRange(hole, &offset);
    if (copied.status != Status::kOk) return copied;
  }
  if (!copier.at_end && !copier.changed && !copier.stopped) {
    if (offset < size) offset = size;  // A hole ran to the end.
    const Outcome copied = copier.CopyRange(plan.read_limit, &offset);
    if (copied.status != Status::kOk) return copied;
  }
  report->copied = offset;
  report->written = copier.written;
  report->change_seen = copier.changed;
  report->stop_seen = copier.stopped;
  return Outcome{};
}

Outcome FinishCopy(platform::SourceFile& source, platform::NewFile& file, std::int64_t length,
                   std::int64_t written, bool partial_flush) {
  Outcome outcome;
  if (written < length) outcome = platform::SetFileLength(file, length);
  if (outcome.status == Status::kOk) outcome = platform::StampFile(file, source);
  if (outcome.status != Status::kOk) return outcome;
  // A large copy's write-back is started at once, all of it, and then waited
  // for in steps, with a look for a stop between them: a flush of gigabytes
  // takes many seconds, which a stop must not wait for. The whole flush after
  // the steps has little left to write. A filesystem that does not take the
  // steps leaves all of it to the whole flush.
  if (partial_flush && length > kFlushStepBytes) {
    bool stepping =
        platform::FlushFile(file, platform::Flush::kStart, 0, length).status == Status::kOk;
    for (std::int64_t at = 0; stepping && at + kFlushStepBytes < length; at += kFlushStepBytes) {
      if (platform::StopRequested()) return Outcome{Status::kStopped, {}};
      stepping = platform::FlushFile(file, platform::Flush::kWait, at, kFlushStepBytes).status ==
                 Status::kOk;
    }
  }
  if (platform::StopRequested()) return Outcome{Status::kStopped, {}};
  return platform::FlushFile(file, platform::Flush::kWhole, 0, 0);
}

Outcome SameContent(platform::SourceFile& source, platform::NewFile& file, std::int64_t length,
                    bool* same) {
  // Two halves of one buffer: the copy's bytes and the source's.
  constexpr std::size_t kHalf = sizeof copy_buffer / 2;
  char* const ours = copy_buffer;
  char* const theirs = copy_buffer + kHalf;
  *same = false;
  for (std::int64_t offset = 0;;) {
    // A large file takes long to read again, from a slow source all the more:
    // a stop is looked for before each piece.
    if (platform::StopRequested()) return Outcome{Status::kStopped, {}};
    std::size_t got = 0;
    const Outcome read = platform::ReadFileAt(file, offset, ours, kHalf, &got);
    if (read.status != Status::kOk) return read;
    // A hole at the copy's end is not written until it is finished: it reads
    // as zeros up to the length copied.
    if (got == 0 && offset < length) {
      got = length - offset < static_cast<std::int64_t>(kHalf)
                ? static_cast<std::size_t>(length - offset)
                : kHalf;
      std::memset(ours, 0, got);
    }
    // The source is read for one byte more at the copy's end, so that a
    // source that grew is told apart.
    const std::size_t want = got == 0 ? 1 : got;
    std::size_t have = 0;
    while (have < want) {
      std::size_t more = 0;
      const Outcome again = platform::ReadSourceAt(source, offset + static_cast<std::int64_t>(have),
                                                   theirs + have, want - have, &more);
      if (again.status != Status::kOk) return again;
      if (more == 0) break;
      have += more;
    }
    if (got == 0) {
      *same = have == 0;
      return Outcome{};
    }
    if (have != want || std::memcmp(ours, theirs, want) != 0) return Outcome{};
    offset += static_cast<std::int64_t>(got);
  }
}

}  // namespace quorlith

// The copy loop on a stand-in for the platform's single steps, with a clock
// of its own: how it keeps holes, when it falls back from the kernel's copy,
// how far it reads, and how soon it sees a change or a stop. Real sources and
// archives are the fault and stress suites' part; what is proven here is the
// policy, which no filesystem lets one time.
#include "snapshot/copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quorlith {

namespace platform {
struct SourceState {};
struct FileState {};
SourceFile::SourceFile() = default;
SourceFile::~SourceFile() = default;
NewFile::NewFile() = default;
NewFile::~NewFile() = default;
}  // namespace platform

namespace {

using platform::Outcome;
using platform::Status;

enum class Kernel {
  kNone,      // The kernel cannot copy between the two files.
  kCopies,    // It copies whatever it is asked for.
  kSaysZero,  // It copies nothing and says 0, as for files whose size is made up.
  kNoRoom,    // It fails: the archive is full.
};

// One source, one archive and a clock.
struct World {
  // The source: its bytes up to `length` (which may lie past the size that
  // it claims), holes where no region covers them.
  std::int64_t length = 0;
  std::vector<std::pair<std::int64_t, std::int64_t>> regions;  // Data, when holes are known.
  bool holes_known = false;
  Kernel kernel = Kernel::kNone;
  int milliseconds_per_step = 1;  // Each read, write or kernel copy takes this long.
  std::int64_t changed_at = -1;   // From then on the source is another version.
  bool change_reported = false;   // The change is reported (a lock broken), not only seen.
  std::int64_t stop_at = -1;
  bool keep_copy = true;  // Keep the bytes written, for checking them.

  // What happened.
  std::int64_t clock = 0;
  int looks = 0;
  std::string copy;  // The new file's bytes; '\0' where nothing was written.
  std::vector<std::pair<std::int64_t, std::int64_t>> written;  // Ranges written.
  std::vector<std::string> finish;  // The steps that finished the copy, in order.

  bool Changed() const { return changed_at >= 0 && clock >= changed_at; }
  bool InData(std::int64_t offset) const {
    if (!holes_known) return true;
    for (const auto& region : regions) {
      if (offset >= region.first && offset < region.second) return true;
    }
    return false;
  }
  char ByteAt(std::int64_t offset) const {
    if (!InData(offset)) return '\0';
    return static_cast<char>('a' + offset % 23 + (Changed() ? 1 : 0));
  }
  void Write(std::int64_t offset, std::int64_t size) {
    written.emplace_back(offset, offset + size);
    if (!keep_copy) return;
    if (copy.size() < static_cast<std::size_t>(offset + size)) copy.resize(offset + size, '\0');
    for (std::int64_t i = 0; i < size; ++i) copy[offset + i] = ByteAt(offset + i);
  }
};

World world;

}  // namespace

namespace platform {

Outcome ReadSourceAt(SourceFile&, std::int64_t offset, char* bytes, std::size_t size,
                     std::size_t* got) {
  world.clock += world.milliseconds_per_step;
  const std::int64_t left = world.length > offset ? world.length - offset : 0;
  *got = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(size)));
  for (std::size_t i = 0; i < *got; ++i) bytes[i] = world.ByteAt(offset + i);
  return Outcome{};
}

Outcome WriteFileAt(NewFile&, std::int64_t offset, const char* bytes, std::size_t size) {
  world.clock += world.milliseconds_per_step;
  world.Write(offset, static_cast<std::int64_t>(size));
  // What was read is written, byte for byte.
  if (world.keep_copy) std::copy(bytes, bytes + size, world.copy.begin() + offset);
  return Outcome{};
}

Outcome ReadFileAt(NewFile&, std::int64_t offset, char* bytes, std::size_t size, std::size_t* got) {
  const std::int64_t have = static_cast<std::int64_t>(world.copy.size());
  const std::int64_t left = have > offset ? have - offset : 0;
  *got = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(size)));
  std::copy(world.copy.begin() + offset, world.copy.begin() + offset + *got, bytes);
  return Outcome{};
}

Outcome NextDataRegion(SourceFile&, std::int64_t offset, std::int64_t* data, std::int64_t* hole) {
  if (!world.holes_known) return Outcome{Status::kUnsupported, "no holes"};
  for (const auto& region : world.regions) {
    if (region.second > offset) {
      *data = std::max(region.first, offset);
      *hole = region.second;
      return Outcome{};
    }
  }
  *data = *hole = -1;
  return Outcome{};
}

Outcome CopyRangeInKernel(SourceFile&, NewFile&, std::int64_t offset, std::int64_t length,
                          std::int64_t* moved) {
  *moved = 0;
  switch (world.kernel) {
    case Kernel::kNone:
      return Outcome{Status::kUnsupported, "cross-device"};
    case Kernel::kSaysZero:
      return Outcome{};
    case Kernel::kNoRoom:
      return Outcome{Status::kFailed, "No space left on device"};
    case Kernel::kCopies:
      break;
  }
  world.clock += world.milliseconds_per_step;
  *moved = std::max<std::int64_t>(0, std::min(length, world.length - offset));
  world.Write(offset, *moved);
  return Outcome{};
}

bool ChangeReported(SourceFile&) { return world.change_reported && world.Changed(); }

Outcome LookAtSource(SourceFile&, SourceVersion* version) {
  ++world.looks;
  *version = {};
  version->size = world.Changed() ? world.length + 1 : world.length;
  return Outcome{};
}

Outcome SetFileLength(NewFile&, std::int64_t length) {
  world.finish.push_back("length " + std::to_string(length));
  return Outcome{};
}

Outcome StampFile(NewFile&, const SourceFile&) {
  world.finish.push_back("stamp");
  return Outcome{};
}

// Each step of a flush takes the step's time.
Outcome FlushFile(NewFile&, Flush part, std::int64_t offset, std::int64_t length) {
  world.clock += world.milliseconds_per_step;
  world.finish.push_back(part == Flush::kWhole   ? std::string("flush")
                         : part == Flush::kStart ? "start " + std::to_string(length >> 20)
                                                 : "wait " + std::to_string(offset >> 20));
  return Outcome{};
}

bool StopRequested() { return world.stop_at >= 0 && world.clock >= world.stop_at; }
std::int64_t MonotonicMilliseconds() { return world.clock; }

}  // namespace platform

namespace {

constexpr std::int64_t kKiB = 1024, kMiB = 1024 * 1024;

struct Row {
  const char* name;
  World world;
  std::int64_t claimed;     // The size that the version claims.
  std::int64_t read_limit;  // 0: the claimed size and 1 MiB.
  bool out_of_sight;        // Its writers may be out of sight.
  Status status;            // What the copy answers.
  std::int64_t copied;      // -1: anything up to the claimed size.
  bool change_seen, stop_seen;
  std::int64_t written;  // Bytes written by the loop; -1: not checked.
};

std::int64_t Written() {
  std::int64_t total = 0;
  for (const auto& range : world.written) total += range.second - range.first;
  return total;
}

World Source(std::int64_t length) {
  World w;
  w.length = length;
  return w;
}

World Sparse() {
  World w = Source(2 * kMiB);
  w.holes_known = true;
  w.regions = {{0, 4 * kKiB}, {kMiB, kMiB + 4 * kKiB}};
  return w;
}

World With(World w, void (*change)(World&)) {
  change(w);
  return w;
}

TEST(CopyVersionTest, Table) {
  const Row rows[] = {
      // A whole file, read and written where the kernel cannot copy it.
      {"reads and writes", Source(300 * kKiB), 300 * kKiB, 0, false, Status::kOk, 300 * kKiB, false,
       false, 300 * kKiB},
      // Holes are skipped, a trailing one too: only 8 KiB are written, and
      // the length copied is the whole file's, for the finish to set.
      {"holes stay holes", Sparse(), 2 * kMiB, 0, false, Status::kOk, 2 * kMiB, false, false,
       8 * kKiB},
      // A source that is nothing but a hole writes nothing at all.
      {"all hole", With(Sparse(), [](World& w) { w.regions.clear(); }), 2 * kMiB, 0, false,
       Status::kOk, 2 * kMiB, false, false, 0},
      // The kernel copies the data regions itself.
      {"kernel copy", With(Sparse(), [](World& w) { w.kernel = Kernel::kCopies; }), 2 * kMiB, 0,
       false, Status::kOk, 2 * kMiB, false, false, 8 * kKiB},
      // A kernel that copies nothing from a file that claims no size (/proc)
      // hands over to reads, which find what the file holds.
      {"kernel says 0, reads go on",
       With(Source(5000), [](World& w) { w.kernel = Kernel::kSaysZero; }), 0, 0, false, Status::kOk,
       5000, false, false, 5000},
      // A full archive is a failure of the copy, not a reason to read instead.
      {"kernel finds no room", With(Source(kMiB), [](World& w) { w.kernel = Kernel::kNoRoom; }),
       kMiB, 0, false, Status::kFailed, 0, false, false, 0},
      // A source that yields more than it claims is read on, but no further
      // than the limit.
      {"read limit", Source(64 * kMiB), 4096, 2 * kMiB, false, Status::kOk, 2 * kMiB, false, false,
       2 * kMiB},
      // A change that a lock reports ends the copy after the chunk that saw
      // it: the first chunk is 64 KiB, and the change came during it.
      {"reported change",
       With(Source(8 * kMiB),
            [](World& w) {
              w.changed_at = 1;
              w.change_reported = true;
            }),
       8 * kMiB, 0, false, Status::kOk, 64 * kKiB, true, false, 64 * kKiB},
      // A stop ends it as soon.
      {"stop", With(Source(8 * kMiB), [](World& w) { w.stop_at = 1; }), 8 * kMiB, 0, false,
       Status::kOk, 64 * kKiB, false, true, 64 * kKiB},
      // A change that nothing reports, from a writer out of sight, is found
      // by a look at the file's size and times, within 100 ms of the copy's
      // clock and one chunk (each 64 KiB step taking 20 ms here).
      {"unreported change, writers out of sight",
       With(Source(64 * kMiB),
            [](World& w) {
              w.changed_at = 250;
              w.milliseconds_per_step = 20;
            }),
       64 * kMiB, 0, true, Status::kOk, -1, true, false, -1},
      // The same change where writers are in sight goes unseen by the loop:
      // no look is made during it, since the lock sees every writer there.
      {"unreported change, writers in sight",
       With(Source(4 * kMiB),
            [](World& w) {
              w.changed_at = 250;
              w.milliseconds_per_step = 20;
            }),
       4 * kMiB, 0, false, Status::kOk, 4 * kMiB, false, false, 4 * kMiB},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    world = row.world;
    platform::SourceFile source;
    platform::NewFile file;
    CopyPlan plan;
    plan.marked.size = row.claimed;
    plan.read_limit = row.read_limit != 0 ? row.read_limit : row.claimed + kMiB;
    plan.writers_out_of_sight = row.out_of_sight;
    CopyReport report;
    EXPECT_EQ(row.status, CopyVersion(source, file, plan, &report).status);
    if (row.status != Status::kOk) continue;
    if (row.copied >= 0) {
      EXPECT_EQ(row.copied, report.copied);
    }
    EXPECT_EQ(row.change_seen, report.change_seen);
    EXPECT_EQ(row.stop_seen, report.stop_seen);
    if (row.written >= 0) {
      EXPECT_EQ(row.written, Written());
    }
    if (!row.out_of_sight) {
      EXPECT_EQ(0, world.looks) << "looks where writers are in sight";
    }
    // Every byte written is the source's byte at that offset, where the
    // source stayed one version.
    if (world.changed_at >= 0) continue;
    for (const auto& range : world.written) {
      for (std::int64_t i = range.first; i < range.second; i += 997) {
        ASSERT_EQ(world.ByteAt(i), world.copy[i]) << "at " << i;
      }
    }
  }
}

// Copies the whole of `world`'s source, as the run does where writers may be
// out of sight.
CopyReport CopyOutOfSight() {
  platform::SourceFile source;
  platform::NewFile file;
  CopyPlan plan;
  plan.marked.size = world.length;
  plan.read_limit = world.length + kMiB;
  plan.writers_out_of_sight = true;
  CopyReport report;
  EXPECT_EQ(Status::kOk, CopyVersion(source, file, plan, &report).status);
  return report;
}

// Where writers may be out of sight, the loop looks at the file now and then:
// often enough to end a copy soon after a change, but not once per chunk, since
// on a network filesystem each look asks the server.
TEST(CopyVersionTest, LooksOutOfSightAtMostEvery100Milliseconds) {
  const struct {
    const char* name;
    int milliseconds_per_step;        // Each read (up to 256 KiB) or write.
    std::int64_t length;              // The source's.
    std::int64_t chunk_milliseconds;  // What one chunk takes once its length settles.
  } rows[] = {
      // Chunks of 1 MiB, four reads and four writes each: many between looks.
      {"fast archive: many chunks between looks", 1, 64 * kMiB, 8},
      // Chunks of 64 KiB, each longer than 100 ms: a look after each.
      {"slow archive: a look after each chunk", 60, 16 * kMiB, 120},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    world = Source(row.length);
    world.keep_copy = false;
    world.milliseconds_per_step = row.milliseconds_per_step;
    EXPECT_EQ(world.length, CopyOutOfSight().copied);
    EXPECT_LE(world.looks, world.clock / 100 + 1) << "looked more often than every 100 ms";
    EXPECT_GE(world.looks, world.clock / std::max<std::int64_t>(100, row.chunk_milliseconds) - 1)
        << "looked less often than every 100 ms or every chunk";
  }
  // A change 250 ms in is seen by the first look after it.
  world = Source(64 * kMiB);
  world.keep_copy = false;
  world.milliseconds_per_step = 20;
  world.changed_at = 250;
  EXPECT_TRUE(CopyOutOfSight().change_seen);
  EXPECT_LE(world.clock, 250 + 100 + 2 * 20) << "the change was seen late";
}

// The copy read back against the source.
TEST(SameContentTest, Table) {
  const struct {
    const char* name;
    World world;
    std::int64_t length;  // The length that the copy came to.
    Status status;
    bool same;
  } rows[] = {
      // The version that was copied stands.
      {"same", Source(200 * kKiB), 200 * kKiB, Status::kOk, true},
      // A trailing hole is not yet written: it reads as zeros.
      {"trailing hole", Sparse(), 2 * kMiB, Status::kOk, true},
      // A source that grew by one byte differs.
      {"grew", With(Source(200 * kKiB), [](World& w) { w.length += 1; }), 200 * kKiB, Status::kOk,
       false},
      // A source that was rewritten since differs.
      {"rewritten", With(Source(200 * kKiB), [](World& w) { w.changed_at = 0; }), 200 * kKiB,
       Status::kOk, false},
      // A stop ends the reading.
      {"stop", With(Source(200 * kKiB), [](World& w) { w.stop_at = 0; }), 200 * kKiB,
       Status::kStopped, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The copy holds the first version's data regions, as the loop wrote them.
    world = row.world;
    const std::int64_t changed_at = world.changed_at, stop_at = world.stop_at,
                       length = world.length;
    world.changed_at = world.stop_at = -1;
    world.length = std::min(world.length, row.length);
    world.holes_known = row.world.holes_known;
    for (std::int64_t at = 0; at < world.length; at += 4 * kKiB) {
      std::int64_t data = 0, hole = 0;
      platform::SourceFile source;
      if (world.holes_known) {
        platform::NextDataRegion(source, at, &data, &hole);
        if (data < 0) break;
        at = data;
      }
      world.Write(at, std::min<std::int64_t>(4 * kKiB, world.length - at));
    }
    world.changed_at = changed_at;
    world.stop_at = stop_at;
    world.length = length;
    platform::SourceFile source;
    platform::NewFile file;
    bool same = !row.same;
    EXPECT_EQ(row.status, SameContent(source, file, row.length, &same).status);
    EXPECT_EQ(row.same, same);
  }
}

// A copy's chunks grow while they come back quickly and shrink once one does
// not, between 64 KiB and 1 MiB: a slow archive is looked at often, a fast
// one with few calls.
// The steps that finish a copy, in their one order: its length only where a
// hole at the end left it short, its time, and its flush, in steps of 16 MiB
// where the archive offers them, a stop looked for between them.
TEST(FinishCopyTest, Table) {
  struct FinishRow {
    const char* name;
    std::int64_t length, written;
    bool partial_flush;
    std::int64_t stop_at;
    Status status;
    std::vector<std::string> steps;
  };
  const FinishRow rows[] = {
      {"small, written whole", 4 * kKiB, 4 * kKiB, true, -1, Status::kOk, {"stamp", "flush"}},
      {"a hole at the end",
       2 * kMiB,
       8 * kKiB,
       true,
       -1,
       Status::kOk,
       {"length 2097152", "stamp", "flush"}},
      {"large, in steps",
       40 * kMiB,
       40 * kMiB,
       true,
       -1,
       Status::kOk,
       {"stamp", "start 40", "wait 0", "wait 16", "flush"}},
      {"large, where no part is flushed alone",
       40 * kMiB,
       40 * kMiB,
       false,
       -1,
       Status::kOk,
       {"stamp", "flush"}},
      {"a stop between the steps",
       40 * kMiB,
       40 * kMiB,
       true,
       2,
       Status::kStopped,
       {"stamp", "start 40", "wait 0"}},
      {"a stop before the flush", 4 * kKiB, 4 * kKiB, false, 0, Status::kStopped, {"stamp"}},
  };
  for (const FinishRow& row : rows) {
    world = World{};
    world.stop_at = row.stop_at;
    platform::SourceFile source;
    platform::NewFile file;
    const Outcome finished = FinishCopy(source, file, row.length, row.written, row.partial_flush);
    EXPECT_EQ(row.status, finished.status) << row.name;
    EXPECT_EQ(row.steps, world.finish) << row.name;
  }
}

TEST(NextChunkTest, FollowsHowLongTheLastOneTook) {
  const struct {
    const char* name;
    std::int64_t bytes, microseconds, next;
  } rows[] = {
      {"quick: twice as long", 64 << 10, 300, 128 << 10},
      {"quick at the longest: stays", 1 << 20, 300, 1 << 20},
      {"just under 5 ms is still quick", 256 << 10, 4999, 512 << 10},
      {"5 ms is slow: half as long", 256 << 10, 5000, 128 << 10},
      {"slow at the shortest: stays", 64 << 10, 800000, 64 << 10},
      {"a clock that stepped back counts as quick", 64 << 10, -20, 128 << 10},
      {"a short tail chunk never drops below the shortest", 4 << 10, 900000, 64 << 10},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.next, NextChunk(row.bytes, row.microseconds)) << row.name;
  }
}

}  // namespace
}  // namespace quorlith

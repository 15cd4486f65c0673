// The copy of one version of the source into the new file, and the second
// read that compares them: one loop for every host, over the platform's reads,
// writes and looks.
#ifndef QUORLITH_SNAPSHOT_COPY_H_
#define QUORLITH_SNAPSHOT_COPY_H_

#include <cstdint>

#include "platform/platform.h"

namespace quorlith {

// How a copy is carried out.
struct CopyPlan {
  std::int64_t read_limit = 0;  // Reading ends here, whatever the file holds.
  // The version that the copy takes; where its writers may be out of sight of
  // every lock and event, its size and times are compared now and then with
  // the file's.
  platform::SourceVersion marked;
  bool writers_out_of_sight = false;
  // What the source's host offers: holes told from data, and the kernel's
  // copy of a range.
  bool holes_told = true;
  bool kernel_copy = true;
};

// What a copy came to.
struct CopyReport {
  std::int64_t copied = 0;   // Bytes copied, from the start.
  std::int64_t written = 0;  // Where the last data written ends; a hole may follow.
  bool change_seen = false;  // A look saw a sign of change, and the copy ended there.
  bool stop_seen = false;    // A look saw a stop request, and the copy ended there.
};

// Copies the content of the open source into `file`, from its start, up to
// the end of the file or `plan.read_limit`, looking for signs of a change or a
// stop after each chunk. Holes stay holes, but for one at the end, which
// FinishCopy makes from `report.copied`. kOk whenever the copy ran as far as
// it could; whether it is one whole version is for the caller to judge from
// `report`.
platform::Outcome CopyVersion(platform::SourceFile& source, platform::NewFile& file,
                              const CopyPlan& plan, CopyReport* report);

// Finishes a copy of `length` bytes into `file`, of which the first
// `written` were written, in this order: its length, where a hole at the end
// left it shorter; the modification time of the source's version; and its
// flush to disk, one of many megabytes in steps (where the directory's
// `partial_flush` offers them), with a look for a stop between them and
// before the last. kStopped when a stop came before the flush was through.
platform::Outcome FinishCopy(platform::SourceFile& source, platform::NewFile& file,
                             std::int64_t length, std::int64_t written, bool partial_flush);

// Reads the source again from its start and tells whether it holds exactly
// the bytes of `file`, which a copy of `length` bytes filled. kStopped when a
// stop request came first.
platform::Outcome SameContent(platform::SourceFile& source, platform::NewFile& file,
                              std::int64_t length, bool* same);

// True when two looks at the source show the same version: nothing was seen
// to change it, and its size and times stand.
bool SameVersion(const platform::SourceVersion& marked, const platform::SourceVersion& now);

// How many bytes a copy takes before its next look for a change or a stop,
// from the `bytes` of its last chunk and the `microseconds` that chunk took:
// more where chunks come back quickly, fewer where they do not.
std::int64_t NextChunk(std::int64_t bytes, std::int64_t microseconds);

}  // namespace quorlith

#endif  // QUORLITH_SNAPSHOT_COPY_H_

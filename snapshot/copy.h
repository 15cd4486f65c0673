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
};

// What a copy came to.
struct CopyReport {
  std::int64_t copied = 0;   // Bytes copied, from the start.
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

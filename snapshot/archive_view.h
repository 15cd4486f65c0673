// The archive as a picture: which hours of the last days hold a snapshot, and
// whether the version of the source that stands now is archived. It reads the
// archive's names and the source's stamp, and writes nothing.
#ifndef QUORLITH_SNAPSHOT_ARCHIVE_VIEW_H_
#define QUORLITH_SNAPSHOT_ARCHIVE_VIEW_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace quorlith {

// What DescribeArchive found.
struct ArchiveView {
  std::string text;       // The picture and its lines, each ending in "\n".
  bool archived = false;  // The hour of the version standing now is kept.
  std::string newest;     // The newest snapshot's name; empty when there is none.
};

// The local hours that the `days` local days up to the instant `now`
// (seconds since 1970, UTC) actually had, oldest first, up to now's own:
// every local hour that some instant of those days fell into. A day whose
// clocks went forwards has one hour fewer (none when they went forwards by
// half an hour only: its hour 02 began at 02:30), one whose clocks went back
// has the repeated hour twice. `local_time` tells the local time of an
// instant (platform::LocalTimeAt).
std::vector<platform::LocalHour> WalkHours(std::int64_t now, int days,
                                           bool (*local_time)(std::int64_t, platform::LocalTime*));

// One row for each day of `cells` (as WalkHours gives them), oldest first:
// the date, then one cell per hour that the day had, "#" where a snapshot is
// in `hours` and "." where none is, then a note when the day's hours were not
// 00 to 23 once each: "(no 02)" for a skipped hour, "(02 twice)" for a
// repeated one.
std::string DrawHours(const std::vector<platform::LocalHour>& hours,
                      const std::vector<platform::LocalHour>& cells);

// Whether the files `first` and `second` hold the same bytes: their sizes,
// then their content, read in chunks, for reading alone. False with `reason`
// when either cannot be read.
bool CompareFiles(const std::string& first, const std::string& second, bool* same,
                  std::string* reason);

// Whether a snapshot's modification time `snapshot` is the one that the
// archiver gave it from a source modified at `source`, both in units of
// which `units_per_second` make a second. The archiver gives each snapshot
// its source's time; an archive whose filesystem keeps coarser times keeps
// it rounded (to ten milliseconds on exFAT, to two seconds on FAT).
bool SameModificationTime(std::int64_t snapshot, std::int64_t source,
                          std::int64_t units_per_second);

// How DescribeArchive tells whether the version standing now is the one that
// its hour's snapshot holds.
enum class Proof {
  kStamps,   // The same size and modification time: no content is read.
  kContent,  // The content, read whole from both.
};

// Looks at the archive that `output_dir` names and at the source
// `source_dir` + `file`, and pictures the `days` local days up to the
// instant `now` (seconds since 1970, UTC).
ArchiveView DescribeArchive(const std::string& source_dir, const std::string& file,
                            const std::string& output_dir, int days, std::int64_t now,
                            Proof proof = Proof::kStamps);

}  // namespace quorlith

#endif  // QUORLITH_SNAPSHOT_ARCHIVE_VIEW_H_

// The archive as a picture: which hours of the last days hold a snapshot, and
// whether the version of the source that stands now is archived. It reads the
// archive's names and the source's stamp, and writes nothing.
#ifndef QUORLITH_SNAPSHOT_ARCHIVE_VIEW_H_
#define QUORLITH_SNAPSHOT_ARCHIVE_VIEW_H_

#include <string>
#include <vector>

#include "platform/platform.h"

namespace quorlith {

// What DescribeArchive found.
struct ArchiveView {
  std::string text;       // The picture and its lines, each ending in "\n".
  bool archived = false;  // The version standing now has its snapshot.
};

// One row per day for the `days` days up to `now`'s, oldest first: the date,
// then one cell per hour, "#" where a snapshot is in `hours` and "." where
// none is. Today's row ends at the current hour.
std::string DrawHours(const std::vector<platform::LocalHour>& hours, const platform::LocalHour& now,
                      int days);

// Looks at the archive that `output_dir` names and at the source
// `source_dir` + `file`, and pictures the `days` days up to `now`.
ArchiveView DescribeArchive(const std::string& source_dir, const std::string& file,
                            const std::string& output_dir, int days,
                            const platform::LocalHour& now);

}  // namespace quorlith

#endif  // QUORLITH_SNAPSHOT_ARCHIVE_VIEW_H_

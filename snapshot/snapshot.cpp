#include "snapshot/snapshot.h"

#include <cstdint>

#include "platform/platform.h"
#include "snapshot/naming.h"
#include "snapshot/report.h"

namespace quorlith {

namespace {

constexpr char kChangedReason[] = "file changed while being copied";

// A source that changes while it is copied (a log being appended, a writer
// that holds it shut for a moment) is tried again with a fresh version, for
// this long at most. The pauses between tries grow, so that a busy writer
// gets a chance to finish, but the first retry comes at once.
constexpr std::int64_t kRetryMilliseconds = 2000;
constexpr int kLongestPauseMilliseconds = 250;

// The report for an hour that is in the archive, once the entry is durable.
// Another run may have published it a moment ago without having synced the
// directory yet; "stored" must mean that it survives a crash all the same.
std::string ArchivedLine(const std::string& source_path, const std::string& snapshot_path) {
  const platform::Outcome synced = platform::SyncDirectoryOf(snapshot_path);
  if (synced.status != platform::Status::kOk) {
    return NotStoredLine(source_path, snapshot_path, synced.reason);
  }
  return StoredLine(source_path);
}

// Copies the source under its stamp unless that hour is already archived, and
// returns the line that says how it went. A copy that met a changing or busy
// source is tried again with a fresh version and a fresh stamp, so that the
// snapshot name always comes from the version that was copied.
std::string StoreVersion(const std::string& source_path, const std::string& targer_filename,
                         const std::string& output_dir, platform::SourceFile& source) {
  const std::string extension = ExtractExtension(targer_filename, platform::AnsiLeadBytes());
  const std::int64_t deadline = platform::MonotonicMilliseconds() + kRetryMilliseconds;
  int pause = 0;
  for (;;) {
    const std::string snapshot_path = FormatSnapshotPath(output_dir, source.modified, extension);

    // A cheap look first: most runs find their hour archived, and then nothing
    // is copied or written, even to a full or read-only archive. The look is
    // only a shortcut; the publication below refuses a taken name by itself.
    switch (platform::LookAtName(snapshot_path)) {
      case platform::Entry::kFile:
        return ArchivedLine(source_path, snapshot_path);
      case platform::Entry::kDirectory:
        // A directory is no snapshot: the hour is not archived.
        return NotStoredLine(source_path, snapshot_path, platform::DescribeDirectoryAtName());
      case platform::Entry::kNothing:
        break;
    }

    const platform::Outcome outcome = platform::CopyWithoutReplace(source, snapshot_path);
    switch (outcome.status) {
      case platform::Status::kOk:
        return StoredLine(source_path);
      case platform::Status::kExists:
        // Another run published this hour first; its version is the one kept.
        return ArchivedLine(source_path, snapshot_path);
      case platform::Status::kFailed:
        return NotStoredLine(source_path, snapshot_path, outcome.reason);
      case platform::Status::kChanged:
      case platform::Status::kBusy:
        break;
    }
    const std::string& reason =
        outcome.status == platform::Status::kBusy ? outcome.reason : kChangedReason;
    if (platform::MonotonicMilliseconds() + pause >= deadline) {
      return NotStoredLine(source_path, snapshot_path, reason);
    }
    platform::PauseMilliseconds(pause);
    pause = pause == 0
                ? 1
                : (pause * 2 > kLongestPauseMilliseconds ? kLongestPauseMilliseconds : pause * 2);
    // A source that is gone by now changed under the copy as surely.
    if (!platform::OpenSource(source_path, &source)) {
      return NotStoredLine(source_path, snapshot_path, reason);
    }
  }
}

}  // namespace

std::string StoreSnapshot(const std::string& source_dir, const std::string& targer_filename,
                          const std::string& output_dir) {
  const std::string source_path = source_dir + targer_filename;

  // The source stays open until the copy ends, so the stamp and the content
  // are taken from one and the same version of the file.
  platform::SourceFile source;
  if (!platform::OpenSource(source_path, &source)) {
    return SourceMissingLine(source_path);
  }

  std::string report;
  if (!platform::IsDirectory(output_dir)) {
    report += CreatingLine(output_dir);
    report += platform::CreateDirectoryAt(output_dir) ? CreatedLine() : NotCreatedLine();
  }

  // Test again whatever happened above: another run may have created the
  // directory, or removed it, in the meantime.
  if (!platform::IsDirectory(output_dir)) {
    return report + DestinationMissingLine(output_dir);
  }
  return report + StoreVersion(source_path, targer_filename, output_dir, source);
}

}  // namespace quorlith

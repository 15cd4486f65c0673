#include "snapshot/snapshot.h"

#include "platform/platform.h"
#include "snapshot/naming.h"
#include "snapshot/report.h"

namespace quorlith {

namespace {

constexpr char kChangedReason[] = "file changed while being copied";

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

  const std::string snapshot_path = FormatSnapshotPath(
      output_dir, source.modified, ExtractExtension(targer_filename, platform::AnsiLeadBytes()));
  const platform::Outcome outcome = platform::CopyWithoutReplace(source, snapshot_path);
  switch (outcome.status) {
    case platform::Status::kOk:
    case platform::Status::kExists:
      // An existing snapshot is the first version seen for this hour; keeping
      // it is the point of the archive, so it is reported as stored.
      return report + StoredLine(source_path);
    case platform::Status::kChanged:
      return report + NotStoredLine(source_path, snapshot_path, kChangedReason);
    case platform::Status::kFailed:
      break;
  }
  return report + NotStoredLine(source_path, snapshot_path, outcome.reason);
}

}  // namespace quorlith

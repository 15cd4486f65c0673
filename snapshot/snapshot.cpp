#include "snapshot/snapshot.h"

#include <cstdint>
#include <vector>

#include "platform/platform.h"
#include "snapshot/naming.h"
#include "snapshot/report.h"
#include "snapshot/temporary_name.h"

namespace quorlith {

namespace {

using platform::Outcome;
using platform::Status;

constexpr char kChangedReason[] = "file changed while being copied";
constexpr char kNoTemporaryName[] = "no free name for a temporary file";
constexpr char kTooLongReason[] = "file yields more than its size";
constexpr char kStoppedReason[] = "stopped before the copy was complete";

// A source that changes while it is copied (a log being appended, a writer
// that holds it shut for a moment) is tried again with a fresh version. New
// tries start for this long; after that, a version that changed under its
// copy still gets one last try, however long that copy took, so that a large
// file changed once is archived too. The pauses between tries grow, so that
// a busy writer gets a chance to finish, but the first retry comes at once.
constexpr std::int64_t kRetryMilliseconds = 2000;
constexpr int kLongestPauseMilliseconds = 250;

// Where no lock keeps writers out, a version is taken only once the run has
// watched it stay unchanged for this long. Writers pause in the middle of a
// version: a download waits for the network, a copying tool for the disk, a
// truncated file stands empty while the kernel holds its writer back. Such
// stalls last up to some hundreds of milliseconds; a second outlasts them,
// and also the one-second steps in which some filesystems (NFS and SMB
// servers, FAT, older ext) keep times. The run watches for itself rather
// than trusting the file's own times: on NFS and SMB those come from another
// host's clock, and a writer that stalled right after its last change looks
// as old as a finished file (seen: a truncated source that stood empty for
// over a second was taken, by its times, as quiet).
constexpr std::int64_t kQuietMilliseconds = 1000;

// A source is read past the size that it claims (files in /proc and /sys
// claim 0 or 4096 bytes whatever they hold), but by no more than this. Such
// files hold kilobytes; a source that yields more (/proc/self/pagemap yields
// hundreds of gigabytes) would fill the archive's disk on every run.
constexpr std::int64_t kLongestOverrun = 1 << 20;

// The one rule for syncing a directory: it is done when the entries were
// flushed, and when there is nothing that this user could flush (a read-only
// filesystem, one that keeps no directory data apart, or a directory that
// this user may enter or write into but not open). In that last case the
// snapshot's own flush, before it was published, is the guarantee.
bool SyncDone(const Outcome& synced) {
  return synced.status == Status::kOk || synced.status == Status::kUnsupported;
}

// Creates the archive directory and makes its entry durable, without which a
// crash could take it away with every snapshot in it.
bool MakeArchiveDirectory(const std::string& output_dir) {
  if (platform::CreateDirectoryAt(output_dir).status != Status::kOk) return false;
  platform::Directory parent;
  std::string name;
  return platform::OpenDirectoryOf(output_dir, &parent, &name).status == Status::kOk &&
         SyncDone(platform::SyncDirectory(parent));
}

// The archive, and where this run writes its copy when the filesystem has no
// unnamed files: the work folder inside the archive, or the archive itself
// where the folder cannot be used.
struct Staging {
  platform::Directory archive;
  platform::Directory work;
  bool work_opened = false;
  bool work_unusable = false;
  bool work_used = false;
  bool work_opened_once = false;  // This run opened the work folder, making it if missing.
};

// Makes a new named file in `directory` under the first free name that
// `format` gives for this process.
Outcome CreateUnderFreeName(platform::Directory& directory,
                            std::string (*format)(std::uint32_t, unsigned),
                            const platform::SourceFile& source, platform::NewFile* file) {
  const std::uint32_t process = platform::CurrentProcessId();
  for (unsigned attempt = 0; attempt <= 0xFF; ++attempt) {
    const Outcome made =
        platform::CreateNamedFile(directory, format(process, attempt), source, file);
    if (made.status != Status::kExists) return made;
  }
  return Outcome{Status::kFailed, kNoTemporaryName};
}

// Makes the file that the copy is written into: unnamed where the filesystem
// can make one, since it vanishes by itself if the run is killed; otherwise
// named, in the work folder.
Outcome CreateTemporary(platform::Directory& archive, Staging& staging,
                        const platform::SourceFile& source, platform::NewFile* file) {
  const Outcome unnamed = platform::CreateUnnamedFile(archive, source, file);
  if (unnamed.status != Status::kUnsupported) return unnamed;
  if (!staging.work_opened && !staging.work_unusable) {
    staging.work_opened =
        platform::OpenSubdirectory(archive, kWorkFolderName, &staging.work).status == Status::kOk;
    staging.work_opened_once = staging.work_opened_once || staging.work_opened;
    staging.work_unusable = !staging.work_opened;
  }
  if (staging.work_opened) {
    const Outcome made = CreateUnderFreeName(staging.work, FormatTemporaryName, source, file);
    if (made.status == Status::kOk) {
      staging.work_used = true;
      return made;
    }
    // A folder that another user made, and this one may not write into: the
    // archive itself still takes the copy.
    staging.work_unusable = true;
    staging.work_opened = false;
  }
  return CreateUnderFreeName(archive, FormatArchiveTemporaryName, source, file);
}

// Makes sure that no writer can change the source unseen while its version
// is copied: writers are shut out, or else the version must have been quiet
// for a while.
Outcome TakeVersion(platform::SourceFile& source) {
  const Outcome shut = platform::ShutOutWriters(source);
  if (shut.status != Status::kOk && shut.status != Status::kUnsupported) return shut;
  const Outcome marked = platform::MarkVersion(source);
  if (marked.status != Status::kOk) return marked;
  if (shut.status == Status::kOk) return Outcome{};
  platform::PauseMilliseconds(static_cast<int>(kQuietMilliseconds));
  // The pause ends early on a stop, and then the version was not watched.
  if (platform::StopRequested()) return Outcome{Status::kStopped, {}};
  if (platform::SourceChanged(source)) return Outcome{Status::kChanged, {}};
  return Outcome{};
}

// Copies one version into a temporary file and publishes it under `name`,
// unless the name is taken. The version must belong to the hour that the
// name was made from: one written in another hour since the stamp was taken
// counts as a change, and is taken again under its own name.
Outcome CopyAndPublish(platform::SourceFile& source, platform::Directory& archive,
                       const std::string& name, Staging& staging) {
  Outcome outcome = TakeVersion(source);
  if (outcome.status != Status::kOk) return outcome;
  platform::NewFile file;
  outcome = CreateTemporary(archive, staging, source, &file);
  if (outcome.status != Status::kOk) return outcome;
  platform::LocalHour copied;
  outcome = platform::CopyVersion(source, file, kLongestOverrun, &copied);
  if (outcome.status == Status::kOk && !(copied == source.modified)) {
    outcome = Outcome{Status::kChanged, {}};
  }
  if (outcome.status == Status::kOk) outcome = platform::PublishFile(file, archive, name);
  platform::DiscardFile(file);
  return outcome;
}

// Removes what killed runs left in the work folder. It runs once the run's
// own outcome is settled, so it never widens the window in which a changing
// source is being copied, and it reads the work folder alone, whose entries
// are only ever temporaries.
void RemoveAbandonedTemporaries(platform::Directory& work) {
  std::vector<platform::Listing> entries;
  if (platform::ListDirectory(work, &entries).status != Status::kOk) return;
  const std::uint32_t process = platform::CurrentProcessId();
  for (const platform::Listing& entry : entries) {
    if (IsAbandonedTemporary(entry, process, platform::StateOfProcess)) {
      platform::RemoveFile(work, entry.name);
    }
  }
}

// The stored line, once the archive's entries are durable: "stored" must
// survive a crash, whichever run published the snapshot.
std::string DurableStoredLine(const std::string& source_path, const std::string& snapshot_path,
                              platform::Directory& archive, PassResult* result) {
  const Outcome synced = platform::SyncDirectory(archive);
  if (!SyncDone(synced)) return NotStoredLine(source_path, snapshot_path, synced.reason);
  *result = PassResult::kStored;
  return StoredLine(source_path);
}

// The line for a snapshot name that is taken. A file or a link there is the
// hour, kept from an earlier run or published a moment ago by another one. A
// directory is no snapshot.
std::string TakenNameLine(platform::Entry entry, const std::string& source_path,
                          const std::string& snapshot_path, platform::Directory& archive,
                          PassResult* result) {
  if (entry == platform::Entry::kDirectory) {
    return NotStoredLine(source_path, snapshot_path, platform::DescribeDirectoryAtName());
  }
  return DurableStoredLine(source_path, snapshot_path, archive, result);
}

// Copies the source under its stamp unless that hour is already archived, and
// returns the line that says how it went. A copy that met a changing or busy
// source is tried again with a fresh version and a fresh stamp, so that the
// snapshot name always comes from the version that was copied.
std::string StoreVersion(const std::string& source_path, const std::string& targer_filename,
                         const std::string& output_dir, platform::SourceFile& source,
                         Staging& staging, PassResult* result) {
  const std::string extension = ExtractExtension(targer_filename, platform::AnsiLeadBytes());
  const std::int64_t deadline = platform::MonotonicMilliseconds() + kRetryMilliseconds;
  // The archive is the same for every try, and so is the part of the snapshot
  // path that names it: only the stamp after it may change.
  platform::Directory& archive = staging.archive;
  std::string name;
  const std::string first_path = FormatSnapshotPath(output_dir, source.modified, extension);
  const Outcome opened = platform::OpenDirectoryOf(first_path, &archive, &name);
  if (opened.status != Status::kOk) return NotStoredLine(source_path, first_path, opened.reason);
  const std::size_t directory_length = first_path.size() - name.size();
  int pause = 0;
  bool last_try = false;
  for (;;) {
    const std::string snapshot_path = FormatSnapshotPath(output_dir, source.modified, extension);
    name = snapshot_path.substr(directory_length);

    // A cheap look first: most runs find their hour archived, and then nothing
    // is copied or written, even to a full or read-only archive. The look is
    // only a shortcut; the publication below refuses a taken name by itself.
    const platform::Entry entry = platform::LookAtName(snapshot_path);
    if (entry != platform::Entry::kNothing) {
      return TakenNameLine(entry, source_path, snapshot_path, archive, result);
    }

    const Outcome outcome = CopyAndPublish(source, archive, name, staging);
    switch (outcome.status) {
      case Status::kOk:
        return DurableStoredLine(source_path, snapshot_path, archive, result);
      case Status::kExists:
        // Another run published this hour first; its version is the one kept.
        return TakenNameLine(platform::LookAtName(snapshot_path), source_path, snapshot_path,
                             archive, result);
      case Status::kChanged:
      case Status::kBusy:
        break;
      case Status::kTooLong:
        return NotStoredLine(source_path, snapshot_path, kTooLongReason);
      case Status::kStopped:
        return NotStoredLine(source_path, snapshot_path, kStoppedReason);
      case Status::kUnsupported:
      case Status::kFailed:
        return NotStoredLine(source_path, snapshot_path, outcome.reason);
    }
    const std::string reason = outcome.status == Status::kBusy ? outcome.reason : kChangedReason;
    // A stop ends the tries: the pauses between them end early on it.
    if (platform::StopRequested()) return NotStoredLine(source_path, snapshot_path, kStoppedReason);
    if (platform::MonotonicMilliseconds() + pause >= deadline) {
      if (outcome.status != Status::kChanged || last_try) {
        if (outcome.status == Status::kBusy) *result = PassResult::kBusy;
        return NotStoredLine(source_path, snapshot_path, reason);
      }
      last_try = true;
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
  PassResult result;
  return StoreSnapshot(source_dir, targer_filename, output_dir, &result);
}

std::string StoreSnapshot(const std::string& source_dir, const std::string& targer_filename,
                          const std::string& output_dir, PassResult* result) {
  const std::string source_path = source_dir + targer_filename;
  *result = PassResult::kNotStored;

  // The source stays open until the copy ends, so the stamp and the content
  // are taken from one and the same version of the file.
  platform::SourceFile source;
  if (!platform::OpenSource(source_path, &source)) {
    *result = PassResult::kNoSource;
    return SourceMissingLine(source_path);
  }

  std::string report;
  if (!platform::IsDirectory(output_dir)) {
    report += CreatingLine(output_dir);
    report += MakeArchiveDirectory(output_dir) ? CreatedLine() : NotCreatedLine();
  }

  // Test again whatever happened above: another run may have created the
  // directory, or removed it, in the meantime.
  if (!platform::IsDirectory(output_dir)) {
    return report + DestinationMissingLine(output_dir);
  }
  Staging staging;
  report += StoreVersion(source_path, targer_filename, output_dir, source, staging, result);
  if (staging.work_used) RemoveAbandonedTemporaries(staging.work);
  // An empty work folder goes, whatever the outcome (one that this run made
  // but could not write into included), so that the archive holds nothing but
  // snapshots. A run that is about to write into it meanwhile finds it gone
  // and writes into the archive itself. A folder that could not be opened as
  // the archive's own (a link, a junction) is left alone.
  if (staging.work_opened_once) {
    platform::RemoveEmptyDirectory(staging.archive, kWorkFolderName);
  }
  return report;
}

}  // namespace quorlith

#include "snapshot/snapshot.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "snapshot/backoff.h"
#include "snapshot/copy.h"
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

// A last try that finds the source held by a writer (most often the very
// writer whose change called for the try, still closing its file) waits for
// it to let go, for this long at most. Producers hold a file for moments
// between writing it and closing it; one that holds it for longer is reported
// busy, and the next run takes the hour.
constexpr std::int64_t kLastTryWaitMilliseconds = 5000;

// Where no lock keeps out every writer, a version is taken only once the run
// has watched it stay unchanged for this long, and read the same content at
// both ends of that time. Writers pause in the middle of a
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

// A version that claims fewer bytes than this is read whole into memory
// first, and writers are let back in before the archive is touched at all:
// neither making the new file there nor writing it, however slow the
// archive, keeps a writer waiting. Such a version is kept once the read
// proves it whole, whatever its producer does after the read, so that a
// small file rewritten more often than the archive takes to write it is
// stored all the same. Its holes, if any, are written out: they cost at
// most this much.
constexpr std::int64_t kSmallVersionBytes = 64 << 10;

// A source is read past the size that it claims (files in /proc and /sys
// claim 0 or 4096 bytes whatever they hold), but by no more than this. Such
// files hold kilobytes; a source that yields more (/proc/self/pagemap yields
// hundreds of gigabytes) would fill the archive's disk on every run. The copy
// reads a little further still, to tell a source that is too long: some
// pseudo-files only give whole records (pagemap, 8 bytes), so not just one
// byte more.
constexpr std::int64_t kLongestOverrun = 1 << 20;
constexpr std::int64_t kOverrunSlack = 64 << 10;

// The most that `claimed` plus `extra` can be without overflow.
std::int64_t AddBounded(std::int64_t claimed, std::int64_t extra) {
  const std::int64_t most = INT64_MAX;
  return claimed >= most - extra ? most : claimed + extra;
}

// Judges what a copy came to. A copy that ended short of the size that the
// version claims was cut off (FUSE, for one, stops reads at a size that it
// cached before the version was marked), and one that ran past it met a file
// that grew: both are changes, except where the filesystem makes sizes up.
Outcome JudgeCopy(const CopyReport& report, std::int64_t claimed,
                  const platform::SourceCapabilities& capabilities) {
  if (report.stop_seen) return Outcome{Status::kStopped, {}};
  if (report.change_seen) return Outcome{Status::kChanged, {}};
  if (report.copied > AddBounded(claimed, kLongestOverrun)) {
    return Outcome{Status::kTooLong, {}};
  }
  if (!capabilities.sizes_made_up && report.copied != claimed) {
    return Outcome{Status::kChanged, {}};
  }
  return Outcome{};
}

// Looks at the source once more: kChanged unless it is still the version
// that was marked.
Outcome StillTheVersion(platform::SourceFile& source, const platform::SourceVersion& marked) {
  platform::SourceVersion now;
  const Outcome looked = platform::LookAtSource(source, &now);
  if (looked.status != Status::kOk) return looked;
  return SameVersion(marked, now) ? Outcome{} : Outcome{Status::kChanged, {}};
}

// The one rule for syncing a directory: it is done when the entries were
// flushed, and when the filesystem has nothing to flush (it is read-only, or
// keeps no directory data apart from its files). A directory that this user
// may not flush is not done: a crash could take its new name away.
bool SyncDone(const Outcome& synced) {
  return synced.status == Status::kOk || synced.status == Status::kUnsupported;
}

// True when a directory, or a link to one, stands at `path`.
bool IsDirectory(const std::string& path) {
  const platform::NameLook look = platform::LookAt(path);
  return look.present && look.target == platform::EntryKind::kDirectory;
}

// Creates the archive directory and makes its entry durable, without which a
// crash could take it away with every snapshot in it.
bool MakeArchiveDirectory(const std::string& output_dir) {
  if (platform::CreateDirectoryAt(output_dir).status != Status::kOk) return false;
  const EntryPath entry = SplitEntryPath(output_dir, platform::HostPathSyntax());
  platform::Directory parent;
  return platform::OpenDirectory(entry.directory, &parent).status == Status::kOk &&
         SyncDone(platform::SyncDirectory(parent, entry.name));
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
  bool work_asked = false;  // This run asked for the work folder, which may have made it.
};

// Makes a new named file in `directory` under the first free name that
// `format` gives for this process.
Outcome CreateUnderFreeName(platform::Directory& directory,
                            std::string (*format)(std::uint32_t, unsigned),
                            const platform::SourceFile& source, platform::NewFile* file) {
  const std::uint32_t process = platform::CurrentProcessId();
  for (unsigned attempt = 0; attempt <= 0xFF; ++attempt) {
    const Outcome made = platform::CreateNewFile(directory, format(process, attempt), source, file);
    if (made.status != Status::kExists) return made;
  }
  return Outcome{Status::kFailed, kNoTemporaryName};
}

// Makes the file that the copy is written into: unnamed where the filesystem
// can make one, since it vanishes by itself if the run is killed; otherwise
// named, in the work folder.
Outcome CreateTemporary(Staging& staging, const platform::SourceFile& source,
                        platform::NewFile* file) {
  platform::Directory& archive = staging.archive;
  if (archive.offers.unnamed_files) {
    const Outcome unnamed = platform::CreateNewFile(archive, "", source, file);
    if (unnamed.status != Status::kUnsupported) return unnamed;
  }
  if (!staging.work_opened && !staging.work_unusable) {
    staging.work_asked = true;
    staging.work_opened =
        platform::OpenSubdirectory(archive, kWorkFolderName, &staging.work).status == Status::kOk;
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

// Gives the complete copy its snapshot name, unless the name is taken. Where
// the archive offers a publication that refuses a taken name, that one call
// is the whole test. Where it offers none (a FUSE filesystem with neither
// hard links nor renames that refuse), the last resort is a move just after a
// look at the name that found it free: the one route on which two runs at
// the very same moment could both publish, the second replacing the first's
// equal copy. No route ever leaves a partial file under the name.
Outcome Publish(platform::NewFile& file, const std::string& name, Staging& staging) {
  const Outcome published = platform::PublishFile(file, staging.archive, name,
                                                  platform::PublishRoute::kRefusingTakenName);
  if (published.status != Status::kUnsupported) return published;
  return platform::PublishFile(file, staging.archive, name, platform::PublishRoute::kMoveAfterLook);
}

// A page more than a small version's room tells a file that ended there
// from a longer one. Whole pages: some pseudo-files give only whole records
// (pagemap, 8 bytes) and refuse a read of any other length.
constexpr std::size_t kPastTheRoom = 4096;
constexpr std::size_t kSmallReadBytes = static_cast<std::size_t>(kSmallVersionBytes) + kPastTheRoom;

// Room for a small version read whole, and for the second read that compares
// it. Static, so that it costs no allocation and no filling before a read
// fills it.
char small_version[kSmallReadBytes];
char small_again[kSmallReadBytes];

// A small version read into memory.
struct Content {
  const char* bytes = nullptr;
  std::size_t size = 0;
};

// Reads the open source from its start into `into`, up to `room` bytes (at
// most kSmallReadBytes less a page) and a page past them, and sets `*have`
// to how many it held and `whole` when the file ended within the room. A
// read that comes back short exactly at `ends_at` (where the version's size
// is not made up; -1 otherwise) ends it: the file ended there when it was
// read, and whether it grew since is for the look after the read to tell.
Outcome ReadWhole(platform::SourceFile& source, std::size_t room, std::int64_t ends_at, char* into,
                  std::size_t* have, bool* whole) {
  const std::size_t size = room + kPastTheRoom;
  *have = 0;
  while (*have < size) {
    std::size_t got = 0;
    const std::size_t asked = size - *have;
    const Outcome read =
        platform::ReadSourceAt(source, static_cast<std::int64_t>(*have), into + *have, asked, &got);
    if (read.status != Status::kOk) return read;
    if (got == 0) break;
    *have += got;
    if (got < asked && static_cast<std::int64_t>(*have) == ends_at) break;
  }
  *whole = *have <= room;
  return Outcome{};
}

// Whether the source still holds the bytes of `content`: it is read again,
// and past them, so that a source that grew differs.
Outcome SameAsRead(platform::SourceFile& source, const Content& content, bool* same) {
  std::size_t have = 0;
  bool whole = false;
  const Outcome read = ReadWhole(source, content.size, -1, small_again, &have, &whole);
  *same = read.status == Status::kOk && whole && have == content.size &&
          std::memcmp(small_again, content.bytes, have) == 0;
  return read;
}

// The writers that a lock does not keep out (there is none, or they sit out
// of its sight) are watched for: the content is read again a quiet period
// later, and the version taken only if nothing changed in between. A writer
// through a shared mapping, or below the mount, changes no size or time that
// the run can see, and one that pauses mid-version for less than the period
// is caught by the content. `same_content` reads the content again and tells
// whether it is the same.
template <typename ReadAgain>
Outcome WatchQuietPeriod(platform::SourceFile& source, const platform::SourceVersion& marked,
                         const platform::SourceCapabilities& capabilities,
                         const ReadAgain& same_content) {
  // From here on the lock would see no writer that the change events, the
  // size and times and the second read do not: writers are let in for the
  // pause and that read.
  if (capabilities.writers_shut_out) platform::LetWritersIn(source);
  platform::PauseMilliseconds(static_cast<int>(kQuietMilliseconds));
  // The pause ends early on a stop, and then the version was not watched.
  if (platform::StopRequested()) return Outcome{Status::kStopped, {}};
  // Content that the filesystem makes as it is read differs on every read;
  // its times alone must stand.
  if (!capabilities.sizes_made_up) {
    bool same = false;
    const Outcome compared = same_content(&same);
    if (compared.status != Status::kOk) return compared;
    if (!same) return Outcome{Status::kChanged, {}};
  }
  return StillTheVersion(source, marked);
}

bool Locked(const platform::SourceCapabilities& capabilities) {
  return capabilities.writers_shut_out && !capabilities.writers_out_of_sight;
}

// Reads a small marked version whole into `content`, and judges whether it is
// that version, whole: `whole` is false, with nothing judged, when the file
// held more than a small version can. Under a lock that keeps every writer
// out, the read is the proof, when the lock held through it.
Outcome ReadSmallVersion(platform::SourceFile& source, const platform::SourceVersion& marked,
                         const platform::SourceCapabilities& capabilities, Content* content,
                         bool* whole) {
  Outcome outcome =
      ReadWhole(source, kSmallVersionBytes, capabilities.sizes_made_up ? -1 : marked.size,
                small_version, &content->size, whole);
  content->bytes = small_version;
  if (outcome.status != Status::kOk || !*whole) return outcome;
  if (platform::StopRequested()) return Outcome{Status::kStopped, {}};
  CopyReport report;
  report.copied = static_cast<std::int64_t>(content->size);
  outcome = JudgeCopy(report, marked.size, capabilities);
  if (outcome.status != Status::kOk) return outcome;
  // A lock that held through the read proves the version by itself: no
  // writer came, so neither content nor size can have changed.
  if (Locked(capabilities)) {
    return platform::ChangeReported(source) ? Outcome{Status::kChanged, {}} : outcome;
  }
  outcome = StillTheVersion(source, marked);
  if (outcome.status != Status::kOk) return outcome;
  return WatchQuietPeriod(source, marked, capabilities,
                          [&](bool* same) { return SameAsRead(source, *content, same); });
}

// Reads the marked version into `file` and judges whether it is that version,
// whole.
Outcome CopyMarkedVersion(platform::SourceFile& source, platform::NewFile& file,
                          const platform::SourceVersion& marked,
                          const platform::SourceCapabilities& capabilities, CopyReport* copied) {
  CopyPlan plan;
  plan.read_limit = AddBounded(marked.size, kLongestOverrun + kOverrunSlack);
  plan.marked = marked;
  plan.writers_out_of_sight = capabilities.writers_out_of_sight;
  plan.holes_told = capabilities.holes_told;
  plan.kernel_copy = capabilities.kernel_copy;
  CopyReport& report = *copied;
  Outcome outcome = CopyVersion(source, file, plan, &report);
  if (outcome.status == Status::kOk) outcome = JudgeCopy(report, marked.size, capabilities);
  if (outcome.status == Status::kOk) outcome = StillTheVersion(source, marked);
  if (outcome.status != Status::kOk || Locked(capabilities)) return outcome;
  return WatchQuietPeriod(source, marked, capabilities, [&](bool* same) {
    return SameContent(source, file, report.copied, same);
  });
}

// True when the version that writers were shut out from is the one that was
// found: the same file, with the same size and modification time. Writers
// are let in from the find until just before the read, so a version made in
// between is a change, taken again with its own stamp.
bool FoundVersionStands(const platform::SourceFile& source, const platform::SourceVersion& marked) {
  const platform::SourceVersion& found = source.found;
  return !source.found_known || (found.identity == marked.identity && found.size == marked.size &&
                                 found.modified == marked.modified);
}

// Shuts writers out and marks the version that stands, which must be the one
// that was found, in the hour that the name was made from. `capabilities`
// tells what the lock sees.
Outcome ShutOutAndMark(platform::SourceFile& source, platform::SourceCapabilities* capabilities,
                       platform::SourceVersion* marked) {
  const Outcome outcome = platform::TakeVersion(source, marked, capabilities);
  if (outcome.status != Status::kOk) return outcome;
  // Written in another hour since the stamp was taken, or at all since the
  // file was found: a change, taken again under its own name.
  if (!marked->hour_known || !(marked->hour == source.modified) ||
      !FoundVersionStands(source, *marked)) {
    return Outcome{Status::kChanged, {}};
  }
  return outcome;
}

// Copies one version into a temporary file and publishes it under `name`,
// unless the name is taken. The version must be the one that was found, and
// belong to the hour that the name was made from: one written since counts
// as a change, and is taken again under its own name. Writers are shut out
// only while the content is read: a small version is read into memory before
// the archive is touched, and a larger one's temporary file is made before
// writers are shut out, so that neither the archive's look nor its file's
// creation holds a producer up. Writers are let back in the moment the
// content has been read, before the flush and the publication.
Outcome CopyAndPublish(platform::SourceFile& source, const std::string& name, Staging& staging) {
  platform::NewFile file;
  bool made = false;
  Outcome outcome;
  // A version that could not be looked at is shut out first: that fails
  // with the reason, before the archive is touched.
  if (source.found_known && source.found.size >= kSmallVersionBytes) {
    outcome = CreateTemporary(staging, source, &file);
    made = outcome.status == Status::kOk;
  }
  platform::SourceCapabilities capabilities;
  platform::SourceVersion marked;
  if (outcome.status == Status::kOk) outcome = ShutOutAndMark(source, &capabilities, &marked);
  // A small version is read, and judged, before the archive is touched; the
  // source is given back as soon as it is.
  Content content;
  bool whole = false;
  if (outcome.status == Status::kOk && !made && marked.size < kSmallVersionBytes) {
    outcome = ReadSmallVersion(source, marked, capabilities, &content, &whole);
  }
  const bool released = outcome.status != Status::kOk || whole;
  if (released) platform::ReleaseSource(source);
  // A small version, read whole, gets its temporary file now, with writers
  // let back in; so does one that held more than a small version can (a
  // pseudo-file that makes up its size), with writers still shut out.
  if (outcome.status == Status::kOk && !made) {
    outcome = CreateTemporary(staging, source, &file);
    made = outcome.status == Status::kOk;
  }
  if (outcome.status != Status::kOk) {
    if (!released) platform::ReleaseSource(source);
    if (made) platform::DiscardFile(file);
    return outcome;
  }
  CopyReport copied;
  if (whole) {
    outcome = platform::WriteFileAt(file, 0, content.bytes, content.size);
    copied.copied = copied.written = static_cast<std::int64_t>(content.size);
  } else {
    outcome = CopyMarkedVersion(source, file, marked, capabilities, &copied);
    platform::ReleaseSource(source);
  }
  if (outcome.status == Status::kOk) {
    outcome = FinishCopy(source, file, copied.copied, copied.written,
                         staging.archive.offers.partial_flush);
  }
  if (outcome.status == Status::kOk) outcome = Publish(file, name, staging);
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
  const std::int64_t now = platform::SecondsNow();
  for (const platform::Listing& entry : entries) {
    if (IsAbandonedTemporary(entry, now, process, platform::StateOfProcess)) {
      platform::RemoveEntry(work, entry.name, platform::EntryKind::kRegular);
    }
  }
}

// The stored line, once the archive's entries are durable: "stored" must
// survive a crash, whichever run published the snapshot.
// `stored` says whether this run published it (kArchivedNow) or found it
// (kArchivedBefore).
std::string DurableStoredLine(const std::string& source_path, const std::string& snapshot_path,
                              platform::Directory& archive, const std::string& name,
                              PassResult stored, PassResult* result) {
  const Outcome synced = platform::SyncDirectory(archive, name);
  if (!SyncDone(synced)) return NotStoredLine(source_path, snapshot_path, synced.reason);
  *result = stored;
  return StoredLine(source_path);
}

// The line for a snapshot name that is taken. A file there, or a link that
// leads to one, is the hour, kept from an earlier run or published a moment
// ago by another one. Anything else (a directory, a FIFO, a link that leads
// nowhere or to a directory) keeps nothing, and saying "stored" would hide
// an hour that is lost.
std::string TakenNameLine(const platform::NameLook& look, const std::string& source_path,
                          const std::string& snapshot_path, platform::Directory& archive,
                          const std::string& name, PassResult* result) {
  if (look.present && look.kind == platform::EntryKind::kDirectory) {
    return NotStoredLine(source_path, snapshot_path, look.directory_reason);
  }
  const std::string what = DescribeNoSnapshot(look);
  if (!what.empty()) return NotStoredLine(source_path, snapshot_path, what + " stands there");
  return DurableStoredLine(source_path, snapshot_path, archive, name, PassResult::kArchivedBefore,
                           result);
}

// Copies the source under its stamp unless that hour is already archived, and
// returns the line that says how it went. A copy that met a changing or busy
// source is tried again with a fresh version and a fresh stamp, so that the
// snapshot name always comes from the version that was copied.
std::string StoreVersion(const std::string& source_path, const std::string& targer_filename,
                         const std::string& output_dir, platform::SourceFile& source,
                         Staging& staging, PassResult* result, std::string* snapshot_name) {
  const std::string extension =
      ExtractExtension(targer_filename, platform::HostPathSyntax().lead_bytes);
  const std::int64_t deadline = platform::MonotonicMilliseconds() + kRetryMilliseconds;
  // The archive is the same for every try, and so is the part of the snapshot
  // path that names it: only the stamp after it may change.
  platform::Directory& archive = staging.archive;
  const std::string first_path = FormatSnapshotPath(output_dir, source.modified, extension);
  const EntryPath first = SplitEntryPath(first_path, platform::HostPathSyntax());
  const Outcome opened = platform::OpenDirectory(first.directory, &archive);
  if (opened.status != Status::kOk) {
    // Gone since it was looked at: the archive is missing, as a second look
    // would have found it.
    if (!IsDirectory(output_dir)) return DestinationMissingLine(output_dir);
    return NotStoredLine(source_path, first_path, opened.reason);
  }
  const std::size_t directory_length = first_path.size() - first.name.size();
  // The first try again comes at once; the pauses after it double.
  Backoff backoff(1, kLongestPauseMilliseconds);
  int pause = 0;
  bool last_try = false;
  std::int64_t last_try_ends = 0;
  for (;;) {
    const std::string snapshot_path = FormatSnapshotPath(output_dir, source.modified, extension);
    const std::string name = snapshot_path.substr(directory_length);
    *snapshot_name = name;

    // A cheap look first: most runs find their hour archived, and then nothing
    // is copied or written, even to a full or read-only archive. The look is
    // only a shortcut; the publication below refuses a taken name by itself.
    const platform::NameLook look = platform::LookAt(snapshot_path);
    if (look.present) {
      return TakenNameLine(look, source_path, snapshot_path, archive, name, result);
    }

    const Outcome outcome = CopyAndPublish(source, name, staging);
    switch (outcome.status) {
      case Status::kOk:
        return DurableStoredLine(source_path, snapshot_path, archive, name,
                                 PassResult::kArchivedNow, result);
      case Status::kExists:
        // Another run published this hour first; its version is the one kept.
        return TakenNameLine(platform::LookAt(snapshot_path), source_path, snapshot_path, archive,
                             name, result);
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
    const std::int64_t now = platform::MonotonicMilliseconds();
    if (now + pause >= deadline) {
      // The last try goes on while a writer holds the source, within its
      // bound: the writer whose change called for it may still be closing.
      const bool waiting = last_try && outcome.status == Status::kBusy && now < last_try_ends;
      if (!waiting && (outcome.status != Status::kChanged || last_try)) {
        if (outcome.status == Status::kBusy) *result = PassResult::kBusy;
        return NotStoredLine(source_path, snapshot_path, reason);
      }
      if (!last_try) last_try_ends = now + kLastTryWaitMilliseconds;
      last_try = true;
    }
    platform::PauseMilliseconds(pause);
    pause = backoff.Take(platform::MonotonicMilliseconds());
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
                          const std::string& output_dir, PassResult* result,
                          std::string* snapshot_name) {
  const std::string source_path = source_dir + targer_filename;
  *result = PassResult::kNotStored;
  std::string name;
  if (snapshot_name == nullptr) snapshot_name = &name;
  snapshot_name->clear();

  // The source stays open until the copy ends, so the stamp and the content
  // are taken from one and the same version of the file.
  platform::SourceFile source;
  if (!platform::OpenSource(source_path, &source)) {
    *result = PassResult::kNoSource;
    return SourceMissingLine(source_path);
  }

  std::string report;
  if (!IsDirectory(output_dir)) {
    report += CreatingLine(output_dir);
    report += MakeArchiveDirectory(output_dir) ? CreatedLine() : NotCreatedLine();
    // Test again whatever happened above: another run may have created the
    // directory, or removed it, in the meantime. One that was there at the
    // first look and is gone by now fails the archive's opening, with the
    // system's reason.
    if (!IsDirectory(output_dir)) {
      return report + DestinationMissingLine(output_dir);
    }
  }
  Staging staging;
  report += StoreVersion(source_path, targer_filename, output_dir, source, staging, result,
                         snapshot_name);
  if (staging.work_used) RemoveAbandonedTemporaries(staging.work);
  if (staging.work_asked) {
    // An empty work folder goes, whatever the outcome, so that the archive
    // holds nothing but snapshots: also when this run made it and then could
    // not write into it. A run that is about to write into it meanwhile finds
    // it gone and writes into the archive itself.
    platform::RemoveEntry(staging.archive, kWorkFolderName, platform::EntryKind::kDirectory);
  }
  return report;
}

}  // namespace quorlith

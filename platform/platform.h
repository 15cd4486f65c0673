// The one interface between the portable program and the operating system.
//
// Each backend (platform/posix, platform/win32) implements every function
// declared here with the same name and signature; the build picks exactly one.
// Paths and texts are byte strings that are used verbatim: nothing here adds or
// removes a delimiter, changes case or converts between code pages.
//
// The backends answer questions and carry out single steps; every decision
// (what counts as archived, when to try again, which names to use, which
// leftovers to remove, when a sync counts as done) is made by the portable
// code in snapshot/. Every fallible step answers with an Outcome, into which
// the backend has translated the OS's own error at its edge.
#ifndef QUORLITH_PLATFORM_PLATFORM_H_
#define QUORLITH_PLATFORM_PLATFORM_H_

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorlith::platform {

// The bytes that start a double-byte character in the system's code page.
// A byte that follows a lead byte is a trail byte and is never read as a
// delimiter, whatever its value.
struct LeadByteTable {
  std::bitset<256> lead;
  bool IsLead(unsigned char byte) const { return lead.test(byte); }
};

// A calendar time in the local time zone, to the hour.
struct LocalHour {
  int year = 0;   // Full year, e.g. 2008; may lie before 1980 or after 2107.
  int month = 0;  // 1 to 12.
  int day = 0;    // 1 to 31.
  int hour = 0;   // 0 to 23.
};

inline bool operator==(const LocalHour& a, const LocalHour& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour;
}

// What a step came to.
enum class Status {
  kOk,
  kExists,       // The name is taken; nothing was written.
  kChanged,      // The source changed while it was being read; nothing was published.
  kBusy,         // Another program holds the source shut for now; `reason` says so.
  kTooLong,      // The source yielded far more bytes than its size claims; nothing was
                 // published.
  kUnsupported,  // The filesystem, or this user's access to it, does not offer the
                 // step at all; nothing was done.
  kStopped,      // A stop was requested (see CatchStopRequests); nothing was published.
  kFailed,       // Any other failure; `reason` holds the system's text for it.
};

struct Outcome {
  Status status = Status::kOk;
  std::string reason;
};

// What each backend keeps behind the three handles below. Only the backend
// (or a stand-in platform) knows their layout.
struct SourceState;
struct DirectoryState;
struct FileState;

// One look at the open source's version, read past any cache of its
// attributes.
struct SourceVersion {
  std::uint64_t identity = 0;  // The file itself: its volume or device, and its number there.
  std::int64_t size = 0;       // The size that it claims.
  std::int64_t modified = 0;   // In the system's own units.
  std::int64_t changed = 0;    // Status change (POSIX) or creation (Windows).
  std::uint64_t links = 0;
  LocalHour hour;  // The local hour of `modified`.
  bool hour_known = false;
  // Since TakeVersion, a write was reported or the lock was broken.
  bool change_seen = false;
};

// A source file held open from the moment it is found until its content has
// been read (ReleaseSource), so that its stamp and its content come from one
// file. Being found holds no writer up: writers are shut out only while the
// content is read (TakeVersion), and a version that they made in between
// is no longer the one that was found.
class SourceFile {
 public:
  SourceFile();
  ~SourceFile();
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;

  // The local date and hour of the file's last modification, taken from the
  // open file (or, when it could not be opened, from its directory entry).
  LocalHour modified;
  // The version that was found, read from the open file as TakeVersion reads
  // one; `found_known` is false when it could not be read (the file could
  // not be opened).
  SourceVersion found;
  bool found_known = false;
  // The system's text for why the file that was found could not be opened
  // for reading; empty when it was opened.
  std::string open_failure;
  std::unique_ptr<SourceState> state;
};

// An open directory that files are made in, published into or listed.
class Directory {
 public:
  Directory();
  ~Directory();
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  // Set when it is opened: files can be made in it with no name, to be named
  // only when published (CreateNewFile with no name). Where this is false,
  // none is asked for.
  bool unnamed_files = false;
  std::unique_ptr<DirectoryState> state;
};

// A new file that a copy is written into before it is published: unnamed, or
// under a name of the portable code's choosing.
class NewFile {
 public:
  NewFile();
  ~NewFile();  // Closes it; an unpublished name stays until DiscardFile.
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  std::unique_ptr<FileState> state;
};

// Finds a regular file (or a link to one) at `path` and opens it for reading
// without blocking, closing whatever `source` held before, and records the
// version found. False when nothing usable is there: no entry, a directory,
// a FIFO, a socket or a device. A regular file that exists but cannot be
// opened still counts: `open_failure` says why, and TakeVersion then fails
// with the reason (kBusy when a writer holds it for the moment). Whatever is
// swapped in at `path` meanwhile, nothing but a regular file is ever opened
// for reading. The open file shares everything: a writer that opens it for
// writing, or a deleter, goes ahead, until TakeVersion. A file that is only
// to be read, never copied, is read by ReadSourceAt without TakeVersion, and
// so holds nobody up at all (on Windows every other reader, writer and
// deleter is let in).
bool OpenSource(const std::string& path, SourceFile* source);

// What an entry is itself, symbolic links not followed.
enum class EntryKind {
  kRegular,    // A regular file.
  kLink,       // A symbolic link, dangling or not, to a file or a directory; on
               // Windows also a junction.
  kDirectory,  // A real directory, not a link to one.
  kOther,      // Anything else: a FIFO, a socket, a device.
};

// What stands at a path, for telling cheaply whether it changed since it was
// last looked at: the same file, size and times. Links are followed.
struct FileVersion {
  bool present = false;  // Something other than a directory is there: a file, a FIFO.
  std::uint64_t identity = 0;
  std::int64_t size = 0;
  std::int64_t modified = 0;  // In the system's own units.
  std::int64_t changed = 0;   // Status change (POSIX) or creation (Windows).
};
inline bool operator==(const FileVersion& a, const FileVersion& b) {
  return a.present == b.present && a.identity == b.identity && a.size == b.size &&
         a.modified == b.modified && a.changed == b.changed;
}

// What stands at a name: the entry itself, and what following its links
// reaches. Reads the entries alone: nothing is opened for reading, so a
// writer is never held up, and a FIFO never blocks the look.
struct NameLook {
  bool present = false;                // An entry stands at the name; the rest holds only then.
  EntryKind kind = EntryKind::kOther;  // The entry itself, links not followed.
  // What following links reaches: kLink for a link that leads nowhere (to no
  // entry, in a loop, or where this user cannot look).
  EntryKind target = EntryKind::kOther;
  // What `target` is, when it is no directory.
  FileVersion version;
  // When `target` is a regular file: the local hour of its last
  // modification, the stamp that a run would give it now.
  bool hour_known = false;
  LocalHour hour;
  // When `kind` is kDirectory: the system's text for a directory that stands
  // where a file must go.
  std::string directory_reason;
};
NameLook LookAt(const std::string& path);

// Creates one directory, not its parents, with the default permissions. Its
// entry in the parent is not yet durable: that is SyncDirectory's job, on the
// directory that holds it.
Outcome CreateDirectoryAt(const std::string& path);

// How this host spells paths: the bytes that end a directory's name (the
// first is the one the system writes itself), whether a drive's name ("C:")
// may lead a path, ending a directory prefix as a delimiter does, and the
// lead bytes of the code page that command lines and paths are in (none on a
// host whose byte strings hold no double-byte characters).
struct PathSyntax {
  std::string delimiters;
  bool drives = false;
  LeadByteTable lead_bytes;
};
const PathSyntax& HostPathSyntax();

// Opens the directory that `prefix` spells, for making files in it and
// syncing it: a path that ends in a delimiter, or a drive's name alone (that
// drive's current directory). Needs no right to list or read the directory:
// one that this user may only enter or write into (mode 0711 or 0733) opens
// too.
Outcome OpenDirectory(const std::string& prefix, Directory* directory);

// Opens the directory `name` inside `parent`, creating it first (hidden, with
// the default permissions) when it is missing. kFailed when something else
// stands there or it cannot be made.
Outcome OpenSubdirectory(Directory& parent, const std::string& name, Directory* child);

// Makes the entries of `directory` durable, the entry `name` among them.
// Where this user may not open the directory itself for it (it may only be
// entered, or written into: mode 0711 or 0733), the whole filesystem is
// flushed instead, through the file `name`. kUnsupported only where the
// filesystem itself cannot flush a directory: it is read-only, or keeps no
// separate directory data to flush.
Outcome SyncDirectory(Directory& directory, const std::string& name);

// Makes a new file for a copy of `source` in `directory`, named `name`, or
// unnamed when `name` is empty, with access no wider than the source's: its
// group, or failing that no group access, and no access that the directory's
// defaults would add. An unnamed file vanishes by itself when the process
// ends, even when it is killed; it is kUnsupported where the filesystem
// cannot make one, or could not publish it. A named one is kExists when
// `name` is taken.
Outcome CreateNewFile(Directory& directory, const std::string& name, const SourceFile& source,
                      NewFile* file);

// What is known of the writers of a version that TakeVersion took.
struct SourceCapabilities {
  // A lock keeps out every writer that opens the file through this host's
  // kernel, from now until the copy has read the content, and at the latest
  // until LetWritersIn or ReleaseSource.
  bool writers_shut_out = false;
  // Writers may sit where no lock or change event of this host sees them,
  // lock or not: below the mount (FUSE, and stacked filesystems such as
  // overlayfs, whose layers are written past it) or on other hosts (NFS,
  // SMB).
  bool writers_out_of_sight = false;
  // The filesystem makes up the sizes of its files (/proc, /sys), and makes
  // their content as it is read.
  bool sizes_made_up = false;
};

// Takes the version of the open source that stands now, for reading: keeps
// writers away from it while its content is read, where the OS offers a lock
// for it, records the version, starts watching for changes to it, and tells
// what it is (`version`) and what is known of its writers (`writers`).
// Called just before the read starts; the lock goes back by LetWritersIn or
// ReleaseSource right after it. A writer that comes while the lock is held
// is let in at once (POSIX), or refused until the lock goes back (Windows),
// and a copy that sees it ends at its next look. kBusy, at once and without
// waiting: another program has the file open for writing now, or holds it
// shut. Any other failure to open the source is kFailed.
Outcome TakeVersion(SourceFile& source, SourceVersion* version, SourceCapabilities* writers);

// Reads up to `size` bytes of the open source from `offset` on into `bytes`,
// and sets `got` to how many there were: 0 at the end of the file. Where its
// writers may be out of sight, a read from the start comes from the
// filesystem itself, not from this host's cache of the file's pages, which
// may still hold what an earlier read found.
Outcome ReadSourceAt(SourceFile& source, std::int64_t offset, char* bytes, std::size_t size,
                     std::size_t* got);

// Writes all `size` bytes into `file` from `offset` on.
Outcome WriteFileAt(NewFile& file, std::int64_t offset, const char* bytes, std::size_t size);

// Looks at the open source again: what stands now, and whether a change was
// seen since TakeVersion.
Outcome LookAtSource(SourceFile& source, SourceVersion* version);

// True once a change to the open source was reported since TakeVersion: its
// lock was asked back by a writer, or a change event came. Cheap enough for
// every chunk of a copy: no attribute is read.
bool ChangeReported(SourceFile& source);

// Where the next data of the open source lies from `offset` on: from `*data`
// up to `*hole`, where a hole or the end of the file begins. `*data` is -1
// when nothing but a hole lies between `offset` and the end. kUnsupported
// where the filesystem does not tell holes from data: all of it is data.
Outcome NextDataRegion(SourceFile& source, std::int64_t offset, std::int64_t* data,
                       std::int64_t* hole);

// Has the kernel copy up to `length` bytes of the open source from `offset`
// on to the same offset in `file`, sharing the filesystem's blocks where it
// can, and sets `moved` to how many it copied; 0 at the end of the file, and
// where the filesystem makes up its sizes (/proc, /sys). kUnsupported where
// the kernel cannot copy between the two: reads and writes do it then.
Outcome CopyRangeInKernel(SourceFile& source, NewFile& file, std::int64_t offset,
                          std::int64_t length, std::int64_t* moved);

// Reads up to `size` bytes of `file`, which a copy filled, from `offset` on
// into `bytes`, and sets `got` to how many there were: 0 at its end.
Outcome ReadFileAt(NewFile& file, std::int64_t offset, char* bytes, std::size_t size,
                   std::size_t* got);

// Gives the lock of TakeVersion back, so that writers go ahead at once,
// and keeps the source open for reading it again. A change from then on is seen by
// change events, size, times and content, never by the lock. Where the OS
// lets no writer in that refuses to share the file with readers while any
// reader holds it (Windows), such a writer still waits for ReleaseSource, as
// it would for any other reader.
void LetWritersIn(SourceFile& source);

// Gives the lock of TakeVersion back, so that writers go ahead at once;
// the source may be closed. Called as soon as the content needs no more
// reading; nothing of the source is read after it.
void ReleaseSource(SourceFile& source);

// Makes the complete copy `length` bytes long, where a hole at its end left
// it shorter, gives it the marked version's modification time, makes it a
// plain file, and flushes it to disk. kStopped when a stop request came
// before the flush was through.
Outcome FinishCopy(SourceFile& source, NewFile& file, std::int64_t length);

// The ways in which PublishFile can give a copy its name.
enum class PublishRoute {
  // By one call that refuses a name that is taken: kExists then, whatever
  // stands there (a file, a symbolic link, a directory). kUnsupported, with
  // nothing done, where the filesystem offers no such call (neither hard
  // links nor renames that refuse a taken name).
  kRefusingTakenName,
  // The last resort, for a named `file` on a filesystem that offers no
  // publication that refuses a taken name: a move, just after a look at the
  // name through `directory`. kExists when anything stands there; kFailed,
  // with nothing moved, when the look itself fails. Two runs at the very same
  // moment could both find the name free.
  kMoveAfterLook,
};

// Gives the complete `file` the name `name` in `directory` by `route`. The
// new name is durable once `directory` is synced.
Outcome PublishFile(NewFile& file, Directory& directory, const std::string& name,
                    PublishRoute route);

// Closes `file` and removes its temporary name, if it still has one.
void DiscardFile(NewFile& file);

// Whether the process that a temporary file's name records still runs. Runs
// in another PID namespace or on another host cannot be seen: kUnknown or,
// where the OS cannot tell them apart, kGone. kUnknown too where the OS will
// not say whether the process has ended (Windows refuses to open it).
enum class ProcessState { kRunning, kGone, kUnknown };

// One entry of a listed directory.
struct Listing {
  std::string name;
  bool is_directory = false;  // kind is kDirectory.
  // How long ago, in seconds, the entry was last changed in any way (written,
  // renamed, its attributes set); negative when its time lies in the future.
  std::int64_t changed_seconds_ago = 0;
  // What the entry is itself, links not followed.
  EntryKind kind = EntryKind::kOther;
};

// Lists the entries of `directory`, "." and ".." left out.
Outcome ListDirectory(Directory& directory, std::vector<Listing>* entries);

ProcessState StateOfProcess(std::uint32_t process_id);
std::uint32_t CurrentProcessId();

// Removes the entry `name` from `directory` if it is of the kind `expected`:
// the entry itself, never what a link there points at.
// - kRegular, a file: a link there goes as a link on POSIX, and is refused
//   on Windows, as is a file that can only be reached by following a link.
//   kBusy where a running program still holds it open and the OS refuses
//   removal for that reason.
// - kLink, a symbolic link (or junction), even one to a directory: kFailed,
//   with nothing removed, when no link stands there now.
// - kRegular and kLink leave alone whatever else stands there now (a FIFO, a
//   device): on Windows in the removal itself, on POSIX by a look just before
//   it, since POSIX has no removal that checks the kind.
// - kDirectory, a directory, only if it is empty: kFailed when it is not, or
//   cannot be removed.
Outcome RemoveEntry(Directory& directory, const std::string& name, EntryKind expected);

// A clock that only moves forwards, in milliseconds, and a pause on it. The
// pause ends early when a stop is requested.
std::int64_t MonotonicMilliseconds();
void PauseMilliseconds(int milliseconds);

// The time now, in seconds since 1970-01-01 00:00 UTC.
std::int64_t SecondsNow();

// A calendar time in the local time zone, to the second.
struct LocalTime {
  LocalHour hour;
  int minute = 0;  // 0 to 59.
  int second = 0;  // 0 to 60.
};

// The local date and time of the instant `seconds` (since 1970-01-01 00:00
// UTC), by the offset in force at that instant. False when the system cannot
// say.
bool LocalTimeAt(std::int64_t seconds, LocalTime* time);

// From here on, the requests that would end the process (Ctrl+C, Ctrl+Break,
// the console window closed, a logoff or shutdown, SIGTERM, SIGINT, SIGHUP)
// only set a flag that StopRequested reads, and end every wait and pause. A
// process that never calls this is ended by them as usual.
void CatchStopRequests();
bool StopRequested();

// Says that a requested stop has been carried out: the host may end the
// process now. Windows ends a process soon after its console window closes;
// until this is called, it is held off for a few seconds.
void ConfirmStop();

// A watch on one directory for changes to one name in it.
struct WatchState;
class DirectoryWatch {
 public:
  DirectoryWatch();
  ~DirectoryWatch();
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;
  std::unique_ptr<WatchState> state;
};

// Starts watching the directory that `directory` spells (as OpenDirectory
// takes it: ending in a delimiter, or a drive's name alone) for the entry
// `name`, which holds no delimiter:
// written and closed, created, or moved or renamed into place. Ends any watch
// that `watch` held. kUnsupported, with the reason, where the filesystem
// gives no events for changes made elsewhere (NFS, SMB, FUSE); kFailed where
// the directory cannot be watched (missing, no access).
Outcome StartWatch(const std::string& directory, const std::string& name, DirectoryWatch* watch);

// What a wait on a watch ended with.
enum class Change {
  kNone,     // The time ran out; the watch still stands on the directory.
  kName,     // The name changed, or the system lost count of events and it may have.
  kRenamed,  // The last change to the name gave it a file that was renamed or moved
             // there: a version that its writer had finished by then.
  kBroken,   // The watch no longer sees the directory that the path names: it was
             // removed, renamed or replaced, or its filesystem went away.
  kStop,     // A stop was requested.
};

// Waits up to `milliseconds` for the first of the above. Changes to other
// names in the directory are passed over. `reason` says why on kBroken.
Change WaitForChange(DirectoryWatch& watch, int milliseconds, std::string* reason);

// The two streams that a run writes its report into.
enum class StandardStream { kOutput, kError };

// Writes all the bytes to `stream` unchanged. On failure returns false and
// sets `reason`, where one is asked for, to the system's text. A failure to
// write to standard error is for the caller to pass over: there is nowhere
// left to report it.
bool WriteStandardStream(StandardStream stream, const std::string& bytes, std::string* reason);

// Makes the calling thread, a helper of the program's own, one that no
// request from outside (a stop, a lease break) is delivered to, so that each
// reaches the thread that waits for it.
void KeepRequestsAway();

// Keeps the standard output and error slots occupied so that no file the run
// opens can take their place; a slot that was closed stays unwritable.
void GuardStandardStreams();

// The whole command line as one string, for hosts that hand the program an
// unsplit line. False on hosts that deliver the parameters already split.
bool ReadCommandLine(std::string* line);

}  // namespace quorlith::platform

#endif  // QUORLITH_PLATFORM_PLATFORM_H_

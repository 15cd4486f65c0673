// The one interface between the portable program and the operating system.
//
// Each backend (platform/posix, platform/win32) implements every function
// declared here with the same name and signature; the build picks exactly one.
// Paths and texts are byte strings that are used verbatim: nothing here adds or
// removes a delimiter, changes case or converts between code pages.
#ifndef QUORLITH_PLATFORM_PLATFORM_H_
#define QUORLITH_PLATFORM_PLATFORM_H_

#include <bitset>
#include <cstdint>
#include <string>

namespace quorlith::platform {

// The bytes that start a double-byte character in the system's code page.
// A byte that follows a lead byte is a trail byte and is never read as a
// delimiter, whatever its value.
struct LeadByteTable {
  std::bitset<256> lead;
  bool IsLead(unsigned char byte) const { return lead.test(byte); }
};

// The lead bytes of the code page that command lines and paths are in. On a
// host whose byte strings hold no double-byte characters the table is empty.
const LeadByteTable& AnsiLeadBytes();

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

// What an operation came to, translated from the OS's own error at the
// backend's edge.
enum class Status {
  kOk,
  kExists,   // The destination name is taken; nothing was written.
  kChanged,  // The source changed while it was being read; nothing was written.
  kBusy,     // Another program holds the source shut for now; `reason` says so.
  kFailed,   // Any other failure; `reason` holds the system's text for it.
};

struct Outcome {
  Status status = Status::kOk;
  std::string reason;
};

// A source file held open from the moment it is found until the copy ends, so
// that its stamp and its content come from one version.
class SourceFile {
 public:
  SourceFile() = default;
  ~SourceFile();
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;

  // The local date and hour of the file's last modification, taken from the
  // open file (or, when it could not be opened, from its directory entry).
  LocalHour modified;

 private:
  friend bool OpenSource(const std::string& path, SourceFile* source);
  friend Outcome CopyWithoutReplace(SourceFile& source, const std::string& destination);

  // The OS's handle, or -1 when not open. A stand-in platform may not use it.
  [[maybe_unused]] std::intptr_t handle_ = -1;
  std::string open_failure_;            // Why a regular file could not be opened.
  [[maybe_unused]] bool busy_ = false;  // It could not be opened: a writer holds it.
};

// Finds a regular file (or a link to one) at `path` and opens it for reading
// without blocking, closing whatever `source` held before. False when nothing
// usable is there: no entry, a directory, a FIFO, a socket or a device. A
// regular file that exists but cannot be opened still counts; the copy then
// fails with the reason (kBusy when a writer holds it for the moment).
bool OpenSource(const std::string& path, SourceFile* source);

// What stands at a name, symbolic links not followed.
enum class Entry {
  kNothing,    // No entry (or none that can be seen).
  kFile,       // A file, a symbolic link (dangling or not) or any other non-directory.
  kDirectory,  // A real directory, not a link to one.
};
Entry LookAtName(const std::string& path);

// The system's text for a directory that stands where a file must go.
std::string DescribeDirectoryAtName();

// Makes the entries of the directory that holds `path` durable. Cheap when
// nothing in it is waiting to be written.
Outcome SyncDirectoryOf(const std::string& path);

// A clock that only moves forwards, in milliseconds, and a pause on it.
std::int64_t MonotonicMilliseconds();
void PauseMilliseconds(int milliseconds);

// True exactly when `path` names an existing directory (links followed).
bool IsDirectory(const std::string& path);

// Creates one directory, not its parents, with the default permissions, and
// makes its entry durable. False when it could not be created.
bool CreateDirectoryAt(const std::string& path);

// Copies the whole source to `destination`, which must not exist. The copy is
// written under a temporary name beside the destination, flushed to disk, and
// then published by a call that fails when the name is taken, so the name
// either stays free or holds the complete file. A symbolic link or any other
// entry at that name counts as taken. The temporary file is removed on every
// failure. The copy carries the source's modification time. kChanged when the
// version being copied is not one whole version of the hour in `modified`.
// The publication itself makes the new name durable.
Outcome CopyWithoutReplace(SourceFile& source, const std::string& destination);

// Writes all the bytes to standard output unchanged. On failure returns false
// and sets `reason` to the system's text.
bool WriteStandardOutput(const std::string& bytes, std::string* reason);

// Writes all the bytes to standard error; failures are ignored, because there
// is nowhere left to report them.
void WriteStandardError(const std::string& bytes);

// Keeps the standard output and error slots occupied so that no file the run
// opens can take their place; a slot that was closed stays unwritable.
void GuardStandardStreams();

// The whole command line as one string, for hosts that hand the program an
// unsplit line. False on hosts that deliver the parameters already split.
bool ReadCommandLine(std::string* line);

}  // namespace quorlith::platform

#endif  // QUORLITH_PLATFORM_PLATFORM_H_

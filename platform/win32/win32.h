// What the Win32 backend's files share. Nothing here is seen by the portable
// program, which knows only platform/platform.h.
//
// One convention throughout: a step that can fail returns an Outcome, made
// from GetLastError here at the edge; nothing past this backend sees an
// error code.
#ifndef QUORLITH_PLATFORM_WIN32_WIN32_H_
#define QUORLITH_PLATFORM_WIN32_WIN32_H_

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace quorlith::platform {

namespace win32 {

// The system's text for an error code, without its trailing line end.
std::string ErrorText(DWORD error);

inline Outcome Failed(DWORD error) { return Outcome{Status::kFailed, ErrorText(error)}; }
inline Outcome Unsupported(DWORD error) { return Outcome{Status::kUnsupported, ErrorText(error)}; }

// Closes a handle when it goes out of scope.
class Handle {
 public:
  Handle() = default;
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  void reset(HANDLE handle = INVALID_HANDLE_VALUE) {
    if (valid()) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Writes all of `size` bytes, going on after partial writes. A write that
// takes nothing is an error.
Outcome WriteAll(HANDLE file, const char* bytes, std::size_t size);

// The local date and time of a file time, by the time-zone rules of its
// year, and its hour alone.
bool ToLocalTime(const FILETIME& time, LocalTime* local_time);
bool ToLocalHour(const FILETIME& time, LocalHour* hour);

// Seconds from 1601-01-01, where FILETIME counts from, to 1970-01-01.
constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;

// The type of the drive that holds `path`, as GetDriveType tells it for the
// root of the volume that the path lies on.
UINT DriveTypeOf(const std::string& path);

// Whether the writers of a file at `path`, on a drive of `drive_type` (as
// GetDriveType tells it), may sit on other hosts: a network drive, or a
// share named by its UNC path.
bool WritersOnOtherHosts(const std::string& path, UINT drive_type);

}  // namespace win32

struct SourceState;

namespace win32 {

// Reads the identity, size and times of the open source into `version`.
bool ReadStatus(HANDLE file, SourceState* version);

// Fills `version` from what ReadStatus recorded in `state`.
void Describe(const SourceState& state, SourceVersion* version);

// Records the version of the open source that stands now.
Outcome MarkVersion(SourceState& state, SourceVersion* version);

// The last-write time that `version` recorded.
FILETIME LastWriteTime(const SourceState& version);

// Reads the open source's access list into `state`, once, while its handle
// is open; a copy's new file takes it.
void ReadSourceAccess(SourceState& state);

// The event that is signalled once a stop is requested, or null when stop
// requests are not caught.
HANDLE StopEvent();

}  // namespace win32

struct SourceState {
  // Open for reading, or invalid: sharing everything from OpenSource on, and
  // with writers shut out from TakeVersion until LetWritersIn or
  // ReleaseSource.
  win32::Handle file;
  bool shut_out = false;             // TakeVersion traded `file` for one that denies writers.
  bool busy = false;                 // It could not be opened because a writer holds it.
  bool out_of_sight = false;         // Its writers may sit on other hosts.
  std::uint32_t volume = 0;          // The serial number of its volume, when it was found.
  std::uint64_t identity = 0;        // Its volume and its index there.
  FILE_STANDARD_INFO standard = {};  // The version that the copy takes: size,
  FILE_BASIC_INFO times = {};        // link count, pending deletion and times.
  // Its security descriptor (freed by LocalFree) and the access list in it,
  // once read; `dacl` null where it has none, or it could not be read.
  std::shared_ptr<void> access;
  PACL dacl = nullptr;
  bool access_read = false;
};

struct DirectoryState {
  std::string prefix;  // Empty (the current directory) or ending in a delimiter.
  // The directory itself, open for no access: a sync or a listing reopens
  // it, so each speaks of this directory even if another now has its name.
  win32::Handle handle;
};

struct FileState {
  win32::Handle file;
  std::string path;
  bool moved = false;  // The file now stands under the snapshot's name.
};

}  // namespace quorlith::platform

#endif  // QUORLITH_PLATFORM_WIN32_WIN32_H_

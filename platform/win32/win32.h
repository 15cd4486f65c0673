// What the Win32 backend's files share. Nothing here is seen by the portable
// program, which knows only platform/platform.h.
#ifndef QUORLITH_PLATFORM_WIN32_WIN32_H_
#define QUORLITH_PLATFORM_WIN32_WIN32_H_

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace quorlith::platform::win32 {

// The system's text for an error code, without its trailing line end.
std::string ErrorText(DWORD error);

inline Outcome Failed(DWORD error) { return Outcome{Status::kFailed, ErrorText(error)}; }

inline HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Writes all of `size` bytes, going on after partial writes.
bool WriteAll(HANDLE file, const char* bytes, std::size_t size);

// The leading part of `path` up to and including its last delimiter: the
// directory that the snapshot goes into, as the path itself spells it.
std::string DirectoryPrefix(const std::string& path);

// The local date and hour of a file time, by the time-zone rules of its year.
bool ToLocalHour(const FILETIME& time, LocalHour* hour);

// What identifies one version of an open file's content.
struct Version {
  FILE_STANDARD_INFO standard;  // Size, link count, pending deletion.
  FILE_BASIC_INFO times;
};

bool ReadVersion(HANDLE file, Version* version);

// Fills the new file `target` with the content of the open `source`, whose
// version was `version` before the copy, and flushes it. kChanged when the
// source is not that version any more.
Outcome FillCopy(HANDLE source, HANDLE target, const Version& version);

FILETIME LastWriteTime(const Version& version);

}  // namespace quorlith::platform::win32

#endif  // QUORLITH_PLATFORM_WIN32_WIN32_H_

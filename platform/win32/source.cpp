// The Win32 backend: the source file. It is opened once, sharing everything
// until its content is read (platform/win32/lock.cpp shuts writers out for
// the read alone), and copied whole or not at all.
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include "platform/win32/win32.h"

namespace quorlith::platform {

// Times are kept as FILETIME counts them: in 100-nanosecond units.
const std::int64_t kTimeUnitsPerSecond = 10000000;

namespace win32 {

bool ReadStatus(HANDLE file, SourceState* version) {
  BY_HANDLE_FILE_INFORMATION entry;
  if (!GetFileInformationByHandle(file, &entry)) return false;
  // The volume and the file's index on it, as LookAt tells them. The volume
  // is the one recorded when the file was found: an open file never moves to
  // another, and Wine answers 0 for one renamed since it was opened.
  version->identity =
      (static_cast<std::uint64_t>(version->volume) << 32) ^
      ((static_cast<std::uint64_t>(entry.nFileIndexHigh) << 32) | entry.nFileIndexLow);
  return GetFileInformationByHandleEx(file, FileStandardInfo, &version->standard,
                                      sizeof version->standard) &&
         GetFileInformationByHandleEx(file, FileBasicInfo, &version->times, sizeof version->times);
}

FILETIME LastWriteTime(const SourceState& version) {
  FILETIME time;
  time.dwLowDateTime = version.times.LastWriteTime.LowPart;
  time.dwHighDateTime = static_cast<DWORD>(version.times.LastWriteTime.HighPart);
  return time;
}

namespace {

// The local time of `universal` by the rules that the zone had in `year`.
bool ToLocalTimeOfYear(const SYSTEMTIME& universal, WORD year, SYSTEMTIME* local) {
  TIME_ZONE_INFORMATION zone;
  return GetTimeZoneInformationForYear(year, nullptr, &zone) &&
         SystemTimeToTzSpecificLocalTime(&zone, &universal, local);
}

}  // namespace

bool ToLocalTime(const FILETIME& time, LocalTime* local_time) {
  // The zone's rules change over the years (the United States moved its
  // summer time in 2007), so the hour is taken by the rules of the file's own
  // year, not by today's. Years before the first or after the last that the
  // system's table holds get its first or last rules, as Windows gives them.
  // The local year can differ from the universal one around New Year; then
  // the local year's rules are the ones that count.
  SYSTEMTIME universal, local;
  if (!FileTimeToSystemTime(&time, &universal)) return false;
  if (!ToLocalTimeOfYear(universal, universal.wYear, &local)) {
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local)) return false;
  } else if (local.wYear != universal.wYear) {
    SYSTEMTIME again;
    if (ToLocalTimeOfYear(universal, local.wYear, &again)) local = again;
  }
  local_time->hour = LocalHour{local.wYear, local.wMonth, local.wDay, local.wHour};
  local_time->minute = local.wMinute;
  local_time->second = local.wSecond;
  return true;
}

bool ToLocalHour(const FILETIME& time, LocalHour* hour) {
  LocalTime local_time;
  if (!ToLocalTime(time, &local_time)) return false;
  *hour = local_time.hour;
  return true;
}

namespace {

bool IsDelimiter(char c) { return c == '\\' || c == '/'; }

}  // namespace

UINT DriveTypeOf(const std::string& path) {
  char root[MAX_PATH + 1];
  if (!GetVolumePathNameA(path.c_str(), root, sizeof root)) return DRIVE_UNKNOWN;
  return GetDriveTypeA(root);
}

bool WritersOnOtherHosts(const std::string& path, UINT drive_type) {
  if (drive_type == DRIVE_REMOTE) return true;
  // A UNC path names a share on a server: \\server\share\..., or the same
  // behind the prefix that lifts the length limit, \\?\UNC\server\share\...
  // A path behind \\?\ or \\.\ otherwise names a drive or a device.
  if (path.size() < 3 || !IsDelimiter(path[0]) || !IsDelimiter(path[1])) return false;
  if (path[2] != '?' && path[2] != '.') return true;
  return path.size() >= 8 && IsDelimiter(path[3]) &&
         CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, path.c_str() + 4, 3, "UNC", 3) ==
             CSTR_EQUAL &&
         IsDelimiter(path[7]);
}

}  // namespace win32

SourceFile::SourceFile() : state(new SourceState) {}
SourceFile::~SourceFile() = default;

void win32::ReadSourceAccess(SourceState& state) {
  if (state.access_read || !state.file.valid()) return;
  state.access_read = true;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(state.file.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                      &state.dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    state.dacl = nullptr;
    return;
  }
  state.access.reset(descriptor, [](void* held) { LocalFree(held); });
}

bool OpenSource(const std::string& path, SourceFile* source) {
  SourceState& state = *source->state;
  state.file.reset();
  state.access.reset();
  state.dacl = nullptr;
  state.access_read = false;
  state.shut_out = false;
  state.busy = false;
  source->found = {};
  source->found_known = false;
  source->open_failure.clear();
  // Writers on other hosts (a network drive, a share named by its UNC path)
  // are not all kept out by a share mode, nor seen by this host.
  state.out_of_sight = win32::WritersOnOtherHosts(path, win32::DriveTypeOf(path));
  // A handle that asks for no access at all pins what stands at the path now,
  // links followed, and reads nothing: no sharing is checked, so a producer
  // that holds the file is neither disturbed nor refused, and a device or a
  // console is not opened for reading. Only a file on disk, and not a
  // directory, is then opened for reading, through the pinned handle itself,
  // so nothing swapped in at the path since can take its place.
  win32::Handle pinned;
  pinned.reset(CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION entry;
  if (!pinned.valid()) {
    // Nothing there, or a file that this user may not even look at: the
    // directory entry still tells a file from a directory.
    const DWORD error = GetLastError();
    WIN32_FILE_ATTRIBUTE_DATA listed;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &listed) ||
        (listed.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return false;
    }
    source->open_failure = win32::ErrorText(error);
    state.busy = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
    return win32::ToLocalHour(listed.ftLastWriteTime, &source->modified);
  }
  if (GetFileType(pinned.get()) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(pinned.get(), &entry) ||
      (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return false;
  }
  // Until the content is read, the file is held open sharing everything, so
  // that a producer that opens it for writing (or deletes or renames it)
  // meanwhile goes ahead: TakeVersion keeps writers out only for the read.
  const HANDLE file =
      ReOpenFile(pinned.get(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                 FILE_FLAG_SEQUENTIAL_SCAN);
  if (file == INVALID_HANDLE_VALUE) {
    // A file that cannot be opened for reading (no access, held by a writer
    // that lets no reader in) is still a file; its copy fails with the
    // reason, or is tried again when a writer only holds it for a moment.
    const DWORD error = GetLastError();
    source->open_failure = win32::ErrorText(error);
    state.busy = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
    return win32::ToLocalHour(entry.ftLastWriteTime, &source->modified);
  }
  state.file.reset(file);
  state.volume = entry.dwVolumeSerialNumber;
  // The stamp and the version found come from one look at the open file.
  if (win32::ReadStatus(file, &state)) {
    win32::Describe(state, &source->found);
    source->found_known = true;
    return win32::ToLocalHour(win32::LastWriteTime(state), &source->modified);
  }
  return win32::ToLocalHour(entry.ftLastWriteTime, &source->modified);
}

}  // namespace quorlith::platform

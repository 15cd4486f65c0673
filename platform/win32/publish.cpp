// The Win32 backend: the archive. Paths are ANSI byte strings handed to the
// *A functions unchanged. A copy is written under a short hidden temporary
// name, flushed, and only then moved to the snapshot name by a call that
// refuses a name that is taken. Every OS error is turned into an Outcome or a
// false return here, with FormatMessageA's text as the reason.
#include <windows.h>

#include <cstdint>

#include "platform/temporary_name.h"
#include "platform/win32/win32.h"

namespace quorlith::platform {

namespace win32 {
namespace {

// True while the process `pid` exists and has not ended.
bool ProcessRuns(std::uint32_t pid) {
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
  DWORD code = 0;
  const bool running = !GetExitCodeProcess(process, &code) || code == STILL_ACTIVE;
  CloseHandle(process);
  return running;
}

// Removes the temporary files that killed runs left beside the snapshot:
// those of this program's naming whose process is gone. Nothing else.
void RemoveAbandonedTemporaries(const std::string& prefix) {
  WIN32_FIND_DATAA entry;
  const HANDLE search = FindFirstFileA((prefix + ".q*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    std::uint32_t pid = 0;
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        !ParseTemporaryName(entry.cFileName, &pid) || pid == GetCurrentProcessId() ||
        ProcessRuns(pid)) {
      continue;
    }
    DeleteFileA((prefix + entry.cFileName).c_str());
  } while (FindNextFileA(search, &entry));
  FindClose(search);
}

// Creates a hidden temporary file beside `destination`. Its name is no longer
// than the snapshot's own, so every snapshot path that fits the path limit
// can be written. CREATE_NEW keeps it apart from any other run's.
HANDLE CreateTemporary(const std::string& destination, std::string* name) {
  const std::string prefix = DirectoryPrefix(destination);
  RemoveAbandonedTemporaries(prefix);
  for (unsigned attempt = 0; attempt <= 0xFF; ++attempt) {
    *name = prefix + FormatTemporaryName(GetCurrentProcessId(), attempt);
    // Not shared: nobody else touches the copy while it is written.
    const HANDLE file = CreateFileA(name->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return file;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return INVALID_HANDLE_VALUE;
}

// Translates a failed publication. A file at the name is a snapshot kept from
// an earlier run; a directory there is not, and the hour cannot be stored.
Outcome PublishFailure(DWORD error, const std::string& destination) {
  if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) return Failed(error);
  if (LookAtName(destination) == Entry::kDirectory) return Failed(error);
  return Outcome{Status::kExists, {}};
}

}  // namespace
}  // namespace win32

using win32::Failed;

bool IsDirectory(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

Entry LookAtName(const std::string& path) {
  // GetFileAttributesA does not follow a symbolic link or junction: a link to
  // a directory is a link, and counts as a file here.
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Entry::kNothing;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return Entry::kDirectory;
  return Entry::kFile;
}

std::string DescribeDirectoryAtName() { return win32::ErrorText(ERROR_ALREADY_EXISTS); }

Outcome SyncDirectoryOf(const std::string& path) {
  // The directory's entries are flushed through a handle to it, which needs
  // write access. Where there is none (a read-only medium, an archive that
  // this user may not change), nothing of this user's can be waiting there.
  std::string directory = win32::DirectoryPrefix(path);
  if (directory.empty()) directory = ".";
  const HANDLE handle = CreateFileA(directory.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Outcome{};
  const bool flushed = FlushFileBuffers(handle);
  const DWORD error = GetLastError();
  CloseHandle(handle);
  if (!flushed && error != ERROR_ACCESS_DENIED && error != ERROR_INVALID_FUNCTION &&
      error != ERROR_WRITE_PROTECT) {
    return Failed(error);
  }
  return Outcome{};
}

bool CreateDirectoryAt(const std::string& path) { return CreateDirectoryA(path.c_str(), nullptr); }

Outcome CopyWithoutReplace(SourceFile& source, const std::string& destination) {
  if (source.handle_ == -1) {
    return Outcome{source.busy_ ? Status::kBusy : Status::kFailed, source.open_failure_};
  }
  const HANDLE file = win32::AsHandle(source.handle_);
  win32::Version version;
  if (!win32::ReadVersion(file, &version)) return Failed(GetLastError());
  // The stamp was taken when the file was opened. A version written since then
  // in another hour would be archived under the wrong name.
  LocalHour hour;
  if (!win32::ToLocalHour(win32::LastWriteTime(version), &hour) || !(hour == source.modified)) {
    return Outcome{Status::kChanged, {}};
  }

  std::string temporary;
  const HANDLE target = win32::CreateTemporary(destination, &temporary);
  if (target == INVALID_HANDLE_VALUE) return Failed(GetLastError());
  Outcome outcome = win32::FillCopy(file, target, version);
  if (outcome.status == Status::kOk) {
    // Complete and on disk: from here on it is a snapshot, neither hidden nor
    // temporary. The handle is closed before the move, which a move of an
    // open file could otherwise refuse.
    FILE_BASIC_INFO plain = {};
    plain.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(target, FileBasicInfo, &plain, sizeof plain)) {
      outcome = Failed(GetLastError());
    }
  }
  CloseHandle(target);
  // The move refuses an existing name, so the test for an existing snapshot
  // and the publication are one step. Write-through makes the new name
  // durable before the call returns.
  if (outcome.status == Status::kOk &&
      !MoveFileExA(temporary.c_str(), destination.c_str(), MOVEFILE_WRITE_THROUGH)) {
    outcome = win32::PublishFailure(GetLastError(), destination);
  }
  if (outcome.status != Status::kOk) DeleteFileA(temporary.c_str());
  return outcome;
}

}  // namespace quorlith::platform

// The Win32 backend. Paths are ANSI byte strings handed to the *A functions
// unchanged. Every OS error is turned into an Outcome or a false return here,
// with FormatMessageA's text as the reason.
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "platform/platform.h"

namespace quorlith::platform {

namespace {

// Room for one read and one write, reused for the whole copy.
char copy_buffer[64 * 1024];

// The system's text for an error code, without its trailing line end.
std::string ErrorText(DWORD error) {
  char text[512];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                error, 0, text, sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n')) --length;
  if (length == 0) return "system error " + std::to_string(error);
  return std::string(text, length);
}

Outcome Failed(DWORD error) { return Outcome{Status::kFailed, ErrorText(error)}; }

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

bool ToLocalHour(const FILETIME& time, LocalHour* hour) {
  // SystemTimeToTzSpecificLocalTime applies the rule in force at `time`, so a
  // summer-time file keeps its summer hour whenever the run happens.
  SYSTEMTIME universal, local;
  if (!FileTimeToSystemTime(&time, &universal) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local)) {
    return false;
  }
  hour->year = local.wYear;
  hour->month = local.wMonth;
  hour->day = local.wDay;
  hour->hour = local.wHour;
  return true;
}

// What identifies one version of an open file's content.
struct Version {
  FILE_STANDARD_INFO standard;  // Size, link count, pending deletion.
  FILE_BASIC_INFO times;
};

bool ReadVersion(HANDLE file, Version* version) {
  return GetFileInformationByHandleEx(file, FileStandardInfo, &version->standard,
                                      sizeof version->standard) &&
         GetFileInformationByHandleEx(file, FileBasicInfo, &version->times, sizeof version->times);
}

// True when nothing about the file's content has changed between two looks.
// The change time also moves when the file is renamed over or deleted, which
// is how many tools deliver a new version; then it is not held against it.
bool SameVersion(const Version& a, const Version& b) {
  const bool unlinked = a.standard.NumberOfLinks != b.standard.NumberOfLinks ||
                        a.standard.DeletePending != b.standard.DeletePending;
  return a.standard.EndOfFile.QuadPart == b.standard.EndOfFile.QuadPart &&
         a.times.LastWriteTime.QuadPart == b.times.LastWriteTime.QuadPart &&
         (unlinked || a.times.ChangeTime.QuadPart == b.times.ChangeTime.QuadPart);
}

FILETIME LastWriteTime(const Version& version) {
  FILETIME time;
  time.dwLowDateTime = version.times.LastWriteTime.LowPart;
  time.dwHighDateTime = static_cast<DWORD>(version.times.LastWriteTime.HighPart);
  return time;
}

// Writes all of `size` bytes, going on after partial writes.
bool WriteAll(HANDLE file, const char* bytes, std::size_t size) {
  while (size > 0) {
    const DWORD chunk = size > 32768 ? 32768 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(file, bytes, chunk, &written, nullptr)) return false;
    if (written == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    bytes += written;
    size -= written;
  }
  return true;
}

// The leading part of `path` up to and including its last delimiter: the
// directory that the snapshot goes into, as the path itself spells it.
std::string DirectoryPrefix(const std::string& path) {
  const std::string::size_type delimiter = path.find_last_of("\\/:");
  return delimiter == std::string::npos ? std::string() : path.substr(0, delimiter + 1);
}

// Creates a hidden temporary file beside `destination`.
HANDLE CreateTemporary(const std::string& destination, std::string* name) {
  const std::string prefix = DirectoryPrefix(destination);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    char unique[64];
    std::snprintf(unique, sizeof unique, ".quorlith-%lu-%lx.tmp",
                  static_cast<unsigned long>(GetCurrentProcessId()),
                  static_cast<unsigned long>(GetTickCount()) + attempt);
    *name = prefix + unique;
    // Not shared: nobody else touches the copy while it is written.
    const HANDLE file = CreateFileA(name->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return file;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return INVALID_HANDLE_VALUE;
}

// Fills the new file `target` with the source's content and flushes it.
Outcome FillCopy(HANDLE source, HANDLE target, const Version& version) {
  LONGLONG copied = 0;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(source, copy_buffer, sizeof copy_buffer, &got, nullptr))
      return Failed(GetLastError());
    if (got == 0) break;
    if (!WriteAll(target, copy_buffer, got)) return Failed(GetLastError());
    copied += got;
  }
  Version after;
  if (!ReadVersion(source, &after)) return Failed(GetLastError());
  if (!SameVersion(version, after) || copied != version.standard.EndOfFile.QuadPart) {
    return Outcome{Status::kChanged, {}};
  }
  const FILETIME modified = LastWriteTime(version);
  if (!SetFileTime(target, nullptr, nullptr, &modified)) return Failed(GetLastError());
  if (!FlushFileBuffers(target)) return Failed(GetLastError());
  return Outcome{};
}

// Translates a failed publication. A file at the name is a snapshot kept from
// an earlier run; a directory there is not, and the hour cannot be stored.
Outcome PublishFailure(DWORD error, const std::string& destination) {
  if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) return Failed(error);
  const DWORD attributes = GetFileAttributesA(destination.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
      !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return Failed(error);
  }
  return Outcome{Status::kExists, {}};
}

}  // namespace

const LeadByteTable& AnsiLeadBytes() {
  static const LeadByteTable table = [] {
    LeadByteTable lead_bytes;
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
      if (IsDBCSLeadByte(static_cast<BYTE>(byte))) lead_bytes.lead.set(byte);
    }
    return lead_bytes;
  }();
  return table;
}

SourceFile::~SourceFile() {
  if (handle_ != -1) CloseHandle(AsHandle(handle_));
}

bool OpenSource(const std::string& path, SourceFile* source) {
  // Writers are shut out while the file is held, as a plain copy would, so the
  // content cannot change under the copy. Deletion and renaming stay allowed,
  // so that a tool that delivers by renaming is never held up.
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // A regular file that cannot be opened (no access, held by a writer) is
    // still a file; its copy fails with the reason.
    const DWORD error = GetLastError();
    WIN32_FILE_ATTRIBUTE_DATA entry;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &entry) ||
        (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return false;
    }
    source->open_failure_ = ErrorText(error);
    return ToLocalHour(entry.ftLastWriteTime, &source->modified);
  }
  source->handle_ = reinterpret_cast<std::intptr_t>(file);
  // Only a file on disk is a source: not a console, a pipe or a device.
  BY_HANDLE_FILE_INFORMATION entry;
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &entry) ||
      (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return false;
  }
  return ToLocalHour(entry.ftLastWriteTime, &source->modified);
}

bool IsDirectory(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool CreateDirectoryAt(const std::string& path) { return CreateDirectoryA(path.c_str(), nullptr); }

Outcome CopyWithoutReplace(SourceFile& source, const std::string& destination) {
  if (source.handle_ == -1) {
    // The file cannot be read. An hour that is already archived stays stored.
    if (GetFileAttributesA(destination.c_str()) != INVALID_FILE_ATTRIBUTES) {
      return Outcome{Status::kExists, {}};
    }
    return Outcome{Status::kFailed, source.open_failure_};
  }
  const HANDLE file = AsHandle(source.handle_);
  Version version;
  if (!ReadVersion(file, &version)) return Failed(GetLastError());
  // The stamp was taken when the file was opened. A version written since then
  // in another hour would be archived under the wrong name.
  LocalHour hour;
  if (!ToLocalHour(LastWriteTime(version), &hour) || !(hour == source.modified)) {
    return Outcome{Status::kChanged, {}};
  }

  std::string temporary;
  const HANDLE target = CreateTemporary(destination, &temporary);
  if (target == INVALID_HANDLE_VALUE) return Failed(GetLastError());
  Outcome outcome = FillCopy(file, target, version);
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
    outcome = PublishFailure(GetLastError(), destination);
  }
  if (outcome.status != Status::kOk) DeleteFileA(temporary.c_str());
  return outcome;
}

bool WriteStandardOutput(const std::string& bytes, std::string* reason) {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == nullptr || output == INVALID_HANDLE_VALUE) {
    *reason = ErrorText(ERROR_INVALID_HANDLE);
    return false;
  }
  if (!WriteAll(output, bytes.data(), bytes.size())) {
    *reason = ErrorText(GetLastError());
    return false;
  }
  return true;
}

void WriteStandardError(const std::string& bytes) {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error != nullptr && error != INVALID_HANDLE_VALUE)
    WriteAll(error, bytes.data(), bytes.size());
}

void GuardStandardStreams() {
  // Handles are never reused for a closed standard stream here: nothing to do.
}

bool ReadCommandLine(std::string* line) {
  *line = GetCommandLineA();
  return true;
}

}  // namespace quorlith::platform

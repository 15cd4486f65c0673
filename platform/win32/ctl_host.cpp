// quorlithctl.exe's calls into Windows (app/ctl_host.h). Every path is
// turned from UTF-8 into UTF-16 here and used with the wide functions; the
// ANSI code page is met only in ToAnsi and FromAnsi.
#include "app/ctl_host.h"

#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include "platform/win32/win32.h"

namespace quorlith::ctl {

namespace {

using platform::Outcome;
using platform::Status;

std::wstring Wide(const std::string& text, UINT page = CP_UTF8) {
  if (text.empty()) return std::wstring();
  const int length =
      MultiByteToWideChar(page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(page, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

// UTF-8 of `wide`; false (with a best effort in `text`) where it holds a
// lone surrogate.
bool Narrow(const std::wstring& wide, std::string* text, UINT page = CP_UTF8) {
  text->clear();
  if (wide.empty()) return true;
  const DWORD flags = page == CP_UTF8 ? WC_ERR_INVALID_CHARS : 0;
  int length = WideCharToMultiByte(page, flags, wide.data(), static_cast<int>(wide.size()), nullptr,
                                   0, nullptr, nullptr);
  const bool valid = length > 0;
  if (!valid) {
    length = WideCharToMultiByte(page, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                 nullptr, nullptr);
  }
  text->assign(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(page, valid ? flags : 0, wide.data(), static_cast<int>(wide.size()),
                      text->data(), length, nullptr, nullptr);
  return valid;
}

std::string Narrow(const std::wstring& wide) {
  std::string text;
  Narrow(wide, &text);
  return text;
}

// The system's text for an error, as UTF-8.
std::string Reason(DWORD error) { return FromAnsi(platform::win32::ErrorText(error)); }

Outcome Failed(DWORD error = GetLastError()) { return Outcome{Status::kFailed, Reason(error)}; }

HANDLE OpenForAppending(const std::string& path, bool inheritable) {
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, inheritable ? TRUE : FALSE};
  return CreateFileW(Wide(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &attributes,
                     OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A Ctrl+C or Ctrl+Break reaches the program that runs in this console too;
// this one waits for it to stop, rather than ending and leaving it behind.
BOOL WINAPI WaitForChild(DWORD control) {
  return control == CTRL_C_EVENT || control == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

void Write(DWORD stream, const std::string& text) {
  const HANDLE handle = GetStdHandle(stream);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode)) {
    const std::wstring wide = Wide(text);
    DWORD written = 0;
    WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  platform::win32::WriteAll(handle, text.data(), text.size());
}

}  // namespace

bool RunsAsAdministrator() {
  SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  if (!AllocateAndInitializeSid(&authority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS,
                                0, 0, 0, 0, 0, 0, &administrators))
    return false;
  BOOL member = FALSE;
  if (!CheckTokenMembership(nullptr, administrators, &member)) member = FALSE;
  FreeSid(administrators);
  return member != FALSE;
}

bool ReadWholeCommandLine(std::string* line) { return Narrow(GetCommandLineW(), line); }

std::string ProgramFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return Narrow(path.substr(0, path.find_last_of(L'\\') + 1));
}

std::string SystemFolder() {
  wchar_t path[MAX_PATH];
  const UINT length = GetSystemDirectoryW(path, MAX_PATH);
  return Narrow(std::wstring(path, length < MAX_PATH ? length : 0)) + "\\";
}

std::string CommonDataFolder() {
  wchar_t path[32768];
  const DWORD length = GetEnvironmentVariableW(L"ProgramData", path, 32768);
  if (length == 0 || length >= 32768) return "";
  std::string folder = Narrow(std::wstring(path, length));
  while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  return folder;
}

bool ToAnsi(const std::string& text, std::string* ansi, std::string* character) {
  const std::wstring wide = Wide(text);
  ansi->clear();
  const UINT page = GetACP();
  if (page == CP_UTF8) {
    *ansi = text;
    return true;
  }
  // One character at a time, so that the one without an exact form is named.
  for (std::size_t i = 0; i < wide.size();) {
    const std::size_t width =
        IS_HIGH_SURROGATE(wide[i]) && i + 1 < wide.size() && IS_LOW_SURROGATE(wide[i + 1]) ? 2 : 1;
    char bytes[8];
    BOOL used_default = FALSE;
    const int length =
        WideCharToMultiByte(page, WC_NO_BEST_FIT_CHARS, wide.data() + i, static_cast<int>(width),
                            bytes, sizeof bytes, nullptr, &used_default);
    if (length <= 0 || used_default) {
      *character = Narrow(wide.substr(i, width));
      return false;
    }
    ansi->append(bytes, static_cast<std::size_t>(length));
    i += width;
  }
  return true;
}

unsigned AnsiCodePage() { return GetACP(); }

std::string FromAnsi(const std::string& bytes) { return Narrow(Wide(bytes, CP_ACP)); }

std::string FromConsolePage(const std::string& bytes) { return Narrow(Wide(bytes, CP_OEMCP)); }

PathEntry LookAtPath(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathEntry::kNothing;
  return attributes & FILE_ATTRIBUTE_DIRECTORY ? PathEntry::kDirectory : PathEntry::kFile;
}

bool ReadWholeFile(const std::string& path, std::string* bytes) {
  platform::win32::Handle file;
  file.reset(CreateFileW(Wide(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return false;
  bytes->clear();
  char chunk[65536];
  DWORD got = 0;
  while (ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr) && got > 0)
    bytes->append(chunk, got);
  return true;
}

Outcome WriteWholeFile(const std::string& path, const std::string& bytes) {
  const std::wstring wide = Wide(path);
  const std::wstring temporary = wide + L".new";
  {
    platform::win32::Handle file;
    file.reset(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return Failed();
    const Outcome written = platform::win32::WriteAll(file.get(), bytes.data(), bytes.size());
    if (written.status != Status::kOk || !FlushFileBuffers(file.get())) {
      const Outcome failed = written.status != Status::kOk ? written : Failed();
      file.reset();
      DeleteFileW(temporary.c_str());
      return failed;
    }
  }
  if (!MoveFileExW(temporary.c_str(), wide.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const Outcome failed = Failed();
    DeleteFileW(temporary.c_str());
    return failed;
  }
  return Outcome{};
}

Outcome AppendToFile(const std::string& path, const std::string& bytes) {
  platform::win32::Handle file;
  file.reset(OpenForAppending(path, false));
  if (!file.valid()) return Failed();
  return platform::win32::WriteAll(file.get(), bytes.data(), bytes.size());
}

long long SizeOfFile(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return -1;
  return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

Outcome MoveFileOver(const std::string& from, const std::string& to) {
  if (MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING))
    return Outcome{};
  return Failed();
}

Outcome DeleteFileAt(const std::string& path) {
  if (DeleteFileW(Wide(path).c_str())) return Outcome{};
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return Outcome{};
  return Failed(error);
}

Outcome MakeFolder(const std::string& path) {
  if (CreateDirectoryW(Wide(path).c_str(), nullptr)) return Outcome{};
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS && LookAtPath(path) == PathEntry::kDirectory) return Outcome{};
  return Failed(error);
}

Outcome MakeGuardedFolder(const std::string& path) {
  // Full control for SYSTEM and the administrators, reading for users, none
  // of it taken over from the parent.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
          L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FR;;;BU)", SDDL_REVISION_1, &descriptor,
          nullptr))
    return Failed();
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
  const bool made = CreateDirectoryW(Wide(path).c_str(), &attributes);
  const DWORD error = GetLastError();
  LocalFree(descriptor);
  if (made) return Outcome{};
  if (error == ERROR_ALREADY_EXISTS && LookAtPath(path) == PathEntry::kDirectory) return Outcome{};
  return Failed(error);
}

void RemoveFolderIfEmpty(const std::string& path) { RemoveDirectoryW(Wide(path).c_str()); }

std::vector<std::string> ListFolders(const std::string& path) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((Wide(path) + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && name != L"." && name != L"..")
      names.push_back(Narrow(name));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

Ran RunProgram(const std::string& program, const std::string& command_line,
               const std::string& log) {
  Ran ran;
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  platform::win32::Handle input;
  input.reset(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                          OPEN_EXISTING, 0, nullptr));
  platform::win32::Handle reading;
  platform::win32::Handle writing;
  if (log.empty()) {
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) {
      ran.reason = Reason(GetLastError());
      return ran;
    }
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    reading.reset(read_end);
    writing.reset(write_end);
  } else {
    writing.reset(OpenForAppending(log, true));
    if (!writing.valid()) {
      ran.reason = log + ": " + Reason(GetLastError());
      return ran;
    }
  }

  // The program ends with this process, whichever way this one ends: a task
  // that is ended leaves no watcher behind.
  platform::win32::Handle job;
  job.reset(CreateJobObjectW(nullptr, nullptr));
  if (job.get() == nullptr) job.reset();
  if (job.valid()) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.get();
  startup.hStdOutput = writing.get();
  startup.hStdError = writing.get();
  std::wstring line = Wide(command_line);
  PROCESS_INFORMATION process = {};
  // Without a console of its own (a task), it gets none either.
  const DWORD flags = CREATE_SUSPENDED | (GetConsoleWindow() == nullptr ? CREATE_NO_WINDOW : 0);
  if (!CreateProcessW(Wide(program).c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                      nullptr, &startup, &process)) {
    ran.reason = program + ": " + Reason(GetLastError());
    return ran;
  }
  if (job.valid()) AssignProcessToJobObject(job.get(), process.hProcess);
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);
  ran.started = true;
  SetConsoleCtrlHandler(WaitForChild, TRUE);
  writing.reset();
  if (reading.valid()) {
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(reading.get(), chunk, sizeof chunk, &got, nullptr) && got > 0)
      ran.output.append(chunk, got);
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  SetConsoleCtrlHandler(WaitForChild, FALSE);
  GetExitCodeProcess(process.hProcess, &ran.exit_code);
  CloseHandle(process.hProcess);
  return ran;
}

void Print(const std::string& text) { Write(STD_OUTPUT_HANDLE, text); }

void PrintError(const std::string& text) { Write(STD_ERROR_HANDLE, text); }

}  // namespace quorlith::ctl

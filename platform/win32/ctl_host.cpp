// quorlithctl's Task Scheduler host (ctl/host.h): the tasks' XML and
// schtasks, the instances' records and logs under %ProgramData%\Quorlith,
// and the outcome of each run, which Task Scheduler does not keep in a form
// that can be read. Every path is turned from UTF-8 into UTF-16 here and used
// with the wide functions; the ANSI code page is met only in ToAnsi and
// FromAnsi.
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <algorithm>

#include "app/parameters.h"
#include "ctl/definitions.h"
#include "ctl/host.h"
#include "platform/win32/win32.h"
#include "snapshot/naming.h"

namespace quorlith::ctl {

namespace {

// Declared ahead because Reason uses it before its definition.
std::string FromAnsi(const std::string& bytes);

using platform::Outcome;
using platform::Status;

// Converts from `page` to UTF-16 in two calls, one measuring and one filling. Empty text returns
// at once, since a zero-length conversion fails. No error flag is passed, so bad input bytes are
// not refused.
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
  // WC_ERR_INVALID_CHARS is accepted only with UTF-8, so other pages convert with no flags.
  const DWORD flags = page == CP_UTF8 ? WC_ERR_INVALID_CHARS : 0;
  int length = WideCharToMultiByte(page, flags, wide.data(), static_cast<int>(wide.size()), nullptr,
                                   0, nullptr, nullptr);
  // Under the flag, a lone surrogate makes the measuring call return 0. The text is then measured
  // again without the flag, so the best-effort result can still be written.
  const bool valid = length > 0;
  if (!valid) {
    length = WideCharToMultiByte(page, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                 nullptr, nullptr);
  }
  text->assign(static_cast<std::size_t>(length), '\0');
  // The filling call uses the same flags as the measuring call that succeeded, so both agree on
  // the length.
  WideCharToMultiByte(page, valid ? flags : 0, wide.data(), static_cast<int>(wide.size()),
                      text->data(), length, nullptr, nullptr);
  return valid;
}

// For callers that want only the text and not whether it was valid.
std::string Narrow(const std::wstring& wide) {
  std::string text;
  Narrow(wide, &text);
  return text;
}

// The system's text for an error, as UTF-8.
std::string Reason(DWORD error) { return FromAnsi(platform::win32::ErrorText(error)); }

// The default argument is evaluated at the call, so it must be called straight after the failing
// system call, before anything else resets the last error.
Outcome Failed(DWORD error = GetLastError()) { return Outcome{Status::kFailed, Reason(error)}; }

HANDLE OpenForAppending(const std::string& path, bool inheritable) {
  // `inheritable` decides whether a started child receives this handle. FILE_APPEND_DATA puts each
  // write at the end, OPEN_ALWAYS creates a missing file, and the sharing lets other processes
  // read, write or delete the file meanwhile.
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, inheritable ? TRUE : FALSE};
  return CreateFileW(Wide(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &attributes,
                     OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A Ctrl+C or Ctrl+Break reaches the program that runs in this console too;
// this one waits for it to stop, rather than ending and leaving it behind.
BOOL WINAPI WaitForChild(DWORD control) {
  // TRUE marks Ctrl+C and Ctrl+Break as handled, so this process stays alive while the child
  // reacts. Any other event passes to the next handler.
  return control == CTRL_C_EVENT || control == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

void Write(DWORD stream, const std::string& text) {
  const HANDLE handle = GetStdHandle(stream);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  // GetConsoleMode succeeds only on a console, which takes UTF-16 through WriteConsoleW. A
  // redirected stream gets the UTF-8 bytes unchanged.
  if (GetConsoleMode(handle, &mode)) {
    const std::wstring wide = Wide(text);
    DWORD written = 0;
    WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  platform::win32::WriteAll(handle, text.data(), text.size());
}

bool RunsAsAdministrator() {
  SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  // Builds the SID of the built-in Administrators group; if that fails, the caller is taken as no
  // administrator.
  if (!AllocateAndInitializeSid(&authority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS,
                                0, 0, 0, 0, 0, 0, &administrators))
    return false;
  BOOL member = FALSE;
  // A null token means the caller's own token. In an unelevated token the group is deny-only and
  // does not count as membership, and a failed check also counts as no membership.
  if (!CheckTokenMembership(nullptr, administrators, &member)) member = FALSE;
  FreeSid(administrators);
  return member != FALSE;
}

// Fails when the UTF-16 command line holds a lone surrogate, and MakeHost then refuses to go on.
bool ReadWholeCommandLine(std::string* line) { return Narrow(GetCommandLineW(), line); }

std::string ProgramFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A length that fills the buffer means truncation, so the buffer doubles (260, 520, …) until
    // the whole path fits.
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  // Keeps everything through the last backslash, so the folder ends in one. With no backslash,
  // npos+1 wraps to 0 and the result is empty.
  return Narrow(path.substr(0, path.find_last_of(L'\\') + 1));
}

std::string SystemFolder() {
  wchar_t path[MAX_PATH];
  const UINT length = GetSystemDirectoryW(path, MAX_PATH);
  // A result of 0 (failure) or MAX_PATH or more (buffer too small) leaves only "\".
  return Narrow(std::wstring(path, length < MAX_PATH ? length : 0)) + "\\";
}

std::string CommonDataFolder() {
  wchar_t path[32768];
  // 32768 wide characters is the largest an environment variable can hold. 0 means unset or empty,
  // and a larger length means it did not fit. Both return "", which MakeHost turns into a refusal.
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
  // With UTF-8 as the ANSI page, every character carries, so the text passes through unchanged.
  if (page == CP_UTF8) {
    *ansi = text;
    return true;
  }
  // One character at a time, so that the one without an exact form is named.
  for (std::size_t i = 0; i < wide.size();) {
    // A surrogate pair is converted as one unit, because neither half maps alone. A lone surrogate
    // goes alone and fails below.
    const std::size_t width =
        IS_HIGH_SURROGATE(wide[i]) && i + 1 < wide.size() && IS_LOW_SURROGATE(wide[i + 1]) ? 2 : 1;
    char bytes[8];
    BOOL used_default = FALSE;
    // WC_NO_BEST_FIT_CHARS stops lookalike substitutes, and used_default reports that the default
    // character was put in. For example, 'é' converts to one byte in code page 1252, while a
    // character that 1252 lacks sets used_default.
    const int length =
        WideCharToMultiByte(page, WC_NO_BEST_FIT_CHARS, wide.data() + i, static_cast<int>(width),
                            bytes, sizeof bytes, nullptr, &used_default);
    if (length <= 0 || used_default) {
      *character = Narrow(wide.substr(i, width));
      return false;
    }
    // On failure, `ansi` keeps the bytes converted before the character that failed.
    ansi->append(bytes, static_cast<std::size_t>(length));
    i += width;
  }
  return true;
}


// ANSI code page bytes go through UTF-16 to UTF-8.
std::string FromAnsi(const std::string& bytes) { return Narrow(Wide(bytes, CP_ACP)); }

// Bytes in the OEM code page, which console tools such as schtasks write, are turned into UTF-8.
std::string FromConsolePage(const std::string& bytes) { return Narrow(Wide(bytes, CP_OEMCP)); }

PathEntry LookAtPath(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  // Any failure, such as access denied, reports kNothing, not only a missing path.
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
  // Stops at end of file, where got is 0, or at the first failing read, and keeps what came before
  // it.
  while (ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr) && got > 0)
    bytes->append(chunk, got);
  return true;
}

Outcome WriteWholeFile(const std::string& path, const std::string& bytes) {
  const std::wstring wide = Wide(path);
  // Writes beside the target under ".new" and then renames over it, so a reader sees either the
  // old or the new whole file.
  const std::wstring temporary = wide + L".new";
  {
    platform::win32::Handle file;
    file.reset(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return Failed();
    const Outcome written = platform::win32::WriteAll(file.get(), bytes.data(), bytes.size());
    // The flush comes before the rename, so the new content is on disk before it replaces the old.
    if (written.status != Status::kOk || !FlushFileBuffers(file.get())) {
      // Keeps whichever error came first. Failed() runs before the reset and the delete can change
      // the last error.
      const Outcome failed = written.status != Status::kOk ? written : Failed();
      // Closes the handle first, because the file was opened without delete sharing and could not
      // be deleted while open.
      file.reset();
      DeleteFileW(temporary.c_str());
      return failed;
    }
  }
  // MOVEFILE_WRITE_THROUGH returns only once the move itself is on disk.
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
  // Not inheritable: only RunProgram's log handle is meant for a child.
  file.reset(OpenForAppending(path, false));
  if (!file.valid()) return Failed();
  return platform::win32::WriteAll(file.get(), bytes.data(), bytes.size());
}

long long SizeOfFile(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return -1;
  // Joins the two halves; for example, high 1 and low 0 give 4294967296. A folder or a missing
  // path gives -1, which the size checks against kMostLogBytes treat as small.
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
  // A file or path already gone counts as deleted, so a removal can be repeated.
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return Outcome{};
  return Failed(error);
}

Outcome MakeFolder(const std::string& path) {
  if (CreateDirectoryW(Wide(path).c_str(), nullptr)) return Outcome{};
  const DWORD error = GetLastError();
  // ERROR_ALREADY_EXISTS is success only when a folder is there; a file of that name fails.
  if (error == ERROR_ALREADY_EXISTS && LookAtPath(path) == PathEntry::kDirectory) return Outcome{};
  return Failed(error);
}

Outcome MakeGuardedFolder(const std::string& path) {
  // Full control for SYSTEM and the administrators, reading for users, none
  // of it taken over from the parent.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // OICI passes each entry down to the files and folders made inside. "P" keeps the parent's
  // entries out.
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
          L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FR;;;BU)", SDDL_REVISION_1, &descriptor,
          nullptr))
    return Failed();
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
  const bool made = CreateDirectoryW(Wide(path).c_str(), &attributes);
  // Read before LocalFree, which may change the last error.
  const DWORD error = GetLastError();
  LocalFree(descriptor);
  if (made) return Outcome{};
  // An existing folder is accepted as it stands; its security is not changed.
  if (error == ERROR_ALREADY_EXISTS && LookAtPath(path) == PathEntry::kDirectory) return Outcome{};
  return Failed(error);
}


std::vector<std::string> ListFolders(const std::string& path) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  // "\*" matches every entry. A missing or unreadable folder gives an empty list.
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

// What running a program came to.
struct Started {
  // True once CreateProcessW succeeded; only then do exit_code and output mean anything.
  bool started = false;
  std::string reason;  // Why it did not start.
  unsigned long exit_code = 0;
  std::string output;  // Its standard output and error, as it wrote them.
};

// Runs the program `program` (a full path) with the command line
// `command_line` and waits for it. Its output is gathered, or, when `log`
// is not empty, appended to the file `log`. It ends with this process:
// when this one is ended, it is ended too.
Started RunProgram(const std::string& program, const std::string& command_line,
                   const std::string& log = "") {
  Started ran;
  // Both the NUL handle and the pipe's write end are made with this, so the child can take them as
  // its standard handles.
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  platform::win32::Handle input;
  // Standard input reads from NUL, so the child never waits for input.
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
    // The read end stays with this process only; the child is given just the write end.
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
  // CreateJobObjectW reports failure as nullptr. The handle is then cleared, and the child runs
  // without a job.
  if (job.get() == nullptr) job.reset();
  if (job.valid()) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    // Closing the last handle to the job, which also happens when this process ends, ends every
    // process in it.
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
  // CreateProcessW may write into the command-line buffer, so a writable copy is passed.
  // Inheritance TRUE hands over the standard handles.
  if (!CreateProcessW(Wide(program).c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                      nullptr, &startup, &process)) {
    ran.reason = program + ": " + Reason(GetLastError());
    return ran;
  }
  if (job.valid()) AssignProcessToJobObject(job.get(), process.hProcess);
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);
  ran.started = true;
  // The handler is set only while a child runs and removed once it has ended.
  SetConsoleCtrlHandler(WaitForChild, TRUE);
  // Closes this process's copy of the write end. The pipe reports end of file only when every
  // write handle is closed, so without this the read loop would never end.
  writing.reset();
  if (reading.valid()) {
    char chunk[4096];
    DWORD got = 0;
    // The pipe is drained before the wait; waiting first would block a child that fills the pipe's
    // buffer.
    while (ReadFile(reading.get(), chunk, sizeof chunk, &got, nullptr) && got > 0)
      ran.output.append(chunk, got);
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  SetConsoleCtrlHandler(WaitForChild, FALSE);
  // Read after the wait, so the code is final and not STILL_ACTIVE.
  GetExitCodeProcess(process.hProcess, &ran.exit_code);
  CloseHandle(process.hProcess);
  return ran;
}


// A log is kept below 10 MB: a larger one is kept as .old and begun afresh.
constexpr long long kMostLogBytes = 10000000;

void AppendToLog(const std::string& log, const std::string& bytes) {
  // Checked before each append. For example, a log at 10,000,001 bytes replaces any earlier .old
  // and a new log begins; a missing log (-1) is never moved.
  if (SizeOfFile(log) > kMostLogBytes) MoveFileOver(log, log + ".old");
  AppendToFile(log, bytes);
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

class TaskSchedulerHost : public Host {
 public:
  TaskSchedulerHost(std::string programs, std::string data)
      : programs_(std::move(programs)), data_(std::move(data)) {}

  System system() const override { return System::kTaskScheduler; }
  std::string Usage() const override { return "quorlithctl"; }

  // Records and archives share the data folder, and each instance has its own folder. For example,
  // "home" gives data_ + "\home\instance.txt", with its archive at "\home\archive\".
  std::string RecordsFolder() override { return data_ + "\\"; }
  std::string ArchivesFolder() override { return data_ + "\\"; }
  std::string Folder(const std::string& name) { return data_ + "\\" + name + "\\"; }
  std::string RecordPath(const std::string& name) override { return Folder(name) + "instance.txt"; }
  RecordDefaults Defaults(const std::string& name) override {
    return RecordDefaults{Folder(name) + "archive\\", 0};
  }
  std::vector<std::string> RecordNames() override {
    std::vector<std::string> names;
    // Only folders with a known name and an instance.txt file count. Sorting gives a stable order
    // whatever the listing order.
    for (const std::string& name : ListFolders(data_)) {
      if (IsKnownName(name) && LookAtPath(RecordPath(name)) == PathEntry::kFile)
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string NeedsPrivilege(const std::string& command) override {
    // An empty answer means the command may go ahead.
    if (RunsAsAdministrator()) return "";
    return command +
           " changes the system: run it in a console run as administrator (right-click the "
           "console, Run as administrator)";
  }
  std::string CheckSystem() override {
    // Task Scheduler expands %NAME% in a task's command and has no escape
    // for it, nor for '"'.
    for (const char c : {'%', '"'}) {
      // Each of '%' and '"' is checked in turn, and the first one found names the refusal.
      if (programs_.find(c) != std::string::npos)
        return "quorlithctl.exe lies in " + programs_ + ", whose '" + std::string(1, c) +
               "' a task's command cannot carry" +
               (c == '%' ? " (Task Scheduler would read it as a variable)" : "") +
               "; install it in another folder";
    }
    return "";
  }
  std::string CheckCarried(const std::string& what, const std::string& path) override {
    std::string ansi;
    std::string character;
    // An empty answer means the path carries.
    if (ToAnsi(path, &ansi, &character)) return "";
    return what + " '" + path + "' holds " + DescribeCharacter(character) +
           ", which the system's ANSI code page (" + std::to_string(GetACP()) +
           ") has not: quorlith.exe reads its command line in that code page and could not be "
           "given this path; choose one without it";
  }

  PathEntry LookAt(const std::string& path) override { return LookAtPath(path); }
  bool CanRead(const std::string& path) override {
    std::string bytes;
    // A folder counts as readable by existing; a file must open and be read.
    return LookAtPath(path) == PathEntry::kDirectory || ReadWholeFile(path, &bytes);
  }
  std::string Resolve(const std::string& path) override {
    // The longest part that exists, as the system names it after links,
    // then the rest as it is.
    std::string head = path;
    std::string rest;
    // Walks upward while nothing exists at head, gathering the removed tail in `rest` in its
    // original order.
    while (!head.empty() && LookAtPath(head) == PathEntry::kNothing) {
      const std::string parent = ParentFolder(System::kTaskScheduler, head);
      // With no parent left, nothing on the path exists, and the path is returned unchanged.
      if (parent.empty()) return path;
      rest = head.substr(parent.size()) + rest;
      head = parent;
    }
    platform::win32::Handle file;
    file.reset(CreateFileW(Wide(head).c_str(), 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) return path;
    std::wstring final_path(32768, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(
        file.get(), final_path.data(), static_cast<DWORD>(final_path.size()), FILE_NAME_NORMALIZED);
    // A failed or truncated answer leaves the path unchanged.
    if (length == 0 || length >= final_path.size()) return path;
    std::string resolved = Narrow(final_path.substr(0, length));
    if (resolved.compare(0, 8, "\\\\?\\UNC\\") == 0) {
      resolved = "\\\\" + resolved.substr(8);
    } else if (resolved.compare(0, 4, "\\\\?\\") == 0) {
      resolved = resolved.substr(4);
    }
    // A separator goes between head and rest only when the head does not already end in one.
    if (!EndsWithDelimiter(System::kTaskScheduler, resolved) && !rest.empty()) resolved += "\\";
    return resolved + rest;
  }
  bool ReadFile(const std::string& path, std::string* text) override {
    return ReadWholeFile(path, text);
  }
  Outcome WriteFile(const std::string& path, const std::string& bytes) override {
    return WriteWholeFile(path, bytes);
  }
  Outcome DeleteFile(const std::string& path) override { return DeleteFileAt(path); }
  Outcome MakeFolder(const std::string& path) override {
    // The records' folder: only administrators and SYSTEM may change what
    // the tasks, which run as SYSTEM, take their paths from.
    if (IsInside(System::kTaskScheduler, RecordsFolder(), path)) return MakeGuardedFolder(path);
    return ctl::MakeFolder(path);
  }
  void RemoveFolderIfEmpty(const std::string& path) override {
    // RemoveDirectoryW fails on a folder that still holds anything, which leaves it in place.
    RemoveDirectoryW(Wide(path).c_str());
  }
  std::string ToPlatform(const std::string& text) override {
    std::string ansi;
    std::string character;
    // A failure is ignored: the bytes converted before the character that failed are returned.
    ToAnsi(text, &ansi, &character);
    return ansi;
  }
  std::string FromPlatform(const std::string& text) override { return FromAnsi(text); }
  std::string Environment(const std::string&) override { return ""; }
  bool HasPrivateTemporary() override { return false; }

  std::vector<Definition> Definitions(const Instance& instance) override {
    std::vector<Definition> files;
    for (const Task task : TasksOf(instance)) {
      files.push_back({Folder(instance.name) + TaskFile(task),
                       TaskXml(task, instance, programs_ + "quorlithctl.exe"), true});
    }
    files.push_back({RecordPath(instance.name), FormatRecord(instance), false});
    return files;
  }
  std::vector<Command> Registrations(const Instance& instance) override {
    std::vector<Command> commands;
    for (const Task task : TasksOf(instance)) {
      const std::string task_name = TaskName(task, instance.name);
      // Each task gets a /create from its XML file and, as its second list, a /delete of the same
      // task name.
      commands.push_back({{"schtasks", "/create", "/xml", Folder(instance.name) + TaskFile(task),
                           "/tn", task_name, "/f"},
                          {"schtasks", "/delete", "/tn", task_name, "/f"}});
    }
    // In watch mode, the watch task is also run at once after registering.
    if (instance.mode == Mode::kWatch)
      commands.push_back(
          {{"schtasks", "/run", "/tn", TaskName(Task::kWatch, instance.name)}, {}});
    return commands;
  }
  std::vector<Command> Removals(const std::string& name, const Instance* instance) override {
    // Without an instance, all three tasks are removed, whichever of them exist.
    const std::vector<Task> tasks = instance != nullptr
                                        ? TasksOf(*instance)
                                        : std::vector<Task>{Task::kHourly, Task::kWatch,
                                                            Task::kRetention};
    std::vector<Command> commands;
    for (const Task task : tasks) {
      const std::string task_name = TaskName(task, name);
      // The watch task is ended before it is deleted; only that command carries the third field
      // true.
      if (task == Task::kWatch)
        commands.push_back({{"schtasks", "/end", "/tn", task_name}, {}, true});
      commands.push_back({{"schtasks", "/delete", "/tn", task_name, "/f"}, {}});
    }
    return commands;
  }
  std::vector<std::string> FilesOf(const std::string& name) override {
    std::vector<std::string> files;
    for (const Task task : {Task::kHourly, Task::kWatch, Task::kRetention})
      files.push_back(Folder(name) + TaskFile(task));
    for (const char* file : {"last-run.txt", "last-prune.txt", "watcher.txt", "instance.txt"})
      files.push_back(Folder(name) + file);
    // The folder comes after its files in the list.
    files.push_back(Folder(name));
    return files;
  }
  std::string ShowCommand(const std::vector<std::string>& words) override {
    return QuoteForCRuntime(words);
  }
  Ran RunCommand(const std::vector<std::string>& words) override {
    // words[0] names a system program such as schtasks, run from the system folder.
    const Started started =
        RunProgram(SystemFolder() + words[0] + ".exe", QuoteForCRuntime(words));
    // System tools write in the OEM code page, so their output is converted from it.
    return Ran{started.started, started.reason, static_cast<int>(started.exit_code),
               Trimmed(FromConsolePage(started.output))};
  }
  Ran FirstPass(const Instance& instance) override {
    Ran ran = RunBeside("quorlith",
                        {instance.source_dir, instance.file, instance.output_dir}, "");
    std::string found_error;
    // The loop runs at most once. It takes the first line that begins at "Error:", up to the next
    // line break or the end of the text.
    for (std::string::size_type at = ran.text.find("Error:"); at != std::string::npos;) {
      found_error = ran.text.substr(at, ran.text.find_first_of("\r\n", at) - at);
      break;
    }
    LastRun outcome;
    outcome.time = FormatTime(LocalTimeNow());
    outcome.line = found_error;
    // For example, exit code 2 with no Error: line gives "Error: quorlith.exe ended with exit code
    // 2", followed by the reason, which is empty when the program started.
    if (outcome.line.empty() && (!ran.started || ran.exit_code != 0))
      outcome.line = "Error: quorlith.exe ended with exit code " + std::to_string(ran.exit_code) +
                     ran.reason;
    outcome.failed = !outcome.line.empty();
    RecordOutcome(instance, false, outcome);
    // The exit code becomes 1 on any failure, including an Error: line from a program that exited
    // with 0.
    if (outcome.failed) ran.exit_code = 1;
    // A program that never started reports its reason as the text and counts as started, so the
    // caller sees an ordinary failed run with code 1.
    ran.text = ran.started ? ran.text : ran.reason;
    ran.started = true;
    return ran;
  }
  std::string FirstPassCommand(const Instance& instance) override {
    return QuoteForCRuntime({programs_ + "quorlithctl.exe", "run", instance.name});
  }
  std::string WhereLogged(const Instance& instance) override {
    return Folder(instance.name) + "quorlith.log";
  }
  std::string StartHint(const Instance& instance, Mode unit) override {
    const Task task = unit == Mode::kWatch ? Task::kWatch : Task::kHourly;
    // The watch task is started; the hourly task is only queried.
    return (unit == Mode::kWatch ? "schtasks /run /tn " : "schtasks /query /tn ") +
           QuoteForCRuntime({TaskName(task, instance.name)});
  }
  Facts LookAtRuns(const Instance& instance) override {
    Facts facts;
    std::string text;
    if (ReadWholeFile(Folder(instance.name) + "last-run.txt", &text)) facts.run = ParseLastRun(text);
    text.clear();
    if (ReadWholeFile(Folder(instance.name) + "last-prune.txt", &text))
      facts.prune = ParseLastRun(text);
    // Task Scheduler's own answer is not asked: the runs that the hourly
    // task recorded tell whether it runs.
    facts.scheduled = facts.run.time.empty() || !IsLongAgo(facts.run.time, LocalTimeNow(), 2);
    facts.watching = false;
    text.clear();
    if (ReadWholeFile(Folder(instance.name) + "watcher.txt", &text)) {
      const std::string::size_type at = text.find("PROCESS=");
      const unsigned long id =
          at == std::string::npos ? 0 : std::strtoul(text.c_str() + at + 8, nullptr, 10);
      // The id is the quorlithctl process that RunPass recorded, and it counts only while that
      // process is not gone.
      facts.watching = id != 0 && platform::StateOfProcess(static_cast<std::uint32_t>(id)) !=
                                      platform::ProcessState::kGone;
    }
    return facts;
  }
  Ran RunPass(const Instance& instance, const std::string& program,
              const std::vector<std::string>& words,
              const std::function<void(const std::string&)>&) override {
    // quorlith passes gather their output; other programs write to the watch log.
    if (program == "quorlith") return RunBeside(program, words, "");
    // The watcher writes into its log as it goes.
    const std::string log = Folder(instance.name) + "quorlith-watch.log";
    // Rotated before the start, since the watcher keeps appending while it runs.
    if (SizeOfFile(log) > kMostLogBytes) MoveFileOver(log, log + ".old");
    // watcher.txt exists only for the length of the run. LookAtRuns takes it, with a live process,
    // as the sign of watching.
    WriteWholeFile(Folder(instance.name) + "watcher.txt",
                   "PROCESS=" + std::to_string(platform::CurrentProcessId()) +
                       "\nSTARTED=" + FormatTime(LocalTimeNow()) + "\n");
    Ran ran = RunBeside(program, words, log);
    DeleteFileAt(Folder(instance.name) + "watcher.txt");
    // A start failure is appended to the log, since no output from the program reached it.
    if (!ran.started) AppendToFile(log, "quorlithctl: cannot run " + program + ".exe: " + ran.reason + "\r\n");
    return ran;
  }
  void RecordOutcome(const Instance& instance, bool prune, const LastRun& outcome) override {
    const std::string record = Folder(instance.name) + (prune ? "last-prune.txt" : "last-run.txt");
    LastRun last;
    std::string previous;
    // The previous record is read first, so failed_time and failed_line of an earlier failure
    // survive a later success.
    if (ReadWholeFile(record, &previous)) last = ParseLastRun(previous);
    last.time = outcome.time;
    last.failed = outcome.failed;
    last.line = outcome.line;
    if (outcome.failed) {
      last.failed_time = outcome.time;
      last.failed_line = outcome.line;
    }
    // The log keeps the report as the program wrote it, in its code page.
    AppendToLog(Folder(instance.name) + (prune ? "quorlith-prune.log" : "quorlith.log"),
                "[" + outcome.time + "]\r\n" + (prune ? ToPlatform(told_) : output_));
    // Both buffers are cleared so the next outcome logs only its own text.
    told_.clear();
    output_.clear();
    WriteWholeFile(record, FormatLastRun(last));
  }

  void Print(const std::string& text) override { Write(STD_OUTPUT_HANDLE, text); }
  void PrintError(const std::string& text) override { Write(STD_ERROR_HANDLE, text); }
  void Tell(int priority, const std::string& line) override {
    // told_ keeps CRLF for the log, while console lines end in "\n".
    told_ += line + "\r\n";
    // Priority 3 or lower goes to standard error, higher to standard output.
    if (priority <= 3) {
      PrintError(line + "\n");
    } else {
      Print(line + "\n");
    }
  }

 private:
  // Runs one of the programs beside quorlithctl.exe with `words` after its
  // name, by that program's own command-line rules; it reads them in the
  // ANSI code page, which must carry them.
  Ran RunBeside(const std::string& program, const std::vector<std::string>& words,
                const std::string& log) {
    std::vector<std::string> line = {program};
    for (const std::string& word : words) {
      // The first word the ANSI page cannot carry stops the run before anything is started.
      const std::string reason = CheckCarried("the path", word);
      if (!reason.empty()) return Ran{false, reason, 0, ""};
      line.push_back(word);
    }
    const Started started =
        RunProgram(programs_ + program + ".exe", QuoteForQuorlith(line), log);
    // output_ keeps the raw bytes for RecordOutcome's log; the returned text is converted from
    // ANSI.
    output_ = started.output;
    return Ran{started.started, started.reason, static_cast<int>(started.exit_code),
               FromAnsi(started.output)};
  }

  std::string programs_;  // quorlithctl.exe's folder, ending in a backslash.
  std::string data_;      // %ProgramData%\Quorlith, without a final backslash.
  std::string output_;    // The last pass's output, as the program wrote it.
  std::string told_;      // The lines told since the last outcome.
};

}  // namespace

std::unique_ptr<Host> MakeHost(int, char**, std::vector<std::string>* words,
                               std::string* refusal) {
  std::string line;
  // ReadWholeCommandLine fails only on a lone surrogate.
  if (!ReadWholeCommandLine(&line)) {
    *refusal = "the command line is not valid Unicode";
    return nullptr;
  }
  // The parameters are read as quorlith.exe reads its own: a quote groups,
  // and a backslash before it stays one ("C:\My Inbox\"); "" is an empty
  // word, as it is on Linux.
  *words = SplitCommandLine(line, platform::LeadByteTable{}, EmptyWords::kKept);
  // The first word is the program's own name and is dropped.
  if (!words->empty()) words->erase(words->begin());
  const std::string common = CommonDataFolder();
  if (common.empty()) {
    *refusal = "the system names no folder for all users' program data (%ProgramData%)";
    return nullptr;
  }
  // ProgramFolder ends in a backslash, as programs_ requires; the data folder has none.
  return std::make_unique<TaskSchedulerHost>(ProgramFolder(), common + "\\Quorlith");
}

}  // namespace quorlith::ctl

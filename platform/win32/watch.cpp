// The Win32 backend: watching the source's folder for changes to its name,
// and telling cheaply whether the file at a path changed.
#include <windows.h>

#include <string>

#include "platform/win32/win32.h"

namespace quorlith::platform {

struct WatchState {
  win32::Handle directory;  // Open for listing, overlapped, or invalid.
  win32::Handle done;       // Signalled when a read of changes completes.
  OVERLAPPED read = {};
  bool reading = false;  // A read of changes is under way.
  std::string path;      // The folder as the path spells it (ending in a delimiter).
  std::wstring name;
  BY_HANDLE_FILE_INFORMATION identity = {};
  alignas(DWORD) char changes[16384];

  // The system writes into `changes` until the read is cancelled and over.
  ~WatchState() {
    if (!reading) return;
    CancelIoEx(directory.get(), &read);
    DWORD ignored = 0;
    GetOverlappedResult(directory.get(), &read, &ignored, TRUE);
  }
};

DirectoryWatch::DirectoryWatch() : state(new WatchState) {}
DirectoryWatch::~DirectoryWatch() = default;

namespace {

bool SameFolder(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// Opens what stands at `path` for nothing but its attributes.
HANDLE OpenForAttributes(const std::string& path) {
  return CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Why the folder that the path names is no longer the watched one, or empty
// while it still is.
std::string WhyGone(const WatchState& state) {
  win32::Handle now;
  now.reset(OpenForAttributes(state.path));
  BY_HANDLE_FILE_INFORMATION entry;
  if (!now.valid() || !GetFileInformationByHandle(now.get(), &entry)) {
    return win32::ErrorText(GetLastError());
  }
  if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return win32::ErrorText(ERROR_DIRECTORY);
  }
  if (!SameFolder(entry, state.identity)) return "another folder stands at its name";
  return {};
}

// Starts the next read of changes; false with the error when it cannot.
bool StartReading(WatchState& state, DWORD* error) {
  ResetEvent(state.done.get());
  state.read = {};
  state.read.hEvent = state.done.get();
  state.reading =
      ReadDirectoryChangesW(
          state.directory.get(), state.changes, sizeof state.changes, FALSE,
          FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE,
          nullptr, &state.read, nullptr) != 0;
  *error = state.reading ? ERROR_SUCCESS : GetLastError();
  return state.reading;
}

// What the changes read say of the watched file: the last of them that names
// it, written or added (kName) or renamed to its name (kRenamed), or kNone.
// Names compare without regard to case, as the system does.
Change NamesTheFile(const WatchState& state, DWORD length) {
  Change named = Change::kNone;
  for (DWORD at = 0; at + sizeof(FILE_NOTIFY_INFORMATION) <= length;) {
    const auto* change = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(state.changes + at);
    const bool kind = change->Action == FILE_ACTION_ADDED ||
                      change->Action == FILE_ACTION_MODIFIED ||
                      change->Action == FILE_ACTION_RENAMED_NEW_NAME;
    if (kind && CompareStringOrdinal(
                    change->FileName, static_cast<int>(change->FileNameLength / sizeof(WCHAR)),
                    state.name.c_str(), static_cast<int>(state.name.size()), TRUE) == CSTR_EQUAL) {
      named = change->Action == FILE_ACTION_RENAMED_NEW_NAME ? Change::kRenamed : Change::kName;
    }
    if (change->NextEntryOffset == 0) break;
    at += change->NextEntryOffset;
  }
  return named;
}

}  // namespace

Outcome StartWatch(const std::string& directory, const std::string& name, DirectoryWatch* watch) {
  watch->state.reset(new WatchState);
  WatchState& state = *watch->state;
  state.path = directory;
  const int length =
      MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
  state.name.resize(static_cast<std::size_t>(length));
  MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), &state.name[0],
                      length);
  // Shared every way, so that the folder can still be renamed or removed.
  state.directory.reset(CreateFileA(state.path.c_str(), FILE_LIST_DIRECTORY,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
  if (!state.directory.valid()) return win32::Failed(GetLastError());
  if (!GetFileInformationByHandle(state.directory.get(), &state.identity)) {
    return win32::Failed(GetLastError());
  }
  state.done.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  if (state.done.get() == nullptr) {
    state.done.reset();
    return win32::Failed(GetLastError());
  }
  // A network drive's or a share's server tells of changes that this host
  // made, if of any: not of those that its other clients make.
  watch->changes_elsewhere_reported =
      !win32::WritersOnOtherHosts(directory, win32::DriveTypeOf(directory));
  DWORD error = ERROR_SUCCESS;
  if (StartReading(state, &error)) return Outcome{};
  state.directory.reset();
  // Some network servers and filesystems give no change notifications.
  if (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
      error == ERROR_INVALID_PARAMETER) {
    return win32::Unsupported(error);
  }
  return win32::Failed(error);
}

Change WaitForChange(DirectoryWatch& watch, int milliseconds, std::string* reason) {
  WatchState& state = *watch.state;
  if (StopRequested()) return Change::kStop;
  if (!state.reading) {
    *reason = "not watching";
    return Change::kBroken;
  }
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(milliseconds);
  for (;;) {
    const ULONGLONG now = GetTickCount64();
    const DWORD left = now >= end ? 0 : static_cast<DWORD>(end - now);
    HANDLE waits[2] = {state.done.get(), win32::StopEvent()};
    const DWORD woke = WaitForMultipleObjects(waits[1] != nullptr ? 2 : 1, waits, FALSE, left);
    if (StopRequested()) return Change::kStop;
    if (woke == WAIT_TIMEOUT) {
      // Quiet: but a folder that was removed or replaced may say nothing.
      *reason = WhyGone(state);
      return reason->empty() ? Change::kNone : Change::kBroken;
    }
    if (woke != WAIT_OBJECT_0) {
      *reason = win32::ErrorText(GetLastError());
      return Change::kBroken;
    }
    DWORD length = 0;
    state.reading = false;
    if (!GetOverlappedResult(state.directory.get(), &state.read, &length, FALSE)) {
      // The folder was removed, or its share went away.
      *reason = win32::ErrorText(GetLastError());
      state.directory.reset();
      return Change::kBroken;
    }
    // An empty answer means that more changed than the buffer could hold.
    const Change named = length == 0 ? Change::kName : NamesTheFile(state, length);
    DWORD error = ERROR_SUCCESS;
    if (!StartReading(state, &error)) {
      *reason = win32::ErrorText(error);
      state.directory.reset();
      return named != Change::kNone ? named : Change::kBroken;
    }
    if (named != Change::kNone) return named;
  }
}

}  // namespace quorlith::platform

// The Win32 backend: standard streams, the command line, the clock, stop
// requests, the code page, and the system's error texts.
#include <windows.h>

#include "platform/win32/win32.h"

namespace quorlith::platform {

namespace win32 {

std::string ErrorText(DWORD error) {
  char text[512];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                error, 0, text, sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n')) --length;
  if (length == 0) return "system error " + std::to_string(error);
  return std::string(text, length);
}

Outcome WriteAll(HANDLE file, const char* bytes, std::size_t size) {
  while (size > 0) {
    const DWORD chunk = size > 32768 ? 32768 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(file, bytes, chunk, &written, nullptr)) return Failed(GetLastError());
    // A write that takes nothing would otherwise be asked again forever.
    if (written == 0) return Failed(ERROR_WRITE_FAULT);
    bytes += written;
    size -= written;
  }
  return Outcome{};
}

}  // namespace win32

std::int64_t MonotonicMilliseconds() { return static_cast<std::int64_t>(GetTickCount64()); }

namespace {

// Set by the console's control handler, which runs on a thread of its own.
volatile LONG stop_requested = 0;
HANDLE stop_event = nullptr;      // Signalled once a stop is requested.
HANDLE stop_confirmed = nullptr;  // Signalled once the process has stopped.

// Windows ends the process as soon as this returns from a console close,
// logoff or shutdown, and a few seconds after the close even if it does not:
// meanwhile the main thread ends its copy and removes its temporary file.
BOOL WINAPI OnConsoleControl(DWORD control) {
  InterlockedExchange(&stop_requested, 1);
  SetEvent(stop_event);
  if (control == CTRL_CLOSE_EVENT || control == CTRL_LOGOFF_EVENT ||
      control == CTRL_SHUTDOWN_EVENT) {
    WaitForSingleObject(stop_confirmed, 4500);
  }
  return TRUE;
}

}  // namespace

namespace win32 {

HANDLE StopEvent() { return stop_event; }

}  // namespace win32

void CatchStopRequests() {
  if (stop_event == nullptr) {
    stop_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    stop_confirmed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  }
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

bool StopRequested() { return InterlockedCompareExchange(&stop_requested, 0, 0) != 0; }

void ConfirmStop() {
  if (stop_confirmed != nullptr) SetEvent(stop_confirmed);
}

void PauseMilliseconds(int milliseconds) {
  if (stop_event != nullptr) {
    WaitForSingleObject(stop_event, static_cast<DWORD>(milliseconds));
  } else {
    Sleep(static_cast<DWORD>(milliseconds));
  }
}

std::int64_t SecondsNow() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return static_cast<std::int64_t>(ticks / 10000000) - win32::kSecondsFrom1601To1970;
}

bool LocalTimeAt(std::int64_t seconds, LocalTime* local_time) {
  const std::int64_t since_1601 = seconds + win32::kSecondsFrom1601To1970;
  if (since_1601 < 0 || since_1601 > INT64_MAX / 10000000) return false;
  const auto ticks = static_cast<std::uint64_t>(since_1601) * 10000000;
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(ticks);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return win32::ToLocalTime(time, local_time);
}

bool WriteStandardStream(StandardStream stream, const std::string& bytes, std::string* reason) {
  const HANDLE handle =
      GetStdHandle(stream == StandardStream::kOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  Outcome written{Status::kFailed, win32::ErrorText(ERROR_INVALID_HANDLE)};
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
    written = win32::WriteAll(handle, bytes.data(), bytes.size());
  }
  if (written.status == Status::kOk) return true;
  if (reason != nullptr) *reason = written.reason;
  return false;
}

void KeepRequestsAway() {
  // Console control events come on a thread of the system's own, whichever
  // threads the program runs: nothing to do.
}

void GuardStandardStreams() {
  // Handles are never reused for a closed standard stream here: nothing to do.
}

bool ReadCommandLine(std::string* line) {
  *line = GetCommandLineA();
  return true;
}

}  // namespace quorlith::platform

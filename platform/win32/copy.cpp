// The Win32 backend: copying the content of one version of the source into the
// new file, in chunks; platform/win32/lock.cpp keeps writers out meanwhile.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/win32/win32.h"

namespace quorlith::platform {
namespace win32 {

namespace {

// Room for one read and one write, reused for the whole copy; its two halves
// hold the copy's bytes and the source's when the two are compared.
char copy_buffer[64 * 1024];

// Reads up to `size` bytes at `offset`; sets `got` to how many there were.
bool ReadAt(HANDLE file, LONGLONG offset, char* bytes, DWORD size, DWORD* got) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  *got = 0;
  if (ReadFile(file, bytes, size, got, &at)) return true;
  return GetLastError() == ERROR_HANDLE_EOF;
}

// The time on a clock that only moves forwards, in microseconds.
LONGLONG Microseconds() {
  LARGE_INTEGER ticks, frequency;
  QueryPerformanceCounter(&ticks);
  QueryPerformanceFrequency(&frequency);
  return ticks.QuadPart / frequency.QuadPart * 1000000 +
         ticks.QuadPart % frequency.QuadPart * 1000000 / frequency.QuadPart;
}

}  // namespace

void Describe(const SourceState& state, SourceVersion* version) {
  version->identity = state.identity;
  version->size = state.standard.EndOfFile.QuadPart;
  version->modified = state.times.LastWriteTime.QuadPart;
  version->changed = state.times.CreationTime.QuadPart;
  version->links = state.standard.NumberOfLinks;
  version->hour_known = ToLocalHour(LastWriteTime(state), &version->hour);
}

Outcome MarkVersion(SourceState& state, SourceVersion* version) {
  if (!ReadVersion(state.file.get(), &state)) return Failed(GetLastError());
  *version = {};
  Describe(state, version);
  return Outcome{};
}

}  // namespace win32

Outcome LookAtSource(SourceFile& source, SourceVersion* version) {
  SourceState now;
  if (!win32::ReadVersion(source.state->file.get(), &now)) return win32::Failed(GetLastError());
  *version = {};
  win32::Describe(now, version);
  return Outcome{};
}

Outcome ReadSourceAt(SourceFile& source, std::int64_t offset, char* bytes, std::size_t size,
                     std::size_t* got) {
  const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
  DWORD have = 0;
  *got = 0;
  if (!win32::ReadAt(source.state->file.get(), offset, bytes, want, &have)) {
    return win32::Failed(GetLastError());
  }
  *got = have;
  return Outcome{};
}

Outcome WriteFileAt(NewFile& file, std::int64_t offset, const char* bytes, std::size_t size) {
  const HANDLE target = file.state->file.get();
  LARGE_INTEGER at;
  at.QuadPart = offset;
  if (!SetFilePointerEx(target, at, nullptr, FILE_BEGIN)) return win32::Failed(GetLastError());
  return win32::WriteAll(target, bytes, size);
}

Outcome CopyVersion(SourceFile& source, NewFile& file, const CopyPlan& plan, CopyReport* report) {
  SourceState& state = *source.state;
  *report = {};
  report->claimed = state.standard.EndOfFile.QuadPart;
  const HANDLE target = file.state->file.get();
  LONGLONG chunk = plan.look_every > 0 ? plan.look_every : sizeof win32::copy_buffer;
  LONGLONG next_look = 0, chunk_started = 0;
  while (report->copied < plan.read_limit) {
    if (report->copied >= next_look) {
      if (StopRequested()) {
        report->stop_seen = true;
        return Outcome{};
      }
      const LONGLONG now = win32::Microseconds();
      if (report->copied > 0 && plan.next_chunk != nullptr) {
        const LONGLONG next = plan.next_chunk(chunk, now - chunk_started);
        if (next > 0) chunk = next;
      }
      chunk_started = now;
      next_look = report->copied + chunk;
    }
    const LONGLONG left = plan.read_limit - report->copied;
    const DWORD want = left < static_cast<LONGLONG>(sizeof win32::copy_buffer)
                           ? static_cast<DWORD>(left)
                           : static_cast<DWORD>(sizeof win32::copy_buffer);
    DWORD got = 0;
    if (!win32::ReadAt(state.file.get(), report->copied, win32::copy_buffer, want, &got)) {
      return win32::Failed(GetLastError());
    }
    if (got == 0) break;
    const Outcome written = win32::WriteAll(target, win32::copy_buffer, got);
    if (written.status != Status::kOk) return written;
    report->copied += got;
  }
  return Outcome{};
}

Outcome SameContent(SourceFile& source, NewFile& file, bool* same) {
  constexpr DWORD kHalf = sizeof win32::copy_buffer / 2;
  char* const ours = win32::copy_buffer;
  char* const theirs = win32::copy_buffer + kHalf;
  *same = false;
  for (LONGLONG offset = 0;;) {
    // A large file takes long to read again: a stop is looked for before
    // each piece.
    if (StopRequested()) return Outcome{Status::kStopped, {}};
    DWORD got = 0, have = 0;
    if (!win32::ReadAt(file.state->file.get(), offset, ours, kHalf, &got)) {
      return win32::Failed(GetLastError());
    }
    // One byte more at the copy's end tells a source that grew.
    const DWORD want = got == 0 ? 1 : got;
    if (!win32::ReadAt(source.state->file.get(), offset, theirs, want, &have)) {
      return win32::Failed(GetLastError());
    }
    if (got == 0) {
      *same = have == 0;
      return Outcome{};
    }
    if (have != want || memcmp(ours, theirs, want) != 0) return Outcome{};
    offset += got;
  }
}

Outcome FinishCopy(SourceFile& source, NewFile& file) {
  const HANDLE target = file.state->file.get();
  const FILETIME modified = win32::LastWriteTime(*source.state);
  if (!SetFileTime(target, nullptr, nullptr, &modified)) return win32::Failed(GetLastError());
  if (!FlushFileBuffers(target)) return win32::Failed(GetLastError());
  // Complete and on disk: from here on it is a snapshot, neither hidden nor
  // temporary.
  FILE_BASIC_INFO plain = {};
  plain.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(target, FileBasicInfo, &plain, sizeof plain)) {
    return win32::Failed(GetLastError());
  }
  return Outcome{};
}

}  // namespace quorlith::platform

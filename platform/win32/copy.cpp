// The Win32 backend: the single steps of a copy (reads and writes at an
// offset) and the flush of the finished copy; platform/win32/lock.cpp keeps
// writers out meanwhile. The loop that strings the steps together is the
// portable one.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/win32/win32.h"

namespace quorlith::platform {
namespace win32 {

namespace {

// Reads up to `size` bytes at `offset`; sets `got` to how many there were.
bool ReadAt(HANDLE file, LONGLONG offset, char* bytes, DWORD size, DWORD* got) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  *got = 0;
  if (ReadFile(file, bytes, size, got, &at)) return true;
  return GetLastError() == ERROR_HANDLE_EOF;
}

// Reads up to `size` bytes at `offset`, at most 1 GiB in one call.
Outcome ReadPieceAt(HANDLE file, std::int64_t offset, char* bytes, std::size_t size,
                    std::size_t* got) {
  const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
  DWORD have = 0;
  *got = 0;
  if (!ReadAt(file, offset, bytes, want, &have)) return Failed(GetLastError());
  *got = have;
  return Outcome{};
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
  if (!ReadStatus(state.file.get(), &state)) return Failed(GetLastError());
  *version = {};
  Describe(state, version);
  return Outcome{};
}

}  // namespace win32

Outcome LookAtSource(SourceFile& source, SourceVersion* version) {
  SourceState now;
  now.volume = source.state->volume;
  if (!win32::ReadStatus(source.state->file.get(), &now)) return win32::Failed(GetLastError());
  *version = {};
  win32::Describe(now, version);
  return Outcome{};
}

Outcome ReadSourceAt(SourceFile& source, std::int64_t offset, char* bytes, std::size_t size,
                     std::size_t* got) {
  return win32::ReadPieceAt(source.state->file.get(), offset, bytes, size, got);
}

Outcome WriteFileAt(NewFile& file, std::int64_t offset, const char* bytes, std::size_t size) {
  const HANDLE target = file.state->file.get();
  LARGE_INTEGER at;
  at.QuadPart = offset;
  if (!SetFilePointerEx(target, at, nullptr, FILE_BEGIN)) return win32::Failed(GetLastError());
  return win32::WriteAll(target, bytes, size);
}

Outcome ReadFileAt(NewFile& file, std::int64_t offset, char* bytes, std::size_t size,
                   std::size_t* got) {
  return win32::ReadPieceAt(file.state->file.get(), offset, bytes, size, got);
}

// No change events come for an open file here: local writers are kept out by
// the share mode, and those on other hosts are out of sight of any event.
bool ChangeReported(SourceFile&) { return false; }

// Holes are not told apart here, and the kernel copies no range: TakeVersion
// says so (holes_told and kernel_copy stay false), and neither is asked for.
// A sparse source is copied whole.
Outcome NextDataRegion(SourceFile&, std::int64_t, std::int64_t*, std::int64_t*) {
  return Outcome{Status::kUnsupported, "holes are not told apart"};
}

Outcome CopyRangeInKernel(SourceFile&, NewFile&, std::int64_t, std::int64_t, std::int64_t* moved) {
  *moved = 0;
  return Outcome{Status::kUnsupported, "no copy of a range by the kernel"};
}

Outcome SetFileLength(NewFile& file, std::int64_t length) {
  FILE_END_OF_FILE_INFO end = {};
  end.EndOfFile.QuadPart = length;
  if (!SetFileInformationByHandle(file.state->file.get(), FileEndOfFileInfo, &end, sizeof end)) {
    return win32::Failed(GetLastError());
  }
  return Outcome{};
}

Outcome StampFile(NewFile& file, const SourceFile& source) {
  const HANDLE target = file.state->file.get();
  const FILETIME modified = win32::LastWriteTime(*source.state);
  if (!SetFileTime(target, nullptr, nullptr, &modified)) return win32::Failed(GetLastError());
  // Complete: from here on it is a snapshot, neither hidden nor temporary.
  FILE_BASIC_INFO plain = {};
  plain.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(target, FileBasicInfo, &plain, sizeof plain)) {
    return win32::Failed(GetLastError());
  }
  return Outcome{};
}

// No part of a file is flushed alone here (the directory's partial_flush
// stays false): the whole flush is the only one asked for.
Outcome FlushFile(NewFile& file, Flush part, std::int64_t, std::int64_t) {
  if (part != Flush::kWhole) return win32::Failed(ERROR_NOT_SUPPORTED);
  if (!FlushFileBuffers(file.state->file.get())) return win32::Failed(GetLastError());
  return Outcome{};
}

}  // namespace quorlith::platform

// The Win32 backend: copying the content of one version of the source into
// the new file, in chunks.
#include <windows.h>

#include "platform/win32/win32.h"

namespace quorlith::platform {
namespace win32 {

namespace {

// Room for one read and one write, reused for the whole copy.
char copy_buffer[64 * 1024];

}  // namespace

Outcome FillCopy(SourceState& state, HANDLE target, LONGLONG limit) {
  // Every try opens the source afresh, so the copy starts at its beginning.
  LONGLONG copied = 0;
  while (copied <= limit) {
    if (StopRequested()) return Outcome{Status::kStopped, {}};
    DWORD got = 0;
    if (!ReadFile(state.file.get(), copy_buffer, sizeof copy_buffer, &got, nullptr))
      return Failed(GetLastError());
    if (got == 0) break;
    const Outcome written = WriteAll(target, copy_buffer, got);
    if (written.status != Status::kOk) return written;
    copied += got;
  }
  SourceState after;
  if (!ReadVersion(state.file.get(), &after)) return Failed(GetLastError());
  if (!SameVersion(state, after)) return Outcome{Status::kChanged, {}};
  if (copied > limit) return Outcome{Status::kTooLong, {}};
  if (copied != state.standard.EndOfFile.QuadPart) return Outcome{Status::kChanged, {}};
  // The content is read: the source is closed, and with it its share mode,
  // so that a producer that opens it for writing during the flush, the
  // publication and the sweep goes ahead. Its version stays recorded.
  state.file.reset();
  const FILETIME modified = LastWriteTime(state);
  if (!SetFileTime(target, nullptr, nullptr, &modified)) return Failed(GetLastError());
  if (!FlushFileBuffers(target)) return Failed(GetLastError());
  return Outcome{};
}

}  // namespace win32
}  // namespace quorlith::platform

// The Win32 backend: keeping writers out of the source while it is read. A
// share mode that denies writers does it (no oplock: Wine refuses every kind
// of oplock request, STATUS_NOT_SUPPORTED); the source is held sharing
// everything until the read starts, and writers are let back in by closing
// the handle that denies them, or by trading it for one that shares
// everything.
#include <windows.h>

#include "platform/win32/win32.h"

namespace quorlith::platform {

Outcome TakeVersion(SourceFile& source, SourceVersion* version, SourceCapabilities* writers) {
  SourceState& state = *source.state;
  if (!state.file.valid()) {
    return Outcome{state.busy ? Status::kBusy : Status::kFailed, source.open_failure};
  }
  // The very file that was found is reopened through its handle, denying
  // writers: a producer that has it open for writing now makes this fail at
  // once, without a wait, and the run tries again later, its pauses cut short
  // by a stop. Once it is open, every writer that opens the file through this
  // host or its file server is refused until LetWritersIn or ReleaseSource;
  // `writers` tells where others may write past it. Deletion and
  // renaming stay allowed.
  // The access that a new file for the copy takes is read while the handle
  // is open: a small version's file is made after it is closed.
  win32::ReadSourceAccess(state);
  if (!state.shut_out) {
    const HANDLE denying =
        ReOpenFile(state.file.get(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                   FILE_FLAG_SEQUENTIAL_SCAN);
    if (denying == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      const bool busy = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
      return Outcome{busy ? Status::kBusy : Status::kFailed, win32::ErrorText(error)};
    }
    state.file.reset(denying);
    state.shut_out = true;
  }
  *writers = {};
  writers->writers_shut_out = true;
  writers->writers_out_of_sight = state.out_of_sight;
  return win32::MarkVersion(state, version);
}

void LetWritersIn(SourceFile& source) {
  // The handle is traded for one through it that denies no one, which keeps
  // the very file open for the second read. Where that is refused, the first
  // stays: writers wait a little longer, and nothing is torn.
  SourceState& state = *source.state;
  if (!state.file.valid()) return;
  const HANDLE shared =
      ReOpenFile(state.file.get(), GENERIC_READ,
                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_FLAG_SEQUENTIAL_SCAN);
  if (shared == INVALID_HANDLE_VALUE) return;
  state.file.reset(shared);
  state.shut_out = false;
}

void ReleaseSource(SourceFile& source) {
  // Closing the handle ends its share mode: a producer that opens the file for
  // writing from here on, during the flush, the publication and the sweep,
  // goes ahead. The version's size and times stay recorded for StampFile.
  source.state->file.reset();
  source.state->shut_out = false;
}

}  // namespace quorlith::platform

// The Win32 backend: keeping writers out of the source while it is read. The
// share mode that the source was opened with does it (platform/win32/source.cpp
// says why no oplock does); writers are let back in by closing that handle,
// or by trading it for one that shares everything.
#include <windows.h>

#include "platform/win32/win32.h"

namespace quorlith::platform {

Outcome ShutOutWriters(SourceFile& source) {
  // The share mode that the source was opened with keeps out every writer
  // that opens the file through this host or its file server, until
  // LetWritersIn or ReleaseSource; CapabilitiesOfSource tells where others
  // may write past it.
  const SourceState& state = *source.state;
  if (state.file.valid()) return Outcome{};
  return Outcome{state.busy ? Status::kBusy : Status::kFailed, state.open_failure};
}

SourceCapabilities CapabilitiesOfSource(const SourceFile& source) {
  SourceCapabilities capabilities;
  capabilities.writers_shut_out = source.state->file.valid();
  capabilities.writers_out_of_sight = source.state->out_of_sight;
  return capabilities;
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
  if (shared != INVALID_HANDLE_VALUE) state.file.reset(shared);
}

void ReleaseSource(SourceFile& source) {
  // Closing the handle ends its share mode: a producer that opens the file for
  // writing from here on, during the flush, the publication and the sweep,
  // goes ahead. The version's size and times stay recorded for FinishCopy.
  source.state->file.reset();
}

}  // namespace quorlith::platform

#include "snapshot/temporary_name.h"

#include <cstdio>

namespace quorlith {

namespace {

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::string FormatTemporaryName(std::uint32_t process_id, unsigned attempt) {
  char name[kTemporaryNameLength + 1];
  std::snprintf(name, sizeof name, "%08lx%02x", static_cast<unsigned long>(process_id),
                attempt & 0xFFu);
  return name;
}

std::string FormatArchiveTemporaryName(std::uint32_t process_id, unsigned attempt) {
  char name[14];
  std::snprintf(name, sizeof name, ".q%08lx-%02x", static_cast<unsigned long>(process_id),
                attempt & 0xFFu);
  return name;
}

bool ParseTemporaryName(const std::string& name, std::uint32_t* process_id) {
  if (name.size() != kTemporaryNameLength) return false;
  std::uint32_t pid = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (!IsHex(c)) return false;
    if (i < 8) pid = pid * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  }
  *process_id = pid;
  return true;
}

std::int64_t SecondsSinceTouched(const platform::Listing& entry, std::int64_t now) {
  std::int64_t latest = entry.written;
  if (entry.changed > latest) latest = entry.changed;
  if (entry.created > latest) latest = entry.created;
  return now - latest;
}

bool IsAbandonedTemporary(const platform::Listing& entry, std::int64_t now,
                          std::uint32_t current_process,
                          platform::ProcessState (*state_of)(std::uint32_t)) {
  std::uint32_t pid = 0;
  if (entry.kind == platform::EntryKind::kDirectory || !ParseTemporaryName(entry.name, &pid)) {
    return false;
  }
  if (pid == current_process || SecondsSinceTouched(entry, now) < kAbandonedAfterSeconds) {
    return false;
  }
  // The age decides; the process test may only hold a file back. A pid that
  // runs here may belong to a later process, which costs a leftover nothing
  // but a little more time on disk.
  return state_of(pid) != platform::ProcessState::kRunning;
}

}  // namespace quorlith

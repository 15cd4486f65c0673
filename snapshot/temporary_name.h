// Where a copy is written before it is published, what its name is, and
// which files of that naming a killed run left behind. They are plain
// functions of values, the same for every backend.
#ifndef QUORLITH_SNAPSHOT_TEMPORARY_NAME_H_
#define QUORLITH_SNAPSHOT_TEMPORARY_NAME_H_

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace quorlith {

// The hidden folder inside the archive that holds the named temporary files,
// so that looking for leftovers reads a few entries, not the archive's many
// thousands. Its name and the names inside it are together 13 characters,
// never longer than the shortest snapshot name (the bare stamp
// "YYYY-MM-DD_HH"), so that every snapshot path that fits the system's path
// limit has a temporary path that fits too.
inline constexpr char kWorkFolderName[] = ".q";

// The process id in eight hex digits and the attempt in two: "0000abcd01".
inline constexpr std::size_t kTemporaryNameLength = 10;
std::string FormatTemporaryName(std::uint32_t process_id, unsigned attempt);

// The name for a temporary file written straight into the archive, where the
// work folder cannot be used: ".q" + the process id in eight hex digits + "-"
// + the attempt in two. This is also the naming of earlier releases.
std::string FormatArchiveTemporaryName(std::uint32_t process_id, unsigned attempt);

// True when `name` is of FormatTemporaryName's making, and then sets
// `process_id` to the process that made it.
bool ParseTemporaryName(const std::string& name, std::uint32_t* process_id);

// A temporary file of a killed run is removed only once nothing has touched
// it for this long. A copying run changes its file with every write and
// finishes within seconds, so no live run's file is ever this old, wherever
// that run is: another PID namespace, another host on a shared archive.
inline constexpr std::int64_t kAbandonedAfterSeconds = 6 * 60 * 60;

// How long ago, in seconds at `now`, the entry was last touched in any way:
// the latest of the times that its filesystem keeps (a run sets its copy's
// write time back to its source's, which its change or creation time still
// tells); negative when that lies in the future.
std::int64_t SecondsSinceTouched(const platform::Listing& entry, std::int64_t now);

// True when the entry is a temporary file that its run abandoned: a file of
// this naming, not the current process's, untouched for long enough at
// `now`, and not made by a process known to run.
bool IsAbandonedTemporary(const platform::Listing& entry, std::int64_t now,
                          std::uint32_t current_process,
                          platform::ProcessState (*state_of)(std::uint32_t));

}  // namespace quorlith

#endif  // QUORLITH_SNAPSHOT_TEMPORARY_NAME_H_

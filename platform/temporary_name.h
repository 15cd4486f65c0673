// The names of the hidden temporary files that a copy is written under before
// it is published. Both backends use these, so that a run on either one
// recognises the leftovers of a killed run, and nothing else, as its own.
// They are plain functions of values.
#ifndef QUORLITH_PLATFORM_TEMPORARY_NAME_H_
#define QUORLITH_PLATFORM_TEMPORARY_NAME_H_

#include <cstdint>
#include <string>

namespace quorlith::platform {

// ".q" + the process id in eight hex digits + "-" + the attempt in two hex
// digits: 13 characters, never longer than the shortest snapshot name (the
// bare stamp "YYYY-MM-DD_HH"), so that any snapshot path that fits the path
// limit has a temporary that fits too.
inline constexpr std::size_t kTemporaryNameLength = 13;
std::string FormatTemporaryName(std::uint32_t process_id, unsigned attempt);

// True when `name` is a temporary of this program's naming, and then sets
// `process_id` to the process that made it. Also knows the longer names of
// earlier versions (".quorlith-<pid>-<hex>.tmp").
bool ParseTemporaryName(const std::string& name, std::uint32_t* process_id);

}  // namespace quorlith::platform

#endif  // QUORLITH_PLATFORM_TEMPORARY_NAME_H_

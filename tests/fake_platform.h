// A scripted stand-in for the platform layer, for the orders of events that
// cannot be staged on a real filesystem: another process creating or removing
// the archive between the two directory tests, a source that changes under
// every copy, a clock that runs out.
#ifndef QUORLITH_TESTS_FAKE_PLATFORM_H_
#define QUORLITH_TESTS_FAKE_PLATFORM_H_

#include <string>
#include <vector>

#include "platform/platform.h"

namespace quorlith::fake {

struct Script {
  bool source_found = true;
  platform::LocalHour modified{2008, 8, 15, 9};
  std::vector<bool> directory_answers;  // IsDirectory's answers, in order.
  bool create_succeeds = true;
  // CopyWithoutReplace's answers, in order; the last one repeats.
  std::vector<platform::Outcome> copies = {platform::Outcome{}};
  platform::Entry entry = platform::Entry::kNothing;  // What LookAtName finds.
  platform::Outcome sync;                             // SyncDirectoryOf's answer.
  // The hour that each reopening of the source finds, in order; the last repeats.
  std::vector<platform::LocalHour> reopened;
  bool reopen_finds_source = true;
};

// Replaces the script and clears the record of calls and the clock.
void Reset(const Script& script);

// Each call made, as "Name(argument)", in order. Pauses are not recorded.
const std::vector<std::string>& Calls();

// The milliseconds that the run spent in pauses.
int PausedMilliseconds();

}  // namespace quorlith::fake

#endif  // QUORLITH_TESTS_FAKE_PLATFORM_H_

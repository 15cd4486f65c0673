// A scripted stand-in for the platform layer, for the orders of events that
// cannot be staged on a real filesystem: another process creating or removing
// the archive between the two directory tests.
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
  platform::Outcome copy;
};

// Replaces the script and clears the record of calls.
void Reset(const Script& script);

// Each call made, as "Name(argument)", in order.
const std::vector<std::string>& Calls();

}  // namespace quorlith::fake

#endif  // QUORLITH_TESTS_FAKE_PLATFORM_H_

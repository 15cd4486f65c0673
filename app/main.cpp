// quorlith: keeps an hourly archive of one file whose content changes under a
// fixed name. See README.md for the parameters and the report.
#include <string>
#include <vector>

#include "app/parameters.h"
#include "app/usage.h"
#include "platform/platform.h"
#include "snapshot/snapshot.h"

int main(int argc, char** argv) {
  using namespace quorlith;
  platform::GuardStandardStreams();

  const std::vector<std::string> parameters = ReadParameters(argc, argv);
  // With fewer than three parameters nothing on disk is touched.
  const std::string output = parameters.size() >= 3
                                 ? StoreSnapshot(parameters[0], parameters[1], parameters[2])
                                 : FormatUsage();

  // The snapshot work stands either way; a report that cannot be delivered is
  // the one outcome that the exit status tells.
  std::string reason;
  if (!platform::WriteStandardStream(platform::StandardStream::kOutput, output, &reason)) {
    platform::WriteStandardStream(platform::StandardStream::kError,
                                  "quorlith: cannot write to standard output: " + reason + "\n",
                                  nullptr);
    return 1;
  }
  return 0;
}

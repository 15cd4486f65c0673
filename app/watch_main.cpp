// quorlith-watch: archives the first version of every hour of one file as it
// lands, by running the same pass as quorlith each time the file changes.
// See docs/quorlith-watch.1 for the parameters and the output.
#include <string>
#include <vector>

#include "app/parameters.h"
#include "app/usage.h"
#include "platform/platform.h"
#include "watch/watcher.h"

int main(int argc, char** argv) {
  using namespace quorlith;
  platform::GuardStandardStreams();

  const std::vector<std::string> parameters = ReadParameters(argc, argv);
  if (parameters.size() < 3) {
    // Nothing to watch: a service manager must see that it did not start.
    std::string reason;
    platform::WriteStandardStream(platform::StandardStream::kOutput, FormatWatchUsage(), &reason);
    return 2;
  }
  return RunWatcher(parameters[0], parameters[1], parameters[2]);
}

// quorlithctl: sets up, lists, pictures, checks and removes the instances of
// quorlith, with systemd on Linux and Task Scheduler on Windows, and runs
// their passes for the scheduler. The rules, words and exit statuses are
// ctl/'s; this file only starts it on the host of this build.
#include <string>
#include <vector>

#include "ctl/host.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  using namespace quorlith;
  platform::GuardStandardStreams();
  std::vector<std::string> words;
  std::string refusal;
  const std::unique_ptr<ctl::Host> host = ctl::MakeHost(argc, argv, &words, &refusal);
  if (host == nullptr) {
    platform::WriteStandardStream(platform::StandardStream::kError,
                                  "quorlithctl: " + refusal + "\n", nullptr);
    return 2;
  }
  return ctl::RunQuorlithctl(*host, words);
}

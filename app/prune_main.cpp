// quorlith-prune: removes the snapshots of an archive that a retention
// policy does not keep, counted back from the newest snapshot, by their
// names alone, and nothing else.
// Exit status: 0 nothing failed, 1 the archive could not be read or a removal
// failed, 2 wrong parameters or no standard output. See
// docs/quorlith-prune.1.
#include <string>
#include <vector>

#include "app/parameters.h"
#include "platform/platform.h"
#include "snapshot/naming.h"
#include "snapshot/prune.h"

namespace {

const char kUsage[] =
    "Usage: quorlith-prune output_dir ext [days] [--keep-last N] [--keep-hourly N]\n"
    "         [--keep-daily N] [--keep-weekly N] [--keep-monthly N] [--keep-yearly N]\n"
    "         [--keep-within SPAN] [--dry-run]\n"
    "Removes the snapshots output_dir + YYYY-MM-DD_HH + ext that no rule keeps, and nothing\n"
    "else. Every rule counts back from the newest snapshot, which always stays: days (1 to\n"
    "36500) is --keep-within daysd, SPAN is 90d, 48h or 1y2m3d4h. ext carries its dot (.tif),\n"
    "or is \"\" for a file without an extension. --dry-run tells what stays and what would\n"
    "go, and removes nothing. Example: --keep-within 2d --keep-daily 90 --keep-weekly 104\n";

void Write(quorlith::platform::StandardStream stream, const std::string& text) {
  quorlith::platform::WriteStandardStream(stream, text, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorlith;
  platform::GuardStandardStreams();

  PruneRequest request;
  const std::string refused =
      ReadPruneRequest(ReadParameters(argc, argv, EmptyWords::kKept), &request);
  if (!refused.empty()) {
    Write(platform::StandardStream::kError, "quorlith-prune: " + refused + "\n");
    Write(platform::StandardStream::kError, kUsage);
    return 2;
  }
  const PruneReport report = PruneArchive(request.output_dir, request.extension, request.policy,
                                          LocalTimeNow().hour, request.dry_run);
  // Each line goes out in the order it was said, errors among the rest.
  for (const PruneLine& line : report.lines) {
    std::string reason;
    if (line.error) {
      Write(platform::StandardStream::kError, line.text);
    } else if (!platform::WriteStandardStream(platform::StandardStream::kOutput, line.text,
                                              &reason)) {
      Write(platform::StandardStream::kError,
            "quorlith-prune: cannot write to standard output: " + reason + "\n");
      return 2;
    }
  }
  return report.failed ? 1 : 0;
}

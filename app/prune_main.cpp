// quorlith-prune: removes the snapshots of an archive whose hour lies more
// than DAYS days back, by their names alone, and nothing else.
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
    "Usage: quorlith-prune output_dir ext days [--dry-run]\n"
    "Removes the snapshots output_dir + YYYY-MM-DD_HH + ext whose hour lies more than\n"
    "days days (1 to 36500) back, and nothing else. ext carries its dot (.tif), or is\n"
    "\"\" for a file without an extension. --dry-run names them and removes nothing.\n";

// Writes to standard error; a failure there has nowhere left to be told.
void WriteError(const std::string& text) {
  quorlith::platform::WriteStandardStream(quorlith::platform::StandardStream::kError, text,
                                          nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorlith;
  platform::GuardStandardStreams();

  std::vector<std::string> parameters = ReadParameters(argc, argv, EmptyWords::kKept);
  const bool dry_run = parameters.size() == 4 && parameters[3] == "--dry-run";
  if (dry_run) parameters.pop_back();
  std::string reason;
  if (parameters.size() != 3) {
    WriteError("quorlith-prune: wrong number of parameters\n");
    WriteError(kUsage);
    return 2;
  }
  // An empty path would name the current directory, where the archiver
  // never writes.
  if (parameters[0].empty()) {
    WriteError("quorlith-prune: the archive's path is empty\n");
    WriteError(kUsage);
    return 2;
  }
  if (!IsFileExtension(parameters[1], platform::HostPathSyntax().lead_bytes)) {
    WriteError(
        "quorlith-prune: ext must be empty or one extension with its dot, as the archiver takes "
        "it from the file's name (.tif), not \"" +
        parameters[1] + "\"\n");
    WriteError(kUsage);
    return 2;
  }
  const int days = ReadRetentionDays(parameters[2]);
  if (days == 0) {
    WriteError("quorlith-prune: days must be a whole number from 1 to " +
               std::to_string(kMostRetentionDays) + ", not \"" + parameters[2] + "\"\n");
    WriteError(kUsage);
    return 2;
  }
  const PruneReport report =
      PruneArchive(parameters[0], parameters[1], days, LocalTimeNow().hour, dry_run);
  WriteError(report.errors);
  if (!platform::WriteStandardStream(platform::StandardStream::kOutput, report.text, &reason)) {
    WriteError("quorlith-prune: cannot write to standard output: " + reason + "\n");
    return 2;
  }
  return report.failed ? 1 : 0;
}

// quorlith-status: pictures an archive, one row per day and one cell per hour,
// and tells whether the version of the source that stands now is archived.
// It reads the archive's names and the source's stamp and writes nothing.
// Exit status: 0 the hour of the version standing now is kept (by that
// version, or by an earlier one of that hour), 1 not archived (or no source), 2 wrong parameters
// or no standard output. See docs/quorlith-status.1.
#include <algorithm>
#include <string>
#include <vector>

#include "app/parameters.h"
#include "platform/platform.h"
#include "snapshot/archive_view.h"

namespace {

constexpr int kDefaultDays = 7;
constexpr int kMostDays = 3660;

const char kUsage[] =
    "Usage: quorlith-status source_dir file_name output_dir [days] [--verify]\n"
    "Shows which hours of the last days (7 unless told, at most 3660) hold a snapshot,\n"
    "and whether the version of the file that stands now is archived (exit status 0)\n"
    "or not (exit status 1). Whether its hour holds that very version or an earlier one\n"
    "is told by their sizes and times, or with --verify by reading both whole.\n";

// A whole number from 1 to kMostDays, or 0.
int ReadDays(const std::string& text) {
  if (text.empty() || text.size() > 4) return 0;
  int days = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    days = days * 10 + (c - '0');
  }
  return days <= kMostDays ? days : 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorlith;
  platform::GuardStandardStreams();

  std::vector<std::string> parameters = ReadParameters(argc, argv);
  const auto verify = std::find(parameters.begin(), parameters.end(), "--verify");
  const Proof proof = verify != parameters.end() ? Proof::kContent : Proof::kStamps;
  if (verify != parameters.end()) parameters.erase(verify);
  const int days = parameters.size() >= 4 ? ReadDays(parameters[3]) : kDefaultDays;
  std::string reason;
  if (parameters.size() < 3 || parameters.size() > 4 || days == 0) {
    platform::WriteStandardStream(platform::StandardStream::kOutput, kUsage, &reason);
    return 2;
  }
  const ArchiveView view = DescribeArchive(parameters[0], parameters[1], parameters[2], days,
                                           platform::SecondsNow(), proof);
  if (!platform::WriteStandardStream(platform::StandardStream::kOutput, view.text, &reason)) {
    platform::WriteStandardStream(
        platform::StandardStream::kError,
        "quorlith-status: cannot write to standard output: " + reason + "\n", nullptr);
    return 2;
  }
  return view.archived ? 0 : 1;
}

#include "app/usage.h"

namespace quorlith {

namespace {

constexpr char kConsoleLineEnd[] = "\r\n";

// The text of each usage line before its console line end, byte for byte.
constexpr const char* kUsageLines[5] = {
    "\n\rQuorlith v1.2  ",
    "Copyright (c) the Quorlith developers. Keeps the first copy of each hour of a file.",
    "\n\rUsage: quorlith source_dir targer_filename output_dir",
    "Example: quorlith C:\\INBOX\\IMG\\ QYMA98_RUMS.tif C:\\INBOX\\ukk\\\n\r",
    "Not enougth actual parameters",
};

// The watcher's, in the same form, so that scripts that read one read both.
constexpr const char* kWatchUsageLines[5] = {
    "\n\rQuorlith Watch v1.2  ",
    ("Copyright (c) the Quorlith developers. Archives the first copy of each hour of a file "
     "as it lands."),
    "\n\rUsage: quorlith-watch source_dir targer_filename output_dir",
    "Example: quorlith-watch C:\\INBOX\\IMG\\ QYMA98_RUMS.tif C:\\INBOX\\ukk\\\n\r",
    "Not enougth actual parameters",
};

std::string JoinLines(const char* const (&lines)[5]) {
  std::string usage;
  for (const char* line : lines) {
    usage += line;
    usage += kConsoleLineEnd;
  }
  return usage;
}

}  // namespace

std::string FormatUsage() { return JoinLines(kUsageLines); }

std::string FormatWatchUsage() { return JoinLines(kWatchUsageLines); }

}  // namespace quorlith

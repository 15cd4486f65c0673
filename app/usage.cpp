#include "app/usage.h"

namespace quorlith {

namespace {

constexpr char kConsoleLineEnd[] = "\r\n";

// The text of each usage line before its console line end, byte for byte.
constexpr const char* kUsageLines[] = {
    "\n\rQuorlith v1.2  ",
    "Copyright (c) the Quorlith developers. Keeps the first copy of each hour of a file.",
    "\n\rUsage: quorlith source_dir targer_filename output_dir",
    "Example: quorlith C:\\INBOX\\IMG\\ QYMA98_RUMS.tif C:\\INBOX\\ukk\\\n\r",
    "Not enougth actual parameters",
};

}  // namespace

std::string FormatUsage() {
  std::string usage;
  for (const char* line : kUsageLines) {
    usage += line;
    usage += kConsoleLineEnd;
  }
  return usage;
}

}  // namespace quorlith

/*
 * Builds each line of the run's report by joining fixed words with the given path, directory or
 * reason, and ending it with kReportLineEnd, the LF CR pair that the header fixes.
 */
#include "snapshot/report.h"

namespace quorlith {

std::string SourceMissingLine(const std::string& source_path) {
  return "Error: Source file " + source_path + " not found" + kReportLineEnd;
}

// The blank before the line end is part of the fixed words.
std::string CreatingLine(const std::string& output_dir) {
  return "Warning: Destination path " + output_dir + " not found, creating... " + kReportLineEnd;
}

// The std::string wrap is needed: "success." plus kReportLineEnd would otherwise add two character
// arrays, which does not compile, instead of joining them.
std::string CreatedLine() { return std::string("success.") + kReportLineEnd; }

std::string NotCreatedLine() { return std::string("fail.") + kReportLineEnd; }

std::string StoredLine(const std::string& source_path) {
  return "File " + source_path + " stored" + kReportLineEnd;
}

std::string DestinationMissingLine(const std::string& output_dir) {
  return "Error: Destination path " + output_dir + " not found" + kReportLineEnd;
}

std::string NotStoredLine(const std::string& source_path, const std::string& snapshot_path,
                          const std::string& reason) {
  // The reason follows a colon as given; an empty reason still leaves the ": " before the line
  // end.
  return "Error: File " + source_path + " not stored as " + snapshot_path + ": " + reason +
         kReportLineEnd;
}

}  // namespace quorlith

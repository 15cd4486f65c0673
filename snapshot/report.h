// The report lines. Every line ends with LF CR (0x0A 0x0D), in that order:
// existing callers parse the report with exactly these words and line ends.
#ifndef QUORLITH_SNAPSHOT_REPORT_H_
#define QUORLITH_SNAPSHOT_REPORT_H_

#include <string>

namespace quorlith {

inline constexpr char kReportLineEnd[] = "\n\r";

std::string SourceMissingLine(const std::string& source_path);
std::string CreatingLine(const std::string& output_dir);
std::string CreatedLine();
std::string NotCreatedLine();
std::string StoredLine(const std::string& source_path);
std::string DestinationMissingLine(const std::string& output_dir);
std::string NotStoredLine(const std::string& source_path, const std::string& snapshot_path,
                          const std::string& reason);

}  // namespace quorlith

#endif  // QUORLITH_SNAPSHOT_REPORT_H_

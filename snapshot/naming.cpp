#include "snapshot/naming.h"

#include <cstdio>
#include <vector>

namespace quorlith {

std::string FormatStamp(const platform::LocalHour& time) {
  // Large enough for any int year: sign, ten digits and "-MM-DD_HH".
  char text[32];
  const int length = std::snprintf(text, sizeof text, "%d-%2.2d-%2.2d_%2.2d", time.year, time.month,
                                   time.day, time.hour);
  return std::string(text, length > 0 ? static_cast<std::size_t>(length) : 0);
}

std::string ExtractExtension(const std::string& name, const platform::LeadByteTable& lead_bytes) {
  // Double-byte characters can only be told apart from the front, so walk the
  // name forwards and remember where the last dot or delimiter stood.
  std::string::size_type last_dot = std::string::npos;
  for (std::string::size_type i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (lead_bytes.IsLead(byte)) {
      ++i;  // Step over the trail byte too.
      continue;
    }
    if (byte == '.') {
      last_dot = i;
    } else if (byte == '\\' || byte == '/' || byte == ':') {
      last_dot = std::string::npos;
    }
  }
  return last_dot == std::string::npos ? std::string() : name.substr(last_dot);
}

std::string FormatSnapshotPath(const std::string& output_dir, const platform::LocalHour& time,
                               const std::string& extension) {
  return output_dir + FormatStamp(time) + extension;
}

EntryPath SplitEntryPath(const std::string& path, const platform::PathSyntax& syntax,
                         const platform::LeadByteTable& lead_bytes) {
  // Marks, walking forwards, the bytes that end a directory prefix: each
  // delimiter, and the colon after a drive's letter. A colon anywhere else
  // names a stream of a file, not a directory.
  enum class Kind : char { kName, kDelimiter, kDrive };
  std::vector<Kind> kinds(path.size(), Kind::kName);
  for (std::string::size_type i = 0; i < path.size(); ++i) {
    const auto byte = static_cast<unsigned char>(path[i]);
    if (lead_bytes.IsLead(byte)) {
      ++i;  // Step over the trail byte too.
    } else if (syntax.delimiters.find(static_cast<char>(byte)) != std::string::npos) {
      kinds[i] = Kind::kDelimiter;
    } else if (syntax.drives && byte == ':' && i == 1) {
      kinds[i] = Kind::kDrive;
    }
  }
  // Trailing delimiters go, down to a root: one at the very start, or right
  // after a drive's name.
  std::string::size_type end = path.size();
  while (end > 1 && kinds[end - 1] == Kind::kDelimiter && kinds[end - 2] != Kind::kDrive) --end;
  std::string::size_type prefix = end;
  while (prefix > 0 && kinds[prefix - 1] == Kind::kName) --prefix;
  EntryPath split;
  split.name = path.substr(prefix, end - prefix);
  split.directory = path.substr(0, prefix);
  if (split.directory.empty()) split.directory = "." + syntax.delimiters.substr(0, 1);
  return split;
}

}  // namespace quorlith

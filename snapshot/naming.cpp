#include "snapshot/naming.h"

#include <cstdio>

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

}  // namespace quorlith

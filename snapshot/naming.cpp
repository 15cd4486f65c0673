#include "snapshot/naming.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace quorlith {
namespace {

using platform::LocalHour;

bool ReadDigits(const std::string& text, std::string::size_type* at, std::string::size_type count,
                int* value) {
  // `count` 0 takes every digit there is, at least one.
  std::string::size_type taken = 0;
  std::int64_t number = 0;
  while (*at < text.size() && text[*at] >= '0' && text[*at] <= '9' &&
         (count == 0 || taken < count)) {
    number = number * 10 + (text[*at] - '0');
    if (number > 1000000000) return false;
    ++*at;
    ++taken;
  }
  *value = static_cast<int>(number);
  return taken > 0 && (count == 0 || taken == count);
}

bool ReadByte(const std::string& text, std::string::size_type* at, char byte) {
  if (*at >= text.size() || text[*at] != byte) return false;
  ++*at;
  return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

LocalHour CivilFromDays(std::int64_t days, int hour) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned day_of_era = static_cast<unsigned>(days - era * 146097);
  const unsigned year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned shifted_month = (5 * day_of_year + 2) / 153;
  LocalHour result;
  result.day = static_cast<int>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  result.month = static_cast<int>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  result.year =
      static_cast<int>(static_cast<std::int64_t>(year_of_era) + era * 400 + (result.month <= 2));
  result.hour = hour;
  return result;
}

}  // namespace

int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return month == 2 && leap ? 29 : kDays[month - 1];
}

std::int64_t DayNumber(const LocalHour& hour) {
  return DaysFromCivil(hour.year, static_cast<unsigned>(hour.month),
                       static_cast<unsigned>(hour.day));
}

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

EntryPath SplitEntryPath(const std::string& path, const platform::PathSyntax& syntax) {
  const platform::LeadByteTable& lead_bytes = syntax.lead_bytes;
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

bool ParseSnapshotName(const std::string& name, const std::string& prefix,
                       const std::string& extension, LocalHour* hour) {
  if (name.size() <= prefix.size() + extension.size() ||
      name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - extension.size(), extension.size(), extension) != 0) {
    return false;
  }
  const std::string stamp =
      name.substr(prefix.size(), name.size() - prefix.size() - extension.size());
  std::string::size_type at = 0;
  LocalHour parsed;
  if (!ReadDigits(stamp, &at, 0, &parsed.year) || !ReadByte(stamp, &at, '-') ||
      !ReadDigits(stamp, &at, 2, &parsed.month) || !ReadByte(stamp, &at, '-') ||
      !ReadDigits(stamp, &at, 2, &parsed.day) || !ReadByte(stamp, &at, '_') ||
      !ReadDigits(stamp, &at, 2, &parsed.hour) || at != stamp.size()) {
    return false;
  }
  // Only what the archiver itself would write: the same stamp, read back.
  if (parsed.month < 1 || parsed.month > 12 || parsed.day < 1 ||
      parsed.day > DaysInMonth(parsed.year, parsed.month) || parsed.hour > 23 ||
      FormatStamp(parsed) != stamp) {
    return false;
  }
  *hour = parsed;
  return true;
}

std::string DescribeNoSnapshot(const platform::NameLook& look) {
  using platform::EntryKind;
  if (!look.present) return "";
  const std::string link = look.kind == EntryKind::kLink ? "a link to " : "";
  switch (look.target) {
    case EntryKind::kRegular:
      return "";
    case EntryKind::kDirectory:
      return link + "a directory";
    case EntryKind::kLink:
      return "a link that leads nowhere";
    case EntryKind::kOther:
      break;
  }
  return link + "a FIFO, a socket or a device";
}

LocalHour ShiftDays(const LocalHour& day, int days) {
  return CivilFromDays(DayNumber(day) + days, day.hour);
}

bool HourBefore(const LocalHour& a, const LocalHour& b) {
  if (a.year != b.year) return a.year < b.year;
  if (a.month != b.month) return a.month < b.month;
  if (a.day != b.day) return a.day < b.day;
  return a.hour < b.hour;
}

SnapshotPlace LocateSnapshots(const std::string& output_dir, const std::string& extension) {
  // The snapshots are named output_dir + stamp + extension, so they lie in
  // the directory that holds such a name, and their names there start with
  // whatever output_dir adds after its last delimiter.
  const LocalHour sample{2000, 1, 1, 0};
  const std::string sample_tail = FormatStamp(sample) + extension;
  const EntryPath sample_path =
      SplitEntryPath(FormatSnapshotPath(output_dir, sample, extension), platform::HostPathSyntax());
  SnapshotPlace place;
  place.directory = sample_path.directory;
  if (sample_path.name.size() >= sample_tail.size()) {
    place.prefix = sample_path.name.substr(0, sample_path.name.size() - sample_tail.size());
  }
  return place;
}

}  // namespace quorlith

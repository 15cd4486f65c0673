#include "snapshot/archive_view.h"

#include <cstdint>
#include <set>

#include "snapshot/naming.h"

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

bool Later(const LocalHour& a, const LocalHour& b) {
  if (a.year != b.year) return a.year > b.year;
  if (a.month != b.month) return a.month > b.month;
  if (a.day != b.day) return a.day > b.day;
  return a.hour > b.hour;
}

}  // namespace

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
  if (parsed.month < 1 || parsed.month > 12 || parsed.day < 1 || parsed.day > 31 ||
      parsed.hour > 23 || FormatStamp(parsed) != stamp) {
    return false;
  }
  *hour = parsed;
  return true;
}

LocalHour ShiftDays(const LocalHour& day, int days) {
  return CivilFromDays(
      DaysFromCivil(day.year, static_cast<unsigned>(day.month), static_cast<unsigned>(day.day)) +
          days,
      day.hour);
}

std::string DrawHours(const std::vector<LocalHour>& hours, const LocalHour& now, int days) {
  std::set<std::string> stamps;
  for (const LocalHour& hour : hours) stamps.insert(FormatStamp(hour));
  std::string picture = "            00    06    12    18\n";
  for (int back = days - 1; back >= 0; --back) {
    LocalHour cell = ShiftDays(now, -back);
    const std::string stamp = FormatStamp(cell);
    picture += stamp.substr(0, stamp.size() - 3) + "  ";
    const int last = back == 0 ? now.hour : 23;
    for (cell.hour = 0; cell.hour <= last; ++cell.hour) {
      picture += stamps.count(FormatStamp(cell)) != 0 ? '#' : '.';
    }
    picture += '\n';
  }
  return picture;
}

ArchiveView DescribeArchive(const std::string& source_dir, const std::string& file,
                            const std::string& output_dir, int days, const LocalHour& now) {
  const std::string source = source_dir + file;
  const std::string extension = ExtractExtension(file, platform::AnsiLeadBytes());
  ArchiveView view;
  view.text = "Source: " + source + "\n";

  // The snapshots are named output_dir + stamp + extension, so they lie in
  // the directory that holds such a name, and their names there start with
  // whatever output_dir adds after its last delimiter.
  const LocalHour sample{2000, 1, 1, 0};
  const std::string sample_tail = FormatStamp(sample) + extension;
  const EntryPath sample_path =
      SplitEntryPath(FormatSnapshotPath(output_dir, sample, extension), platform::HostPathSyntax(),
                     platform::AnsiLeadBytes());
  const std::string& sample_name = sample_path.name;
  platform::Directory directory;
  const platform::Outcome opened = platform::OpenDirectory(sample_path.directory, &directory);
  std::vector<platform::Listing> entries;
  platform::Outcome listed = opened;
  if (opened.status == platform::Status::kOk) listed = platform::ListDirectory(directory, &entries);
  std::string prefix;
  if (sample_name.size() >= sample_tail.size()) {
    prefix = sample_name.substr(0, sample_name.size() - sample_tail.size());
  }

  std::vector<LocalHour> hours;
  std::string newest_name;
  LocalHour newest;
  for (const platform::Listing& entry : entries) {
    LocalHour hour;
    if (entry.is_directory || !ParseSnapshotName(entry.name, prefix, extension, &hour)) continue;
    hours.push_back(hour);
    if (newest_name.empty() || Later(hour, newest)) {
      newest = hour;
      newest_name = entry.name;
    }
  }
  view.text += "Archive: " + output_dir;
  if (listed.status != platform::Status::kOk) {
    view.text += " cannot be read: " + listed.reason + "\n";
  } else if (hours.empty()) {
    view.text += ": no snapshot yet\n";
  } else {
    view.text += ": " + std::to_string(hours.size()) +
                 (hours.size() == 1 ? " snapshot" : " snapshots") + ", the newest " + newest_name +
                 "\n";
  }
  if (!prefix.empty()) {
    view.text +=
        "Note: the archive's path ends without a delimiter, so each snapshot's name starts "
        "with \"" +
        prefix + "\"\n";
  }
  view.text += DrawHours(hours, now, days);

  LocalHour standing;
  if (!platform::LookAtModifiedHour(source, &standing)) {
    view.text += "No version stands now: no file at " + source + "\n";
    return view;
  }
  const std::string snapshot = FormatSnapshotPath(output_dir, standing, extension);
  const std::string version = "The version standing now, of " + FormatStamp(standing) + ", ";
  switch (platform::LookAtName(snapshot)) {
    case platform::Entry::kFile:
      view.archived = true;
      view.text += version + "is archived: " + snapshot + "\n";
      break;
    case platform::Entry::kDirectory:
      view.text += version + "is not archived: a directory stands at " + snapshot + "\n";
      break;
    case platform::Entry::kNothing:
      view.text += version + "is not archived: no " + snapshot + "\n";
      break;
  }
  return view;
}

}  // namespace quorlith

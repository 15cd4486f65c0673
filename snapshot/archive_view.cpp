#include "snapshot/archive_view.h"

#include <cstdint>
#include <set>

#include "snapshot/naming.h"

namespace quorlith {

using platform::LocalHour;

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

  const SnapshotPlace place = LocateSnapshots(output_dir, extension);
  const std::string& prefix = place.prefix;
  platform::Directory directory;
  const platform::Outcome opened = platform::OpenDirectory(place.directory, &directory);
  std::vector<platform::Listing> entries;
  platform::Outcome listed = opened;
  if (opened.status == platform::Status::kOk) listed = platform::ListDirectory(directory, &entries);

  std::vector<LocalHour> hours;
  std::string newest_name;
  LocalHour newest;
  for (const platform::Listing& entry : entries) {
    LocalHour hour;
    if (entry.is_directory || !ParseSnapshotName(entry.name, prefix, extension, &hour)) continue;
    hours.push_back(hour);
    if (newest_name.empty() || HourBefore(newest, hour)) {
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

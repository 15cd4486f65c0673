#include "snapshot/prune.h"

#include <algorithm>
#include <vector>

#include "snapshot/naming.h"

namespace quorlith {

using platform::EntryKind;
using platform::LocalHour;

int ReadRetentionDays(const std::string& text) {
  // Digits only, no leading zero, and short enough that no sum overflows.
  if (text.empty() || text.size() > 5 || text[0] == '0') return 0;
  int days = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    days = days * 10 + (c - '0');
  }
  return days <= kMostRetentionDays ? days : 0;
}

bool IsFileExtension(const std::string& text, const platform::LeadByteTable& lead_bytes) {
  return text.empty() || ExtractExtension(text, lead_bytes) == text;
}

bool OldEnough(const LocalHour& hour, int days, const LocalHour& now) {
  return HourBefore(ShiftDays(hour, days), now);
}

PruneAction DecidePrune(const std::string& name, EntryKind kind, const std::string& prefix,
                        const std::string& extension, int days, const LocalHour& now) {
  if (kind != EntryKind::kRegular && kind != EntryKind::kLink) return PruneAction::kKeep;
  LocalHour hour;
  if (!ParseSnapshotName(name, prefix, extension, &hour) || !OldEnough(hour, days, now)) {
    return PruneAction::kKeep;
  }
  return kind == EntryKind::kLink ? PruneAction::kRemoveLink : PruneAction::kRemoveFile;
}

PruneReport PruneArchive(const std::string& output_dir, const std::string& extension, int days,
                         const LocalHour& now, bool dry_run) {
  PruneReport report;
  const SnapshotPlace place = LocateSnapshots(output_dir, extension);
  platform::Directory directory;
  platform::Outcome listed = platform::OpenDirectory(place.directory, &directory);
  std::vector<platform::Listing> entries;
  if (listed.status == platform::Status::kOk) {
    listed = platform::ListDirectory(directory, &entries);
  }
  if (listed.status != platform::Status::kOk) {
    report.errors = "cannot read the archive " + output_dir + ": " + listed.reason + "\n";
    report.failed = true;
    return report;
  }
  // In name order, which is the calendar's for the years that have four digits.
  std::sort(entries.begin(), entries.end(),
            [](const platform::Listing& a, const platform::Listing& b) { return a.name < b.name; });
  int removed = 0;
  int failed = 0;
  for (const platform::Listing& entry : entries) {
    const PruneAction action =
        DecidePrune(entry.name, entry.kind, place.prefix, extension, days, now);
    if (action == PruneAction::kKeep) continue;
    // Named as the archiver names it: the archive path as given, then the stamp.
    const std::string path = output_dir + entry.name.substr(place.prefix.size());
    if (dry_run) {
      report.text += "would remove " + path + "\n";
      ++removed;
      continue;
    }
    const platform::Outcome outcome =
        platform::RemoveEntry(directory, entry.name,
                              action == PruneAction::kRemoveLink ? platform::EntryKind::kLink
                                                                 : platform::EntryKind::kRegular);
    if (outcome.status == platform::Status::kOk) {
      report.text += "removed " + path + "\n";
      ++removed;
    } else {
      report.errors += "cannot remove " + path + ": " + outcome.reason + "\n";
      ++failed;
    }
  }
  const std::string days_text = std::to_string(days) + (days == 1 ? " day" : " days");
  const std::string count = std::to_string(removed) + (removed == 1 ? " snapshot" : " snapshots") +
                            " older than " + days_text;
  if (dry_run) {
    report.text += "would remove " + count + " (dry run: nothing removed)\n";
  } else {
    report.text += "removed " + count;
    if (failed > 0) report.text += "; " + std::to_string(failed) + " could not be removed";
    report.text += "\n";
  }
  report.failed = failed > 0;
  return report;
}

}  // namespace quorlith

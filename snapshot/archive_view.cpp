#include "snapshot/archive_view.h"

#include <algorithm>
#include <cstdint>
#include <set>

#include "snapshot/naming.h"

namespace quorlith {

using platform::LocalHour;

namespace {

// The local time of the instant `seconds`, as the host tells it.
bool HostLocalTimeAt(std::int64_t seconds, platform::LocalTime* time) {
  return platform::LocalTimeAt(seconds, time);
}

// A local time as minutes on the wall clock's own count.
std::int64_t WallMinutes(const platform::LocalTime& time) {
  return (DayNumber(time.hour) * 24 + time.hour.hour) * 60 + time.minute;
}

}  // namespace

std::vector<LocalHour> WalkHours(std::int64_t now, int days,
                                 bool (*local_time)(std::int64_t, platform::LocalTime*)) {
  std::vector<LocalHour> cells;
  platform::LocalTime today;
  if (!local_time(now, &today)) return cells;
  LocalHour first = ShiftDays(today.hour, -(days - 1));
  first.hour = 0;
  // Every offset that the zones have used since 1970 is a whole number of
  // quarter hours, so a walk back quarter by quarter meets each local hour
  // that was, even one that only half an hour of a day fell into. A day has
  // at most 25 hours of four quarters.
  constexpr std::int64_t kQuarter = 900;
  std::int64_t at = now - ((now % kQuarter) + kQuarter) % kQuarter;
  const std::int64_t most = static_cast<std::int64_t>(days) * 25 * 4 + 4;
  platform::LocalTime later = today;
  for (std::int64_t step = 0; step < most; ++step, at -= kQuarter) {
    platform::LocalTime time;
    if (!local_time(at, &time) || HourBefore(time.hour, first)) break;
    // A new cell where the hour changes, or where the clocks went back
    // between this quarter and the one after it: its wall time is then no
    // earlier than that one's.
    if (cells.empty() || !(cells.back() == time.hour) ||
        (step > 0 && WallMinutes(time) >= WallMinutes(later))) {
      cells.push_back(time.hour);
    }
    later = time;
  }
  return std::vector<LocalHour>(cells.rbegin(), cells.rend());
}

namespace {

std::string TwoDigits(int hour) {
  return std::string(1, static_cast<char>('0' + hour / 10)) + static_cast<char>('0' + hour % 10);
}

// The note for a day whose hours, in order, were not 00 to 23 once each.
std::string NoteOfDay(const std::vector<int>& hours, bool whole_day) {
  std::vector<std::string> notes;
  int expected = 0;
  for (std::size_t i = 0; i < hours.size(); ++i) {
    if (i > 0 && hours[i] == hours[i - 1]) {
      notes.push_back(TwoDigits(hours[i]) + " twice");
      continue;
    }
    for (; expected < hours[i]; ++expected) notes.push_back("no " + TwoDigits(expected));
    expected = hours[i] + 1;
  }
  if (whole_day) {
    for (; expected < 24; ++expected) notes.push_back("no " + TwoDigits(expected));
  }
  std::string note;
  for (const std::string& part : notes) note += (note.empty() ? "  (" : ", ") + part;
  return note.empty() ? note : note + ")";
}

}  // namespace

std::string DrawHours(const std::vector<LocalHour>& hours, const std::vector<LocalHour>& cells) {
  std::set<std::string> stamps;
  for (const LocalHour& hour : hours) stamps.insert(FormatStamp(hour));
  std::string picture = "            00    06    12    18\n";
  for (std::size_t start = 0; start < cells.size();) {
    std::size_t end = start;
    std::vector<int> day_hours;
    std::string row;
    while (end < cells.size() && cells[end].year == cells[start].year &&
           cells[end].month == cells[start].month && cells[end].day == cells[start].day) {
      row += stamps.count(FormatStamp(cells[end])) != 0 ? '#' : '.';
      day_hours.push_back(cells[end].hour);
      ++end;
    }
    const std::string stamp = FormatStamp(cells[start]);
    picture += stamp.substr(0, stamp.size() - 3) + "  " + row +
               NoteOfDay(day_hours, end < cells.size()) + "\n";
    start = end;
  }
  return picture;
}

bool SameModificationTime(std::int64_t snapshot, std::int64_t source,
                          std::int64_t units_per_second) {
  if (snapshot == source) return true;
  // A time rounded by the archive's filesystem lies on a grain of ten
  // milliseconds at least, and within two seconds of the source's.
  const std::int64_t grain = units_per_second / 100;
  const std::int64_t apart = snapshot > source ? snapshot - source : source - snapshot;
  return grain > 0 && snapshot % grain == 0 && apart < 2 * units_per_second;
}

bool CompareFiles(const std::string& first, const std::string& second, bool* same,
                  std::string* reason) {
  // Opened as a run finds its source: for reading, without blocking, and
  // holding nobody up, since neither is taken for a copy.
  platform::SourceFile files[2];
  const std::string* paths[2] = {&first, &second};
  for (int i = 0; i < 2; ++i) {
    if (!platform::OpenSource(*paths[i], &files[i])) {
      *reason = *paths[i] + ": no file stands there now";
      return false;
    }
    if (!files[i].found_known) {
      *reason =
          *paths[i] + ": " +
          (files[i].open_failure.empty() ? "its size could not be read" : files[i].open_failure);
      return false;
    }
  }
  *same = files[0].found.size == files[1].found.size;
  // Reading stops at the claimed size: a file that grows meanwhile holds a
  // newer version, which one more byte read tells.
  constexpr std::size_t kChunk = 65536;
  std::vector<char> chunks[2] = {std::vector<char>(kChunk), std::vector<char>(kChunk)};
  std::int64_t at = 0;
  for (std::int64_t left = files[0].found.size; *same;) {
    std::size_t got[2] = {0, 0};
    const std::size_t want =
        left > 0 ? static_cast<std::size_t>(std::min<std::int64_t>(left, kChunk)) : 1;
    for (int i = 0; i < 2; ++i) {
      // A short read is no end: keep reading until `want` bytes or the end.
      for (std::size_t now = 1; got[i] < want && now > 0; got[i] += now) {
        const platform::Outcome read =
            platform::ReadSourceAt(files[i], at + static_cast<std::int64_t>(got[i]),
                                   chunks[i].data() + got[i], want - got[i], &now);
        if (read.status != platform::Status::kOk) {
          *reason = *paths[i] + ": " + read.reason;
          return false;
        }
      }
    }
    if (left == 0) {
      *same = got[0] == 0 && got[1] == 0;
      break;
    }
    *same = got[0] == want && got[1] == want &&
            std::equal(chunks[0].begin(), chunks[0].begin() + static_cast<std::ptrdiff_t>(want),
                       chunks[1].begin());
    left -= static_cast<std::int64_t>(want);
    at += static_cast<std::int64_t>(want);
  }
  return true;
}

ArchiveView DescribeArchive(const std::string& source_dir, const std::string& file,
                            const std::string& output_dir, int days, std::int64_t now,
                            Proof proof) {
  const std::string source = source_dir + file;
  const std::string extension = ExtractExtension(file, platform::HostPathSyntax().lead_bytes);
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
    if (!ParseSnapshotName(entry.name, prefix, extension, &hour)) continue;
    // Only a file holds an hour: a link that leads to one, but no directory,
    // FIFO, socket or device, nor a link that leads nowhere or to one of them.
    if (entry.kind != platform::EntryKind::kRegular &&
        (entry.kind != platform::EntryKind::kLink ||
         !DescribeNoSnapshot(platform::LookAt(FormatSnapshotPath(output_dir, hour, extension)))
              .empty())) {
      continue;
    }
    hours.push_back(hour);
    if (newest_name.empty() || HourBefore(newest, hour)) {
      newest = hour;
      newest_name = entry.name;
    }
  }
  view.newest = newest_name;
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
  // An archive that cannot be listed has no picture: empty cells would say
  // that its hours hold nothing.
  if (listed.status == platform::Status::kOk) {
    view.text += DrawHours(hours, WalkHours(now, days, HostLocalTimeAt));
  }

  const platform::NameLook source_look = platform::LookAt(source);
  const LocalHour standing = source_look.hour;
  if (!source_look.hour_known) {
    view.text += "No version stands now: no file at " + source + "\n";
    return view;
  }
  const std::string snapshot = FormatSnapshotPath(output_dir, standing, extension);
  const std::string version = "The version standing now, of " + FormatStamp(standing) + ", ";
  const platform::NameLook snapshot_look = platform::LookAt(snapshot);
  const std::string what = DescribeNoSnapshot(snapshot_look);
  if (!snapshot_look.present || !what.empty()) {
    view.text += version + "is not archived: " +
                 (what.empty() ? "no " + snapshot : what + " stands at " + snapshot) + "\n";
    return view;
  }
  // The hour is kept either way; whether by the version standing now is told
  // by its stamps (the archiver gives the snapshot the source's size and
  // time), or, when proof is asked for, by the content, since the first
  // version of an hour wins.
  view.archived = true;
  bool same = false;
  std::string reason;
  if (proof == Proof::kStamps) {
    same = source_look.version.size == snapshot_look.version.size &&
           SameModificationTime(snapshot_look.version.modified, source_look.version.modified,
                                platform::kTimeUnitsPerSecond);
  } else if (!CompareFiles(source, snapshot, &same, &reason)) {
    view.text += version + "has its hour kept in " + snapshot +
                 ", which could not be compared with it: " + reason + "\n";
    return view;
  }
  if (same) {
    view.text += version + "is archived as " + snapshot + "\n";
  } else {
    view.text += version + "is kept by an earlier version of that hour: " + snapshot + "\n";
  }
  return view;
}

}  // namespace quorlith

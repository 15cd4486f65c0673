// The snapshot name: a date-hour stamp and the source name's extension. These
// are plain functions of values so that every rule can be tested directly.
#ifndef QUORLITH_SNAPSHOT_NAMING_H_
#define QUORLITH_SNAPSHOT_NAMING_H_

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace quorlith {

// The stamp "YYYY-MM-DD_HH": the year in plain decimal, the month, day and hour
// zero-padded to two digits.
std::string FormatStamp(const platform::LocalHour& time);

// The part of `name` from its last dot to its end, dot included, when no
// backslash, slash or colon follows that dot; otherwise empty. A trail byte of
// a double-byte character is never taken for a dot or a delimiter.
std::string ExtractExtension(const std::string& name, const platform::LeadByteTable& lead_bytes);

// `output_dir`, the stamp and the extension, joined with nothing between them.
std::string FormatSnapshotPath(const std::string& output_dir, const platform::LocalHour& time,
                               const std::string& extension);

// A path split into the directory that holds the entry it names, spelled as
// a prefix that ends in a delimiter (or a drive's name alone), and that
// entry's name in it.
struct EntryPath {
  std::string directory;
  std::string name;
};

// Splits `path` as this host spells paths. Trailing delimiters end the name
// and are not part of it, except one that stands for a root ("/", "C:\\").
// A path with no directory in it names an entry of the current directory,
// "." and a delimiter. A trail byte of a double-byte character is never taken
// for a delimiter.
EntryPath SplitEntryPath(const std::string& path, const platform::PathSyntax& syntax);

// The hour that a snapshot's name gives, when `name` is `prefix`, a stamp as
// FormatStamp writes it (a real date and hour, written back identically), and
// `extension`, and nothing else.
bool ParseSnapshotName(const std::string& name, const std::string& prefix,
                       const std::string& extension, platform::LocalHour* hour);

// Where the snapshots that `output_dir` + stamp + `extension` names lie: the
// directory that holds such a name, and what output_dir adds to their names
// there after its last delimiter (empty when it ends in one).
struct SnapshotPlace {
  std::string directory;
  std::string prefix;
};
SnapshotPlace LocateSnapshots(const std::string& output_dir, const std::string& extension);

// What stands at a snapshot name when it is no snapshot: empty when nothing
// stands there, or when what stands there holds its hour (a regular file, or
// a link that leads to one); otherwise what it is ("a directory", "a link to
// a directory", "a link that leads nowhere", "a FIFO, a socket or a device").
std::string DescribeNoSnapshot(const platform::NameLook& look);

// The calendar day `days` days after (or before, when negative) `day`; the
// hour is kept.
platform::LocalHour ShiftDays(const platform::LocalHour& day, int days);

// The days from 1970-01-01 to the day of `hour` on the Gregorian calendar,
// negative before it.
std::int64_t DayNumber(const platform::LocalHour& hour);

// The days of `month` (1 to 12) in `year`, by the Gregorian rules.
int DaysInMonth(int year, int month);

// True when `a` comes before `b` on the calendar.
bool HourBefore(const platform::LocalHour& a, const platform::LocalHour& b);

// The local date and time now, to the second; all zero when the system
// cannot say. Inline, so that a program that never asks links no clock.
inline platform::LocalTime LocalTimeNow() {
  platform::LocalTime now;
  if (!platform::LocalTimeAt(platform::SecondsNow(), &now)) return platform::LocalTime{};
  return now;
}

}  // namespace quorlith

#endif  // QUORLITH_SNAPSHOT_NAMING_H_

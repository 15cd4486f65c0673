// Retention by snapshot name: removes the snapshots of an archive whose hour
// lies more than a number of days back, and nothing else. The decisions are
// plain functions of values; PruneArchive carries them out on the archive.
#ifndef QUORLITH_SNAPSHOT_PRUNE_H_
#define QUORLITH_SNAPSHOT_PRUNE_H_

#include <string>

#include "platform/platform.h"

namespace quorlith {

// The most days that retention takes: a hundred years.
constexpr int kMostRetentionDays = 36500;

// The days that `text` gives: a whole number from 1 to kMostRetentionDays in
// plain decimal, without sign, blank or leading zero. 0 when it gives none.
int ReadRetentionDays(const std::string& text);

// True when `text` is an extension that the archiver can take from a file's
// name: empty, or a dot and what follows it up to the end, with no other dot
// and no delimiter (".tif", not "tif" or ".tar.gz").
bool IsFileExtension(const std::string& text, const platform::LeadByteTable& lead_bytes);

// True when the hour `hour` is more than `days` days old at `now`, by the
// local calendar: `hour` shifted `days` calendar days forwards lies before
// the hour of `now`.
bool OldEnough(const platform::LocalHour& hour, int days, const platform::LocalHour& now);

// What to do with one listed entry of the directory that holds the snapshots.
enum class PruneAction {
  kKeep,        // Not a snapshot name, not a file or link, or not old enough.
  kRemoveFile,  // A regular file at an old snapshot's name.
  kRemoveLink,  // A symbolic link at an old snapshot's name: the link alone goes.
};

// The action for the entry `name` of kind `kind`, where snapshot names are
// `prefix` + stamp + `extension`.
PruneAction DecidePrune(const std::string& name, platform::EntryKind kind,
                        const std::string& prefix, const std::string& extension, int days,
                        const platform::LocalHour& now);

// What PruneArchive did.
struct PruneReport {
  std::string text;     // One line per removal, then the total; each ends in "\n".
  std::string errors;   // One line per failure, for standard error.
  bool failed = false;  // The archive could not be read, or a removal failed.
};

// Removes every snapshot `output_dir` + stamp + `extension` (a regular file
// or a symbolic link, never followed) whose hour is more than `days` days old
// at `now`. It never descends into a directory and never touches any other
// entry. With `dry_run`, it says what it would remove and removes nothing.
PruneReport PruneArchive(const std::string& output_dir, const std::string& extension, int days,
                         const platform::LocalHour& now, bool dry_run);

}  // namespace quorlith

#endif  // QUORLITH_SNAPSHOT_PRUNE_H_

// Retention by snapshot name: which snapshots of an archive a policy keeps,
// counted back from the newest snapshot and never from the clock, and the
// removal of the others, and of nothing else. The decisions are plain
// functions of values; PruneArchive carries them out on the archive.
#ifndef QUORLITH_SNAPSHOT_PRUNE_H_
#define QUORLITH_SNAPSHOT_PRUNE_H_

#include <string>
#include <vector>

#include "platform/platform.h"

namespace quorlith {

// The most days that the plain DAYS parameter takes: a hundred years.
constexpr int kMostRetentionDays = 36500;

// The most that a count, or one part of a span, may be.
constexpr int kMostRetentionCount = 1000000;

// The days that `text` gives: a whole number from 1 to kMostRetentionDays in
// plain decimal, without sign, blank or leading zero. 0 when it gives none.
int ReadRetentionDays(const std::string& text);

// True when `text` is an extension that the archiver can take from a file's
// name: empty, or a dot and what follows it up to the end, with no other dot
// and no delimiter (".tif", not "tif" or ".tar.gz").
bool IsFileExtension(const std::string& text, const platform::LeadByteTable& lead_bytes);

// A stretch of calendar time, counted back on the snapshot names' own
// calendar: "1y2m3d4h" is a year, two months, three days and four hours.
struct RetentionSpan {
  int years = 0;
  int months = 0;
  int days = 0;
  int hours = 0;
};

// The hour `span` before `hour`: years and months first, a day past the end
// of the month it lands in becoming that month's last day, then days, then
// hours. Wall-clock arithmetic on the names: no daylight-saving rule applies.
platform::LocalHour SubtractSpan(const platform::LocalHour& hour, const RetentionSpan& span);

// The rules of a retention policy. A count of 0 is a rule not given.
struct RetentionPolicy {
  int last = 0;     // The newest N snapshots.
  int hourly = 0;   // The newest snapshot of each of the newest N hours that hold one;
  int daily = 0;    // of days;
  int weekly = 0;   // of ISO weeks (Monday to Sunday);
  int monthly = 0;  // of months;
  int yearly = 0;   // of years.
  bool within_given = false;
  RetentionSpan within;  // Every snapshot no earlier than the newest's hour minus this.
};

// True when the policy gives no rule at all, and so can keep nothing but the
// newest snapshot: such a policy is refused rather than carried out.
bool PolicyIsEmpty(const RetentionPolicy& policy);

// Why a snapshot is kept: any number of these, or none for one to remove.
enum KeepReason : unsigned {
  kKeepNewest = 1u << 0,  // The newest snapshot, which always stays.
  kKeepFuture = 1u << 1,  // Stamped later than the current hour.
  kKeepLast = 1u << 2,
  kKeepHourly = 1u << 3,
  kKeepDaily = 1u << 4,
  kKeepWeekly = 1u << 5,
  kKeepMonthly = 1u << 6,
  kKeepYearly = 1u << 7,
  kKeepWithin = 1u << 8,
};

// The verdict on one snapshot hour.
struct RetentionVerdict {
  platform::LocalHour hour;
  unsigned reasons = 0;  // KeepReason bits; 0: remove.
};

// The verdict on each of the snapshot hours `hours` (each once, in any
// order), newest first, under `policy` at the current hour `now`. A snapshot
// stamped later than `now` (by a producer's wrong clock) is kept and never
// counts as the newest, so that it cannot take the rest with it. The newest
// of the others is always kept, and every window counts back from it.
std::vector<RetentionVerdict> DecideRetention(std::vector<platform::LocalHour> hours,
                                              const platform::LocalHour& now,
                                              const RetentionPolicy& policy);

// The reasons as the dry run tells them: "newest, within 90d, daily".
std::string DescribeReasons(unsigned reasons, const RetentionPolicy& policy);

// The options that set a rule, each followed by its value.
bool IsPolicyOption(const std::string& word);

// Sets the rule that the option `option` (one that IsPolicyOption takes)
// names from `value`. Empty when it did; otherwise the reason, naming the
// option and the value. A rule given twice is refused.
std::string ReadPolicyOption(const std::string& option, const std::string& value,
                             RetentionPolicy* policy);

// The span that `text` gives ("90d", "48h", "1y2m3d4h": the parts in that
// order, each once, each a whole number from 1 to kMostRetentionCount
// without a leading zero). Empty when it did; otherwise the reason.
std::string ReadRetentionSpan(const std::string& text, RetentionSpan* span);
std::string FormatRetentionSpan(const RetentionSpan& span);

// The policy as the options that give it back, in a fixed order:
// {"--keep-within", "90d", "--keep-daily", "30"}.
std::vector<std::string> FormatPolicy(const RetentionPolicy& policy);

// What quorlith-prune is asked to do.
struct PruneRequest {
  std::string output_dir;
  std::string extension;
  RetentionPolicy policy;
  bool dry_run = false;
};

// Reads quorlith-prune's parameters: OUTPUT_DIR EXT [DAYS] and the options,
// which may stand anywhere ("--" ends them). Empty when they give a request;
// otherwise the reason, in the words that the program prints after its name.
std::string ReadPruneRequest(const std::vector<std::string>& parameters, PruneRequest* request);

// One line that PruneArchive has to say, in the order it said it.
struct PruneLine {
  bool error = false;  // For standard error; otherwise for standard output.
  std::string text;    // Ends in "\n".
};

// What PruneArchive did.
struct PruneReport {
  std::vector<PruneLine> lines;
  bool failed = false;  // The archive could not be read, or a removal failed.
};

// Removes the snapshots `output_dir` + stamp + `extension` that `policy`
// does not keep at the current hour `now`. A snapshot is a regular file at
// such a name, or a symbolic link that leads to one (the link alone goes,
// never what it leads to); nothing else there counts or is touched, and
// nothing is descended into. With `dry_run`, it tells the verdict on each
// snapshot and removes nothing.
PruneReport PruneArchive(const std::string& output_dir, const std::string& extension,
                         const RetentionPolicy& policy, const platform::LocalHour& now,
                         bool dry_run);

}  // namespace quorlith

#endif  // QUORLITH_SNAPSHOT_PRUNE_H_

#include "snapshot/prune.h"

#include <algorithm>
#include <cstdint>

#include "snapshot/naming.h"

namespace quorlith {

using platform::EntryKind;
using platform::LocalHour;

namespace {

// The quotient rounded towards minus infinity, for calendars before 1970.
std::int64_t FloorDivide(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// A whole number from 1 to kMostRetentionCount in plain decimal: no sign,
// blank or leading zero. 0 when `text` is none; `reason` then says why.
int ReadCount(const std::string& text, std::string* reason) {
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9' || value > kMostRetentionCount) {
      value = -1;
      break;
    }
    value = value * 10 + (c - '0');
  }
  if (text.empty() || value < 1 || value > kMostRetentionCount) {
    *reason = "a whole number from 1 to " + std::to_string(kMostRetentionCount);
    return 0;
  }
  if (text[0] == '0') {
    *reason = "a whole number from 1 to " + std::to_string(kMostRetentionCount) +
              ": write it without its leading zero (" + std::to_string(value) + ")";
    return 0;
  }
  return value;
}

// The rules that count buckets: the option's name, the member and the
// reason, and the bucket that a snapshot hour falls into.
struct BucketRule {
  const char* option;
  int RetentionPolicy::*count;
  KeepReason reason;
  const char* word;
  std::int64_t (*bucket)(const LocalHour&);
};

const BucketRule kBucketRules[] = {
    {"--keep-last", &RetentionPolicy::last, kKeepLast, "last",
     // Each snapshot is a bucket of its own: names are one per hour.
     [](const LocalHour& h) { return DayNumber(h) * 24 + h.hour; }},
    {"--keep-hourly", &RetentionPolicy::hourly, kKeepHourly, "hourly",
     [](const LocalHour& h) { return DayNumber(h) * 24 + h.hour; }},
    {"--keep-daily", &RetentionPolicy::daily, kKeepDaily, "daily",
     [](const LocalHour& h) { return DayNumber(h); }},
    // 1970-01-01 was a Thursday: three days on, the weeks start on Mondays.
    {"--keep-weekly", &RetentionPolicy::weekly, kKeepWeekly, "weekly",
     [](const LocalHour& h) { return FloorDivide(DayNumber(h) + 3, 7); }},
    {"--keep-monthly", &RetentionPolicy::monthly, kKeepMonthly, "monthly",
     [](const LocalHour& h) { return static_cast<std::int64_t>(h.year) * 12 + h.month; }},
    {"--keep-yearly", &RetentionPolicy::yearly, kKeepYearly, "yearly",
     [](const LocalHour& h) { return static_cast<std::int64_t>(h.year); }},
};

const char kWithinOption[] = "--keep-within";

}  // namespace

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

LocalHour SubtractSpan(const LocalHour& hour, const RetentionSpan& span) {
  const std::int64_t months = static_cast<std::int64_t>(hour.year) * 12 + (hour.month - 1) -
                              (static_cast<std::int64_t>(span.years) * 12 + span.months);
  LocalHour back = hour;
  back.year = static_cast<int>(FloorDivide(months, 12));
  back.month = static_cast<int>(months - static_cast<std::int64_t>(back.year) * 12) + 1;
  back.day = std::min(back.day, DaysInMonth(back.year, back.month));
  const std::int64_t hours = static_cast<std::int64_t>(back.hour) - span.hours;
  back = ShiftDays(back, -span.days + static_cast<int>(FloorDivide(hours, 24)));
  back.hour = static_cast<int>(hours - FloorDivide(hours, 24) * 24);
  return back;
}

bool PolicyIsEmpty(const RetentionPolicy& policy) {
  for (const BucketRule& rule : kBucketRules) {
    if (policy.*rule.count != 0) return false;
  }
  return !policy.within_given;
}

std::vector<RetentionVerdict> DecideRetention(std::vector<LocalHour> hours, const LocalHour& now,
                                              const RetentionPolicy& policy) {
  std::sort(hours.begin(), hours.end(),
            [](const LocalHour& a, const LocalHour& b) { return HourBefore(b, a); });
  std::vector<RetentionVerdict> verdicts;
  for (const LocalHour& hour : hours) verdicts.push_back(RetentionVerdict{hour, 0});
  // Past the stamps from a wrong clock, the first is the newest.
  auto past = verdicts.begin();
  for (; past != verdicts.end() && HourBefore(now, past->hour); ++past) {
    past->reasons |= kKeepFuture;
  }
  if (past == verdicts.end()) return verdicts;
  past->reasons |= kKeepNewest;
  for (const BucketRule& rule : kBucketRules) {
    int left = policy.*rule.count;
    bool first = true;
    std::int64_t last_bucket = 0;
    for (auto verdict = past; verdict != verdicts.end() && left > 0; ++verdict) {
      const std::int64_t bucket = rule.bucket(verdict->hour);
      if (!first && bucket == last_bucket) continue;
      // Newest first: the first snapshot met in a bucket is its newest.
      verdict->reasons |= rule.reason;
      first = false;
      last_bucket = bucket;
      --left;
    }
  }
  if (policy.within_given) {
    const LocalHour limit = SubtractSpan(past->hour, policy.within);
    for (auto verdict = past; verdict != verdicts.end() && !HourBefore(verdict->hour, limit);
         ++verdict) {
      verdict->reasons |= kKeepWithin;
    }
  }
  return verdicts;
}

std::string DescribeReasons(unsigned reasons, const RetentionPolicy& policy) {
  std::string text;
  const auto add = [&text](const std::string& word) { text += (text.empty() ? "" : ", ") + word; };
  if (reasons & kKeepNewest) add("newest");
  if (reasons & kKeepFuture) add("stamped later than the current hour");
  if (reasons & kKeepWithin) add("within " + FormatRetentionSpan(policy.within));
  for (const BucketRule& rule : kBucketRules) {
    if (reasons & rule.reason) add(rule.word);
  }
  return text;
}

bool IsPolicyOption(const std::string& word) {
  if (word == kWithinOption) return true;
  for (const BucketRule& rule : kBucketRules) {
    if (word == rule.option) return true;
  }
  return false;
}

std::string ReadRetentionSpan(const std::string& text, RetentionSpan* span) {
  static const struct {
    char unit;
    int RetentionSpan::*part;
  } kParts[] = {{'y', &RetentionSpan::years},
                {'m', &RetentionSpan::months},
                {'d', &RetentionSpan::days},
                {'h', &RetentionSpan::hours}};
  const std::string form =
      "a span such as 90d, 48h or 1y2m3d4h (years, months, days, hours, in that order, each "
      "a whole number from 1 to " +
      std::to_string(kMostRetentionCount) + " without a leading zero)";
  RetentionSpan read;
  std::size_t at = 0;
  std::size_t next_part = 0;
  while (at < text.size()) {
    const std::size_t unit = text.find_first_not_of("0123456789", at);
    if (unit == std::string::npos || unit == at) return form;
    std::size_t part = next_part;
    while (part < 4 && kParts[part].unit != text[unit]) ++part;
    if (part == 4) return form;
    // One reason serves the whole span: its form.
    std::string why;
    const int value = ReadCount(text.substr(at, unit - at), &why);
    if (value == 0) return form;
    read.*kParts[part].part = value;
    next_part = part + 1;
    at = unit + 1;
  }
  if (text.empty()) return form;
  *span = read;
  return "";
}

std::string FormatRetentionSpan(const RetentionSpan& span) {
  std::string text;
  if (span.years) text += std::to_string(span.years) + "y";
  if (span.months) text += std::to_string(span.months) + "m";
  if (span.days) text += std::to_string(span.days) + "d";
  if (span.hours) text += std::to_string(span.hours) + "h";
  return text;
}

std::string ReadPolicyOption(const std::string& option, const std::string& value,
                             RetentionPolicy* policy) {
  const std::string named = option + " \"" + value + "\"";
  if (option == kWithinOption) {
    if (policy->within_given) return option + " is given twice";
    const std::string reason = ReadRetentionSpan(value, &policy->within);
    if (!reason.empty()) return named + ": " + option + " takes " + reason;
    policy->within_given = true;
    return "";
  }
  for (const BucketRule& rule : kBucketRules) {
    if (option != rule.option) continue;
    if (policy->*rule.count != 0) return option + " is given twice";
    std::string reason;
    policy->*rule.count = ReadCount(value, &reason);
    if (policy->*rule.count == 0) return named + ": " + option + " takes " + reason;
    return "";
  }
  return "unknown option " + option;
}

std::vector<std::string> FormatPolicy(const RetentionPolicy& policy) {
  std::vector<std::string> words;
  if (policy.within_given) {
    words.push_back(kWithinOption);
    words.push_back(FormatRetentionSpan(policy.within));
  }
  for (const BucketRule& rule : kBucketRules) {
    if (policy.*rule.count == 0) continue;
    words.push_back(rule.option);
    words.push_back(std::to_string(policy.*rule.count));
  }
  return words;
}

std::string ReadPruneRequest(const std::vector<std::string>& parameters, PruneRequest* request) {
  std::vector<std::string> positional;
  bool options_end = false;
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const std::string& word = parameters[i];
    if (options_end || word.size() < 2 || word.compare(0, 2, "--") != 0) {
      positional.push_back(word);
    } else if (word == "--") {
      options_end = true;
    } else if (word == "--dry-run") {
      request->dry_run = true;
    } else if (IsPolicyOption(word)) {
      if (i + 1 == parameters.size()) return word + " needs a value";
      const std::string reason = ReadPolicyOption(word, parameters[++i], &request->policy);
      if (!reason.empty()) return reason;
    } else {
      const bool dry = word.find("dry") != std::string::npos;
      return "unknown option " + word + (dry ? " (did you mean --dry-run?)" : "");
    }
  }
  if (positional.size() < 2 || positional.size() > 3) {
    return "wrong number of parameters: OUTPUT_DIR and EXT, then DAYS or the --keep options";
  }
  // An empty path would name the current directory, where the archiver
  // never writes.
  if (positional[0].empty()) return "the archive's path is empty";
  if (!IsFileExtension(positional[1], platform::HostPathSyntax().lead_bytes)) {
    return "ext must be empty or one extension with its dot, as the archiver takes it from the "
           "file's name (.tif), not \"" +
           positional[1] + "\"";
  }
  request->output_dir = positional[0];
  request->extension = positional[1];
  if (positional.size() == 3) {
    // DAYS is --keep-within DAYSd, as the tasks of earlier versions give it.
    const int days = ReadRetentionDays(positional[2]);
    if (days == 0) {
      const std::string& text = positional[2];
      const bool leading_zero = text.size() > 1 && text[0] == '0' &&
                                text.find_first_not_of("0123456789") == std::string::npos;
      return "days must be a whole number from 1 to " + std::to_string(kMostRetentionDays) +
             ", not \"" + text + "\"" + (leading_zero ? ": write it without its leading zero" : "");
    }
    if (request->policy.within_given) return "DAYS and --keep-within are both given; give one";
    request->policy.within_given = true;
    request->policy.within.days = days;
  }
  if (PolicyIsEmpty(request->policy)) {
    return "no retention rule is given: give DAYS or at least one --keep option";
  }
  return "";
}

namespace {

// A snapshot found in the archive: its hour, its name there, and what it is.
struct Snapshot {
  LocalHour hour;
  std::string name;
  EntryKind kind;
};

// True when the entry `path`, a link, leads to a regular file and so holds
// its hour as a file does.
bool LinkHoldsHour(const std::string& path) {
  const platform::NameLook look = platform::LookAt(path);
  return look.present && look.kind == EntryKind::kLink && look.target == EntryKind::kRegular;
}

// True when nothing stands at `path` by now, after a removal of it failed: a
// snapshot that another prune removed first went all the same. On Windows
// that prune's removal holds the name until its handle closes, and refuses
// ours meanwhile, so the name is looked at a few times over a moment.
bool GoneByNow(const std::string& path) {
  for (const int pause : {0, 10, 40, 160}) {
    platform::PauseMilliseconds(pause);
    if (!platform::LookAt(path).present) return true;
  }
  return false;
}

std::string CountText(int count) {
  return std::to_string(count) + (count == 1 ? " snapshot" : " snapshots");
}

}  // namespace

PruneReport PruneArchive(const std::string& output_dir, const std::string& extension,
                         const RetentionPolicy& policy, const LocalHour& now, bool dry_run) {
  PruneReport report;
  const auto say = [&report](bool error, const std::string& text) {
    report.lines.push_back(PruneLine{error, text + "\n"});
  };
  // Without the current hour, no stamp can be told to lie in the future.
  if (now.year == 0) {
    say(true, "cannot tell the current hour; nothing removed");
    report.failed = true;
    return report;
  }
  const SnapshotPlace place = LocateSnapshots(output_dir, extension);
  platform::Directory directory;
  platform::Outcome listed = platform::OpenDirectory(place.directory, &directory);
  std::vector<platform::Listing> entries;
  if (listed.status == platform::Status::kOk) {
    listed = platform::ListDirectory(directory, &entries);
  }
  if (listed.status != platform::Status::kOk) {
    say(true, "cannot read the archive " + output_dir + ": " + listed.reason);
    report.failed = true;
    return report;
  }
  // Named as the archiver names them: the archive path as given, then the stamp.
  const auto path_of = [&](const std::string& name) {
    return output_dir + name.substr(place.prefix.size());
  };
  // Only what holds an hour is a snapshot: a regular file, or a link that
  // leads to one. Anything else at a snapshot's name is no snapshot of ours,
  // and must not count as the newest either.
  std::vector<Snapshot> snapshots;
  for (const platform::Listing& entry : entries) {
    LocalHour hour;
    if (!ParseSnapshotName(entry.name, place.prefix, extension, &hour)) continue;
    if (entry.kind != EntryKind::kRegular &&
        (entry.kind != EntryKind::kLink || !LinkHoldsHour(path_of(entry.name)))) {
      continue;
    }
    snapshots.push_back(Snapshot{hour, entry.name, entry.kind});
  }
  if (!place.prefix.empty() && snapshots.empty()) {
    say(true, "the archive's path " + output_dir +
                  " ends without a delimiter, and no snapshot's name starts with \"" +
                  place.prefix + "\" beside it; did you mean " + output_dir +
                  platform::HostPathSyntax().delimiters.substr(0, 1) + "?");
    report.failed = true;
    return report;
  }
  // Newest first, as the verdicts come (an hour has one name), so that each
  // snapshot stands beside its verdict.
  std::sort(snapshots.begin(), snapshots.end(),
            [](const Snapshot& a, const Snapshot& b) { return HourBefore(b.hour, a.hour); });
  std::vector<LocalHour> hours;
  for (const Snapshot& snapshot : snapshots) hours.push_back(snapshot.hour);
  const std::vector<RetentionVerdict> verdicts = DecideRetention(hours, now, policy);
  int removed = 0;
  int kept = 0;
  int failed = 0;
  // Oldest first, as a listing of the archive reads.
  for (std::size_t i = verdicts.size(); i-- > 0;) {
    const RetentionVerdict& verdict = verdicts[i];
    const Snapshot& snapshot = snapshots[i];
    const std::string path = path_of(snapshot.name);
    if (verdict.reasons != 0) {
      ++kept;
      if (dry_run)
        say(false, "keep " + path + " (" + DescribeReasons(verdict.reasons, policy) + ")");
      continue;
    }
    if (dry_run) {
      say(false, "remove " + path);
      ++removed;
      continue;
    }
    // The removal checks the entry's kind where the system can, so that
    // whatever was swapped in since the listing is left alone.
    const platform::Outcome outcome =
        platform::RemoveEntry(directory, snapshot.name, snapshot.kind);
    if (outcome.status == platform::Status::kOk || GoneByNow(path)) {
      say(false, "removed " + path);
      ++removed;
    } else {
      say(true, "cannot remove " + path + ": " + outcome.reason);
      ++failed;
    }
  }
  if (dry_run) {
    say(false, "would remove " + CountText(removed) + ", keep " + std::to_string(kept) +
                   " (dry run: nothing removed)");
  } else {
    say(false, "removed " + CountText(removed) + ", kept " + std::to_string(kept) +
                   (failed > 0 ? "; " + std::to_string(failed) + " could not be removed" : ""));
  }
  report.failed = failed > 0;
  return report;
}

}  // namespace quorlith

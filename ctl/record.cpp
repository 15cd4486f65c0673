/*
 * Reads and writes an instance's record and its last-run file as KEY=VALUE lines. FormatRecord
 * writes each value through Quote. ParseRecord reads each key through FindValue, which keeps the
 * last matching line and hands its value to Unquote; Unquote also reads single-quoted values and
 * bare values, the bare ones by each system's rule. ParseRecord fills in what a record lacks from
 * RecordDefaults and checks MODE and the retention, including the older KEEP_DAYS key. Retention
 * words go to and from a policy through the option functions of snapshot/prune.h.
 */
#include "ctl/record.h"

#include <vector>

#include "snapshot/prune.h"

namespace quorlith::ctl {

namespace {

// FormatRecord replaces the "NAME" in this head with the instance's name.
const char kRecordHead[] = "# Written by quorlithctl add; quorlithctl remove NAME removes it.\n";

// The value as systemd's environment files take it.
std::string Unquote(System system, const std::string& raw) {
  std::string value;
  // A double-quoted value ends at the first '"' that no '\' escapes, and anything after it is
  // ignored; if no quote closes it, the value runs to the end of the line. For example, "a\$b\x"
  // reads as a$b\x: the '\' before '$' goes, and the one before 'x' stays.
  if (!raw.empty() && raw[0] == '"') {
    for (std::string::size_type i = 1; i < raw.size(); ++i) {
      const char c = raw[i];
      if (c == '"') break;
      if (c == '\\' && i + 1 < raw.size() &&
          std::string("\"\\$`").find(raw[i + 1]) != std::string::npos) {
        value += raw[++i];
      } else {
        value += c;
      }
    }
    return value;
  }
  if (!raw.empty() && raw[0] == '\'') {
    // A single-quoted value is taken byte for byte up to the next single quote, or to the end of
    // the line if there is none.
    const std::string::size_type end = raw.find('\'', 1);
    return raw.substr(1, end == std::string::npos ? std::string::npos : end - 1);
  }
  if (system == System::kTaskScheduler) return raw;
  std::string::size_type end = raw.size();
  while (end > 0 && (raw[end - 1] == ' ' || raw[end - 1] == '\t')) --end;
  for (std::string::size_type i = 0; i < end; ++i) {
    if (raw[i] == '\\' && i + 1 < end) ++i;
    value += raw[i];
  }
  return value;
}

// The value as FormatRecord writes it: a '\' is escaped where it would
// otherwise escape what follows it, so that a Windows path stays readable.
std::string Quote(const std::string& value) {
  std::string quoted = "\"";
  for (std::string::size_type i = 0; i < value.size(); ++i) {
    const char c = value[i];
    const bool escapes_next =
        i + 1 == value.size() || std::string("\"\\$`").find(value[i + 1]) != std::string::npos;
    if (c == '"' || c == '$' || c == '`' || (c == '\\' && escapes_next)) quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// The value of the last "KEY=" line of `text`, and whether there is one.
bool FindValue(System system, const std::string& text, const std::string& key,
               std::string* value) {
  // The last line wins, so a key written twice reads as its later value. A line ending in '\r' is
  // trimmed, so CRLF files read too. A key must begin its line exactly, with no leading blanks.
  // When the key is absent, *value is left as it was.
  bool found = false;
  std::string::size_type at = 0;
  while (at < text.size()) {
    std::string::size_type end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.compare(0, key.size() + 1, key + "=") == 0) {
      *value = Unquote(system, line.substr(key.size() + 1));
      found = true;
    }
    at = end + 1;
  }
  return found;
}

}  // namespace

// kUnknown is named "off", which the loop in ParseRecord does not accept as a MODE.
const char* NameOfMode(Mode mode) {
  switch (mode) {
    case Mode::kPath:
      return "path";
    case Mode::kWatch:
      return "watch";
    case Mode::kUnknown:
      return "off";
    case Mode::kTimer:
      break;
  }
  return "timer";
}

std::string ReadRetention(const std::string& retention, RetentionPolicy* policy) {
  std::vector<std::string> words;
  std::string::size_type at = 0;
  // Splits on runs of blanks only, so tabs stay inside words. When the last word has no blank
  // after it, find gives npos, substr takes the rest, and the next search from npos ends the loop.
  // An empty string gives no words, the default policy and an empty reason.
  while ((at = retention.find_first_not_of(' ', at)) != std::string::npos) {
    const std::string::size_type end = retention.find(' ', at);
    words.push_back(retention.substr(at, end - at));
    at = end;
  }
  *policy = RetentionPolicy{};
  // Words are read in option and value pairs. "--keep-within 90d --keep-daily 30" gives two pairs,
  // and the first unknown option, missing value or rejected value returns its reason at once.
  for (std::size_t i = 0; i < words.size(); i += 2) {
    if (!IsPolicyOption(words[i])) return "'" + words[i] + "' is no retention option";
    if (i + 1 == words.size()) return words[i] + " lacks its value";
    const std::string reason = ReadPolicyOption(words[i], words[i + 1], policy);
    if (!reason.empty()) return reason;
  }
  return "";
}

std::string FormatRetention(const RetentionPolicy& policy) {
  std::string words;
  for (const std::string& word : FormatPolicy(policy)) words += (words.empty() ? "" : " ") + word;
  return words;
}

std::string RetentionOfDays(int days) {
  // 30 gives "--keep-within 30d". Zero or a negative number gives the empty retention, which keeps
  // every snapshot.
  return days > 0 ? "--keep-within " + std::to_string(days) + "d" : "";
}

std::string FormatRecord(const Instance& instance) {
  std::string head = kRecordHead;
  head.replace(head.find("NAME"), 4, instance.name);
  // MODE is written bare because its names are plain words. Every other value goes through Quote.
  return head + "SOURCE_DIR=" + Quote(instance.source_dir) + "\nFILE=" + Quote(instance.file) +
         "\nOUTPUT_DIR=" + Quote(instance.output_dir) + "\nMODE=" + NameOfMode(instance.mode) +
         "\nRETENTION=" + Quote(instance.retention) + "\n";
}

bool ParseRecord(System system, const std::string& name, const std::string& text,
                 const RecordDefaults& defaults, Instance* instance, std::string* reason) {
  Instance read;
  read.name = name;
  for (const auto& [key, value] : {std::pair<const char*, std::string*>{"SOURCE_DIR", &read.source_dir},
                                   {"FILE", &read.file}}) {
    // SOURCE_DIR and FILE are the only keys a record must hold, and neither may be empty.
    if (!FindValue(system, text, key, value) || value->empty()) {
      *reason = std::string("it lacks ") + key + "=";
      return false;
    }
  }
  if (!FindValue(system, text, "OUTPUT_DIR", &read.output_dir) || read.output_dir.empty())
    read.output_dir = defaults.archive;
  std::string mode;
  // A record with no MODE line stays kUnknown. A MODE line that names none of timer, path and
  // watch, "off" included, makes the record damaged.
  read.mode = Mode::kUnknown;
  if (FindValue(system, text, "MODE", &mode)) {
    for (const Mode known : {Mode::kTimer, Mode::kPath, Mode::kWatch}) {
      if (mode == NameOfMode(known)) read.mode = known;
    }
    if (read.mode == Mode::kUnknown) {
      *reason = "its MODE is '" + mode + "', none of timer, path and watch";
      return false;
    }
  }
  std::string days;
  RetentionPolicy policy;
  // A RETENTION line settles the retention even when it is empty, and an empty one keeps every
  // snapshot. Without one, KEEP_DAYS is read. Without either, only an instance in its default
  // archive gets defaults.keep_days, and any other keeps everything.
  if (FindValue(system, text, "RETENTION", &read.retention)) {
    const std::string wrong = ReadRetention(read.retention, &policy);
    if (!wrong.empty()) {
      *reason = "its RETENTION '" + read.retention + "' is none: " + wrong;
      return false;
    }
  } else if (FindValue(system, text, "KEEP_DAYS", &days)) {
    // Earlier versions wrote KEEP_DAYS; on Windows 0 kept every snapshot.
    const int keep = days == "0" && system == System::kTaskScheduler ? 0 : ReadRetentionDays(days);
    // A zero from a value other than "0" means the text could not be read as days.
    if (keep == 0 && days != "0") {
      *reason = "its KEEP_DAYS is '" + days + "', not a number of days";
      return false;
    }
    read.retention = RetentionOfDays(keep);
  } else if (read.output_dir == defaults.archive) {
    read.retention = RetentionOfDays(defaults.keep_days);
  }
  *instance = read;
  return true;
}

std::string FormatLastRun(const LastRun& run) {
  // The values are written bare, one per line, with no quoting.
  return "TIME=" + run.time + "\nRESULT=" + (run.failed ? "failed" : "success") +
         "\nLINE=" + run.line + "\nFAILED_TIME=" + run.failed_time +
         "\nFAILED_LINE=" + run.failed_line + "\n";
}

LastRun ParseLastRun(const std::string& text) {
  LastRun run;
  std::string result;
  // Bare values, as written above.
  const System bare = System::kTaskScheduler;
  FindValue(bare, text, "TIME", &run.time);
  FindValue(bare, text, "RESULT", &result);
  FindValue(bare, text, "LINE", &run.line);
  FindValue(bare, text, "FAILED_TIME", &run.failed_time);
  FindValue(bare, text, "FAILED_LINE", &run.failed_line);
  // Any RESULT other than "failed", including a missing one, reads as a success.
  run.failed = result == "failed";
  return run;
}

}  // namespace quorlith::ctl

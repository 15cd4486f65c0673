// An instance's record: the one file that says what the instance archives,
// where, how it is started and what it keeps. quorlithctl writes it, and
// every command and every scheduled run reads it.
//
// Each line is KEY="VALUE", quoted as systemd's environment files quote:
// inside the double quotes a '\' before '"', '\', '$' or '`' stands for that
// character, and every other byte for itself. The records that earlier
// versions wrote are read as they are: a value in single quotes stands as it
// is, and a bare one does too on Windows, where '\' is a delimiter; on Linux
// a bare value loses its final blanks and each '\' takes the next byte as it
// stands, as systemd read those records.
#ifndef QUORLITH_CTL_RECORD_H_
#define QUORLITH_CTL_RECORD_H_

#include <string>

#include "ctl/rules.h"
#include "snapshot/prune.h"

namespace quorlith::ctl {

// How the instance's passes start: every hour alone, also when the file
// changes (a path unit, Linux only), or by a watcher beside the hourly runs.
// kUnknown: a record of an earlier version, where the enabled units tell.
enum class Mode { kTimer, kPath, kWatch, kUnknown };
const char* NameOfMode(Mode mode);

// The days that the archive of an instance under the default archives'
// directory keeps when its record names no retention (earlier versions'
// records on Linux), and that a new instance's default archive gets.
constexpr int kDefaultKeepDays = 90;

// One instance, as its record holds it.
struct Instance {
  std::string name;
  std::string source_dir;  // Ends in a delimiter.
  std::string file;
  std::string output_dir;  // Ends in a delimiter.
  Mode mode = Mode::kTimer;
  // The retention, as the options that give it ("--keep-within 30d");
  // empty: every snapshot is kept.
  std::string retention;
};

// The policy that the option words `retention` give ("--keep-within 90d
// --keep-daily 30"). Empty when they give one; otherwise the reason.
std::string ReadRetention(const std::string& retention, RetentionPolicy* policy);
// The policy as those words.
std::string FormatRetention(const RetentionPolicy& policy);
// "--keep-within Nd", what --keep-days N and earlier versions' KEEP_DAYS
// mean; empty for 0.
std::string RetentionOfDays(int days);

// What a record without OUTPUT_DIR or retention stands for.
struct RecordDefaults {
  std::string archive;    // The instance's default archive.
  int keep_days = 0;      // Its retention there when the record names none.
};

std::string FormatRecord(const Instance& instance);
// The instance `name` read back from its record `text`. A damaged record
// gives false and the reason.
bool ParseRecord(System system, const std::string& name, const std::string& text,
                 const RecordDefaults& defaults, Instance* instance, std::string* reason);

// The outcome of the last runs, as a host records them.
struct LastRun {
  std::string time;  // "YYYY-MM-DD HH:MM:SS", local; empty: never.
  bool failed = false;
  std::string line;         // The error line of a failed run.
  std::string failed_time;  // The last failed run, which a later success keeps.
  std::string failed_line;
};
std::string FormatLastRun(const LastRun& run);
LastRun ParseLastRun(const std::string& text);

}  // namespace quorlith::ctl

#endif  // QUORLITH_CTL_RECORD_H_

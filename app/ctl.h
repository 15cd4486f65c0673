// quorlithctl.exe's decisions and texts: the instance's name and paths, its
// record, the Task Scheduler definitions, and the command lines that it
// builds. Plain functions of values, so that the native build tests them; the
// Windows calls that carry them out are in app/ctl_host.h.
//
// Texts are UTF-8 throughout. Paths are Windows paths, kept as the user gave
// them: a check either accepts a path whole or says why not.
#ifndef QUORLITH_APP_CTL_H_
#define QUORLITH_APP_CTL_H_

#include <string>
#include <vector>

#include "platform/platform.h"

namespace quorlith::ctl {

// Empty when `name` can name an instance; otherwise the reason. A name
// reaches a folder's name, a task's name and a task's command line, so it
// holds only letters, digits, '.', '_' and '-', starts with a letter or a
// digit, does not end with '.', and is no device name (CON, NUL, COM1, ...).
std::string CheckName(const std::string& name);

// True for "X:\...", "X:/..." and "\\server\share\...": a path that means the
// same folder whatever the current directory is.
bool IsAbsolute(const std::string& path);

// True when `path` ends with a backslash or a slash.
bool EndsWithDelimiter(const std::string& path);

// Empty when the directory path `path` is one that Windows and quorlith.exe
// take exactly as written; otherwise the reason, which names `what` (e.g.
// "SOURCE_DIR") and the offending character or part. Refused: relative paths,
// device and \\?\ paths, the characters that Windows forbids in names
// (" < > | * ? and control characters), a ':' past the drive, and "." or
// ".." parts or parts ending in a dot or a blank (Windows would drop them,
// and the folder would be another one).
std::string CheckDirectoryPath(const std::string& what, const std::string& path);

// Empty when `file` is a file's name that can stand inside SOURCE_DIR;
// otherwise the reason.
std::string CheckFileName(const std::string& file);

// Empty when `install_folder` (ending in a delimiter) can be written into a
// task's command; otherwise the reason. Task Scheduler expands %NAME% in a
// task's command and has no escape for it.
std::string CheckInstallFolder(const std::string& install_folder);

// Empty when the archive `output_dir` is a folder of its own; otherwise the
// reason: a drive or share's root, a system folder (Windows, Program Files,
// ProgramData, Users, a user's profile, ...) or `data_folder` (where the
// records are) or a folder above it.
std::string CheckArchivePlace(const std::string& output_dir, const std::string& data_folder);

// True when the directory `inner` is `outer` or lies inside it, compared as
// Windows compares names (ASCII letters without regard to case, '/' as '\').
bool IsInside(const std::string& inner, const std::string& outer);

// The folder that holds the directory `path` (which ends in a delimiter),
// ending in a delimiter; empty for a root.
std::string ParentFolder(const std::string& path);

// `text` escaped for XML character data and attribute values.
std::string EscapeXml(const std::string& text);

// A command line that quorlith.exe (app/parameters.cpp) splits back into
// exactly `words`, the program's name first: each word is put in double
// quotes, inside which every byte but '"' stands for itself. Empty when a
// word is empty or holds '"', which that program's rules cannot carry.
std::string QuoteForQuorlith(const std::vector<std::string>& words);

// A command line that a program reading its parameters by the C runtime's
// rules (schtasks.exe) splits back into exactly `words`; a word is quoted
// where it must be.
std::string QuoteForCRuntime(const std::vector<std::string>& words);

// `text` (UTF-8) as UTF-16LE with its byte order mark, as schtasks reads an
// XML file. Empty when `text` is not valid UTF-8.
std::string ToUtf16File(const std::string& text);

// One instance, as its record holds it.
struct Instance {
  std::string name;
  std::string source_dir;  // Ends in a delimiter.
  std::string file;
  std::string output_dir;  // Ends in a delimiter.
  bool watch = false;      // A watcher runs beside the hourly task.
  int keep_days = 0;       // Snapshots older than this many days are removed; 0: kept.
};

// The record's text, and the instance read back from it. A damaged record
// gives false and the reason.
std::string FormatRecord(const Instance& instance);
bool ParseRecord(const std::string& text, Instance* instance, std::string* reason);

// The instance's tasks.
enum class Task { kHourly, kWatch, kRetention };
std::vector<Task> TasksOf(const Instance& instance);
// "\Quorlith\NAME", "\Quorlith\NAME watch", "\Quorlith\NAME retention".
std::string TaskName(Task task, const std::string& name);
// The file in the record's folder that keeps the task's definition.
std::string TaskFile(Task task);
// The task's definition for Task Scheduler; `program` is quorlithctl.exe's
// full path, which the task runs with "run NAME", "watch NAME" or
// "prune NAME" and nothing else.
std::string TaskXml(Task task, const Instance& instance, const std::string& program);

// The outcome of the last runs, as `run` records it.
struct LastRun {
  std::string time;  // "YYYY-MM-DD HH:MM:SS", local; empty: never.
  bool failed = false;
  std::string line;         // The error line of a failed run.
  std::string failed_time;  // The last failed run, which a later success keeps.
  std::string failed_line;
};
std::string FormatLastRun(const LastRun& run);
LastRun ParseLastRun(const std::string& text);

// One character (its UTF-8 bytes) as a reason names it: "'é' (U+00E9)".
std::string DescribeCharacter(const std::string& character);

// "YYYY-MM-DD HH:MM:SS" of a local time, and whether the time `then` that
// such a text gives lies more than `hours` hours before `now`.
std::string FormatTime(const platform::LocalTime& time);
bool IsLongAgo(const std::string& then, const platform::LocalTime& now, int hours);

// The first line of a report that holds "Error:", without its line end, or
// empty.
std::string FindErrorLine(const std::string& report);

}  // namespace quorlith::ctl

#endif  // QUORLITH_APP_CTL_H_

// quorlithctl's rules for names and paths, on both systems, and the texts
// that carry a path into what it writes: a task's command line, XML, a
// unit's settings. Plain functions of values, tested on the native build.
//
// Texts are UTF-8 throughout. Paths are kept as the user gave them: a check
// either accepts a path whole or says why not, naming the part or the
// character.
#ifndef QUORLITH_CTL_RULES_H_
#define QUORLITH_CTL_RULES_H_

#include <string>
#include <vector>

#include "platform/platform.h"

namespace quorlith::ctl {

// The scheduler that runs the instances, and with it the system's paths.
enum class System { kSystemd, kTaskScheduler };

// The longest name: every name made from it must fit its system's limit.
// On Linux the longest is the stamp file of the daily prune's timer,
// "stamp-quorlith-prune@NAME.timer", in a file name of at most 255 bytes
// (a unit's name, "quorlith-prune@NAME.service", is shorter). On Windows it
// is "C:\ProgramData\Quorlith\NAME\retention-task.xml.new" within the 259
// characters of a path. The smaller of the two holds on both.
constexpr int kMostNameLength = 212;

// Empty when `name` can name a new instance; otherwise the reason, naming
// the character or the limit. A name reaches a file's name, a unit's or a
// task's name and a command line, so it holds only letters, digits, '.',
// '_' and '-', starts with a letter or a digit, does not end with '.', and
// is no device name (CON, NUL, COM1, ...).
std::string CheckName(const std::string& name);

// True when `name` may name an instance that is there already: earlier
// versions took names that CheckName now refuses (".x"), which stay to be
// looked at and removed.
bool IsKnownName(const std::string& name);

bool EndsWithDelimiter(System system, const std::string& path);

// Empty when the directory path `path` is one that the system and the
// programs take exactly as written; otherwise the reason, which names `what`
// (e.g. "SOURCE_DIR") and the offending character or part. Refused on both:
// relative paths, control characters, and "." or ".." parts. On Windows
// also device and \\?\ paths, the characters that Windows forbids in names
// (" < > | * ?), a ':' past the drive, parts ending in a dot or a blank
// (Windows would drop them) and device names; on Linux bytes that are not
// UTF-8, which systemd's files do not take.
std::string CheckDirectoryPath(System system, const std::string& what, const std::string& path);

// Empty when `file` is a file's name that can stand inside SOURCE_DIR;
// otherwise the reason.
std::string CheckFileName(System system, const std::string& file);

// Empty when the resolved archive `archive` (links followed, ending in a
// delimiter) is a directory of its own; otherwise why not: a root, a
// directory of the system, or one that holds `records` (the instances'
// records) or `archives` (where the default archives are).
std::string CheckArchivePlace(System system, const std::string& archive, const std::string& records,
                              const std::string& archives);

// Empty when the resolved directory `path` is one that the service can see
// and keep; otherwise why not. On Linux the service has its own /tmp and
// /var/tmp, removed after each run, and sees no devices or kernel files.
std::string CheckServicePlace(System system, const std::string& path);

// True when the directory `inner` is `outer` or lies inside it, compared as
// the system compares names (on Windows, ASCII letters without regard to
// case and '/' as '\').
bool IsInside(System system, const std::string& inner, const std::string& outer);

// The directory that holds the directory `path`, ending in a delimiter;
// empty for a root.
std::string ParentFolder(System system, const std::string& path);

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

// A command line that a POSIX shell splits back into exactly `words`: a
// word that needs it stands in single quotes, a quote in it as '\''.
std::string QuoteForShell(const std::vector<std::string>& words);

// A path as a word of a unit setting that unquotes its words
// (ReadWritePaths=): in double quotes, with '\' and '"' escaped and '%'
// doubled, since specifiers are expanded after the quotes are taken off.
std::string UnitWord(const std::string& path);

// A path as the rest of a unit setting's line (PathChanged=), where only '%'
// is special. Empty when the line cannot carry it: systemd strips a final
// blank, and a final '\' joins the next line.
std::string UnitLine(const std::string& path);

// `text` (UTF-8) as UTF-16LE with its byte order mark, as schtasks reads an
// XML file. Empty when `text` is not valid UTF-8.
std::string ToUtf16File(const std::string& text);

// The length of the UTF-8 character at the start of `text`, or 0 when it
// starts with no valid one.
std::size_t Utf8Length(const std::string& text, std::size_t at);

// One character (its UTF-8 bytes) as a reason names it: "'é' (U+00E9)"; a
// byte that is no UTF-8 as "the byte 0xE9", a control character as "the
// control character 0x09".
std::string DescribeCharacter(const std::string& character);

// "YYYY-MM-DD HH:MM:SS" of a local time, and whether the time `then` that
// such a text gives lies more than `hours` hours before `now`.
std::string FormatTime(const platform::LocalTime& time);
bool IsLongAgo(const std::string& then, const platform::LocalTime& now, int hours);

}  // namespace quorlith::ctl

#endif  // QUORLITH_CTL_RULES_H_

/*
 * Checks and builds the texts quorlithctl works with on Windows. Each check returns an empty
 * string to accept, or else a sentence naming the fault, and shares helpers that find a path's
 * root, split the rest into parts and judge single parts. Records and last-run texts are KEY=VALUE
 * lines: Format* writes them, and Parse* reads them back through FindValue, where the last line of
 * a key wins. TaskXml builds a Task Scheduler definition for each task that TasksOf lists, and
 * ToUtf16File turns such UTF-8 text into UTF-16LE bytes with a byte order mark.
 */
#include "app/ctl.h"

#include <cstdint>
#include <cstdio>

#include "snapshot/prune.h"

namespace quorlith::ctl {

namespace {

// Both '\' and '/' count as delimiters, since Windows accepts either.
bool IsDelimiter(char c) { return c == '\\' || c == '/'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Only ASCII letters change, so bytes of UTF-8 sequences pass through unchanged and comparisons
// ignore case only for A-Z.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Lengths must match first; then the names are compared byte by byte without regard to ASCII case,
// so "CON" and "con" are the same.
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::string::size_type i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// The parts of a path after its root, in order.
std::vector<std::string> SplitParts(const std::string& path, std::string::size_type from) {
  // A run of delimiters yields no empty part: "a\\b\" from 0 gives {"a", "b"}, so callers may take
  // back() of any part.
  std::vector<std::string> parts;
  std::string part;
  for (std::string::size_type i = from; i < path.size(); ++i) {
    if (IsDelimiter(path[i])) {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += path[i];
    }
  }
  // The last part counts too when the path does not end with a delimiter.
  if (!part.empty()) parts.push_back(part);
  return parts;
}

// How long the root of an absolute path is: "X:\" or "\\server\share\";
// 0 for a relative path.
std::string::size_type RootLength(const std::string& path) {
  // "C:\x" gives 3, while "C:" and "C:x" (drive-relative) give 0 and so count as relative.
  if (path.size() >= 3 && IsLetter(path[0]) && path[1] == ':' && IsDelimiter(path[2])) return 3;
  if (path.size() >= 2 && IsDelimiter(path[0]) && IsDelimiter(path[1])) {
    // For "\\srv\share\dir", server_end is 5 and share_end is 11, so the root is 12 characters
    // long.
    const std::string::size_type server_end = path.find_first_of("\\/", 2);
    // Refused: no delimiter after the server, an empty server ("\\\..."), or nothing after the
    // server's delimiter.
    if (server_end == std::string::npos || server_end == 2 || server_end + 1 == path.size())
      return 0;
    const std::string::size_type share_end = path.find_first_of("\\/", server_end + 1);
    // An empty share name ("\\srv\\...") makes no root.
    if (share_end == server_end + 1) return 0;
    // "\\srv\share" without a final delimiter is a root as a whole.
    return share_end == std::string::npos ? path.size() : share_end + 1;
  }
  return 0;
}

// The reason that `character` (one byte) cannot stand in a name, or empty.
std::string ForbiddenCharacter(unsigned char c) {
  // Codes 0 to 31 are named by number (a tab gives "code 9"); bytes of 128 and above are allowed
  // here.
  if (c < 32) return "a control character (code " + std::to_string(c) + ")";
  switch (c) {
    case '"':
    case '<':
    case '>':
    case '|':
    case '*':
    case '?':
      return std::string("'") + static_cast<char>(c) + "'";
  }
  return "";
}

bool IsDeviceName(const std::string& part) {
  // The stem stops at the first dot, so "nul.txt" and "con.tar.gz" are device names as well.
  const std::string stem = part.substr(0, part.find('.'));
  for (const char* device : {"con", "prn", "aux", "nul"}) {
    if (SameName(stem, device)) return true;
  }
  // Only COM1-COM9 and LPT1-LPT9 match: "com0" fails the digit test and "com10" has five
  // characters.
  if (stem.size() == 4 && IsDigit(stem[3]) && stem[3] != '0') {
    const std::string kind = stem.substr(0, 3);
    return SameName(kind, "com") || SameName(kind, "lpt");
  }
  return false;
}

// The reason that one part of a path cannot stand as written, or empty.
std::string CheckPart(const std::string& what, const std::string& part) {
  // Callers pass no empty part (SplitParts yields none and CheckFileName refuses ""), so back()
  // below has a character to read.
  if (part == "." || part == "..")
    return what + " holds the part '" + part + "'; give the path without '.' and '..' parts";
  const char last = part.back();
  if (last == '.' || last == ' ')
    return what + " holds the part '" + part + "', which ends with " +
           (last == '.' ? "a dot" : "a blank") +
           ": Windows drops it, and the folder would be another one";
  if (IsDeviceName(part))
    return what + " holds the part '" + part + "', which Windows reads as a device";
  return "";
}

}  // namespace

// The checks run in order, so the first fault found is the one reported: "nul" passes the
// character checks and is refused only as a device. An empty name stops at the first test before
// name[0] is read.
std::string CheckName(const std::string& name) {
  if (name.empty() || !(IsLetter(name[0]) || IsDigit(name[0])))
    return "the name '" + name + "' must start with a letter or a digit, e.g. chart";
  for (const char c : name) {
    if (!(IsLetter(c) || IsDigit(c) || c == '.' || c == '_' || c == '-'))
      return "the name '" + name + "' may hold only letters, digits, '.', '_' and '-'";
  }
  // The length is checked after the characters, so a long name with a bad character is refused for
  // the character.
  if (name.size() > 64) return "the name '" + name + "' is longer than 64 characters";
  if (name.back() == '.')
    return "the name '" + name + "' ends with a dot, which Windows drops from a folder's name";
  if (IsDeviceName(name)) return "the name '" + name + "' is a device's name on Windows";
  return "";
}

bool IsAbsolute(const std::string& path) { return RootLength(path) > 0; }

bool EndsWithDelimiter(const std::string& path) {
  return !path.empty() && IsDelimiter(path.back());
}

std::string CheckDirectoryPath(const std::string& what, const std::string& path) {
  const std::string named = what + " '" + path + "'";
  // "\\?\" and "\\.\" prefixes are refused here, because RootLength would take '?' or '.' as a
  // server's name.
  if (path.size() >= 4 && IsDelimiter(path[0]) && IsDelimiter(path[1]) &&
      (path[2] == '?' || path[2] == '.') && IsDelimiter(path[3]))
    return named + " is a device path; give it as X:\\... or \\\\server\\share\\...";
  // Every character is checked, the root's included.
  for (const char c : path) {
    const std::string forbidden = ForbiddenCharacter(static_cast<unsigned char>(c));
    if (!forbidden.empty())
      return named + " holds " + forbidden + ", which Windows does not allow in a file name";
  }
  const std::string::size_type root = RootLength(path);
  if (root == 0)
    return named +
           " is relative; give the whole path, from the drive (C:\\...) or the share "
           "(\\\\server\\share\\...): a task runs in another folder";
  // The search starts at index 2, so only the colon of a drive letter at index 1 is let through; a
  // UNC path may hold no ':' at all.
  const std::string::size_type colon = path.find(':', 2);
  if (colon != std::string::npos)
    return named + " holds ':' past its drive, which Windows reads as a stream of a file";
  // Each part after the root is judged, and the first failing part's reason is returned.
  for (const std::string& part : SplitParts(path, root)) {
    const std::string reason = CheckPart(named, part);
    if (!reason.empty()) return reason;
  }
  return "";
}

// A name alone has no root: delimiters and ':' are refused first, and then CheckPart refuses ".",
// "..", a final dot or blank, and device names.
std::string CheckFileName(const std::string& file) {
  const std::string named = "FILE '" + file + "'";
  if (file.empty()) return "FILE '' names no file; give the file's name inside SOURCE_DIR";
  for (const char c : file) {
    if (IsDelimiter(c))
      return named +
             " is not a name alone; give the folder as SOURCE_DIR and the file's name "
             "inside it as FILE";
    if (c == ':') return named + " holds ':', which Windows reads as a stream of a file";
    const std::string forbidden = ForbiddenCharacter(static_cast<unsigned char>(c));
    if (!forbidden.empty())
      return named + " holds " + forbidden + ", which Windows does not allow in a file name";
  }
  return CheckPart(named, file);
}

std::string CheckInstallFolder(const std::string& install_folder) {
  if (install_folder.find('%') != std::string::npos)
    return "quorlithctl.exe lies in " + install_folder +
           ", whose '%' Task Scheduler would read as a variable in the tasks' command; install "
           "it in a folder without '%'";
  if (install_folder.find('"') != std::string::npos)
    return "quorlithctl.exe lies in " + install_folder +
           ", whose '\"' a task's command cannot "
           "carry; install it in another folder";
  return "";
}

// The parts after the root decide: none means output_dir is the root itself.
std::string CheckArchivePlace(const std::string& output_dir, const std::string& data_folder) {
  const std::string::size_type root = RootLength(output_dir);
  const std::vector<std::string> parts = SplitParts(output_dir, root);
  const std::string refused = "the archive " + output_dir + " ";
  if (parts.empty()) return refused + "is the root of its drive or share; give a folder of its own";
  const char* const kSystemFolders[] = {"windows",
                                        "program files",
                                        "program files (x86)",
                                        "programdata",
                                        "users",
                                        "recovery",
                                        "$recycle.bin",
                                        "boot",
                                        "perflogs",
                                        "system volume information"};
  // Only a folder directly under the root is compared with the list, ignoring case: "C:\Windows\"
  // is refused, but "C:\Windows\Temp\" is not refused by this test.
  if (parts.size() == 1) {
    for (const char* folder : kSystemFolders) {
      if (SameName(parts[0], folder))
        return refused + "is a folder of the system; give a folder of its own";
    }
  }
  // "D:\Users\someone\" is refused as a profile, while a folder inside it passes.
  if (parts.size() == 2 && SameName(parts[0], "users"))
    return refused + "is a user's profile; give a folder of its own inside it";
  // This refuses an archive that is the data folder or lies above it, because then the data folder
  // lies inside the archive.
  if (!data_folder.empty() && IsInside(data_folder + "\\", output_dir))
    return refused + "holds the instances' records (" + data_folder + "); give a folder of its own";
  return "";
}

// Both paths are normalized ('/' to '\', ASCII to lower case, one final '\' added) and then
// compared as a prefix. The final '\' keeps "C:\data2\" from counting as inside "C:\data\".
// Doubled delimiters and ".." parts are compared as written.
bool IsInside(const std::string& inner, const std::string& outer) {
  std::string a = inner;
  std::string b = outer;
  for (std::string* path : {&a, &b}) {
    for (char& c : *path) c = IsDelimiter(c) ? '\\' : Lower(c);
    if (path->empty() || path->back() != '\\') *path += '\\';
  }
  // When a is shorter than b, the compared slice is shorter than b, so the result is false.
  return a.compare(0, b.size(), b) == 0;
}

// "C:\a\b\" trims to end 6 and its last delimiter before that is at 4, giving "C:\a\"; "C:\a\"
// gives "C:\".
std::string ParentFolder(const std::string& path) {
  std::string::size_type end = path.size();
  while (end > 0 && IsDelimiter(path[end - 1])) --end;
  const std::string::size_type root = RootLength(path);
  // A root trims below its own length ("C:\" to end 2, root 3), so a root has no parent.
  if (end < root) return "";
  // Searching from end - 1 skips the trailing delimiters that were trimmed. For an empty path end
  // - 1 wraps to npos, the search finds nothing, and the result is empty.
  const std::string::size_type delimiter = path.find_last_of("\\/", end - 1);
  // "\\srv\share" has its last delimiter at 5, inside its 10-character root, so it gives "".
  if (delimiter == std::string::npos || delimiter + 1 < root) return "";
  return path.substr(0, delimiter + 1);
}

// All five XML special characters are replaced, so the result fits character data and attribute
// values in either kind of quote.
std::string EscapeXml(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&apos;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// {"C:\a b\q.exe", "run"} gives "\"C:\a b\q.exe\" \"run\"". An empty result means that a word
// could not be carried; no words give an empty line as well.
std::string QuoteForQuorlith(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) {
    if (word.empty() || word.find('"') != std::string::npos) return "";
    if (!line.empty()) line += ' ';
    line += '"' + word + '"';
  }
  return line;
}

// A non-empty word without blank, tab, newline, vertical tab or '"' goes unquoted; an empty word
// becomes "".
std::string QuoteForCRuntime(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) {
    if (!line.empty()) line += ' ';
    if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string::npos) {
      line += word;
      continue;
    }
    line += '"';
    // Backslashes are literal unless they come before a quote: there each
    // stands doubled, and the quote itself behind one more.
    std::string::size_type backslashes = 0;
    for (const char c : word) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      if (c == '"') {
        // The word a\"b becomes "a\\\"b": the one backslash is doubled, and one more escapes the
        // quote.
        line.append(backslashes * 2 + 1, '\\');
      } else {
        // Backslashes before any other character are copied as they stand.
        line.append(backslashes, '\\');
      }
      backslashes = 0;
      line += c;
    }
    // Trailing backslashes are doubled so the closing quote stays a quote: "C:\my dir\" is written
    // as "C:\my dir\\".
    line.append(backslashes * 2, '\\');
    line += '"';
  }
  return line;
}

std::string ToUtf16File(const std::string& text) {
  // The bytes FF FE mark little-endian UTF-16.
  std::string out = "\xFF\xFE";
  // Each unit is written low byte first; every unit passed here is below 0x10000.
  const auto put = [&out](std::uint32_t unit) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
  };
  for (std::string::size_type i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    int length = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) {
      length = 1;
      code = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      code = lead & 0x07;
    } else {
      // A continuation byte (10xxxxxx) or a byte of F8 and above cannot start a character, so the
      // whole text is refused.
      return "";
    }
    // A sequence cut off by the end of the text is refused.
    if (i + length > text.size()) return "";
    for (int k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return "";
      code = (code << 6) | (next & 0x3F);
    }
    static const std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    // kLeast refuses overlong forms: C0 80 decodes to 0, below the two-byte least of 0x80. Code
    // points above 0x10FFFF, as some F4-F7 leads give, and the surrogates D800-DFFF are refused
    // too.
    if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return "";
    // U+1F600 minus 0x10000 is 0xF600; 0xF600 >> 10 is 0x3D and 0xF600 & 0x3FF is 0x200, so the
    // pair written is D83D DE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      put(0xD800 + (code >> 10));
      put(0xDC00 + (code & 0x3FF));
    } else {
      put(code);
    }
    i += length;
  }
  return out;
}

namespace {

// The line starts with '#', so FindValue never reads it as a key; FormatRecord puts the instance's
// name in place of the first "NAME".
const char kRecordHead[] = "# Written by quorlithctl add; quorlithctl remove NAME removes it.\n";

// The value of the last "KEY=" line of `text`, and whether there is one.
bool FindValue(const std::string& text, const std::string& key, std::string* value) {
  // Every line is scanned and a later match overwrites an earlier one, so the last line of a key
  // wins. On no match, *value is left untouched.
  bool found = false;
  std::string::size_type at = 0;
  while (at < text.size()) {
    std::string::size_type end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    // A CR before the LF is dropped, so files with CRLF line ends read the same.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The key must start the line and be followed by '=', so the key TIME does not match
    // "FAILED_TIME=" and LINE does not match "FAILED_LINE=".
    if (line.compare(0, key.size() + 1, key + "=") == 0) {
      *value = line.substr(key.size() + 1);
      found = true;
    }
    at = end + 1;
  }
  return found;
}

}  // namespace

std::string FormatRecord(const Instance& instance) {
  std::string head = kRecordHead;
  // find("NAME") meets the placeholder in kRecordHead, which is its first occurrence there.
  head.replace(head.find("NAME"), 4, instance.name);
  return head + "NAME=" + instance.name + "\nSOURCE_DIR=" + instance.source_dir +
         "\nFILE=" + instance.file + "\nOUTPUT_DIR=" + instance.output_dir +
         "\nMODE=" + (instance.watch ? "watch" : "timer") +
         "\nKEEP_DAYS=" + std::to_string(instance.keep_days) + "\n";
}

// All six keys must be present and non-empty, and the first one missing is named. MODE is checked
// before KEEP_DAYS, and *instance is written only after every check passes, so a failure leaves
// the caller's Instance unchanged.
bool ParseRecord(const std::string& text, Instance* instance, std::string* reason) {
  Instance read;
  std::string mode;
  std::string days;
  for (const auto& [key, value] : {std::pair<const char*, std::string*>{"NAME", &read.name},
                                   {"SOURCE_DIR", &read.source_dir},
                                   {"FILE", &read.file},
                                   {"OUTPUT_DIR", &read.output_dir},
                                   {"MODE", &mode},
                                   {"KEEP_DAYS", &days}}) {
    if (!FindValue(text, key, value) || value->empty()) {
      *reason = std::string("it lacks ") + key + "=";
      return false;
    }
  }
  if (mode != "timer" && mode != "watch") {
    *reason = "its MODE is '" + mode + "', neither timer nor watch";
    return false;
  }
  read.watch = mode == "watch";
  read.keep_days = ReadRetentionDays(days);
  // A result of 0 is taken as a real value only when the text is exactly "0"; any other text that
  // reads as 0 is refused.
  if (read.keep_days == 0 && days != "0") {
    *reason = "its KEEP_DAYS is '" + days + "', not a number of days";
    return false;
  }
  *instance = read;
  return true;
}

// Hourly comes first in every list: a watched instance with keep_days 30 gets three tasks, while a
// timed one with 0 gets one.
std::vector<Task> TasksOf(const Instance& instance) {
  std::vector<Task> tasks = {Task::kHourly};
  if (instance.watch) tasks.push_back(Task::kWatch);
  if (instance.keep_days > 0) tasks.push_back(Task::kRetention);
  return tasks;
}

std::string TaskName(Task task, const std::string& name) {
  switch (task) {
    case Task::kWatch:
      return "\\Quorlith\\" + name + " watch";
    case Task::kRetention:
      return "\\Quorlith\\" + name + " retention";
    case Task::kHourly:
      // The hourly task, and any value outside the enum, get the bare name after the switch.
      break;
  }
  return "\\Quorlith\\" + name;
}

std::string TaskFile(Task task) {
  switch (task) {
    case Task::kWatch:
      return "watch-task.xml";
    case Task::kRetention:
      return "retention-task.xml";
    case Task::kHourly:
      break;
  }
  return "hourly-task.xml";
}

std::string TaskXml(Task task, const Instance& instance, const std::string& program) {
  std::string description;
  std::string trigger;
  std::string command;
  // A run that hangs ends after three days (the default); the watcher runs
  // for as long as the machine does, and is started again a minute after it
  // fails.
  std::string limits = "    <ExecutionTimeLimit>PT72H</ExecutionTimeLimit>\n";
  // source_dir ends in a delimiter, so joining it with the file's name gives the file's full path.
  const std::string what = instance.source_dir + instance.file;
  switch (task) {
    case Task::kHourly:
      description = "Quorlith " + instance.name + ": archives " + what + " into " +
                    instance.output_dir + " every hour.";
      // A daily trigger from midnight that repeats every hour for a day starts a run at each full
      // hour.
      trigger =
          "    <CalendarTrigger>\n"
          "      <StartBoundary>2000-01-01T00:00:00</StartBoundary>\n"
          "      <Repetition>\n"
          "        <Interval>PT1H</Interval>\n"
          "        <Duration>P1D</Duration>\n"
          "      </Repetition>\n"
          "      <ScheduleByDay>\n"
          "        <DaysInterval>1</DaysInterval>\n"
          "      </ScheduleByDay>\n"
          "    </CalendarTrigger>\n";
      command = "run";
      break;
    case Task::kWatch:
      description = "Quorlith " + instance.name + ": watches " + what +
                    " and archives each hour's first version into " + instance.output_dir + ".";
      trigger = "    <BootTrigger/>\n";
      limits =
          "    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>\n"
          "    <RestartOnFailure>\n"
          "      <Interval>PT1M</Interval>\n"
          "      <Count>255</Count>\n"
          "    </RestartOnFailure>\n";
      command = "watch";
      break;
    case Task::kRetention:
      description = "Quorlith " + instance.name + ": removes the snapshots in " +
                    instance.output_dir + " whose hour is more than " +
                    std::to_string(instance.keep_days) + " days old, daily.";
      // The retention task runs once a day at 03:15.
      trigger =
          "    <CalendarTrigger>\n"
          "      <StartBoundary>2000-01-01T03:15:00</StartBoundary>\n"
          "      <ScheduleByDay>\n"
          "        <DaysInterval>1</DaysInterval>\n"
          "      </ScheduleByDay>\n"
          "    </CalendarTrigger>\n";
      command = "prune";
      break;
  }
  description +=
      " Written by quorlithctl add; quorlithctl remove " + instance.name + " removes it.";
  // The declaration names UTF-16, which matches the bytes ToUtf16File makes from this text.
  // S-1-5-18 is LocalSystem. IgnoreNew skips a start while a run is still going, and
  // StartWhenAvailable starts a missed run once the machine can.
  return "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
         "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
         "  <RegistrationInfo>\n"
         "    <Description>" +
         EscapeXml(description) +
         "</Description>\n"
         "  </RegistrationInfo>\n"
         "  <Triggers>\n" +
         trigger +
         "  </Triggers>\n"
         "  <Principals>\n"
         "    <Principal id=\"Author\">\n"
         "      <UserId>S-1-5-18</UserId>\n"
         "      <RunLevel>HighestAvailable</RunLevel>\n"
         "    </Principal>\n"
         "  </Principals>\n"
         "  <Settings>\n"
         "    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\n"
         "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\n"
         "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\n"
         "    <StartWhenAvailable>true</StartWhenAvailable>\n" +
         limits +
         "  </Settings>\n"
         "  <Actions Context=\"Author\">\n"
         "    <Exec>\n"
         "      <Command>" +
         EscapeXml(program) +
         "</Command>\n"
         "      <Arguments>" +
         command + " " + instance.name +
         "</Arguments>\n"
         "    </Exec>\n"
         "  </Actions>\n"
         "</Task>\n";
}

// Writes the five keys that ParseLastRun reads back.
std::string FormatLastRun(const LastRun& run) {
  return "TIME=" + run.time + "\nRESULT=" + (run.failed ? "failed" : "success") +
         "\nLINE=" + run.line + "\nFAILED_TIME=" + run.failed_time +
         "\nFAILED_LINE=" + run.failed_line + "\n";
}

// A missing key leaves its field empty, and any RESULT other than "failed" reads as a success.
LastRun ParseLastRun(const std::string& text) {
  LastRun run;
  std::string result;
  FindValue(text, "TIME", &run.time);
  FindValue(text, "RESULT", &result);
  FindValue(text, "LINE", &run.line);
  FindValue(text, "FAILED_TIME", &run.failed_time);
  FindValue(text, "FAILED_LINE", &run.failed_line);
  run.failed = result == "failed";
  return run;
}

std::string DescribeCharacter(const std::string& character) {
  std::uint32_t code = 0;
  const unsigned char lead = character.empty() ? 0 : static_cast<unsigned char>(character[0]);
  // The lead byte sets the length, and 0x7F >> length masks its payload: 0x1F for 2 bytes, 0x0F
  // for 3, 0x07 for 4. For 'é' (C3 A9): 0xC3 & 0x1F = 3, then (3 << 6) | 0x29 = 0xE9, so the text
  // is "U+00E9". An empty character gives U+0000.
  const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  code = length == 1 ? lead : lead & (0x7F >> length);
  // Every byte after the first is added, whatever length the lead byte implied.
  for (std::string::size_type i = 1; i < character.size(); ++i)
    code = (code << 6) | (static_cast<unsigned char>(character[i]) & 0x3F);
  char number[16];
  std::snprintf(number, sizeof number, "U+%04X", static_cast<unsigned>(code));
  return "'" + character + "' (" + number + ")";
}

namespace {

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
long long DaysOf(int year, int month, int day) {
  // Counting years from March puts a leap day at a year's end. Each 400-year era has 146097 days,
  // and 719468 is the day count from 0000-03-01 to 1970-01-01. For 1970-01-01: year 1969, era 4,
  // of_era 369, of_year 306, of_cycle 135080, and 584388 + 135080 - 719468 = 0.
  year -= month <= 2;
  const long long era = (year >= 0 ? year : year - 399) / 400;
  const long long of_era = year - era * 400;
  const long long of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const long long of_cycle = of_era * 365 + of_era / 4 - of_era / 100 + of_year;
  return era * 146097 + of_cycle - 719468;
}

}  // namespace

std::string FormatTime(const platform::LocalTime& time) {
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", time.hour.year, time.hour.month,
                time.hour.day, time.hour.hour, time.minute, time.second);
  return text;
}

// A `then` that does not read as six numbers is never long ago. Both times are local and compared
// as plain seconds: 10:00 against 13:30 on the same day is 12600 seconds, more than 10800 for 3
// hours, so the result is true. A gap of exactly `hours` is not.
bool IsLongAgo(const std::string& then, const platform::LocalTime& now, int hours) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (std::sscanf(then.c_str(), "%d-%d-%d %d:%d:%d", &year, &month, &day, &hour, &minute,
                  &second) != 6)
    return false;
  const long long then_seconds =
      DaysOf(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  const long long now_seconds = DaysOf(now.hour.year, now.hour.month, now.hour.day) * 86400 +
                                now.hour.hour * 3600 + now.minute * 60 + now.second;
  // The 3600LL makes the product a long long, so a large `hours` cannot overflow int.
  return now_seconds - then_seconds > hours * 3600LL;
}

std::string FindErrorLine(const std::string& report) {
  std::string::size_type at = 0;
  while (at < report.size()) {
    std::string::size_type end = report.find('\n', at);
    if (end == std::string::npos) end = report.size();
    std::string line = report.substr(at, end - at);
    // Report lines end in LF CR: a line after the first starts with the CR.
    while (!line.empty() && line.front() == '\r') line.erase(0, 1);
    while (!line.empty() && line.back() == '\r') line.pop_back();
    // "Error:" may stand anywhere in the line, and the first such line is returned.
    if (line.find("Error:") != std::string::npos) return line;
    at = end + 1;
  }
  return "";
}

}  // namespace quorlith::ctl

/*
 * Holds the checks and conversions quorlithctl applies to names, paths and text. Each is a
 * function of its arguments and of System, which picks Windows rules or Linux rules. Windows takes
 * '/' and '\' as delimiters, drive and share roots, and ASCII case-blind comparisons; Linux takes
 * '/' alone and exact bytes. The path checks find the root with RootLength and the parts with
 * SplitParts. They name a bad byte through ForbiddenCharacter, Utf8Length and DescribeCharacter.
 * The other functions compare and trim paths, render words for shells, units, XML and the C
 * runtime, and work with local times.
 */
#include "ctl/rules.h"

#include <cstdint>
#include <cstdio>

namespace quorlith::ctl {

namespace {

bool IsWindows(System system) { return system == System::kTaskScheduler; }
bool IsDelimiter(System system, char c) { return c == '/' || (IsWindows(system) && c == '\\'); }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Lowers ASCII letters only. Other bytes, UTF-8 ones included, compare as they are.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::string::size_type i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// The parts of a path after its root, in order.
std::vector<std::string> SplitParts(System system, const std::string& path,
                                    std::string::size_type from) {
  // Runs of delimiters give no empty parts: "a//b/" gives {"a", "b"}. Every part returned is
  // therefore non-empty, which CheckPart relies on.
  std::vector<std::string> parts;
  std::string part;
  for (std::string::size_type i = from; i < path.size(); ++i) {
    if (IsDelimiter(system, path[i])) {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += path[i];
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

// How long the root of an absolute path is: "/", "X:\" or "\\server\share\";
// 0 for a relative path.
std::string::size_type RootLength(System system, const std::string& path) {
  // Linux has one root, the leading '/'.
  if (!IsWindows(system)) return !path.empty() && path[0] == '/' ? 1 : 0;
  const auto delimiter = [](char c) { return c == '\\' || c == '/'; };
  // "C:\" and "C:/" give 3. "C:" alone and the drive-relative "C:data" give 0.
  if (path.size() >= 3 && IsLetter(path[0]) && path[1] == ':' && delimiter(path[2])) return 3;
  // "\\srv\share\x" gives 12, the length of "\\srv\share\", and "\\srv\share" gives its whole
  // length. An empty server ("\\\x"), a missing share ("\\srv" or "\\srv\"), or an empty share
  // ("\\srv\\x") give 0, so such a path is refused as relative.
  if (path.size() >= 2 && delimiter(path[0]) && delimiter(path[1])) {
    const std::string::size_type server_end = path.find_first_of("\\/", 2);
    if (server_end == std::string::npos || server_end == 2 || server_end + 1 == path.size())
      return 0;
    const std::string::size_type share_end = path.find_first_of("\\/", server_end + 1);
    if (share_end == server_end + 1) return 0;
    return share_end == std::string::npos ? path.size() : share_end + 1;
  }
  return 0;
}

// The first character of `text` that the system cannot take in a path, as
// a reason names it, or empty.
std::string ForbiddenCharacter(System system, const std::string& text) {
  // Control bytes are refused on every system. Invalid UTF-8 is refused only on Linux; on Windows
  // such a byte is stepped over one at a time.
  for (std::string::size_type i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 32 || c == 127) return DescribeCharacter(text.substr(i, 1));
    const std::size_t length = Utf8Length(text, i);
    // Windows takes the bytes in its code page, which the host checks.
    if (length == 0 && !IsWindows(system))
      return DescribeCharacter(text.substr(i, 1)) + " (not valid UTF-8)";
    // Only on Windows is a file name refused for these characters. ':' is checked by the callers,
    // because it is allowed as a drive's colon.
    if (IsWindows(system) && std::string("\"<>|*?").find(static_cast<char>(c)) != std::string::npos)
      return DescribeCharacter(text.substr(i, 1));
    i += length == 0 ? 1 : length;
  }
  return "";
}

bool IsDeviceName(const std::string& part) {
  // Only the part before the first dot counts, case-blind: "nul.txt" and "CON" are devices, while
  // "console" is not.
  const std::string stem = part.substr(0, part.find('.'));
  for (const char* device : {"con", "prn", "aux", "nul"}) {
    if (SameName(stem, device)) return true;
  }
  // COM and LPT count only with a single digit from 1 to 9: "com1" and "LPT9.log" are devices,
  // while "com0" and "com10" are not.
  if (stem.size() == 4 && IsDigit(stem[3]) && stem[3] != '0') {
    const std::string kind = stem.substr(0, 3);
    return SameName(kind, "com") || SameName(kind, "lpt");
  }
  return false;
}

// The reason that one part of a path cannot stand as written, or empty.
std::string CheckPart(System system, const std::string& what, const std::string& part) {
  // part is never empty here, because SplitParts gives no empty parts and CheckFileName refuses an
  // empty name, so part.back() below is valid.
  if (part == "." || part == "..")
    return what + " holds the part '" + part + "'; give the path without '.' and '..' parts";
  if (!IsWindows(system)) return "";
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

std::string CheckName(const std::string& name) {
  const std::string named = "the name '" + name + "'";
  // The name rules apply the Windows rules on every system, the trailing dot and device names
  // among them, so one name is usable on both.
  if (name.empty() || !(IsLetter(name[0]) || IsDigit(name[0])))
    return named + " must start with a letter or a digit, e.g. chart";
  for (std::string::size_type i = 0; i < name.size();) {
    const char c = name[i];
    if (!(IsLetter(c) || IsDigit(c) || c == '.' || c == '_' || c == '-')) {
      const std::size_t length = Utf8Length(name, i);
      return named + " holds " + DescribeCharacter(name.substr(i, length == 0 ? 1 : length)) +
             "; a name holds only letters, digits, '.', '_' and '-'";
    }
    // The loop moves one byte at a time. A byte outside the allowed ASCII set returns at once, so
    // UTF-8 length matters only for naming that byte.
    ++i;
  }
  if (name.size() > static_cast<std::string::size_type>(kMostNameLength))
    return named + " has " + std::to_string(name.size()) + " characters; a name has at most " +
           std::to_string(kMostNameLength) +
           ", so that every unit's, task's and file's name made from it fits its system's limit";
  if (name.back() == '.')
    return named + " ends with a dot, which Windows drops from a folder's name";
  if (IsDeviceName(name)) return named + " is a device's name on Windows";
  return "";
}

bool IsKnownName(const std::string& name) {
  // Looser than CheckName: it accepts anything that stays a single path component. It refuses an
  // empty name, "." and "..", and any name holding '/' or '\'.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string::npos;
}

bool EndsWithDelimiter(System system, const std::string& path) {
  return !path.empty() && IsDelimiter(system, path.back());
}

std::string CheckDirectoryPath(System system, const std::string& what, const std::string& path) {
  const std::string named = what + " '" + path + "'";
  // "\\?\..." and "\\.\..." are refused first, because RootLength would otherwise read '?' or '.'
  // as a server's name.
  if (IsWindows(system) && path.size() >= 4 && IsDelimiter(system, path[0]) &&
      IsDelimiter(system, path[1]) && (path[2] == '?' || path[2] == '.') &&
      IsDelimiter(system, path[3]))
    return named + " is a device path; give it as X:\\... or \\\\server\\share\\...";
  const std::string forbidden = ForbiddenCharacter(system, path);
  if (!forbidden.empty())
    return named + " holds " + forbidden + ", which " +
           (IsWindows(system) ? "Windows does not allow in a file name"
                              : "the units' files cannot carry");
  const std::string::size_type root = RootLength(system, path);
  if (root == 0)
    return named + (IsWindows(system)
                        ? " is relative; give the whole path, from the drive (C:\\...) or the "
                          "share (\\\\server\\share\\...): a task runs in another folder"
                        : " is relative; give the whole path, from /");
  // Starting at index 2 lets the drive's colon at index 1 pass, while any later ':' is refused.
  if (IsWindows(system) && path.find(':', 2) != std::string::npos)
    return named + " holds ':' past its drive, which Windows reads as a stream of a file";
  for (const std::string& part : SplitParts(system, path, root)) {
    const std::string reason = CheckPart(system, named, part);
    if (!reason.empty()) return reason;
  }
  return "";
}

std::string CheckFileName(System system, const std::string& file) {
  const std::string named = "FILE '" + file + "'";
  if (file.empty()) return "FILE '' names no file; give the file's name inside SOURCE_DIR";
  for (const char c : file) {
    if (IsDelimiter(system, c))
      return named +
             " is not a name alone; give the directory as SOURCE_DIR and the file's name "
             "inside it as FILE";
    if (c == ':' && IsWindows(system))
      return named + " holds ':', which Windows reads as a stream of a file";
  }
  const std::string forbidden = ForbiddenCharacter(system, file);
  if (!forbidden.empty()) return named + " holds " + forbidden + "; rename the file";
  return CheckPart(system, named, file);
}

std::string CheckArchivePlace(System system, const std::string& archive, const std::string& records,
                              const std::string& archives) {
  // The archive's place is judged by its first part and its depth.
  const std::vector<std::string> parts = SplitParts(system, archive, RootLength(system, archive));
  if (parts.empty()) return "it is the root of its drive or share, or /";
  const std::string& top = parts[0];
  if (IsWindows(system)) {
    for (const char* folder : {"windows", "program files", "program files (x86)", "programdata",
                               "users", "recovery", "$recycle.bin", "boot", "perflogs",
                               "system volume information"}) {
      // These folders are refused only as the archive itself, at depth one: "C:\Windows" is
      // refused, while "C:\Windows\x" passes.
      if (parts.size() == 1 && SameName(top, folder)) return "it is a folder of the system";
    }
    // On Windows, "C:\Users\someone" is refused, while a folder inside it passes.
    if (parts.size() == 2 && SameName(top, "users")) return "it is a user's profile";
  } else {
    for (const char* tree : {"etc", "usr", "boot", "proc", "sys", "dev", "run", "bin", "sbin",
                             "lib", "lib32", "lib64", "libx32"}) {
      // These trees are refused at any depth, so "/usr/local/archive" is refused.
      if (top == tree) return "/" + top + " and everything in it belong to the system";
    }
    // Any other top-level directory is refused, and so is /var/X at depth two: "/var/lib" is
    // refused, while "/var/lib/q" and "/srv/archive" pass.
    if (parts.size() == 1) return "/" + top + " is a top-level directory of the system";
    if (parts.size() == 2 && top == "var")
      return "/var/" + parts[1] + " is one of the system's own directories";
  }
  // The roles are swapped here: the check is whether records or archives lie inside the archive,
  // since putting the archive at one of their parents would hold them.
  for (const std::string& held : {records, archives}) {
    if (!held.empty() && IsInside(system, held, archive))
      return "it holds " + held + ", where quorlithctl keeps its own";
  }
  return "";
}

std::string CheckServicePlace(System system, const std::string& path) {
  if (IsWindows(system)) return "";
  // On Linux, a path inside /tmp or /var/tmp is refused, and so is one under /dev, /proc or /sys.
  // Every path passes on Windows.
  for (const char* temporary : {"/tmp/", "/var/tmp/"}) {
    if (IsInside(system, path, temporary))
      return "the service has its own empty /tmp and /var/tmp (PrivateTmp=yes), removed after "
             "each run";
  }
  for (const char* hidden : {"/dev/", "/proc/", "/sys/"}) {
    if (IsInside(system, path, hidden))
      return "the service does not see the system's devices and kernel files";
  }
  return "";
}

bool IsInside(System system, const std::string& inner, const std::string& outer) {
  // Both paths are normalized the same way. On Windows, letters are lowered and every delimiter
  // becomes '\'. Runs of delimiters become one, and a delimiter is added at the end. For example,
  // "C:/Data//x" is inside "c:\data" because "c:\data\x\" starts with "c:\data\". A path counts as
  // inside itself. "." and ".." are compared as written.
  std::string a = inner;
  std::string b = outer;
  for (std::string* path : {&a, &b}) {
    if (IsWindows(system)) {
      for (char& c : *path) c = IsDelimiter(system, c) ? '\\' : Lower(c);
    }
    const char delimiter = IsWindows(system) ? '\\' : '/';
    // Runs of delimiters mean one, past a share's leading pair.
    std::string single;
    for (std::string::size_type i = 0; i < path->size(); ++i) {
      // Collapsing starts past index 0 on Linux and past index 1 on Windows, so a share's leading
      // "\\" survives. single already holds a byte whenever back() is read.
      if (i > (IsWindows(system) ? 1u : 0u) && (*path)[i] == delimiter &&
          single.back() == delimiter)
        continue;
      single += (*path)[i];
    }
    *path = single;
    // The added delimiter keeps "/srv/ab" from counting as inside "/srv/a": "/srv/ab/" does not
    // start with "/srv/a/".
    if (path->empty() || path->back() != delimiter) *path += delimiter;
  }
  return a.compare(0, b.size(), b) == 0;
}

std::string ParentFolder(System system, const std::string& path) {
  // Trailing delimiters are ignored. "/srv/a/b/" gives "/srv/a/", "/srv" gives "/", and "C:\a"
  // gives "C:\".
  std::string::size_type end = path.size();
  while (end > 0 && IsDelimiter(system, path[end - 1])) --end;
  const std::string::size_type root = RootLength(system, path);
  // A root, or a path made only of delimiters, has no parent. For example, "\\srv\share" gives "",
  // because its root is its whole length.
  if (end <= root) return "";
  std::string::size_type delimiter = end - 1;
  while (delimiter > 0 && !IsDelimiter(system, path[delimiter])) --delimiter;
  // A relative path with no delimiter, such as "a", gives "". The root check keeps a parent from
  // being cut inside "\\srv\share\".
  if (!IsDelimiter(system, path[delimiter]) || delimiter + 1 < root) return "";
  return path.substr(0, delimiter + 1);
}

std::string QuoteForShell(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) {
    if (!line.empty()) line += ' ';
    // A non-empty word made only of these characters goes bare. Any other word, the empty one
    // included, goes in single quotes, where the shell takes everything literally. For example,
    // it's becomes 'it'\''s', which closes the quote, adds an escaped quote and opens a new one.
    if (!word.empty() && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                "0123456789@%+=:,./_-") == std::string::npos) {
      line += word;
      continue;
    }
    line += '\'';
    for (const char c : word) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += '\'';
  }
  return line;
}

std::string UnitWord(const std::string& path) {
  // systemd reads the quoted word with '\' and '"' escaped, and '%' doubled so it is not taken as
  // a specifier. For example, /a b/50% becomes "/a b/50%%".
  std::string word = "\"";
  for (const char c : path) {
    if (c == '\\' || c == '"') word += '\\';
    word += c;
    if (c == '%') word += '%';
  }
  return word + "\"";
}

std::string UnitLine(const std::string& path) {
  // An unquoted line in a unit file would lose a trailing blank or tab, and a trailing '\' would
  // join the next line. Such a path, or an empty one, gives "", which no non-empty path can give.
  if (path.empty() || path.back() == ' ' || path.back() == '\t' || path.back() == '\\') return "";
  std::string line;
  for (const char c : path) line += c == '%' ? std::string("%%") : std::string(1, c);
  return line;
}

std::size_t Utf8Length(const std::string& text, std::size_t at) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  std::uint32_t code = 0;
  // Returns the byte length of one valid UTF-8 sequence at `at`, or 0 when the sequence is not
  // valid. `at` must lie inside text. For example, "é" (C3 A9) gives 2.
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    code = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    code = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the text is invalid, and so is any byte after the lead that
  // is not of the form 10xxxxxx.
  if (at + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  static const std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  // kLeast rejects overlong forms, so C0 80, which is zero in two bytes, gives 0. Code points
  // above U+10FFFF and the surrogate range are also refused.
  if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

std::string EscapeXml(const std::string& text) {
  std::string escaped;
  // Covers the five characters with XML entities, so the result is valid inside element text and
  // attribute values alike.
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

std::string QuoteForQuorlith(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) {
    // Each word goes in double quotes. A word that is empty or holds '"' makes the whole result
    // "", which no valid list of words can give. For example, {"run", "a b"} gives "run" "a b".
    if (word.empty() || word.find('"') != std::string::npos) return "";
    if (!line.empty()) line += ' ';
    line += '"' + word + '"';
  }
  return line;
}

std::string QuoteForCRuntime(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) {
    if (!line.empty()) line += ' ';
    // A non-empty word with no blank, tab, newline, vertical tab or '"' goes bare. Any other word
    // is quoted, so the C runtime reads it back as a single argument.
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
        // One '\' followed by '"' becomes three '\' and then the quote: a\"b becomes "a\\\"b".
        line.append(backslashes * 2 + 1, '\\');
      } else {
        line.append(backslashes, '\\');
      }
      backslashes = 0;
      line += c;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
  }
  return line;
}

std::string ToUtf16File(const std::string& text) {
  // The two bytes are the mark, and put writes each 16-bit unit low byte first to match it. One
  // invalid UTF-8 sequence makes the whole result "", so nothing partial is written.
  std::string out = "\xFF\xFE";
  const auto put = [&out](std::uint32_t unit) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
  };
  for (std::string::size_type i = 0; i < text.size();) {
    const std::size_t length = Utf8Length(text, i);
    if (length == 0) return "";
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    // The lead mask 0x7F >> length keeps 5, 4 or 3 payload bits for lengths 2, 3 or 4, the same
    // bits Utf8Length keeps.
    std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k)
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    // Code points above U+FFFF are written as a surrogate pair. U+1F600 minus 0x10000 is 0xF600:
    // the high unit is 0xD800 plus 0x3D, which is 0xD83D, and the low unit is 0xDC00 plus 0x200,
    // which is 0xDE00.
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

std::string DescribeCharacter(const std::string& character) {
  char number[32];
  // An empty string is described as the control character 0x00.
  const unsigned char lead = character.empty() ? 0 : static_cast<unsigned char>(character[0]);
  if (lead < 32 || lead == 127) {
    std::snprintf(number, sizeof number, "the control character 0x%02X", lead);
    return number;
  }
  // Anything that is not exactly one valid sequence is named by its first byte, e.g. "the byte
  // 0xC3". A valid character gives e.g. "'é' (U+00E9)".
  if (Utf8Length(character, 0) != character.size()) {
    std::snprintf(number, sizeof number, "the byte 0x%02X", lead);
    return number;
  }
  const std::size_t length = character.size();
  std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
  for (std::string::size_type i = 1; i < length; ++i)
    code = (code << 6) | (static_cast<unsigned char>(character[i]) & 0x3F);
  std::snprintf(number, sizeof number, "U+%04X", static_cast<unsigned>(code));
  return "'" + character + "' (" + number + ")";
}

namespace {

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
long long DaysOf(int year, int month, int day) {
  // January and February count as months 13 and 14 of the year before, so a leap day falls at the
  // end of a counted year. era counts 400-year cycles, and the - 399 rounds a negative year down.
  year -= month <= 2;
  const long long era = (year >= 0 ? year : year - 399) / 400;
  const long long of_era = year - era * 400;
  // Days since March 1 of the shifted year. (153 * m + 2) / 5 gives the days before month m,
  // counted from March, with months of 31 and 30 days in turn. January is m = 10, which gives 306.
  const long long of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const long long of_cycle = of_era * 365 + of_era / 4 - of_era / 100 + of_year;
  // 146097 is the number of days in 400 years, and 719468 is the number of days from 0000-03-01 to
  // 1970-01-01. Tracing 1970-01-01: year 1969, era 4, of_era 369, of_year 306, of_cycle 135080,
  // and 584388 plus 135080 is 719468, so the result is 0.
  return era * 146097 + of_cycle - 719468;
}

}  // namespace

std::string FormatTime(const platform::LocalTime& time) {
  char text[40];
  // Gives the "YYYY-MM-DD HH:MM:SS" form that LastRun keeps and that IsLongAgo parses back.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", time.hour.year, time.hour.month,
                time.hour.day, time.hour.hour, time.minute, time.second);
  return text;
}

bool IsLongAgo(const std::string& then, const platform::LocalTime& now, int hours) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // A time that does not parse, the empty "never" included, is not long ago.
  if (std::sscanf(then.c_str(), "%d-%d-%d %d:%d:%d", &year, &month, &day, &hour, &minute,
                  &second) != 6)
    return false;
  const long long then_seconds =
      DaysOf(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  const long long now_seconds = DaysOf(now.hour.year, now.hour.month, now.hour.day) * 86400 +
                                now.hour.hour * 3600 + now.minute * 60 + now.second;
  // Both times are local and are turned into seconds by the same formula, so only their difference
  // matters. The test is strict: exactly `hours` apart is not long ago, and 10:00 one day against
  // 11:00 the next is 25 hours, which exceeds 24. The 3600LL makes the product a 64-bit value.
  return now_seconds - then_seconds > hours * 3600LL;
}

}  // namespace quorlith::ctl

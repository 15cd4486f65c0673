// What quorlithctl.exe asks of Windows, and nothing more: its command line,
// its folders, files, and the programs that it runs. Texts and paths are
// UTF-8 here; the backend (platform/win32/ctl_host.cpp) turns them into
// UTF-16 at its edge, so that every path stays whole, and converts to the
// ANSI code page only where a program that reads that page is given one.
#ifndef QUORLITH_APP_CTL_HOST_H_
#define QUORLITH_APP_CTL_HOST_H_

#include <string>
#include <vector>

#include "platform/platform.h"

namespace quorlith::ctl {

// True when this process runs with an administrator's rights (elevated).
bool RunsAsAdministrator();

// The program's whole command line. False when it is not valid UTF-16.
bool ReadWholeCommandLine(std::string* line);

// The folder that holds quorlithctl.exe (and the programs that it runs),
// ending in a backslash.
std::string ProgramFolder();

// The system's folder (C:\Windows\System32), ending in a backslash, where
// schtasks.exe is.
std::string SystemFolder();

// The folder for all users' program data (%ProgramData%), without a final
// backslash; empty when the system names none.
std::string CommonDataFolder();

// `text` in the system's ANSI code page, each character exactly, into
// `ansi`. False when a character has no exact form there (no best fit is
// taken): `character` is then that character.
bool ToAnsi(const std::string& text, std::string* ansi, std::string* character);

// The number of the system's ANSI code page.
unsigned AnsiCodePage();

// Bytes in the ANSI code page, or in the console's (OEM) code page, as text.
std::string FromAnsi(const std::string& bytes);
std::string FromConsolePage(const std::string& bytes);

// What stands at a path, links followed.
enum class PathEntry { kNothing, kFile, kDirectory };
PathEntry LookAtPath(const std::string& path);
bool ReadWholeFile(const std::string& path, std::string* bytes);
// Writes `bytes` into a temporary file beside `path`, then puts it in place.
platform::Outcome WriteWholeFile(const std::string& path, const std::string& bytes);
platform::Outcome AppendToFile(const std::string& path, const std::string& bytes);
// The size of the file at `path`, or -1 when there is none.
long long SizeOfFile(const std::string& path);
// Moves the file `from` to `to`, replacing what stands there.
platform::Outcome MoveFileOver(const std::string& from, const std::string& to);
// kOk too when nothing is there.
platform::Outcome DeleteFileAt(const std::string& path);
platform::Outcome MakeFolder(const std::string& path);
// Makes a folder that only administrators and SYSTEM may change, and every
// user may read, down to its files: the tasks, which run as SYSTEM, take
// their paths from what it holds. kOk too when it is there already.
platform::Outcome MakeGuardedFolder(const std::string& path);
// kOk too when it is not empty or not there: it then stays.
void RemoveFolderIfEmpty(const std::string& path);
// The names of the folders in `path`.
std::vector<std::string> ListFolders(const std::string& path);

// What running a program came to.
struct Ran {
  bool started = false;
  std::string reason;  // Why it did not start.
  unsigned long exit_code = 0;
  std::string output;  // Its standard output and error, as it wrote them.
  std::string text;    // The same as UTF-8, when the caller converted it.
};

// Runs the program `program` (a full path) with the command line
// `command_line` and waits for it. Its output is gathered, or, when `log`
// is not empty, appended to the file `log`. It ends with this process:
// when this one is ended, it is ended too.
Ran RunProgram(const std::string& program, const std::string& command_line,
               const std::string& log = "");

// Writes text to standard output or error: as Unicode to a console, as
// UTF-8 elsewhere.
void Print(const std::string& text);
void PrintError(const std::string& text);

}  // namespace quorlith::ctl

#endif  // QUORLITH_APP_CTL_HOST_H_

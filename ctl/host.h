// What quorlithctl asks of its system, and nothing more: where things are,
// files, the scheduler's definitions and commands, and what the scheduler
// knows of an instance's runs. Two hosts answer: systemd
// (platform/posix/ctl_host.cpp) and Task Scheduler
// (platform/win32/ctl_host.cpp). The core (ctl/commands.cpp) decides every
// rule, word and exit status.
//
// Texts and paths are UTF-8 here; the Windows host turns them into UTF-16
// at its edge, and into the ANSI code page only where a program that reads
// that page is given one.
#ifndef QUORLITH_CTL_HOST_H_
#define QUORLITH_CTL_HOST_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ctl/record.h"
#include "platform/platform.h"

namespace quorlith::ctl {

enum class PathEntry { kNothing, kFile, kDirectory, kOther };

// A file that add writes.
struct Definition {
  std::string path;
  std::string text;    // UTF-8.
  bool utf16 = false;  // Written as UTF-16 with its mark (a task's XML).
};

// A command that add runs, and the one that undoes it.
struct Command {
  std::vector<std::string> words;  // The program first.
  std::vector<std::string> undo;   // Empty: nothing to undo.
  bool tidy = false;               // It only tidies up: its failure is none.
  bool after_files = false;        // remove runs it after the files are gone.
};

// What running a program came to.
struct Ran {
  bool started = false;
  std::string reason;  // Why it did not start.
  int exit_code = 0;
  std::string text;  // Its standard output and error, as UTF-8.
};

// What the scheduler knows of an instance, for list and check.
struct Facts {
  Mode mode = Mode::kTimer;  // The enabled units' mode (for records without one).
  LastRun run;               // The last hourly pass.
  LastRun prune;             // The last removal of old snapshots.
  bool scheduled = true;     // The hourly runs are scheduled and running.
  bool watching = true;      // The watcher runs (where the instance has one).
};

class Host {
 public:
  virtual ~Host() = default;
  virtual System system() const = 0;
  // "sudo quorlithctl" or "quorlithctl", as a hint names the command.
  virtual std::string Usage() const = 0;

  // Where things are. Directories end in a delimiter.
  virtual std::string RecordsFolder() = 0;   // The instances' records.
  virtual std::string ArchivesFolder() = 0;  // Where the default archives are.
  virtual std::string RecordPath(const std::string& name) = 0;
  virtual RecordDefaults Defaults(const std::string& name) = 0;
  virtual std::vector<std::string> RecordNames() = 0;
  // Empty when this process may change the system; otherwise how to run it.
  virtual std::string NeedsPrivilege(const std::string& command) = 0;
  // Empty when this system can run instances at all; otherwise why not.
  virtual std::string CheckSystem() = 0;
  // Empty when `path` can reach the programs; otherwise why not.
  virtual std::string CheckCarried(const std::string& what, const std::string& path) = 0;

  // Files.
  virtual PathEntry LookAt(const std::string& path) = 0;
  // True when this process can read the file or search the directory.
  virtual bool CanRead(const std::string& path) = 0;
  // The path with every link and "." or ".." resolved, as far as it exists;
  // the rest as it is.
  virtual std::string Resolve(const std::string& path) = 0;
  virtual bool ReadFile(const std::string& path, std::string* text) = 0;
  virtual platform::Outcome WriteFile(const std::string& path, const std::string& bytes) = 0;
  // kOk too when nothing is there.
  virtual platform::Outcome DeleteFile(const std::string& path) = 0;
  virtual platform::Outcome MakeFolder(const std::string& path) = 0;
  // Removes an empty directory; one that holds something stays.
  virtual void RemoveFolderIfEmpty(const std::string& path) = 0;
  // A path in the code page of the archiver's platform layer, and back.
  virtual std::string ToPlatform(const std::string& text) = 0;
  virtual std::string FromPlatform(const std::string& text) = 0;
  virtual std::string Environment(const std::string& name) = 0;
  // True when this process runs with a /tmp of its own (PrivateTmp=).
  virtual bool HasPrivateTemporary() = 0;

  // The scheduler.
  virtual std::vector<Definition> Definitions(const Instance& instance) = 0;
  virtual std::vector<Command> Registrations(const Instance& instance) = 0;
  // The commands that take the instance away; `instance` null when its
  // record is damaged (every unit or task that the name can have goes).
  virtual std::vector<Command> Removals(const std::string& name, const Instance* instance) = 0;
  // The files and directories that add may write for `name`, removed last
  // first by remove.
  virtual std::vector<std::string> FilesOf(const std::string& name) = 0;
  virtual std::string ShowCommand(const std::vector<std::string>& words) = 0;
  virtual Ran RunCommand(const std::vector<std::string>& words) = 0;
  // The first pass, run as the scheduler runs it; its report in `text`.
  virtual Ran FirstPass(const Instance& instance) = 0;
  virtual std::string FirstPassCommand(const Instance& instance) = 0;
  // Where the instance's runs are told, and the hints that name the
  // scheduler's own commands.
  virtual std::string WhereLogged(const Instance& instance) = 0;
  virtual std::string StartHint(const Instance& instance, Mode unit) = 0;
  virtual Facts LookAtRuns(const Instance& instance) = 0;

  // A pass: runs `program` ("quorlith", "quorlith-watch") with `words`;
  // each line of its output reaches `line` as it comes (the watcher's) or
  // at the end.
  virtual Ran RunPass(const Instance& instance, const std::string& program,
                      const std::vector<std::string>& words,
                      const std::function<void(const std::string&)>& line) = 0;
  // Keeps what a pass or a prune came to, where the scheduler does not.
  virtual void RecordOutcome(const Instance& instance, bool prune, const LastRun& outcome) = 0;

  // Standard output and error.
  virtual void Print(const std::string& text) = 0;
  virtual void PrintError(const std::string& text) = 0;
  // One line of a scheduled run, at its syslog priority (3 error, 4
  // warning, 6 information).
  virtual void Tell(int priority, const std::string& line) = 0;
};

// The host of this build, and the command line's words after the program.
std::unique_ptr<Host> MakeHost(int argc, char** argv, std::vector<std::string>* words,
                               std::string* refusal);

// quorlithctl itself: every command, its words and its exit status
// (0 done, 1 failed, 2 refused).
int RunQuorlithctl(Host& host, std::vector<std::string> words);

}  // namespace quorlith::ctl

#endif  // QUORLITH_CTL_HOST_H_

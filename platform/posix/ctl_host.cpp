// quorlithctl's systemd host (ctl/host.h): the records in /etc/quorlith,
// the units' drop-ins, systemctl, and what systemd and its journal know of
// an instance's runs.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "ctl/definitions.h"
#include "ctl/host.h"
#include "snapshot/prune.h"

namespace quorlith::ctl {

namespace {

using platform::Outcome;
using platform::Status;

const char kRecords[] = "/etc/quorlith/";
const char kArchives[] = "/var/lib/quorlith/";
const char kUnits[] = "/etc/systemd/system/";
// Where earlier versions kept an instance's retention rule; remove still
// takes away one that they wrote, known by its first line.
const char kTmpfiles[] = "/etc/tmpfiles.d/";

// Builds the message from errno, so it must be called before anything else that may change errno,
// such as close or unlink.
Outcome Failed(const std::string& what) {
  return Outcome{Status::kFailed, what + ": " + std::strerror(errno)};
}

// Continues after partial writes and retries only on EINTR. A write of zero or less returns false,
// with errno from write when it was negative.
bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

// The folder that holds this program, ending in a slash: the archiver and
// the watcher are installed beside it.
std::string ProgramFolder() {
  char path[PATH_MAX];
  // readlink does not end the buffer with a zero, so one byte is held back and the returned length
  // builds the string. On failure the folder falls back to /usr/bin/.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return "/usr/bin/";
  const std::string program(path, static_cast<std::size_t>(length));
  // Keeps everything up to and including the last slash: /usr/local/bin/quorlithctl gives
  // /usr/local/bin/. With no slash, npos plus one wraps to zero and the result is empty.
  return program.substr(0, program.rfind('/') + 1);
}

// Runs `words` (the program first, found on PATH unless it holds a '/') and
// waits for it; each piece of its output and error reaches `piece`.
Ran Spawn(const std::vector<std::string>& words,
          const std::function<void(const std::string&)>& piece) {
  Ran ran;
  int pipe_ends[2];
  // One pipe carries both the child's output and its error. O_CLOEXEC keeps the ends from staying
  // open across exec; dup2's copies on 1 and 2 do not carry the flag.
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
    ran.reason = std::strerror(errno);
    return ran;
  }
  // The pointers point into the strings of `words`, which outlive the exec; the cast is only there
  // for execvp's signature.
  std::vector<char*> argv;
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    ran.reason = std::strerror(errno);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    return ran;
  }
  if (child == 0) {
    // What this process ignores, the program must not.
    for (const int stop : {SIGTERM, SIGINT, SIGHUP}) signal(stop, SIG_DFL);
    // Standard input comes from /dev/null, so the program cannot wait on the terminal.
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    dup2(pipe_ends[1], 1);
    dup2(pipe_ends[1], 2);
    execvp(argv[0], argv.data());
    // The reason goes through the pipe to the parent, and exit code 127 makes it count as not
    // started, so Gather turns that text into ran.reason.
    const std::string failed = std::string("cannot run ") + argv[0] + ": " + std::strerror(errno);
    WriteAll(2, failed);
    _exit(127);
  }
  // The parent's copy of the writing end must be closed, or read would never see end of file once
  // the child has ended.
  close(pipe_ends[1]);
  char chunk[4096];
  for (;;) {
    const ssize_t got = read(pipe_ends[0], chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    // Pieces reach `piece` in chunks of up to 4096 bytes that ignore line boundaries. End of file
    // or a read error ends the loop.
    if (got <= 0) break;
    piece(std::string(chunk, static_cast<std::size_t>(got)));
  }
  close(pipe_ends[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A program that itself exits with 127 also counts as not started.
  ran.started = !(WIFEXITED(status) && WEXITSTATUS(status) == 127);
  // A child killed by a signal reports 128 plus its number, as shells do: SIGTERM (15) gives 143.
  ran.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return ran;
}

Ran Gather(const std::vector<std::string>& words) {
  std::string text;
  Ran ran = Spawn(words, [&text](const std::string& piece) { text += piece; });
  while (!text.empty() && text.back() == '\n') text.pop_back();
  ran.text = text;
  if (!ran.started) ran.reason = text;
  return ran;
}

// A value of `systemctl show -p NAME --value`.
std::string Show(const std::string& property, const std::string& unit) {
  // --timestamp=unix makes timestamps read "@SECONDS", the form LookAtRuns parses.
  return Gather({"systemctl", "show", "-p", property, "--value", "--timestamp=unix", unit}).text;
}

bool IsActive(const std::string& unit) {
  // is-active exits with zero only for an active unit; -q silences the word it would print.
  return Gather({"systemctl", "-q", "is-active", unit}).exit_code == 0;
}

class SystemdHost : public Host {
 public:
  System system() const override { return System::kSystemd; }
  std::string Usage() const override { return "sudo quorlithctl"; }

  std::string RecordsFolder() override { return kRecords; }
  std::string ArchivesFolder() override { return kArchives; }
  std::string RecordPath(const std::string& name) override {
    // For example, "web" gives /etc/quorlith/web.conf.
    return kRecords + name + ".conf";
  }
  RecordDefaults Defaults(const std::string& name) override {
    // The prune's unit sets DEFAULT_KEEP_DAYS, which a drop-in may change
    // for the records of earlier versions.
    const char* days = std::getenv("DEFAULT_KEEP_DAYS");
    // The archive folder is the name under kArchives with a trailing slash. The days come from the
    // environment through ReadRetentionDays when the variable is set, else kDefaultKeepDays.
    return RecordDefaults{kArchives + name + "/",
                          days == nullptr ? kDefaultKeepDays : ReadRetentionDays(days)};
  }
  std::vector<std::string> RecordNames() override {
    std::vector<std::string> names;
    DIR* directory = opendir(kRecords);
    if (directory == nullptr) return names;
    while (const dirent* entry = readdir(directory)) {
      std::string name = entry->d_name;
      // Keeps only names longer than ".conf" that end in it: "web.conf" yields "web", and ".conf"
      // alone is skipped. What remains must pass IsKnownName and be a regular file, links
      // followed.
      if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".conf") != 0) continue;
      name.resize(name.size() - 5);
      if (IsKnownName(name) && LookAt(RecordPath(name)) == PathEntry::kFile)
        names.push_back(name);
    }
    closedir(directory);
    // readdir's order is unspecified, so the names are sorted to come out the same each time.
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string NeedsPrivilege(const std::string& command) override {
    // An empty answer means the command may go ahead.
    if (geteuid() == 0) return "";
    return command + " changes the system: run it as root (sudo quorlithctl " + command +
           " ...)";
  }
  std::string CheckSystem() override {
    // This directory exists only while systemd runs as the system manager.
    if (LookAt("/run/systemd/system") == PathEntry::kDirectory) return "";
    return "systemd is not running here; use cron instead (see "
           "/usr/share/doc/quorlith/README.md, \"cron\")";
  }
  std::string CheckCarried(const std::string&, const std::string&) override { return ""; }

  PathEntry LookAt(const std::string& path) override {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
      // A link that leads nowhere is something, but no file.
      return lstat(path.c_str(), &status) == 0 ? PathEntry::kOther : PathEntry::kNothing;
    }
    if (S_ISREG(status.st_mode)) return PathEntry::kFile;
    if (S_ISDIR(status.st_mode)) return PathEntry::kDirectory;
    return PathEntry::kOther;
  }
  bool CanRead(const std::string& path) override {
    // O_NONBLOCK keeps open and the one-byte read from blocking on a FIFO or device. A read of
    // zero bytes, as from an empty file, still counts as readable.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    char byte;
    const bool read_one = read(fd, &byte, 1) >= 0;
    close(fd);
    return read_one;
  }
  // realpath needs a path that exists, so the missing tail is peeled off one ParentFolder step at
  // a time until the head resolves, then the tail is put back. If no ancestor resolves, the path
  // comes back as given.
  std::string Resolve(const std::string& path) override {
    std::string head = path;
    std::string rest;
    for (;;) {
      char resolved[PATH_MAX];
      if (realpath(head.c_str(), resolved) != nullptr) {
        std::string whole = resolved;
        // A slash is added between the resolved head and the tail unless the head already ends in
        // one, as the root does.
        if (!rest.empty() && whole.back() != '/') whole += '/';
        return whole + rest;
      }
      const std::string parent = ParentFolder(System::kSystemd, head);
      if (parent.empty()) return path;
      rest = head.substr(parent.size()) + rest;
      head = parent;
    }
  }
  bool ReadFile(const std::string& path, std::string* text) override {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    text->clear();
    char chunk[65536];
    ssize_t got = 0;
    while ((got = read(fd, chunk, sizeof chunk)) > 0) text->append(chunk, static_cast<std::size_t>(got));
    close(fd);
    // Only a read that reached end of file (zero) succeeds; an error mid-way returns false with
    // partial text.
    return got == 0;
  }
  Outcome WriteFile(const std::string& path, const std::string& bytes) override {
    // The bytes go to PATH.new, are synced, and then renamed over the target, so a reader sees
    // either the old file or the whole new one. On failure the temporary file is unlinked.
    const std::string temporary = path + ".new";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return Failed(temporary);
    if (!WriteAll(fd, bytes) || fsync(fd) != 0) {
      const Outcome failed = Failed(temporary);
      close(fd);
      unlink(temporary.c_str());
      return failed;
    }
    close(fd);
    if (rename(temporary.c_str(), path.c_str()) != 0) {
      const Outcome failed = Failed(path);
      unlink(temporary.c_str());
      return failed;
    }
    return Outcome{};
  }
  Outcome DeleteFile(const std::string& path) override {
    // A file that is already gone counts as deleted, so a removal can be run again.
    if (unlink(path.c_str()) == 0 || errno == ENOENT) return Outcome{};
    return Failed(path);
  }
  Outcome MakeFolder(const std::string& path) override {
    if (mkdir(path.c_str(), 0755) == 0) return Outcome{};
    // An existing folder is success; an existing non-folder of that name fails.
    if (errno == EEXIST && LookAt(path) == PathEntry::kDirectory) return Outcome{};
    return Failed(path);
  }
  // rmdir fails, and that is ignored, while the folder holds anything.
  void RemoveFolderIfEmpty(const std::string& path) override { rmdir(path.c_str()); }
  std::string ToPlatform(const std::string& text) override { return text; }
  std::string FromPlatform(const std::string& text) override { return text; }
  std::string Environment(const std::string& name) override {
    const char* value = std::getenv(name.c_str());
    return value == nullptr ? "" : value;
  }
  // In mountinfo the root field comes before the mount point. A /tmp or /var/tmp whose line holds
  // "/systemd-private-" before the matched text shows that systemd gave this process a private
  // temporary folder.
  bool HasPrivateTemporary() override {
    std::string mounts;
    if (!ReadFile("/proc/self/mountinfo", &mounts)) return false;
    for (const char* temporary : {" /tmp ", " /var/tmp "}) {
      for (std::string::size_type at = mounts.find(temporary); at != std::string::npos;
           at = mounts.find(temporary, at + 1)) {
        // On the first line rfind gives npos, and plus one wraps to zero, the line's start.
        const std::string::size_type start = mounts.rfind('\n', at) + 1;
        if (mounts.substr(start, at - start).find("/systemd-private-") != std::string::npos)
          return true;
      }
    }
    return false;
  }

  std::vector<Definition> Definitions(const Instance& instance) override {
    // The record comes first, then one definition per drop-in from DropInsOf.
    std::vector<Definition> files = {{RecordPath(instance.name), FormatRecord(instance)}};
    for (const DropIn& drop_in : DropInsOf(instance, instance.output_dir, kArchives, kUnits))
      files.push_back({drop_in.path, drop_in.text});
    return files;
  }
  std::vector<Command> Registrations(const Instance& instance) override {
    std::vector<std::string> enable = {"systemctl", "enable", "--now"};
    std::vector<std::string> disable = {"systemctl", "disable", "--now"};
    for (const std::string& unit : EnabledUnits(instance)) {
      enable.push_back(unit);
      disable.push_back(unit);
    }
    // The reload comes before enabling, so systemd has read the new drop-ins first. The second
    // list of each pair is its counterpart: a reload for the reload, disable --now for enable
    // --now.
    return {{{"systemctl", "daemon-reload"}, {"systemctl", "daemon-reload"}}, {enable, disable}};
  }
  std::vector<Command> Removals(const std::string& name, const Instance*) override {
    std::vector<std::string> units;
    for (const char* kind : {"quorlith.timer", "quorlith.path", "quorlith-watch.service",
                             "quorlith.service", "quorlith-prune.timer", "quorlith-prune.service"})
      units.push_back(UnitName(kind, name));
    // A unit that is not loaded (a path unit without its file) cannot be
    // stopped, and needs not be: each is stopped on its own, and only its
    // disabling must succeed.
    std::vector<Command> commands;
    // Each stop is its own command with the third field set, as reset-failed has, while disable,
    // which must succeed, leaves it unset.
    for (const std::string& unit : units) commands.push_back({{"systemctl", "stop", unit}, {}, true});
    std::vector<std::string> disable = {"systemctl", "disable"};
    std::vector<std::string> reset = {"systemctl", "reset-failed"};
    disable.insert(disable.end(), units.begin(), units.end());
    reset.insert(reset.end(), units.begin(), units.end());
    Command reload{{"systemctl", "daemon-reload"}, {}};
    // The reload is the only command marked after_files and is placed last.
    reload.after_files = true;
    commands.insert(commands.end(), {{disable, {}}, {reset, {}, true}, reload});
    return commands;
  }
  std::vector<std::string> FilesOf(const std::string& name) override {
    std::vector<std::string> files;
    for (const char* kind : {"quorlith.service", "quorlith-watch.service",
                             "quorlith-prune.service", "quorlith.path", "quorlith.timer"}) {
      const std::string folder = kUnits + UnitName(kind, name) + ".d/";
      // Each drop-in file is listed before its folder, and the record comes after all of them.
      files.push_back(folder + "quorlithctl.conf");
      files.push_back(folder);
    }
    files.push_back(RecordPath(name));
    const std::string rule = kTmpfiles + std::string("quorlith-") + name + ".conf";
    std::string text;
    // text.find returns npos when there is no newline, and the whole text is then compared with
    // the marker line.
    if (ReadFile(rule, &text) &&
        text.compare(0, text.find('\n'),
                     "# Written by quorlithctl add --keep-days; quorlithctl remove " + name +
                         " removes it.") == 0)
      files.push_back(rule);
    return files;
  }
  std::string ShowCommand(const std::vector<std::string>& words) override {
    return QuoteForShell(words);
  }
  Ran RunCommand(const std::vector<std::string>& words) override { return Gather(words); }
  Ran FirstPass(const Instance& instance) override {
    const std::string service = UnitName("quorlith.service", instance.name);
    Gather({"systemctl", "start", service});
    // Success is judged from the unit's Result property: "success" gives 0, anything else 1. The
    // run's lines are found afterwards by its InvocationID and the "quorlith" tag.
    const std::string result = Show("Result", service);
    const std::string invocation = Show("InvocationID", service);
    Ran ran;
    ran.started = true;
    ran.exit_code = result == "success" ? 0 : 1;
    // The journal may take a moment to have the run's lines, on a busy
    // machine some seconds.
    for (int tries = 0; tries < 50 && ran.text.empty(); ++tries) {
      if (tries > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
      ran.text = Gather({"journalctl", "-q", "--no-pager", "-o", "cat",
                         "_SYSTEMD_INVOCATION_ID=" + invocation, "-t", "quorlith"})
                     .text;
    }
    if (ran.text.empty()) ran.text = "(no report in the journal)";
    if (ran.exit_code != 0) ran.text += "\n(the run's result: " + result + ")";
    return ran;
  }
  std::string FirstPassCommand(const Instance& instance) override {
    return "systemctl start " + UnitName("quorlith.service", instance.name);
  }
  std::string WhereLogged(const Instance& instance) override {
    std::string command = "sudo journalctl";
    for (const char* kind : {"quorlith.service", "quorlith-watch.service", "quorlith-prune.service"})
      command += " -u " + UnitName(kind, instance.name);
    return command + " -n 20";
  }
  std::string StartHint(const Instance& instance, Mode unit) override {
    return unit == Mode::kWatch
               ? "sudo systemctl restart " + UnitName("quorlith-watch.service", instance.name)
               : "sudo systemctl enable --now " + UnitName("quorlith.timer", instance.name);
  }
  Facts LookAtRuns(const Instance& instance) override {
    Facts facts;
    const std::string& name = instance.name;
    if (instance.mode == Mode::kUnknown) {
      facts.mode = Mode::kUnknown;
      // Later matches overwrite earlier ones, so if several units are enabled, watch wins over
      // path, which wins over timer.
      for (const auto& [kind, mode] :
           {std::pair<const char*, Mode>{"quorlith.timer", Mode::kTimer},
            {"quorlith.path", Mode::kPath}, {"quorlith-watch.service", Mode::kWatch}}) {
        if (Gather({"systemctl", "-q", "is-enabled", UnitName(kind, name)}).exit_code == 0)
          facts.mode = mode;
      }
    }
    const std::string service = UnitName("quorlith.service", name);
    const std::string ended = Show("ExecMainExitTimestamp", service);
    platform::LocalTime time;
    // An empty value, as for a service that never ended, or one not starting with '@' leaves
    // run.time unset.
    if (ended.size() > 1 && ended[0] == '@' &&
        platform::LocalTimeAt(std::atoll(ended.c_str() + 1), &time)) {
      facts.run.time = FormatTime(time);
      facts.run.failed = Show("Result", service) != "success";
    }
    // -n 1 asks for the newest line of error priority or above from either service.
    const std::vector<std::string> errors = {"journalctl", "-q", "--no-pager", "-o", "short-iso",
                                             "-p", "err", "-n", "1", "-u", service, "-u",
                                             UnitName("quorlith-watch.service", name)};
    const std::string last = Gather(errors).text;
    const std::string::size_type said = last.find(": ");
    // A short-iso line starts with a 19-character timestamp, whose 'T' at index 10 becomes a
    // space. The text after the first ": " is the message.
    if (last.size() >= 19 && said != std::string::npos) {
      facts.run.failed_time = last.substr(0, 19);
      facts.run.failed_time[10] = ' ';
      facts.run.failed_line = last.substr(said + 2);
      if (facts.run.failed) facts.run.line = facts.run.failed_line;
    }
    // An empty Result, as from a unit that is not loaded, also counts as failed.
    facts.prune.failed = Show("Result", UnitName("quorlith-prune.service", name)) != "success";
    facts.scheduled = IsActive(UnitName("quorlith.timer", name));
    facts.watching = IsActive(UnitName("quorlith-watch.service", name));
    return facts;
  }
  Ran RunPass(const Instance&, const std::string& program, const std::vector<std::string>& words,
              const std::function<void(const std::string&)>& line) override {
    // The program is run from the folder beside this one, not looked up on PATH.
    std::vector<std::string> command = {ProgramFolder() + program};
    command.insert(command.end(), words.begin(), words.end());
    // Without a line callback, the output is collected whole.
    if (!line) return Gather(command);
    // A stop (SIGTERM from systemd, to every process of the service) reaches
    // the watcher, which ends its copy and says so; this process ignores it,
    // so as to hand on those last lines, and ends when the watcher has.
    for (const int stop : {SIGTERM, SIGINT, SIGHUP}) signal(stop, SIG_IGN);
    // pending holds an unfinished line: everything up to the last newline is handed on at once and
    // the rest is kept. "a\nb" passes "a\n" now and "b" with a later piece or at the end.
    std::string pending;
    Ran ran = Spawn(command, [&](const std::string& piece) {
      pending += piece;
      const std::string::size_type end = pending.rfind('\n');
      if (end == std::string::npos) return;
      line(pending.substr(0, end + 1));
      pending.erase(0, end + 1);
    });
    if (!pending.empty()) line(pending);
    if (!ran.started) ran.reason = "cannot run " + command[0];
    return ran;
  }
  void RecordOutcome(const Instance&, bool, const LastRun&) override {
    // The journal keeps every run's lines, and systemd its result.
  }

  void Print(const std::string& text) override { WriteAll(1, text); }
  void PrintError(const std::string& text) override { WriteAll(2, text); }
  // Priorities follow syslog numbering, lower being more severe.
  void Tell(int priority, const std::string& line) override {
    // Where standard output is the journal, a "<N>" prefix gives the line
    // its priority (SyslogLevelPrefix=, on by default).
    if (std::getenv("JOURNAL_STREAM") != nullptr) {
      WriteAll(1, "<" + std::to_string(priority) + ">" + line + "\n");
    } else {
      // Away from the journal, priority 3 (err) and more severe go to standard error and the rest
      // to standard output.
      WriteAll(priority <= 3 ? 2 : 1, line + "\n");
    }
  }
};

}  // namespace

std::unique_ptr<Host> MakeHost(int argc, char** argv, std::vector<std::string>* words,
                               std::string*) {
  // The program name is skipped, and argc of zero gives no words. The last parameter is never set
  // here.
  words->assign(argv + (argc > 0 ? 1 : 0), argv + argc);
  return std::make_unique<SystemdHost>();
}

}  // namespace quorlith::ctl

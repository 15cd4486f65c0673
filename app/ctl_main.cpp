// quorlithctl.exe: sets up, lists, pictures, checks and removes the Task
// Scheduler instances of quorlith on Windows, as quorlithctl does with
// systemd on Linux. Each instance has a record of its own under
// %ProgramData%\Quorlith\NAME\, which every command and every task reads: a
// task's command line is "quorlithctl.exe run NAME" (or watch, or prune) and
// carries no path. See README.txt.
//
// Exit status: 0 done, 1 failed, 2 refused (with "quorlithctl: REASON" on
// standard error).
#include <algorithm>
#include <string>
#include <vector>

#include "app/ctl.h"
#include "app/ctl_host.h"
#include "app/parameters.h"
#include "platform/platform.h"
#include "snapshot/naming.h"
#include "snapshot/prune.h"

namespace quorlith::ctl {
namespace {

const char kUsage[] =
    "Usage: quorlithctl add NAME SOURCE_DIR FILE [OUTPUT_DIR] [--watch] [--keep-days N] "
    "[--dry-run]\n"
    "       quorlithctl list\n"
    "       quorlithctl status NAME [--days N]\n"
    "       quorlithctl check [NAME]\n"
    "       quorlithctl remove NAME | --all\n"
    "See README.txt.\n";

constexpr long long kMostLogBytes = 10000000;

int Refuse(const std::string& reason) {
  PrintError("quorlithctl: " + reason + "\n");
  return 2;
}

// Refuses, for a command that changes the system, to go on without an
// administrator's rights; 0 when it has them.
int NeedAdministrator(const std::string& command) {
  if (RunsAsAdministrator()) return 0;
  return Refuse(command +
                " changes the system: run it in a console run as administrator (right-click the "
                "console, Run as administrator)");
}

int Usage() {
  PrintError(kUsage);
  return 2;
}

// Where an instance's files are.
struct Places {
  std::string programs;  // quorlithctl.exe's folder, ending in a backslash.
  std::string data;      // %ProgramData%\Quorlith, without a final backslash.
  std::string Folder(const std::string& name) const { return data + "\\" + name + "\\"; }
  std::string Record(const std::string& name) const { return Folder(name) + "instance.txt"; }
  std::string LastRunFile(const std::string& name) const { return Folder(name) + "last-run.txt"; }
  std::string WatcherFile(const std::string& name) const { return Folder(name) + "watcher.txt"; }
  std::string LastPruneFile(const std::string& name) const {
    return Folder(name) + "last-prune.txt";
  }
};

// The refusal for a path that the ANSI code page cannot carry to the
// programs, or empty.
std::string CheckAnsi(const std::string& what, const std::string& path) {
  std::string ansi;
  std::string character;
  if (ToAnsi(path, &ansi, &character)) return "";
  return what + " '" + path + "' holds " + DescribeCharacter(character) +
         ", which the system's ANSI code page (" + std::to_string(AnsiCodePage()) +
         ") has not: quorlith.exe reads its command line in that code page and could not be "
         "given this path; choose one without it";
}

// Runs one of the programs beside quorlithctl.exe with `words` after its
// name, by that program's own command-line rules. `log`: as RunProgram.
Ran RunBeside(const Places& places, const std::string& program,
              const std::vector<std::string>& words, const std::string& log = "") {
  std::vector<std::string> line = {program};
  line.insert(line.end(), words.begin(), words.end());
  for (const std::string& word : words) {
    const std::string reason = CheckAnsi("the path", word);
    if (!reason.empty()) return Ran{false, reason, 0, "", ""};
  }
  Ran ran = RunProgram(places.programs + program + ".exe", QuoteForQuorlith(line), log);
  ran.text = FromAnsi(ran.output);
  return ran;
}

Ran RunSchtasks(const std::vector<std::string>& words) {
  std::vector<std::string> line = {"schtasks"};
  line.insert(line.end(), words.begin(), words.end());
  Ran ran = RunProgram(SystemFolder() + "schtasks.exe", QuoteForCRuntime(line));
  ran.text = FromConsolePage(ran.output);
  while (!ran.text.empty() && (ran.text.back() == '\n' || ran.text.back() == '\r'))
    ran.text.pop_back();
  return ran;
}

std::string Indent(const std::string& text) {
  std::string indented;
  std::string::size_type at = 0;
  while (at < text.size()) {
    std::string::size_type end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
    indented += "  " + line + "\n";
    at = end + 1;
  }
  return indented;
}

// Reads the instance `name`'s record; 0, or the exit status of a refusal.
int Load(const Places& places, const std::string& name, Instance* instance) {
  const std::string bad_name = CheckName(name);
  if (!bad_name.empty()) return Refuse(bad_name);
  std::string text;
  if (!ReadWholeFile(places.Record(name), &text))
    return Refuse("there is no instance '" + name + "' (no " + places.Record(name) +
                  "); quorlithctl list shows those there are");
  std::string reason;
  if (!ParseRecord(text, instance, &reason))
    return Refuse("the record " + places.Record(name) + " is damaged: " + reason +
                  "; quorlithctl remove " + name + " removes it");
  return 0;
}

// One pass of quorlith.exe for the instance: its report appended to the
// instance's log, its outcome recorded. True when it stored or looked
// without an error line.
bool RunPass(const Places& places, const Instance& instance, std::string* report) {
  const Ran ran =
      RunBeside(places, "quorlith", {instance.source_dir, instance.file, instance.output_dir});
  const std::string time = FormatTime(LocalTimeNow());
  LastRun last;
  std::string previous;
  if (ReadWholeFile(places.LastRunFile(instance.name), &previous)) last = ParseLastRun(previous);
  last.time = time;
  // The log keeps the report as the program wrote it, in its code page.
  std::string logged = ran.output;
  if (!ran.started) {
    *report = "Error: quorlithctl: cannot run quorlith.exe: " + ran.reason + "\n";
    if (!ToAnsi(*report, &logged, &previous)) logged = *report;
  } else {
    *report = ran.text;
  }
  last.line = FindErrorLine(*report);
  if (last.line.empty() && ran.exit_code != 0)
    last.line = "quorlith.exe ended with exit code " + std::to_string(ran.exit_code);
  last.failed = !last.line.empty();
  if (last.failed) {
    last.failed_time = time;
    last.failed_line = last.line;
  }
  AppendToFile(places.Folder(instance.name) + "quorlith.log", "[" + time + "]\r\n" + logged);
  WriteWholeFile(places.LastRunFile(instance.name), FormatLastRun(last));
  return !last.failed;
}

int Run(const Places& places, const std::vector<std::string>& words) {
  if (words.size() != 1) return Refuse("run takes one NAME");
  Instance instance;
  if (const int refused = Load(places, words[0], &instance)) return refused;
  std::string report;
  const bool stored = RunPass(places, instance, &report);
  Print(report);
  return stored ? 0 : 1;
}

int Watch(const Places& places, const std::vector<std::string>& words) {
  if (words.size() != 1) return Refuse("watch takes one NAME");
  Instance instance;
  if (const int refused = Load(places, words[0], &instance)) return refused;
  const std::string log = places.Folder(instance.name) + "quorlith-watch.log";
  // The log is kept below 10 MB: a larger one is kept as .old and begun afresh.
  if (SizeOfFile(log) > kMostLogBytes) MoveFileOver(log, log + ".old");
  WriteWholeFile(places.WatcherFile(instance.name),
                 "PROCESS=" + std::to_string(platform::CurrentProcessId()) +
                     "\nSTARTED=" + FormatTime(LocalTimeNow()) + "\n");
  const Ran ran = RunBeside(places, "quorlith-watch",
                            {instance.source_dir, instance.file, instance.output_dir}, log);
  DeleteFileAt(places.WatcherFile(instance.name));
  if (!ran.started) {
    AppendToFile(log, "quorlithctl: cannot run quorlith-watch.exe: " + ran.reason + "\r\n");
    PrintError("quorlithctl: cannot run quorlith-watch.exe: " + ran.reason + "\n");
    return 1;
  }
  return static_cast<int>(ran.exit_code);
}

int Prune(const Places& places, const std::vector<std::string>& words) {
  if (words.size() != 1) return Refuse("prune takes one NAME");
  Instance instance;
  if (const int refused = Load(places, words[0], &instance)) return refused;
  if (instance.keep_days == 0) {
    Print(instance.name + " keeps every snapshot (no --keep-days)\n");
    return 0;
  }
  // The backend takes paths in the ANSI code page, as quorlith.exe does.
  const std::string log = places.Folder(instance.name) + "quorlith-prune.log";
  std::string output_dir;
  std::string file;
  std::string character;
  PruneReport report;
  if (!ToAnsi(instance.output_dir, &output_dir, &character) ||
      !ToAnsi(instance.file, &file, &character)) {
    report.failed = true;
    report.lines.push_back(
        {true, "quorlith-prune: " + CheckAnsi("the path", instance.output_dir + instance.file) + "\n"});
  } else {
    RetentionPolicy policy;
    policy.within_given = true;
    policy.within.days = instance.keep_days;
    report = PruneArchive(output_dir, ExtractExtension(file, platform::HostPathSyntax().lead_bytes),
                          policy, LocalTimeNow().hour, false);
  }
  std::string text;
  std::string errors;
  for (const PruneLine& line : report.lines) (line.error ? errors : text) += line.text;
  const std::string time = FormatTime(LocalTimeNow());
  AppendToFile(log, "[" + time + "]\r\n" + text + errors);
  LastRun outcome;
  outcome.time = time;
  outcome.failed = report.failed;
  outcome.line = FromAnsi(errors.substr(0, errors.find('\n')));
  WriteWholeFile(places.LastPruneFile(instance.name), FormatLastRun(outcome));
  Print(FromAnsi(text));
  PrintError(FromAnsi(errors));
  return report.failed ? 1 : 0;
}

// The definitions and where they go, for add.
struct Written {
  std::string path;
  std::string text;  // UTF-8; a task's file is written as UTF-16.
  bool task = false;
  Task kind = Task::kHourly;
};

int Add(const Places& places, const std::vector<std::string>& words) {
  std::vector<std::string> positional;
  bool watch = false;
  bool dry_run = false;
  std::string keep_days;
  bool keep = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--watch") {
      watch = true;
    } else if (word == "--path") {
      return Refuse(
          "--path has no counterpart on Windows: Task Scheduler cannot start a task "
          "when a file changes; use --watch, whose watcher archives each version as "
          "it lands");
    } else if (word == "--dry-run") {
      dry_run = true;
    } else if (word == "--keep-days") {
      if (i + 1 >= words.size())
        return Refuse("--keep-days needs a number of days, e.g. --keep-days 90");
      keep_days = words[++i];
      keep = true;
    } else if (word.compare(0, 12, "--keep-days=") == 0) {
      keep_days = word.substr(12);
      keep = true;
    } else if (word.size() > 1 && word[0] == '-') {
      return Refuse("unknown option " + word + " (see quorlithctl --help)");
    } else if (positional.size() == 4) {
      return Refuse("one OUTPUT_DIR only; '" + word + "' is one parameter too many");
    } else {
      positional.push_back(word);
    }
  }
  if (positional.size() < 3) return Usage();
  if (!dry_run) {
    if (const int refused = NeedAdministrator("add")) return refused;
  }
  Instance instance;
  instance.name = positional[0];
  instance.source_dir = positional[1];
  instance.file = positional[2];
  instance.watch = watch;
  std::string reason = CheckName(instance.name);
  if (!reason.empty()) return Refuse(reason);
  if (LookAtPath(places.Record(instance.name)) != PathEntry::kNothing)
    return Refuse("the instance '" + instance.name + "' exists (" + places.Record(instance.name) +
                  "): see quorlithctl status " + instance.name +
                  ", or remove it first (quorlithctl remove " + instance.name + ")");
  if (keep) {
    instance.keep_days = ReadRetentionDays(keep_days);
    if (instance.keep_days == 0)
      return Refuse("--keep-days takes a whole number of days from 1 to " +
                    std::to_string(kMostRetentionDays) + ", not '" + keep_days + "'");
  }
  reason = CheckInstallFolder(places.programs);
  if (!reason.empty()) return Refuse(reason);
  std::string notes;

  // The inbox: it must exist, and it ends with a backslash, since the
  // program joins it to FILE as it is.
  std::string& source_dir = instance.source_dir;
  reason = CheckDirectoryPath("SOURCE_DIR", source_dir);
  if (reason.empty()) reason = CheckAnsi("SOURCE_DIR", source_dir);
  if (!reason.empty()) return Refuse(reason);
  if (!EndsWithDelimiter(source_dir)) {
    if (LookAtPath(source_dir) != PathEntry::kDirectory)
      return Refuse("SOURCE_DIR " + source_dir +
                    " does not exist: make the inbox first, or correct the path");
    source_dir += "\\";
    notes += "SOURCE_DIR gets its final backslash: " + source_dir + "\n";
  }
  if (LookAtPath(source_dir) != PathEntry::kDirectory)
    return Refuse("the inbox " + source_dir +
                  " does not exist: make it first, or correct the path; a task creates nothing "
                  "there");

  // The file: it may land later.
  reason = CheckFileName(instance.file);
  if (reason.empty()) reason = CheckAnsi("FILE", instance.file);
  if (!reason.empty()) return Refuse(reason);
  const std::string source = source_dir + instance.file;
  switch (LookAtPath(source)) {
    case PathEntry::kDirectory:
      return Refuse(source + " is a folder; quorlith archives one file");
    case PathEntry::kNothing:
      notes += "note: " + source + " is not there yet; each pass says so until it lands\n";
      break;
    case PathEntry::kFile:
      break;
  }

  // The archive: its own folder, ending with a backslash, whose parent exists.
  const bool own_archive = positional.size() == 4;
  std::string& output_dir = instance.output_dir;
  output_dir = own_archive ? positional[3] : places.Folder(instance.name) + "archive\\";
  reason = CheckDirectoryPath("OUTPUT_DIR", output_dir);
  if (reason.empty()) reason = CheckAnsi("OUTPUT_DIR", output_dir);
  if (!reason.empty()) return Refuse(reason);
  if (!EndsWithDelimiter(output_dir)) {
    if (LookAtPath(output_dir) != PathEntry::kDirectory) {
      const std::string last = output_dir.substr(output_dir.find_last_of("\\/") + 1);
      return Refuse("OUTPUT_DIR " + output_dir +
                    " lacks its final backslash and is no folder: without it the snapshots would "
                    "be named " +
                    last + "YYYY-MM-DD_HH beside it; give " + output_dir + "\\");
    }
    output_dir += "\\";
    notes += "OUTPUT_DIR gets its final backslash: " + output_dir + "\n";
  }
  reason = CheckArchivePlace(output_dir, places.data);
  if (!reason.empty()) return Refuse(reason);
  if (LookAtPath(output_dir) == PathEntry::kFile)
    return Refuse(output_dir +
                  " exists and is not a folder; choose another OUTPUT_DIR, or move "
                  "it away");
  const std::string parent = ParentFolder(output_dir);
  if (own_archive && LookAtPath(parent) != PathEntry::kDirectory)
    return Refuse("the archive's parent " + parent +
                  " does not exist: make it first; a run creates the archive alone, one level");
  if (IsInside(source, output_dir))
    return Refuse("the source " + source +
                  " lies inside its own archive; choose another "
                  "OUTPUT_DIR");

  // Everything is checked: what would be written.
  const std::string program = places.programs + "quorlithctl.exe";
  std::vector<Written> files = {{places.Record(instance.name), FormatRecord(instance)}};
  for (const Task task : TasksOf(instance)) {
    files.push_back({places.Folder(instance.name) + TaskFile(task),
                     TaskXml(task, instance, program), true, task});
  }
  const auto create_words = [&](const Written& file) {
    return std::vector<std::string>{
        "/create", "/xml", file.path, "/tn", TaskName(file.kind, instance.name), "/f"};
  };
  Print(notes);
  if (dry_run) {
    for (const Written& file : files) {
      Print("--- " + file.path + (file.task ? " (written as UTF-16)\n" : "\n") + file.text);
    }
    std::string commands = "--- would run\n";
    for (const Written& file : files) {
      if (file.task) commands += "schtasks " + QuoteForCRuntime(create_words(file)) + "\n";
    }
    if (instance.watch)
      commands += "schtasks " +
                  QuoteForCRuntime({"/run", "/tn", TaskName(Task::kWatch, instance.name)}) + "\n";
    Print(commands + QuoteForCRuntime({program, "run", instance.name}) + "\n");
    return 0;
  }

  // From here on, writing; a task that is refused undoes the others.
  for (const std::string& folder : {places.data, places.Folder(instance.name)}) {
    const platform::Outcome made =
        folder == places.data ? MakeGuardedFolder(folder) : MakeFolder(folder);
    if (made.status != platform::Status::kOk) {
      PrintError("quorlithctl: cannot make " + folder + ": " + made.reason +
                 "; run quorlithctl in a console run as administrator\n");
      return 1;
    }
  }
  std::vector<std::string> registered;
  const auto undo = [&]() {
    for (const std::string& task : registered) RunSchtasks({"/delete", "/tn", task, "/f"});
    for (const Written& file : files) DeleteFileAt(file.path);
    RemoveFolderIfEmpty(places.Folder(instance.name));
  };
  for (const Written& file : files) {
    if (!file.task) continue;
    const platform::Outcome written = WriteWholeFile(file.path, ToUtf16File(file.text));
    Ran ran;
    if (written.status != platform::Status::kOk) {
      ran.reason = file.path + ": " + written.reason;
    } else {
      ran = RunSchtasks(create_words(file));
    }
    if (!ran.started || ran.exit_code != 0) {
      undo();
      PrintError("quorlithctl: the task \"" + TaskName(file.kind, instance.name) +
                 "\" was not registered: " + (ran.started ? ran.text : ran.reason) +
                 "\nquorlithctl: nothing is set up; run quorlithctl in a console run as "
                 "administrator\n");
      return 1;
    }
    registered.push_back(TaskName(file.kind, instance.name));
  }
  const platform::Outcome recorded = WriteWholeFile(files[0].path, files[0].text);
  if (recorded.status != platform::Status::kOk) {
    undo();
    PrintError("quorlithctl: cannot write " + files[0].path + ": " + recorded.reason +
               "; nothing is set up\n");
    return 1;
  }
  std::string list;
  for (const std::string& task : registered) list += (list.empty() ? "\"" : ", \"") + task + "\"";
  Print("wrote " + files[0].path + "\nregistered " + list + "\n");
  if (instance.watch) {
    const Ran started = RunSchtasks({"/run", "/tn", TaskName(Task::kWatch, instance.name)});
    if (!started.started || started.exit_code != 0)
      Print("note: the watcher did not start now (" + started.text + started.reason +
            "); it starts at the next boot\n");
  }

  // The first pass now, not at the next full hour.
  std::string report;
  const bool stored = RunPass(places, instance, &report);
  Print("first pass:\n" + Indent(report) + "the log: " + places.Folder(instance.name) +
        "quorlith.log\n");
  if (!stored) {
    PrintError("quorlithctl: " + instance.name +
               " is set up, but its first pass failed; the hourly task tries every hour. Mend "
               "what the lines above say, then: quorlithctl run " +
               instance.name + "\n");
    return 1;
  }
  return 0;
}

// The names of the instances, in order.
std::vector<std::string> Instances(const Places& places) {
  std::vector<std::string> names;
  for (const std::string& name : ListFolders(places.data)) {
    if (CheckName(name).empty() && LookAtPath(places.Record(name)) == PathEntry::kFile)
      names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

LastRun ReadLastRun(const Places& places, const std::string& name) {
  std::string text;
  ReadWholeFile(places.LastRunFile(name), &text);
  return ParseLastRun(text);
}

// quorlith-status.exe's picture of the instance's archive over `days` days.
Ran Picture(const Places& places, const Instance& instance, int days) {
  return RunBeside(places, "quorlith-status",
                   {instance.source_dir, instance.file, instance.output_dir, std::to_string(days)});
}

std::string Pad(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

int List(const Places& places, const std::vector<std::string>& words) {
  if (!words.empty()) return Refuse("list takes no parameters");
  std::string table = Pad("NAME", 16) + " " + Pad("MODE", 5) + " " + Pad("LAST RUN", 19) + " " +
                      Pad("RESULT", 9) + " " + Pad("NEWEST", 24) + " SOURCE -> ARCHIVE\n";
  for (const std::string& name : Instances(places)) {
    Instance instance;
    std::string text;
    std::string reason;
    ReadWholeFile(places.Record(name), &text);
    if (!ParseRecord(text, &instance, &reason)) {
      table += Pad(name, 16) + " damaged record: " + reason + "\n";
      continue;
    }
    const LastRun last = ReadLastRun(places, name);
    const std::string newest_mark = ", the newest ";
    std::string newest = "-";
    const Ran picture = Picture(places, instance, 1);
    for (std::string::size_type at = picture.text.find("Archive: ");
         at != std::string::npos && picture.started;) {
      const std::string::size_type end = picture.text.find('\n', at);
      const std::string line = picture.text.substr(at, end - at);
      const std::string::size_type mark = line.rfind(newest_mark);
      if (mark != std::string::npos) newest = line.substr(mark + newest_mark.size());
      break;
    }
    table += Pad(name, 16) + " " + Pad(instance.watch ? "watch" : "timer", 5) + " " +
             Pad(last.time.empty() ? "never" : last.time, 19) + " " +
             Pad(last.time.empty() ? "-"
                 : last.failed     ? "failed"
                                   : "success",
                 9) +
             " " + Pad(newest, 24) + " " + instance.source_dir + instance.file + " -> " +
             instance.output_dir + "\n";
  }
  Print(table);
  return 0;
}

int Status(const Places& places, const std::vector<std::string>& words) {
  if (words.empty()) return Usage();
  int days = 7;
  for (std::size_t i = 1; i < words.size(); ++i) {
    std::string value;
    if (words[i] == "--days") {
      if (i + 1 >= words.size()) return Refuse("--days needs a number, e.g. --days 14");
      value = words[++i];
    } else if (words[i].compare(0, 7, "--days=") == 0) {
      value = words[i].substr(7);
    } else {
      return Refuse("unknown parameter " + words[i] + " (status NAME [--days N])");
    }
    days = ReadRetentionDays(value);
    if (days == 0 || days > 3660)
      return Refuse("--days takes a whole number of days from 1 to 3660, not '" + value + "'");
  }
  Instance instance;
  if (const int refused = Load(places, words[0], &instance)) return refused;
  Print(instance.name + ": " + (instance.watch ? "watch" : "timer") + "\n");
  const Ran picture = Picture(places, instance, days);
  if (!picture.started) {
    PrintError("quorlithctl: cannot run quorlith-status.exe: " + picture.reason + "\n");
    return 1;
  }
  Print(picture.text);
  const LastRun last = ReadLastRun(places, instance.name);
  Print(last.failed_time.empty()
            ? std::string("No failed run in the log.\n")
            : "Last failed run: " + last.failed_time + " " + last.failed_line + "\n");
  return static_cast<int>(picture.exit_code);
}

// One line of reason and false, or nothing and true.
bool CheckOne(const Places& places, const Instance& instance) {
  const std::string& name = instance.name;
  const Ran picture = Picture(places, instance, 1);
  if (!picture.started || (picture.exit_code != 0 && picture.exit_code != 1)) {
    Print(name + ": quorlith-status.exe could not look at the archive" +
          (picture.started ? "" : ": " + picture.reason) + "\n");
    return false;
  }
  if (picture.exit_code == 1) {
    std::string text = picture.text;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    Print(name + ": " + text.substr(text.find_last_of('\n') + 1) + "\n");
    return false;
  }
  const LastRun last = ReadLastRun(places, name);
  if (last.failed) {
    Print(name + ": the last run failed: " + last.time + " " + last.line + "\n");
    return false;
  }
  std::string pruned;
  if (ReadWholeFile(places.LastPruneFile(name), &pruned) && ParseLastRun(pruned).failed) {
    Print(name + ": the last removal of old snapshots failed: see " + places.Folder(name) +
          "quorlith-prune.log\n");
    return false;
  }
  // Task Scheduler's own answer is not asked: the runs that the hourly task
  // recorded tell whether it runs.
  if (!last.time.empty() && IsLongAgo(last.time, LocalTimeNow(), 2)) {
    Print(name + ": no run since " + last.time + "; is its task enabled? (schtasks /query /tn \"" +
          TaskName(Task::kHourly, name) + "\")\n");
    return false;
  }
  if (instance.watch) {
    std::string text;
    std::string process;
    bool running = false;
    if (ReadWholeFile(places.WatcherFile(name), &text)) {
      const std::string::size_type at = text.find("PROCESS=");
      const unsigned long id = at == std::string::npos ? 0 : std::stoul("0" + text.substr(at + 8));
      running = id != 0 && platform::StateOfProcess(static_cast<std::uint32_t>(id)) !=
                               platform::ProcessState::kGone;
    }
    if (!running) {
      Print(name + ": the watcher is not running (schtasks /run /tn \"" +
            TaskName(Task::kWatch, name) + "\" starts it); see " + places.Folder(name) +
            "quorlith-watch.log\n");
      return false;
    }
  }
  return true;
}

int Check(const Places& places, const std::vector<std::string>& words) {
  if (words.size() > 1) return Refuse("check takes one NAME at most");
  std::vector<std::string> names = words.empty() ? Instances(places) : words;
  bool all_well = true;
  for (const std::string& name : names) {
    Instance instance;
    if (const int refused = Load(places, name, &instance)) {
      if (!words.empty()) return refused;
      all_well = false;
      continue;
    }
    all_well = CheckOne(places, instance) && all_well;
  }
  return all_well ? 0 : 1;
}

// Ends and deletes the instance's tasks, removes its record; true when every
// task was deleted.
bool RemoveOne(const Places& places, const std::string& name) {
  Instance instance;
  std::string text;
  std::string reason;
  ReadWholeFile(places.Record(name), &text);
  const bool known = ParseRecord(text, &instance, &reason);
  // A damaged record names no tasks: every task that the name can have goes.
  const std::vector<Task> tasks =
      known ? TasksOf(instance) : std::vector<Task>{Task::kHourly, Task::kWatch, Task::kRetention};
  bool deleted = true;
  for (const Task task : tasks) {
    const std::string task_name = TaskName(task, name);
    if (task == Task::kWatch) RunSchtasks({"/end", "/tn", task_name});
    const Ran ran = RunSchtasks({"/delete", "/tn", task_name, "/f"});
    if (known && (!ran.started || ran.exit_code != 0)) {
      PrintError("quorlithctl: the task \"" + task_name + "\" was not deleted: " + ran.text +
                 ran.reason + "; delete it yourself: schtasks /delete /tn \"" + task_name +
                 "\" /f\n");
      deleted = false;
    }
  }
  for (const Task task : {Task::kHourly, Task::kWatch, Task::kRetention})
    DeleteFileAt(places.Folder(name) + TaskFile(task));
  DeleteFileAt(places.LastRunFile(name));
  DeleteFileAt(places.WatcherFile(name));
  DeleteFileAt(places.LastPruneFile(name));
  DeleteFileAt(places.Record(name));
  RemoveFolderIfEmpty(places.Folder(name));
  Print("removed " + name + ": its tasks are ended and deleted, its record gone.\n");
  if (known)
    Print("kept its archive " + instance.output_dir +
          " (remove it yourself when it is no longer needed)\n");
  if (LookAtPath(places.Folder(name)) == PathEntry::kDirectory)
    Print("kept its logs in " + places.Folder(name) + "\n");
  return deleted;
}

int Remove(const Places& places, const std::vector<std::string>& words) {
  if (words.size() != 1) return Refuse("remove takes one NAME, or --all");
  if (const int refused = NeedAdministrator("remove")) return refused;
  bool deleted = true;
  if (words[0] == "--all") {
    for (const std::string& name : Instances(places)) deleted = RemoveOne(places, name) && deleted;
  } else {
    const std::string bad_name = CheckName(words[0]);
    if (!bad_name.empty()) return Refuse(bad_name);
    if (LookAtPath(places.Record(words[0])) != PathEntry::kFile)
      return Refuse("there is no instance '" + words[0] + "' (no " + places.Record(words[0]) +
                    "); quorlithctl list shows those there are");
    deleted = RemoveOne(places, words[0]);
  }
  return deleted ? 0 : 1;
}

int Main() {
  std::string line;
  if (!ReadWholeCommandLine(&line)) return Refuse("the command line is not valid Unicode");
  // The parameters are read as quorlith.exe reads its own: a quote groups,
  // and a backslash before it stays one ("C:\My Inbox\").
  std::vector<std::string> words = SplitCommandLine(line, platform::LeadByteTable{});
  if (!words.empty()) words.erase(words.begin());
  if (words.empty()) return Usage();
  const std::string command = words[0];
  words.erase(words.begin());
  if (command == "-h" || command == "--help" || command == "help") {
    Print(kUsage);
    return 0;
  }
  Places places;
  places.programs = ProgramFolder();
  const std::string common = CommonDataFolder();
  if (common.empty())
    return Refuse("the system names no folder for all users' program data (%ProgramData%)");
  places.data = common + "\\Quorlith";
  if (command == "add") return Add(places, words);
  if (command == "list") return List(places, words);
  if (command == "status") return Status(places, words);
  if (command == "check") return Check(places, words);
  if (command == "remove") return Remove(places, words);
  if (command == "run") return Run(places, words);
  if (command == "watch") return Watch(places, words);
  if (command == "prune") return Prune(places, words);
  return Usage();
}

}  // namespace
}  // namespace quorlith::ctl

int main() { return quorlith::ctl::Main(); }

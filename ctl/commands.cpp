// quorlithctl's commands: add, list, status, check and remove for people,
// run, watch and prune for the scheduler. Every rule, word and exit status
// is decided here, the same on both systems; the host (ctl/host.h) only
// answers and carries out.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "ctl/host.h"
#include "ctl/record.h"
#include "ctl/rules.h"
#include "snapshot/archive_view.h"
#include "snapshot/naming.h"
#include "snapshot/prune.h"

namespace quorlith::ctl {
namespace {

const char kUsage[] =
    "Usage: quorlithctl add NAME SOURCE_DIR FILE [OUTPUT_DIR] [--watch | --path] [--dry-run]\n"
    "           [--keep-days N] [--keep-within SPAN] [--keep-last N] [--keep-hourly N]\n"
    "           [--keep-daily N] [--keep-weekly N] [--keep-monthly N] [--keep-yearly N]\n"
    "       quorlithctl list\n"
    "       quorlithctl status NAME [--days N]\n"
    "       quorlithctl check [NAME]\n"
    "       quorlithctl remove NAME | --all\n"
    "See quorlithctl(8), or README.txt on Windows.\n";

constexpr int kDefaultStatusDays = 7;
constexpr int kMostStatusDays = 3660;

// Every refusal prints its reason to the error stream with the program's prefix and exits with
// status 2; a command that was understood but failed uses 1 instead.
int Refuse(Host& host, const std::string& reason) {
  host.PrintError("quorlithctl: " + reason + "\n");
  return 2;
}

// A bare or malformed command line prints the whole usage text to the error stream and exits with
// 2; asking for help prints the same text to the normal stream with 0.
int Usage(Host& host) {
  host.PrintError(kUsage);
  return 2;
}

// A command's words: its options, which may stand anywhere, and the rest in
// order. "--" ends the options.
struct Words {
  // Words in the order they were given, options removed; a lone "-" and every word after "--" land
  // here.
  std::vector<std::string> positional;
  // Each key is an option's name without any "=value". A valued option's value may be empty, as
  // with "--days=".
  std::map<std::string, std::string> options;  // Flags map to "".
  bool Has(const std::string& option) const { return options.count(option) != 0; }
};

// Empty, or the refusal. `flags` take no value, `valued` one, with its
// example for the refusal of a missing one; so do the retention's options
// where `retention` says so. An option is given once.
std::string ReadWords(const std::vector<std::string>& words, const std::vector<std::string>& flags,
                      const std::map<std::string, std::string>& valued, Words* read,
                      bool retention = false) {
  // A word is an option only when it starts with '-' and is at least two characters long, so a
  // lone "-" counts as a positional word.
  bool options_end = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (options_end || word.size() < 2 || word[0] != '-') {
      read->positional.push_back(word);
      continue;
    }
    if (word == "--") {
      options_end = true;
      continue;
    }
    // The name is the part before any '='. For "--days=14" that is "--days", and the duplicate
    // check below compares names, so "--days 7 --days=14" is refused.
    const std::string option = word.substr(0, word.find('='));
    if (read->Has(option)) return option + " is given twice";
    // Flags match the whole word, so "--watch=x" is not a flag; it then fails the valued test and
    // is refused as an unknown option.
    if (std::find(flags.begin(), flags.end(), word) != flags.end()) {
      read->options[word] = "";
    } else if (valued.count(option) != 0 || (retention && IsPolicyOption(option))) {
      if (option != word) {
        read->options[option] = word.substr(option.size() + 1);
      } else if (i + 1 < words.size()) {
        read->options[option] = words[++i];
      } else {
        // The refusal uses the caller's example when it has one; otherwise, for a retention
        // option, a generic example such as "--keep-last 30".
        return option + " needs " +
               (valued.count(option) != 0 ? valued.at(option) : "its value, e.g. " + option + " 30");
      }
    } else {
      return "unknown option " + word + " (see quorlithctl --help)";
    }
  }
  return "";
}

// Splits a report into its lines: they end in LF CR, LF or CR LF.
std::vector<std::string> LinesOf(const std::string& text) {
  // Every '\r' is removed wherever it stands, and empty lines are dropped. For example,
  // "a\r\n\r\nb" gives two lines, "a" and "b", and "" gives none.
  std::vector<std::string> lines;
  std::string::size_type at = 0;
  while (at < text.size()) {
    std::string::size_type end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
    if (!line.empty()) lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

// A line's syslog priority: an error, a warning, or information.
int PriorityOf(const std::string& line) {
  // The order matters. "Error:" counts anywhere in the line, but "Warning:" counts only at its
  // start; the values are syslog's err (3), warning (4) and info (6).
  if (line.find("Error:") != std::string::npos) return 3;
  if (line.compare(0, 8, "Warning:") == 0) return 4;
  return 6;
}

// The watcher's line without the time that it starts with, which the
// journal and the log keep anyway.
std::string WithoutStamp(const std::string& line) {
  // A shape of 20 characters. Each '0' must be a digit in the line, and every other character
  // ('-', ' ', ':') must match exactly; a line that fails anywhere comes back whole.
  const std::string shape = "0000-00-00 00:00:00 ";
  if (line.size() < shape.size()) return line;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    // This test catches a digit where the shape has a separator, or a non-digit where it has a
    // '0'.
    if ((shape[i] == '0') != (line[i] >= '0' && line[i] <= '9')) return line;
    if (shape[i] != '0' && shape[i] != line[i]) return line;
  }
  return line.substr(shape.size());
}

std::string Indent(const std::string& text) {
  std::string indented;
  for (const std::string& line : LinesOf(text)) indented += "  " + line + "\n";
  // Each report line is indented by two spaces. An empty or blank report still yields one line, so
  // the first-pass output in add is never empty.
  return indented.empty() ? "  (no report)\n" : indented;
}

std::string Pad(std::string text, std::size_t width) {
  // Only widens: a 20-character name in the 16-wide NAME column is kept whole and pushes the rest
  // of its row to the right.
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string WithDelimiter(Host& host, const std::string& path) {
  if (EndsWithDelimiter(host.system(), path)) return path;
  // Backslash under Task Scheduler, slash otherwise; a path that already ends in a delimiter is
  // returned unchanged, so calling this twice adds nothing.
  return path + (host.system() == System::kTaskScheduler ? "\\" : "/");
}

std::string NoSuchInstance(Host& host, const std::string& name) {
  return "there is no instance '" + name + "' (no " + host.RecordPath(name) +
         "); quorlithctl list shows those there are";
}

// Reads the record of `name`: true, or false with the reason.
bool ReadRecord(Host& host, const std::string& name, Instance* instance, std::string* reason) {
  std::string text;
  // A missing or unreadable record is reported as an absent instance. A record that is present but
  // fails ParseRecord is reported as damaged, with the parser's reason wrapped in.
  if (!host.ReadFile(host.RecordPath(name), &text)) {
    *reason = NoSuchInstance(host, name);
    return false;
  }
  if (!ParseRecord(host.system(), name, text, host.Defaults(name), instance, reason)) {
    *reason = "the record " + host.RecordPath(name) + " is damaged: " + *reason +
              "; quorlithctl remove " + name + " removes it";
    return false;
  }
  return true;
}

// Reads the instance of a command's one NAME; 0, or the exit status of a
// refusal.
int Load(Host& host, const Words& words, const std::string& command, Instance* instance) {
  // Run, watch, prune and check call this without ReadWords, so an option-looking word such as
  // "--x" reaches the name test as a NAME.
  if (words.positional.size() != 1) return Refuse(host, command + " takes one NAME");
  const std::string& name = words.positional[0];
  // A name that IsKnownName rejects is refused as absent before RecordPath is built from it.
  if (!IsKnownName(name)) return Refuse(host, NoSuchInstance(host, name));
  std::string reason;
  if (!ReadRecord(host, name, instance, &reason)) return Refuse(host, reason);
  return 0;
}

ArchiveView Picture(Host& host, const Instance& instance, int days) {
  // Paths go to the archive reader in the platform's form. The text and newest-snapshot name come
  // back in the tool's form; `days` sets how far back the view reaches, measured from now.
  ArchiveView view = DescribeArchive(host.ToPlatform(instance.source_dir),
                                     host.ToPlatform(instance.file),
                                     host.ToPlatform(instance.output_dir), days,
                                     platform::SecondsNow());
  view.text = host.FromPlatform(view.text);
  view.newest = host.FromPlatform(view.newest);
  return view;
}

Mode ModeOf(const Instance& instance, const Facts& facts) {
  // The record's mode wins; only a record whose mode is unknown takes the mode that the host found
  // among the runs.
  return instance.mode == Mode::kUnknown ? facts.mode : instance.mode;
}

// --- add ---

// Why the archive `archive` (resolved) is another instance's, or empty.
std::string ArchiveOfAnother(Host& host, const std::string& name, const std::string& archive) {
  const System system = host.system();
  // Every other readable record is compared both ways, so an archive that contains another's
  // archive and one nested inside it are both refused. Unreadable records are skipped, not
  // refused.
  for (const std::string& other : host.RecordNames()) {
    Instance theirs;
    std::string reason;
    if (other == name || !ReadRecord(host, other, &theirs, &reason)) continue;
    const std::string resolved = WithDelimiter(host, host.Resolve(theirs.output_dir));
    if (IsInside(system, archive, resolved) || IsInside(system, resolved, archive))
      return "it is, holds or lies in the archive of the instance '" + other + "' (" +
             theirs.output_dir + ")";
  }
  // The default archives' place: each instance's own is there, made or not.
  const std::string place = WithDelimiter(host, host.Resolve(host.ArchivesFolder()));
  // A path under the default archives' place is allowed only inside this instance's own part of
  // it. Elsewhere there, the first path component after the place is reported as the owning
  // instance's name.
  if (IsInside(system, archive, place) && !IsInside(system, archive, place + name)) {
    std::string owner = archive.substr(place.size());
    // For example, with the place P and the archive P + "b/c/", owner becomes "b", whether or not
    // an instance "b" exists.
    owner = owner.substr(0, owner.find_first_of(system == System::kTaskScheduler ? "\\/" : "/"));
    return "it lies in " + place + owner + ", the place of the instance '" + owner + "'";
  }
  return "";
}

// Takes back what add wrote: its files, then the commands that it ran, then
// the directories that it made, while they are empty.
void TakeBack(Host& host, const std::vector<Definition>& written,
              const std::vector<Command>& ran, const std::vector<std::string>& made) {
  // Only files that this call wrote are in `written`; a file found already there was never added
  // to it, so it is never deleted here.
  for (const Definition& file : written) host.DeleteFile(file.path);
  // Undo commands run in reverse, so the last registration done is the first taken back; a command
  // with no undo is skipped.
  for (auto command = ran.rbegin(); command != ran.rend(); ++command) {
    if (!command->undo.empty()) host.RunCommand(command->undo);
  }
  // `made` lists parents before children, because MakeFolders recurses first. Walking it backwards
  // therefore empties the deepest directory before its parent.
  for (auto folder = made.rbegin(); folder != made.rend(); ++folder)
    host.RemoveFolderIfEmpty(*folder);
}

// Makes the directory `path` and those above it that are missing; each
// that it made is added to `made`.
platform::Outcome MakeFolders(Host& host, const std::string& path, std::vector<std::string>* made) {
  // An empty path or an existing directory ends the recursion, returning a default Outcome and
  // making nothing.
  if (path.empty() || host.LookAt(path) == PathEntry::kDirectory) return platform::Outcome{};
  const platform::Outcome above = MakeFolders(host, ParentFolder(host.system(), path), made);
  // A parent that cannot be made stops the descent, so no child is attempted under it.
  if (above.status != platform::Status::kOk) return above;
  const platform::Outcome made_here = host.MakeFolder(path);
  // Only directories made successfully are recorded, so TakeBack never removes one that was
  // already there.
  if (made_here.status == platform::Status::kOk) made->push_back(path);
  return made_here;
}

int Add(Host& host, const std::vector<std::string>& arguments) {
  Words words;
  const std::string wrong = ReadWords(arguments, {"--watch", "--path", "--dry-run"},
                                      {{"--keep-days", "a number of days, e.g. --keep-days 90"}},
                                      &words, true);
  if (!wrong.empty()) return Refuse(host, wrong);
  // NAME, SOURCE_DIR and FILE are required; a fourth word is OUTPUT_DIR.
  if (words.positional.size() < 3) return Usage(host);
  if (words.positional.size() > 4)
    return Refuse(host, "one OUTPUT_DIR only; '" + words.positional[4] +
                            "' is one parameter too many");
  const System system = host.system();
  const bool dry_run = words.Has("--dry-run");
  if (words.Has("--watch") && words.Has("--path"))
    return Refuse(host, "choose one of --watch and --path: both would run a pass for each change");
  if (words.Has("--path") && system == System::kTaskScheduler)
    return Refuse(host,
                  "--path has no counterpart on Windows: Task Scheduler cannot start a task when a "
                  "file changes; use --watch, whose watcher archives each version as it lands");
  // A dry run skips the privilege test, and below also CheckSystem and the readability test, so
  // any user can preview an add.
  if (!dry_run) {
    const std::string privilege = host.NeedsPrivilege("add");
    if (!privilege.empty()) return Refuse(host, privilege);
  }
  Instance instance;
  instance.name = words.positional[0];
  instance.source_dir = words.positional[1];
  instance.file = words.positional[2];
  instance.mode = words.Has("--watch") ? Mode::kWatch
                  : words.Has("--path") ? Mode::kPath
                                        : Mode::kTimer;
  std::string reason = CheckName(instance.name);
  if (!reason.empty()) return Refuse(host, reason);
  // Anything at the record's path, even a non-file, counts as an existing instance.
  if (host.LookAt(host.RecordPath(instance.name)) != PathEntry::kNothing)
    return Refuse(host, "the instance '" + instance.name + "' exists (" +
                            host.RecordPath(instance.name) + "): see quorlithctl status " +
                            instance.name + ", or remove it first (quorlithctl remove " +
                            instance.name + ")");
  // The retention: --keep-days N is --keep-within Nd.
  RetentionPolicy policy;
  bool retention_given = false;
  if (words.Has("--keep-days")) {
    // ReadRetentionDays returns 0 for any unusable value, so 0 is the refusal signal. For example,
    // "90" becomes "--keep-within 90d" in the policy.
    const int days = ReadRetentionDays(words.options["--keep-days"]);
    if (days == 0)
      return Refuse(host, "--keep-days takes a whole number of days from 1 to " +
                              std::to_string(kMostRetentionDays) + ", not '" +
                              words.options["--keep-days"] + "'");
    ReadPolicyOption("--keep-within", std::to_string(days) + "d", &policy);
    retention_given = true;
  }
  // The options map is ordered by option name, so policy options are applied in alphabetical
  // order, not command-line order.
  for (const auto& [option, value] : words.options) {
    if (!IsPolicyOption(option)) continue;
    reason = ReadPolicyOption(option, value, &policy);
    if (!reason.empty()) return Refuse(host, reason);
    retention_given = true;
  }
  if (!dry_run) {
    reason = host.CheckSystem();
    if (!reason.empty()) return Refuse(host, reason);
  }
  std::string notes;
  const auto check_path = [&](const std::string& what, const std::string& path) {
    std::string why = CheckDirectoryPath(system, what, path);
    if (why.empty()) why = host.CheckCarried(what, path);
    return why;
  };
  // Gives a directory path its final delimiter, when the directory is there.
  const auto complete = [&](const std::string& what, std::string* path) {
    // Returns false without touching the path when it already ends in a delimiter or names no
    // existing directory. The caller tells these cases apart by testing for the delimiter first.
    if (EndsWithDelimiter(system, *path) || host.LookAt(*path) != PathEntry::kDirectory)
      return false;
    *path = WithDelimiter(host, *path);
    notes += what + " gets its final delimiter: " + *path + "\n";
    return true;
  };

  // The inbox: it must exist, and it ends with a delimiter, since the
  // program joins it to FILE as it is.
  std::string& source_dir = instance.source_dir;
  reason = check_path("SOURCE_DIR", source_dir);
  if (!reason.empty()) return Refuse(host, reason);
  // A path without a delimiter must be an existing directory to be completed; otherwise it is
  // refused here.
  if (!EndsWithDelimiter(system, source_dir) && !complete("SOURCE_DIR", &source_dir))
    return Refuse(host, "SOURCE_DIR " + source_dir +
                            " does not exist: make the inbox first, or correct the path");
  // This catches a SOURCE_DIR that was given with its delimiter but does not exist.
  if (host.LookAt(source_dir) != PathEntry::kDirectory)
    return Refuse(host, "the inbox " + source_dir +
                            " does not exist: make it first, or correct the path; a scheduled "
                            "run creates nothing there");
  // Later containment tests compare this resolved form with a delimiter, while the record keeps
  // source_dir as the user wrote it, apart from the delimiter completed above.
  const std::string inbox = WithDelimiter(host, host.Resolve(source_dir));
  reason = CheckServicePlace(system, inbox);
  if (!reason.empty())
    return Refuse(host, "the inbox " + source_dir + " cannot be read by the service: " + reason +
                            "; keep the inbox elsewhere");

  // The file: it may land later.
  reason = CheckFileName(system, instance.file);
  if (reason.empty()) reason = host.CheckCarried("FILE", instance.file);
  if (!reason.empty()) return Refuse(host, reason);
  const std::string source = source_dir + instance.file;
  // source ends with FILE, which is non-empty here, so taking its last character is in range.
  if (instance.mode == Mode::kPath && UnitLine(source).empty())
    return Refuse(host, "--path cannot watch '" + source +
                            "': the line PathChanged= cannot end in '" + source.substr(source.size() - 1) +
                            "'; use --watch instead");
  switch (host.LookAt(source)) {
    case PathEntry::kFile:
      // Only an actual add checks that the administrator can read the file.
      if (!dry_run && !host.CanRead(source))
        return Refuse(host, source +
                                " cannot be read by this administrator (a network mount that keeps "
                                "them out?); make it readable");
      break;
    case PathEntry::kNothing:
      // A missing file is allowed, only noted, since it may land later.
      notes += "note: " + source + " is not there yet; each pass says so until it lands\n";
      break;
    default:
      // Any other kind of entry is refused, whatever LookAt reports.
      return Refuse(host, source +
                              " is not a regular file (a directory, a device, a FIFO or a dangling "
                              "link); quorlith archives one regular file");
  }

  // The archive: its own directory, ending with a delimiter.
  // An empty OUTPUT_DIR ("") names none.
  const bool own_archive = words.positional.size() == 4 && !words.positional[3].empty();
  std::string& output_dir = instance.output_dir;
  output_dir = own_archive ? words.positional[3] : host.Defaults(instance.name).archive;
  reason = check_path("OUTPUT_DIR", output_dir);
  if (!reason.empty()) return Refuse(host, reason);
  if (!EndsWithDelimiter(system, output_dir) && !complete("OUTPUT_DIR", &output_dir)) {
    // For example, the OUTPUT_DIR "/srv/keep" gives "keep", and the refusal says the snapshots
    // would be named "keepYYYY-MM-DD_HH".
    const std::string::size_type last = output_dir.find_last_of(
        system == System::kTaskScheduler ? "\\/" : "/");
    return Refuse(host, "OUTPUT_DIR " + output_dir +
                            " lacks its final delimiter and is no directory: without it the "
                            "snapshots would be named " +
                            output_dir.substr(last + 1) + "YYYY-MM-DD_HH beside it; give " +
                            WithDelimiter(host, output_dir));
  }
  const std::string archive = WithDelimiter(host, host.Resolve(output_dir));
  // The resolved form is shown only when it differs from what the user wrote, e.g. through a link.
  const std::string led = archive == output_dir ? "" : " (it leads to " + archive + ")";
  reason = CheckArchivePlace(system, archive, WithDelimiter(host, host.Resolve(host.RecordsFolder())),
                             WithDelimiter(host, host.Resolve(host.ArchivesFolder())));
  if (reason.empty()) reason = ArchiveOfAnother(host, instance.name, archive);
  if (!reason.empty())
    return Refuse(host, "the archive " + output_dir + led + " is refused: " + reason +
                            "; give it a directory of its own");
  // `there` is reused below to decide, in the dry run and in the real add, whether the archive
  // directory has to be made.
  const PathEntry there = host.LookAt(output_dir);
  if (there != PathEntry::kNothing && there != PathEntry::kDirectory)
    return Refuse(host, output_dir +
                            " exists and is not a directory; choose another OUTPUT_DIR, or move it "
                            "away");
  const std::string parent = ParentFolder(system, output_dir);
  // Only a user-chosen archive needs its parent to exist now; the default archive's missing levels
  // are made further down by MakeFolders.
  if (own_archive && host.LookAt(parent) != PathEntry::kDirectory)
    return Refuse(host, "the archive's parent " + parent +
                            " does not exist: make it first; a run creates the archive alone, one "
                            "level");
  reason = CheckServicePlace(system, archive);
  if (!reason.empty())
    return Refuse(host, "the archive " + output_dir + led + " cannot be kept by the service: " +
                            reason + "; choose another OUTPUT_DIR");
  // The source's inbox inside its own archive is refused; the reverse nesting was already tested
  // by the earlier containment checks.
  if (IsInside(system, inbox, archive))
    return Refuse(host, "the source " + source + " lies inside its own archive" + led +
                            "; choose another OUTPUT_DIR");

  // The default archive keeps its default days; one of the user's keeps
  // every snapshot unless told.
  instance.retention = retention_given ? FormatRetention(policy)
                                       : RetentionOfDays(own_archive ? 0 : kDefaultKeepDays);

  // Everything is checked: what would be written and run.
  const std::vector<Definition> files = host.Definitions(instance);
  const std::vector<Command> commands = host.Registrations(instance);
  // Notes are printed in both dry and real runs, before anything else.
  host.Print(notes);
  if (dry_run) {
    std::string shown;
    for (const Definition& file : files) {
      shown += "--- " + file.path + (file.utf16 ? " (written as UTF-16)\n" : "\n") + file.text;
      // Each shown file ends in a newline, so the next "---" header starts its own line.
      if (!file.text.empty() && file.text.back() != '\n') shown += "\n";
    }
    if (there == PathEntry::kNothing) shown += "--- would make the directory " + output_dir + "\n";
    shown += "--- would run\n";
    for (const Command& command : commands) shown += host.ShowCommand(command.words) + "\n";
    // The dry run ends here with 0, having written, made and run nothing.
    host.Print(shown + host.FirstPassCommand(instance) + "\n");
    return 0;
  }

  // From here on, writing; a step that fails takes back what this call did.
  std::vector<std::string> made;
  std::vector<Definition> written;
  std::vector<Command> done;
  const auto fail = [&](const std::string& why) {
    TakeBack(host, written, done, made);
    host.PrintError("quorlithctl: " + instance.name + " is not added: " + why +
                    "; what this call wrote is taken back\n");
    return 1;
  };
  for (const Definition& file : files) {
    platform::Outcome step = MakeFolders(host, ParentFolder(system, file.path), &made);
    // An existing file at a definition's path stops the add instead of being overwritten; since it
    // never enters `written`, the takeback leaves it alone.
    if (step.status == platform::Status::kOk && host.LookAt(file.path) != PathEntry::kNothing)
      step = platform::Outcome{platform::Status::kExists, "it is there already"};
    if (step.status == platform::Status::kOk)
      step = host.WriteFile(file.path, file.utf16 ? ToUtf16File(file.text) : file.text);
    if (step.status != platform::Status::kOk) return fail("cannot write " + file.path + ": " + step.reason);
    // A file counts as written only after its write succeeded.
    written.push_back(file);
  }
  // The archive is made only when nothing was there, after the definition files and before any
  // command runs.
  if (there == PathEntry::kNothing) {
    const platform::Outcome step = MakeFolders(host, output_dir, &made);
    if (step.status != platform::Status::kOk)
      return fail("cannot make " + output_dir + ": " + step.reason);
  }
  for (const Command& command : commands) {
    const Ran ran = host.RunCommand(command.words);
    // Both a command that could not start and one that exited non-zero fail the add. The failing
    // command is not in `done`, so its undo is not run.
    if (!ran.started || ran.exit_code != 0)
      return fail(host.ShowCommand(command.words) + " failed: " +
                  (ran.started ? ran.text : ran.reason));
    done.push_back(command);
  }
  std::string told;
  for (const Definition& file : files) told += "wrote " + file.path + "\n";
  for (const Command& command : commands) told += "ran " + host.ShowCommand(command.words) + "\n";
  host.Print(told);

  // The first pass now, not at the next full hour.
  const Ran first = host.FirstPass(instance);
  // The report of the first pass is shown whether it started or not, followed by where the log is
  // kept.
  host.Print("first pass:\n" + Indent(first.started ? first.text : first.reason) +
             "the log: " + host.WhereLogged(instance) + "\n");
  // A failed first pass exits with 1 but takes nothing back: the instance stays registered.
  if (!first.started || first.exit_code != 0) {
    host.PrintError("quorlithctl: " + instance.name +
                    " is set up, but its first pass failed; the hourly run tries every hour. Mend "
                    "what the lines above say, then: " +
                    host.FirstPassCommand(instance) + "\n");
    return 1;
  }
  return 0;
}

// --- list, status and check ---

int List(Host& host, const std::vector<std::string>& arguments) {
  if (!arguments.empty()) return Refuse(host, "list takes no parameters");
  // The column widths here match the Pad widths used for each row below.
  std::string table = Pad("NAME", 16) + " " + Pad("MODE", 5) + " " + Pad("LAST RUN", 19) + " " +
                      Pad("RESULT", 9) + " " + Pad("NEWEST", 24) + " SOURCE -> ARCHIVE\n";
  for (const std::string& name : host.RecordNames()) {
    Instance instance;
    std::string reason;
    // An unreadable or damaged record still gets a row, carrying its reason instead of the
    // columns.
    if (!ReadRecord(host, name, &instance, &reason)) {
      table += Pad(name, 16) + " " + reason + "\n";
      continue;
    }
    const Facts facts = host.LookAtRuns(instance);
    // One day is enough here, since the list shows only the newest snapshot.
    const ArchiveView view = Picture(host, instance, 1);
    const LastRun& last = facts.run;
    table += Pad(name, 16) + " " + Pad(NameOfMode(ModeOf(instance, facts)), 5) + " " +
             Pad(last.time.empty() ? "never" : last.time, 19) + " " +
             Pad(last.time.empty() ? "-"
                 : last.failed     ? "failed"
                                   : "success",
                 9) +
             " " + Pad(view.newest.empty() ? "-" : view.newest, 24) + " " + instance.source_dir +
             instance.file + " -> " + instance.output_dir + "\n";
  }
  host.Print(table);
  return 0;
}

int Status(Host& host, const std::vector<std::string>& arguments) {
  Words words;
  const std::string wrong =
      ReadWords(arguments, {}, {{"--days", "a number, e.g. --days 14"}}, &words);
  if (!wrong.empty()) return Refuse(host, wrong);
  if (words.positional.empty()) return Usage(host);
  int days = kDefaultStatusDays;
  // --days is checked before the NAME, so a bad value is refused even for a name that does not
  // exist.
  if (words.Has("--days")) {
    days = ReadRetentionDays(words.options["--days"]);
    // Values are read as retention days (0 means unusable) and capped at kMostStatusDays for this
    // view.
    if (days == 0 || days > kMostStatusDays)
      return Refuse(host, "--days takes a whole number of days from 1 to " +
                              std::to_string(kMostStatusDays) + ", not '" +
                              words.options["--days"] + "'");
  }
  Instance instance;
  if (const int refused = Load(host, words, "status", &instance)) return refused;
  const Facts facts = host.LookAtRuns(instance);
  const ArchiveView view = Picture(host, instance, days);
  host.Print(instance.name + ": " + NameOfMode(ModeOf(instance, facts)) + "\nRetention: " +
             (instance.retention.empty() ? "every snapshot is kept" : instance.retention) + "\n" +
             view.text +
             (facts.run.failed_time.empty()
                  ? std::string("No failed run on record.\n")
                  : "Last failed run: " + facts.run.failed_time + " " + facts.run.failed_line +
                        "\n"));
  // Exit 1 when the view reports nothing archived, even though the status itself was printed.
  return view.archived ? 0 : 1;
}

// One line of reason and false, or nothing and true.
bool CheckOne(Host& host, const Instance& instance) {
  const std::string& name = instance.name;
  const ArchiveView view = Picture(host, instance, 1);
  // When nothing is archived, the view's last line is printed as the reason, and the run state is
  // not read at all.
  if (!view.archived) {
    const std::vector<std::string> lines = LinesOf(view.text);
    host.Print(name + ": " + (lines.empty() ? "nothing is archived" : lines.back()) + "\n");
    return false;
  }
  const Facts facts = host.LookAtRuns(instance);
  std::string reason;
  // Only the first problem, in this order, is reported: failed run, failed removal, stopped
  // schedule, then a missing watcher in watch mode.
  if (facts.run.failed) {
    reason = "the last run failed: " + facts.run.time + " " + facts.run.line;
  } else if (facts.prune.failed) {
    reason = "the last removal of old snapshots failed: see " + host.WhereLogged(instance);
  } else if (!facts.scheduled) {
    reason = "its hourly runs have stopped (" + host.StartHint(instance, Mode::kTimer) + ")";
  } else if (ModeOf(instance, facts) == Mode::kWatch && !facts.watching) {
    reason = "the watcher is not running (" + host.StartHint(instance, Mode::kWatch) + "); see " +
             host.WhereLogged(instance);
  }
  if (reason.empty()) return true;
  host.Print(name + ": " + reason + "\n");
  return false;
}

int Check(Host& host, const std::vector<std::string>& arguments) {
  if (arguments.size() > 1) return Refuse(host, "check takes one NAME at most");
  if (arguments.size() == 1) {
    Words words;
    words.positional = arguments;
    Instance instance;
    if (const int refused = Load(host, words, "check", &instance)) return refused;
    // A refused NAME gives 2 through Load; an unhealthy instance gives 1.
    return CheckOne(host, instance) ? 0 : 1;
  }
  bool all_well = true;
  for (const std::string& name : host.RecordNames()) {
    Instance instance;
    std::string reason;
    if (!ReadRecord(host, name, &instance, &reason)) {
      host.Print(name + ": " + reason + "\n");
      all_well = false;
      continue;
    }
    // CheckOne is called before the && test, so every instance is checked and reported even after
    // one has failed.
    all_well = CheckOne(host, instance) && all_well;
  }
  return all_well ? 0 : 1;
}

// --- remove ---

// Stops and deletes what the instance `name` has, and its record; true when
// everything went.
bool RemoveOne(Host& host, const std::string& name) {
  Instance instance;
  std::string reason;
  // A record that cannot be read still lets the removal go ahead. Removals then gets no instance,
  // and failures of its commands are not reported.
  const bool known = ReadRecord(host, name, &instance, &reason);
  bool removed = true;
  const std::vector<Command> commands = host.Removals(name, known ? &instance : nullptr);
  const auto run = [&](bool after_files) {
    for (const Command& command : commands) {
      if (command.after_files != after_files) continue;
      const Ran ran = host.RunCommand(command.words);
      // Failures count only for a readable record and a command not marked tidy.
      if (known && !command.tidy && (!ran.started || ran.exit_code != 0)) {
        host.PrintError("quorlithctl: " + host.ShowCommand(command.words) + " failed: " +
                        ran.text + ran.reason + "; run it yourself\n");
        removed = false;
      }
    }
  };
  // Commands not marked after_files run before the files are deleted; the rest run after them.
  run(false);
  for (const std::string& path : host.FilesOf(name)) {
    // A path ending in a delimiter is a folder, which is removed only if empty and whose failure
    // is never counted.
    if (EndsWithDelimiter(host.system(), path)) {
      host.RemoveFolderIfEmpty(path);
      continue;
    }
    const platform::Outcome deleted = host.DeleteFile(path);
    if (deleted.status != platform::Status::kOk) {
      host.PrintError("quorlithctl: cannot remove " + path + ": " + deleted.reason + "\n");
      removed = false;
    }
  }
  run(true);
  // This line is printed even when some step failed; the return value and the error lines tell the
  // two apart.
  host.Print("removed " + name + ": its schedule is stopped and deleted, its record gone.\n");
  if (known)
    host.Print("kept its archive " + instance.output_dir +
               " (remove it yourself when it is no longer needed)\n");
  return removed;
}

int Remove(Host& host, const std::vector<std::string>& arguments) {
  Words words;
  const std::string wrong = ReadWords(arguments, {"--all"}, {}, &words);
  if (!wrong.empty()) return Refuse(host, wrong);
  // Exactly one of a NAME or --all: "--all NAME" and no words at all are both refused.
  if (words.positional.size() + (words.Has("--all") ? 1 : 0) != 1)
    return Refuse(host, "remove takes one NAME, or --all");
  const std::string privilege = host.NeedsPrivilege("remove");
  if (!privilege.empty()) return Refuse(host, privilege);
  std::vector<std::string> names = host.RecordNames();
  if (!words.Has("--all")) {
    const std::string& name = words.positional[0];
    // A single NAME must have its record as a regular file; --all takes every name that
    // RecordNames gives, damaged records included.
    if (!IsKnownName(name) || host.LookAt(host.RecordPath(name)) != PathEntry::kFile)
      return Refuse(host, NoSuchInstance(host, name));
    names = {name};
  }
  bool removed = true;
  // RemoveOne is called before the && test, so one failing instance does not stop the rest.
  for (const std::string& name : names) removed = RemoveOne(host, name) && removed;
  return removed ? 0 : 1;
}

// --- run, watch and prune: what the scheduler starts ---

int Run(Host& host, const std::vector<std::string>& arguments) {
  Words words;
  words.positional = arguments;
  Instance instance;
  if (const int refused = Load(host, words, "run", &instance)) return refused;
  const std::string source = instance.source_dir + instance.file;
  // A run that a path unit started because the file went away has nothing
  // to archive.
  if (!host.Environment("TRIGGER_PATH").empty() && host.LookAt(source) == PathEntry::kNothing) {
    host.Tell(6, source + " is gone; nothing to archive");
    return 0;
  }
  LastRun outcome;
  // The time is taken before the pass, so the record shows when the run began.
  outcome.time = FormatTime(LocalTimeNow());
  std::string report;
  // The service's own /tmp is removed when the run ends: an archive there
  // would be reported stored and then vanish.
  if (host.HasPrivateTemporary() &&
      CheckServicePlace(host.system(), WithDelimiter(host, host.Resolve(instance.output_dir)))
              .find("PrivateTmp") != std::string::npos) {
    // Refused before any pass when the host has a private temporary area and the resolved archive
    // lies in it; written as an Error line, so it counts as a failed run below.
    report = "Error: archive " + instance.output_dir +
             " lies in this service's private /tmp or /var/tmp, which are removed when the run "
             "ends; choose another OUTPUT_DIR, or set PrivateTmp=no\n";
  } else {
    const Ran ran = host.RunPass(instance, "quorlith",
                                 {instance.source_dir, instance.file, instance.output_dir}, nullptr);
    report = ran.started ? ran.text : "Error: quorlithctl: cannot run quorlith: " + ran.reason + "\n";
    // A non-zero exit always adds an Error line, so the run fails even when quorlith's own text
    // held none.
    if (ran.started && ran.exit_code != 0)
      report += "Error: quorlith ended with exit code " + std::to_string(ran.exit_code) + "\n";
  }
  for (const std::string& line : LinesOf(report)) {
    host.Tell(PriorityOf(line), line);
    // The first Error line becomes the run's recorded reason; its presence alone decides failure,
    // so exit 0 with an Error line still fails.
    if (outcome.line.empty() && PriorityOf(line) == 3) outcome.line = line;
  }
  outcome.failed = !outcome.line.empty();
  // false marks this outcome as a run rather than a prune.
  host.RecordOutcome(instance, false, outcome);
  return outcome.failed ? 1 : 0;
}

int Watch(Host& host, const std::vector<std::string>& arguments) {
  Words words;
  words.positional = arguments;
  Instance instance;
  if (const int refused = Load(host, words, "watch", &instance)) return refused;
  const Ran ran = host.RunPass(instance, "quorlith-watch",
                               {instance.source_dir, instance.file, instance.output_dir},
                               [&host](const std::string& line) {
                                 for (const std::string& one : LinesOf(line)) {
                                   const std::string bare = WithoutStamp(one);
                                   host.Tell(PriorityOf(bare), bare);
                                 }
                               });
  if (!ran.started) {
    host.Tell(3, "Error: quorlithctl: cannot run quorlith-watch: " + ran.reason);
    return 1;
  }
  // The watcher's own exit code is passed through; only a watcher that could not start gives 1
  // here.
  return ran.exit_code;
}

int Prune(Host& host, const std::vector<std::string>& arguments) {
  Words words;
  words.positional = arguments;
  Instance instance;
  if (const int refused = Load(host, words, "prune", &instance)) return refused;
  RetentionPolicy policy;
  // The retention is read before it is tested for emptiness; an empty one keeps everything and
  // exits 0 without touching the archive.
  ReadRetention(instance.retention, &policy);
  if (instance.retention.empty()) {
    host.Tell(6, "No retention for " + instance.output_dir + ": every snapshot is kept.");
    return 0;
  }
  // An archive that was never made is not an error, since the first snapshot has not landed yet.
  if (host.LookAt(instance.output_dir) == PathEntry::kNothing) {
    host.Tell(6, instance.output_dir + " is not there yet: no snapshot to remove.");
    return 0;
  }
  const std::string file = host.ToPlatform(instance.file);
  // Snapshots are matched using the extension taken from FILE in the platform's form, and judged
  // against the current local hour.
  const PruneReport report = PruneArchive(
      host.ToPlatform(instance.output_dir),
      ExtractExtension(file, platform::HostPathSyntax().lead_bytes), policy, LocalTimeNow().hour,
      false);
  LastRun outcome;
  outcome.time = FormatTime(LocalTimeNow());
  // Failure is decided by the report's own flag, while the recorded reason is the first line of an
  // error entry.
  outcome.failed = report.failed;
  for (const PruneLine& said : report.lines) {
    for (const std::string& line : LinesOf(host.FromPlatform(said.text))) {
      host.Tell(said.error ? 3 : 6, line);
      if (said.error && outcome.line.empty()) outcome.line = line;
    }
  }
  // true marks this outcome as a prune; CheckOne reads it back as the last removal.
  host.RecordOutcome(instance, true, outcome);
  return report.failed ? 1 : 0;
}

}  // namespace

// `words` is taken by value, so removing the command word does not change the caller's list.
int RunQuorlithctl(Host& host, std::vector<std::string> words) {
  if (words.empty()) return Usage(host);
  const std::string command = words[0];
  words.erase(words.begin());
  // Help is the one use of the usage text that goes to the normal stream and exits with 0.
  if (command == "-h" || command == "--help" || command == "help") {
    host.Print(kUsage);
    return 0;
  }
  if (command == "add") return Add(host, words);
  if (command == "list") return List(host, words);
  if (command == "status") return Status(host, words);
  if (command == "check") return Check(host, words);
  if (command == "remove") return Remove(host, words);
  if (command == "run") return Run(host, words);
  if (command == "watch") return Watch(host, words);
  if (command == "prune") return Prune(host, words);
  // An unknown command shows the usage and exits with 2.
  return Usage(host);
}

}  // namespace quorlith::ctl

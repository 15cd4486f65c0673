// quorlithctl's requests (add, remove, status, check, list) against its
// core, on a stand-in for each host: one table, run with the rules of
// systemd and of Task Scheduler, whose every row must give the same exit
// status and the same statement on both, paths aside. The stand-in keeps
// its files in memory and can resolve a link and fail a command.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "ctl/host.h"
#include "ctl/rules.h"

namespace quorlith::ctl {
namespace {

// An in-memory Host: files_ maps each full path to its bytes, folders_ holds folders spelled with
// their final delimiter, and links_ redirects any path that starts with a key. ran_ logs every
// command, failing_ makes the command whose first word equals it fail, and said_ gathers all
// output. Its fields are public so each test can stage or inspect them directly.
class StandInHost : public Host {
 public:
  // The system fixed here decides the spelling of every path the host hands out, and which
  // delimiter WithDelimiter adds.
  explicit StandInHost(System system) : system_(system) {}

  // A path of this system's spelling: "/srv/in/" or "D:\in\" for "in/".
  std::string At(const std::string& path) const {
    if (system_ == System::kSystemd) return "/srv/" + path;
    std::string windows = "D:\\" + path;
    // Each '/' becomes '\', so At("theirs/deep/") gives "D:\theirs\deep\"; At("") gives the bare
    // root "D:\" or "/srv/".
    for (char& c : windows) c = c == '/' ? '\\' : c;
    return windows;
  }

  System system() const override { return system_; }
  std::string Usage() const override { return "quorlithctl"; }
  std::string RecordsFolder() override {
    return system_ == System::kSystemd ? "/etc/quorlith/" : "C:\\ProgramData\\Quorlith\\";
  }
  // On Task Scheduler the default archives sit inside the records folder, beside each record; on
  // systemd they have a folder of their own.
  std::string ArchivesFolder() override {
    return system_ == System::kSystemd ? "/var/lib/quorlith/" : RecordsFolder();
  }
  // "chart" gives "/etc/quorlith/chart.conf" or "C:\ProgramData\Quorlith\chart\instance.txt"; the
  // table test later folds these four spellings into one word.
  std::string RecordPath(const std::string& name) override {
    return system_ == System::kSystemd ? RecordsFolder() + name + ".conf"
                                       : RecordsFolder() + name + "\\instance.txt";
  }
  RecordDefaults Defaults(const std::string& name) override {
    // For "chart": "/var/lib/quorlith/chart/" or "C:\ProgramData\Quorlith\chart\archive\"; the 90
    // shows up as "--keep-within 90d" when an add takes the default archive.
    return {ArchivesFolder() + name + (system_ == System::kSystemd ? "/" : "\\archive\\"), 90};
  }
  std::vector<std::string> RecordNames() override {
    std::vector<std::string> names;
    // Only these two names can ever be listed, in this order, and only while their record file
    // exists; an add of any other name is never seen by list.
    for (const char* name : {"chart", "other"}) {
      if (files_.count(RecordPath(name)) != 0) names.push_back(name);
    }
    return names;
  }
  // These checks all pass, so every refusal in these tests comes from the core's own rules.
  std::string NeedsPrivilege(const std::string&) override { return ""; }
  std::string CheckSystem() override { return ""; }
  std::string CheckCarried(const std::string&, const std::string&) override { return ""; }
  PathEntry LookAt(const std::string& path) override {
    // Files are looked up before folders; a folder is found with or without its final delimiter,
    // so "/srv/in" and "/srv/in/" both read as a directory.
    if (files_.count(path) != 0) return PathEntry::kFile;
    return folders_.count(WithDelimiter(path)) != 0 ? PathEntry::kDirectory : PathEntry::kNothing;
  }
  bool CanRead(const std::string&) override { return true; }
  std::string Resolve(const std::string& path) override {
    // The first link, in key order, whose text begins the path redirects it by plain byte
    // comparison: "/srv/link/sub/" becomes "/srv/theirs/sub/". A path that no link begins comes
    // back unchanged.
    for (const auto& [link, target] : links_) {
      if (path.compare(0, link.size(), link) == 0) return target + path.substr(link.size());
    }
    return path;
  }
  bool ReadFile(const std::string& path, std::string* text) override {
    // A read fails only when the path has no entry; folders are not files here.
    if (files_.count(path) == 0) return false;
    *text = files_[path];
    return true;
  }
  platform::Outcome WriteFile(const std::string& path, const std::string& bytes) override {
    // Writes always succeed and create no folders; the table test compares files_ before and after
    // to see what an add or refusal left behind.
    files_[path] = bytes;
    return {};
  }
  platform::Outcome DeleteFile(const std::string& path) override {
    files_.erase(path);
    return {};
  }
  platform::Outcome MakeFolder(const std::string& path) override {
    // Stored with its delimiter, so LookAt finds it however the path is spelled.
    folders_.insert(WithDelimiter(path));
    return {};
  }
  void RemoveFolderIfEmpty(const std::string& path) override {
    const std::string folder = WithDelimiter(path);
    // Any file whose path begins with the folder keeps it, however deep; folders nested inside it
    // do not count.
    for (const auto& [file, text] : files_) {
      if (file.compare(0, folder.size(), folder) == 0) return;
    }
    folders_.erase(folder);
  }
  std::string ToPlatform(const std::string& text) override { return text; }
  std::string FromPlatform(const std::string& text) override { return text; }
  std::string Environment(const std::string&) override { return ""; }
  bool HasPrivateTemporary() override { return false; }
  std::vector<Definition> Definitions(const Instance& instance) override {
    // The record is the only file an add writes here, so files_ shows exactly whether an add took
    // effect or was taken back.
    return {{RecordPath(instance.name), FormatRecord(instance)}};
  }
  std::vector<Command> Registrations(const Instance& instance) override {
    // One command, with "register" as its first words and "unregister" as its second; Removals
    // below leaves the second empty.
    return {{{"register", instance.name}, {"unregister", instance.name}}};
  }
  std::vector<Command> Removals(const std::string& name, const Instance*) override {
    return {{{"unregister", name}, {}}};
  }
  std::vector<std::string> FilesOf(const std::string& name) override {
    return {RecordPath(name)};
  }
  std::string ShowCommand(const std::vector<std::string>& words) override {
    return QuoteForShell(words);
  }
  Ran RunCommand(const std::vector<std::string>& words) override {
    // Every command is logged in shell quoting first. The one named by failing_ then returns
    // status 1 with "<word> failed here", which the failing rows expect inside their statement.
    ran_.push_back(QuoteForShell(words));
    if (words[0] == failing_) return Ran{true, "", 1, words[0] + " failed here"};
    return Ran{true, "", 0, ""};
  }
  Ran FirstPass(const Instance& instance) override {
    // The text the "add, taken" row finds after "first pass:\n  File ", built from the inbox and
    // the file name.
    return Ran{true, "", 0, "File " + instance.source_dir + instance.file + " stored\n\r"};
  }
  std::string FirstPassCommand(const Instance& instance) override {
    return "start " + instance.name;
  }
  std::string WhereLogged(const Instance&) override { return "the log"; }
  std::string StartHint(const Instance&, Mode) override { return "start it"; }
  // No runs are ever found, so status and check report none: the rows expect status 1 with "No
  // version stands now", and list shows "never".
  Facts LookAtRuns(const Instance&) override { return Facts{}; }
  Ran RunPass(const Instance&, const std::string&, const std::vector<std::string>&,
              const std::function<void(const std::string&)>&) override {
    // A pass always succeeds with no output, and the callback is never called.
    return Ran{true, "", 0, ""};
  }
  void RecordOutcome(const Instance&, bool, const LastRun&) override {}
  // Ordinary output, errors and told lines all land in one string, so a row's statement may come
  // from any of them; Tell drops its level and ends each line.
  void Print(const std::string& text) override { said_ += text; }
  void PrintError(const std::string& text) override { said_ += text; }
  void Tell(int, const std::string& line) override { said_ += line + "\n"; }

  // Adds the system's delimiter unless it is already last: "/srv/in" gives "/srv/in/", "" gives
  // "/" or "\". Keys of folders_ always have this form.
  std::string WithDelimiter(const std::string& path) const {
    const char delimiter = system_ == System::kSystemd ? '/' : '\\';
    return !path.empty() && path.back() == delimiter ? path : path + delimiter;
  }

  System system_;
  std::map<std::string, std::string> files_;
  std::set<std::string> folders_;
  // Keys end in a delimiter, so only paths beneath the link are redirected, not the link's own
  // name without one.
  std::map<std::string, std::string> links_;
  std::vector<std::string> ran_;
  std::string failing_;
  std::string said_;
};

// The host of each row: an inbox with its file, an instance "other" whose
// archive is "theirs/deep/", a link "link/" to "theirs/", and "out/".
StandInHost Staged(System system) {
  // Each call builds a fresh host, so no row sees what another row wrote.
  StandInHost host(system);
  // The empty part stages the root itself; "theirs/" and "theirs/deep/" are separate entries,
  // since folders_ holds no tree.
  for (const char* folder : {"", "in/", "out/", "theirs/", "theirs/deep/"})
    host.folders_.insert(host.At(folder));
  host.files_[host.At("in/x.tif")] = "chart";
  // A path through "link/" leads into "theirs/", which holds other's archive, so a refusal can
  // only come from checking where the link leads.
  host.links_[host.At("link/")] = host.At("theirs/");
  // Timer mode and an empty retention: the status row expects "every snapshot is kept" for this
  // instance.
  Instance other{"other", host.At("in/"), "x.tif", host.At("theirs/deep/"), Mode::kTimer, ""};
  // Written with the core's own formatter, so ParseRecord reads it back as it would read a record
  // that add had written.
  host.files_[host.RecordPath("other")] = FormatRecord(other);
  return host;
}

TEST(CtlRequestsTest, EachRequestGivesTheSameStatusAndStatementOnBothSystems) {
  const struct {
    std::string row;
    std::vector<std::string> words;  // "@x" stands for the path At("x").
    int status;
    std::string statement;  // What the output holds, the same on both.
    // Left empty, it matches no command, since each command here starts with "register" or
    // "unregister".
    std::string failing = "";   // The command that fails.
  } kRequests[] = {
      {"add, taken", {"add", "chart", "@in/", "x.tif", "@out/"}, 0, "first pass:\n  File "},
      {"add, an option first", {"add", "--dry-run", "chart", "@in/", "x.tif", "@out/"}, 0,
       "--- would run\n"},
      {"add, the inbox without its delimiter", {"add", "chart", "@in", "x.tif", "@out/"}, 0,
       "SOURCE_DIR gets its final delimiter: "},
      {"add, an empty OUTPUT_DIR names none", {"add", "chart", "@in/", "x.tif", "", "--dry-run"}, 0,
       "--- would run\n"},
      {"add, a retention policy",
       {"add", "chart", "@in/", "x.tif", "@out/", "--keep-daily", "30", "--keep-within=48h",
        "--dry-run"},
       0, "RETENTION=\"--keep-within 48h --keep-daily 30\"\n"},
      {"add, the default archive's retention", {"add", "chart", "@in/", "x.tif", "--dry-run"}, 0,
       "RETENTION=\"--keep-within 90d\"\n"},
      {"add, --keep-days and --keep-within",
       {"add", "chart", "@in/", "x.tif", "--keep-within", "2d", "--keep-days", "3"}, 2,
       "--keep-within"},
      {"add, an option given twice",
       {"add", "chart", "@in/", "x.tif", "--keep-daily", "2", "--keep-daily", "3"}, 2,
       "--keep-daily is given twice"},
      {"add, a count of 0", {"add", "chart", "@in/", "x.tif", "--keep-last", "0"}, 2,
       "--keep-last"},
      {"add, --keep-days empty", {"add", "chart", "@in/", "x.tif", "--keep-days", ""}, 2,
       "quorlithctl: --keep-days takes a whole number of days from 1 to 36500, not ''\n"},
      {"add, --keep-days 0", {"add", "chart", "@in/", "x.tif", "--keep-days=0"}, 2,
       "--keep-days takes a whole number of days from 1 to 36500, not '0'"},
      {"add, another instance's archive", {"add", "chart", "@in/", "x.tif", "@theirs/deep/"}, 2,
       "is refused: it is, holds or lies in the archive of the instance 'other'"},
      {"add, inside another's archive", {"add", "chart", "@in/", "x.tif", "@theirs/deep/sub/"}, 2,
       "the archive of the instance 'other'"},
      {"add, holding another's archive", {"add", "chart", "@in/", "x.tif", "@theirs/"}, 2,
       "the archive of the instance 'other'"},
      {"add, another's archive through a link", {"add", "chart", "@in/", "x.tif", "@link/"}, 2,
       "the archive of the instance 'other'"},
      {"add, the source inside its archive", {"add", "chart", "@in/", "x.tif", "@in/"}, 2,
       "lies inside its own archive"},
      {"add, a long name", {"add", std::string(213, 'a'), "@in/", "x.tif"}, 2,
       "has 213 characters; a name has at most 212"},
      {"add, a blank in the name", {"add", "a b", "@in/", "x.tif"}, 2, "holds ' ' (U+0020)"},
      {"add, a directory part in FILE", {"add", "chart", "@in/", "sub/x.tif"}, 2,
       "FILE 'sub/x.tif' is not a name alone"},
      {"add, a .. part", {"add", "chart", "@in/../in/", "x.tif"}, 2, "holds the part '..'"},
      {"add, an instance that exists", {"add", "other", "@in/", "x.tif", "@out/"}, 2,
       "the instance 'other' exists"},
      {"add, an unknown option", {"add", "chart", "@in/", "x.tif", "--keep"}, 2,
       "unknown option --keep"},
      {"add, its registration fails", {"add", "chart", "@in/", "x.tif", "@out/"}, 1,
       "quorlithctl: chart is not added: register chart failed: register failed here; what this "
       "call wrote is taken back\n",
       "register"},
      {"add, a missing inbox whose path could run a command",
       {"add", "chart", "@x'$(id)'/", "x.tif"}, 2,
       " does not exist: make it first, or correct the path; a scheduled run creates nothing there\n"},
      {"remove, taken", {"remove", "other"}, 0, "removed other: its schedule is stopped and deleted"},
      {"remove, a step fails", {"remove", "other"}, 1, "unregister other failed", "unregister"},
      {"remove, no such instance", {"remove", "chart"}, 2, "there is no instance 'chart'"},
      {"remove, nothing named", {"remove"}, 2, "remove takes one NAME, or --all"},
      {"status, an option first", {"status", "--days", "3", "other"}, 1,
       "other: timer\nRetention: every snapshot is kept\n"},
      {"status, --days out of range", {"status", "other", "--days", "5000"}, 2,
       "--days takes a whole number of days from 1 to 3660, not '5000'"},
      {"status, no such instance", {"status", "chart"}, 2, "there is no instance 'chart'"},
      {"check, nothing archived", {"check", "other"}, 1, "other: No version stands now"},
      {"list", {"list"}, 0, "timer never"},
  };
  // Each row runs once on each system, and the two outputs are then compared with their paths
  // folded together.
  for (const auto& request : kRequests) {
    std::map<System, std::string> statements;
    for (const System system : {System::kSystemd, System::kTaskScheduler}) {
      StandInHost host = Staged(system);
      host.failing_ = request.failing;
      // Copied before the run, so a refusal, or an add whose registration failed, can be checked
      // to have left files_ exactly as it was.
      const std::map<std::string, std::string> files_before = host.files_;
      std::vector<std::string> words;
      for (const std::string& word : request.words)
        words.push_back(word.compare(0, 1, "@") == 0 ? host.At(word.substr(1)) : word);
      const int status = RunQuorlithctl(host, words);
      const std::string where = request.row + (system == System::kSystemd ? ", systemd" : ", Windows");
      EXPECT_EQ(status, request.status) << where << ": " << host.said_;
      EXPECT_NE(host.said_.find(request.statement), std::string::npos) << where << ": " << host.said_;
      // A hint names no command that a pasted path could turn into another.
      EXPECT_EQ(host.said_.find("mkdir"), std::string::npos) << where;
      // A refusal writes nothing, and a failed add takes back what it wrote.
      if (status == 2 || (status == 1 && request.words[0] == "add")) {
        EXPECT_EQ(host.files_, files_before) << where;
      }
      std::string statement = host.said_;
      // Each system's root becomes "@": "/srv/in/x.tif" and "D:\in\x.tif" turn into "@in/x.tif"
      // and "@in\x.tif". The search resumes past each replacement.
      for (const char* place : {"/srv/", "D:\\"}) {
        for (std::string::size_type at = statement.find(place); at != std::string::npos;
             at = statement.find(place, at + 1))
          statement.replace(at, std::string(place).size(), "@");
      }
      statements[system] = statement;
    }
    // Paths aside, the same statement on both.
    if (request.words[0] != "add" || request.status == 2) {
      std::string linux_said = statements[System::kSystemd];
      std::string windows_said = statements[System::kTaskScheduler];
      for (std::string* said : {&linux_said, &windows_said}) {
        // Backslashes become slashes, so "@in\x.tif" equals "@in/x.tif"; Windows record paths then
        // read "C:/ProgramData/...", the spelling matched below.
        for (char& c : *said) c = c == '\\' ? '/' : c;
        // The archive's own lines are the native platform's look at a
        // Windows path here, which it cannot read as Windows would.
        for (const char* platform_line : {"Archive: ", "Note: "}) {
          const std::string::size_type at = said->find(platform_line);
          // Only the first such line goes, from its start through its newline.
          if (at != std::string::npos) said->erase(at, said->find('\n', at) + 1 - at);
        }
        // So is the picture of its hours, which is drawn only where it can
        // be listed: its ruler, and a row for each day.
        std::string kept;
        for (std::string::size_type at = 0; at < said->size();) {
          const std::string::size_type end = said->find('\n', at);
          const std::string line = said->substr(at, end == std::string::npos ? end : end + 1 - at);
          // A day row has '-' at offsets 4 and 7 and two blanks at offsets 10 and 11, as in
          // "YYYY-MM-DD  ..."; the ruler starts with twelve blanks and "00".
          const bool day = line.size() > 12 && line[4] == '-' && line[7] == '-' &&
                           line.compare(10, 2, "  ") == 0;
          if (line.compare(0, 14, "            00") != 0 && !day) kept += line;
          // The last line may lack a newline; then the loop ends at the string's end.
          at = end == std::string::npos ? said->size() : end + 1;
        }
        *said = kept;
        for (const char* records : {"/etc/quorlith/other.conf", "C:/ProgramData/Quorlith/other/instance.txt",
                                    "/etc/quorlith/chart.conf", "C:/ProgramData/Quorlith/chart/instance.txt"}) {
          // Only the first appearance of each record path becomes "RECORD", so a statement naming
          // a record twice would still differ between the systems.
          const std::string::size_type at = said->find(records);
          if (at != std::string::npos) said->replace(at, std::string(records).size(), "RECORD");
        }
      }
      EXPECT_EQ(linux_said, windows_said) << request.row;
    }
  }
}

TEST(CtlRequestsTest, WindowsComparesArchivesWithoutRegardToCase) {
  StandInHost host = Staged(System::kTaskScheduler);
  // The drive letter and every part differ in case from the staged "D:\theirs\deep\", yet the
  // archive must still be recognised as other's.
  EXPECT_EQ(RunQuorlithctl(host, {"add", "chart", host.At("in\\"), "x.tif", "d:\\THEIRS\\DEEP\\"}), 2);
  EXPECT_NE(host.said_.find("the archive of the instance 'other'"), std::string::npos) << host.said_;
}

// Systemd only: each row points "/srv/link/" somewhere else, and the refusal has to name that
// place, not the link.
TEST(CtlRequestsTest, PlacesAreCheckedWhereTheirLinksLead) {
  const struct {
    std::string row;
    std::string link;  // Where "/srv/link/" leads.
    std::vector<std::string> words;
    std::string statement;
  } kRequests[] = {
      {"an archive in the service's own /tmp", "/tmp/x/",
       {"add", "chart", "/srv/in/", "x.tif", "/srv/link/"}, "(it leads to /tmp/x/) cannot be kept"},
      {"an inbox in the service's own /tmp", "/var/tmp/in/",
       {"add", "chart", "/srv/link/", "x.tif"}, "cannot be read by the service"},
      {"a source inside its own archive", "/srv/out/in/",
       {"add", "chart", "/srv/link/", "x.tif", "/srv/out/"}, "lies inside its own archive"},
      {"an archive in /etc", "/etc/charts/",
       {"add", "chart", "/srv/in/", "x.tif", "/srv/link/"}, "/etc and everything in it"},
  };
  for (const auto& request : kRequests) {
    StandInHost host = Staged(System::kSystemd);
    // Replaces the staged link, so only this one redirects.
    host.links_ = {{"/srv/link/", request.link}};
    host.folders_.insert("/srv/link/");
    // The link itself looks like a folder holding the inbox's file, so the path as given exists,
    // and only its destination can cause the refusal.
    host.files_["/srv/link/x.tif"] = "chart";
    EXPECT_EQ(RunQuorlithctl(host, request.words), 2) << request.row << ": " << host.said_;
    EXPECT_NE(host.said_.find(request.statement), std::string::npos)
        << request.row << ": " << host.said_;
    EXPECT_EQ(host.said_.find("mkdir"), std::string::npos) << request.row;
  }
}

TEST(CtlRequestsTest, PathIsRefusedOnWindowsAlone) {
  for (const System system : {System::kSystemd, System::kTaskScheduler}) {
    StandInHost host = Staged(system);
    // With --dry-run nothing is registered, so on systemd the add must succeed, while on Windows
    // --path alone brings status 2.
    const int status =
        RunQuorlithctl(host, {"add", "chart", host.At("in/"), "x.tif", "--path", "--dry-run"});
    EXPECT_EQ(status, system == System::kSystemd ? 0 : 2) << host.said_;
  }
}

}  // namespace
}  // namespace quorlith::ctl

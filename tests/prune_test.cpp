// quorlith-prune, the real program on real temporary directories: what it
// removes, what it says, its exit status, and that everything but the
// snapshots that no rule keeps stays. The same table runs against the Linux binary, under
// qemu-user on ARM, and against quorlith-prune.exe under Wine.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/program.h"

namespace quorlith::testing {
namespace {

constexpr long long kHour = 3600;
constexpr long long kDay = 24 * kHour;

// The snapshot stamp of a time, in UTC (every row runs with TZ=UTC).
std::string Stamp(long long seconds) { return UtcStamp(seconds); }

// The names of the archive "a" that every row starts from, given the time
// now: old and new snapshots, and beside them everything that is not a
// snapshot of its own: a user's files, other extensions, names that are no
// date, the work folder, a directory named like an old snapshot (with a
// snapshot name inside it, which stays: nothing is descended into), and
// links at old snapshots' names to a directory and to a file outside, whose
// targets stay. Only a file, or a link to one, is a snapshot.
struct Layout {
  std::string old1, old2, young, no_extension, beside, beside_old, in_folder, link_to_folder,
      link_to_file, fifo, socket, device;
};
Layout Names(long long now) {
  Layout names;
  names.old1 = Stamp(now - 3 * kDay) + ".tif";
  names.old2 = Stamp(now - 40 * kDay) + ".tif";
  names.young = Stamp(now - kHour) + ".tif";
  names.no_extension = Stamp(now - 3 * kDay);
  names.beside = "x" + Stamp(now - 3 * kDay) + ".tif";
  names.beside_old = "x" + Stamp(now - 30 * kDay) + ".tif";
  names.in_folder = Stamp(now - 5 * kDay) + ".tif";
  names.link_to_folder = Stamp(now - 6 * kDay) + ".tif";
  names.link_to_file = Stamp(now - 7 * kDay) + ".tif";
  names.fifo = Stamp(now - 8 * kDay) + ".tif";
  names.socket = Stamp(now - 9 * kDay) + ".tif";
  names.device = Stamp(now - 10 * kDay) + ".tif";
  return names;
}

void MakeLayout(const std::string& root, long long now, bool windows) {
  const Layout names = Names(now);
  for (const std::string& directory :
       std::vector<std::string>{"a", "a/.q", "a/" + names.in_folder, "outside", "outside/folder"}) {
    ASSERT_EQ(0, RunProcess({"/bin/mkdir", "-p", root + "/" + directory}).exit_code);
  }
  for (const std::string& file : std::vector<std::string>{
           "a/" + names.old1, "a/" + names.old2, "a/" + names.young, "a/" + names.no_extension,
           "a/" + names.beside, "a/" + names.beside_old, "a/notes.txt", "a/" + names.old1 + ".bak",
           "a/2026-13-01_05.tif", "a/2026-02-30_05.tif", "a/" + Stamp(now - 3 * kDay) + ".png",
           "a/.q/" + names.old1, "a/" + names.in_folder + "/" + names.old1, "outside/target.tif",
           "outside/folder/" + names.old1}) {
    WriteFile(root + "/" + file, "version");
  }
  ASSERT_EQ(0, RunProcess(
                   {"/bin/ln", "-s", root + "/outside/folder", root + "/a/" + names.link_to_folder})
                   .exit_code);
  ASSERT_EQ(0, RunProcess({"/bin/ln", "-s", root + "/outside/target.tif",
                           root + "/a/" + names.link_to_file})
                   .exit_code);
  // Windows has no FIFOs or sockets; Wine shows them as plain files.
  if (!windows) {
    ASSERT_EQ(0, RunProcess({"/usr/bin/mkfifo", root + "/a/" + names.fifo}).exit_code);
    ASSERT_EQ(0, RunProcess({"/usr/bin/python3", "-c",
                             "import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])",
                             root + "/a/" + names.socket})
                     .exit_code);
    // A device, where this user may make one (root, with the capability);
    // the inventory then holds it, and it must stay like the rest.
    if (IsRoot()) RunProcess({"/bin/mknod", root + "/a/" + names.device, "c", "1", "3"});
  }
}

enum class Said {
  kRemoved,
  kWouldRemove,
  kBadDays,
  kWrongCount,
  kUnreadable,
  kBadPath,
  kBadExtension,
  kNoRule,
  kUnknownOption,
  kNoneBeside,
};

struct Case {
  const char* name;
  std::vector<std::string> parameters;  // Spelled with {R}; {OLD} etc. filled in below.
  // The entries of "a" that go, as Layout's members, and the snapshots that stay.
  std::vector<std::string Layout::*> removed;
  std::vector<std::string Layout::*> kept;
  Said said;
  int exit_code;
  // Makes the removal of the first removed entry fail (see FailRemoval).
  bool one_removal_fails = false;
};

// The snapshots of .tif in "a": files, and a link to a file. The link to a
// directory, the FIFO, the socket and the device at snapshot names are none.
#define TIF_SNAPSHOTS &Layout::old1, &Layout::old2, &Layout::link_to_file

const Case kCases[] = {
    // Only the old snapshots of .tif go: two files, and a link as a link.
    // Two days count back from the newest snapshot, an hour old.
    {"OldSnapshotsGoEverythingElseStays",
     {"{R}a/", ".tif", "2"},
     {TIF_SNAPSHOTS},
     {&Layout::young},
     Said::kRemoved,
     0},
    // A dry run tells the verdict on each and removes nothing.
    {"DryRunRemovesNothing",
     {"{R}a/", ".tif", "2", "--dry-run"},
     {TIF_SNAPSHOTS},
     {&Layout::young},
     Said::kWouldRemove,
     0},
    // The rules of a policy, its options anywhere on the line.
    {"KeepLastTwo",
     {"--keep-last", "2", "{R}a/", ".tif"},
     {&Layout::old2, &Layout::link_to_file},
     {&Layout::old1, &Layout::young},
     Said::kRemoved,
     0},
    {"KeepWithinAndMonthly",
     {"{R}a/", ".tif", "--keep-within", "8d", "--keep-monthly", "1", "--dry-run"},
     {&Layout::old2},
     {&Layout::link_to_file, &Layout::old1, &Layout::young},
     Said::kWouldRemove,
     0},
    // An empty extension: the snapshots of a file without one, and only
    // those. The only one is the newest, which always stays however old.
    {"EmptyExtensionTheNewestStays",
     {"{R}a/", "", "2"},
     {},
     {&Layout::no_extension},
     Said::kRemoved,
     0},
    // An archive path without a delimiter: the snapshots beside it, named after it.
    {"ArchivePathWithoutDelimiter",
     {"{R}a/x", ".tif", "2"},
     {&Layout::beside_old},
     {&Layout::beside},
     Said::kRemoved,
     0},
    // Nothing old enough: nothing goes, and that is no failure.
    {"NothingOldEnough",
     {"{R}a/", ".tif", "36500"},
     {},
     {TIF_SNAPSHOTS, &Layout::young},
     Said::kRemoved,
     0},
    // One removal fails: it is named with the reason, the others go on, 1.
    {"OneRemovalFails",
     {"{R}a/", ".tif", "2"},
     {TIF_SNAPSHOTS},
     {&Layout::young},
     Said::kRemoved,
     1,
     true},
    // A missing archive: the reason, 1.
    {"MissingArchive", {"{R}none/", ".tif", "2"}, {}, {}, Said::kUnreadable, 1},
    // A missing archive spelled without its delimiter names no snapshot at all.
    {"MissingArchiveWithoutDelimiter", {"{R}none", ".tif", "2"}, {}, {}, Said::kNoneBeside, 1},
    // Bad days and wrong counts: a message, the usage and 2; nothing goes.
    {"DaysLeadingZero", {"{R}a/", ".tif", "010"}, {}, {}, Said::kBadDays, 2},
    {"DaysTrailingGarbage", {"{R}a/", ".tif", "1x"}, {}, {}, Said::kBadDays, 2},
    {"DaysNegative", {"{R}a/", ".tif", "-5"}, {}, {}, Said::kBadDays, 2},
    {"DaysZero", {"{R}a/", ".tif", "0"}, {}, {}, Said::kBadDays, 2},
    {"DaysEmpty", {"{R}a/", ".tif", ""}, {}, {}, Said::kBadDays, 2},
    {"DaysHuge", {"{R}a/", ".tif", "99999999999999999999"}, {}, {}, Said::kBadDays, 2},
    // An empty archive path, and an extension that the archiver never takes.
    {"EmptyArchivePath", {"", ".tif", "2"}, {}, {}, Said::kBadPath, 2},
    {"ExtensionWithoutItsDot", {"{R}a/", "tif", "2"}, {}, {}, Said::kBadExtension, 2},
    {"TwoExtensions", {"{R}a/", ".tif.bak", "2"}, {}, {}, Said::kBadExtension, 2},
    {"TooFewParameters", {"{R}a/"}, {}, {}, Said::kWrongCount, 2},
    {"TooManyParameters", {"{R}a/", ".tif", "2", "--dry-run", "x"}, {}, {}, Said::kWrongCount, 2},
    {"UnknownOption", {"{R}a/", ".tif", "2", "--force"}, {}, {}, Said::kUnknownOption, 2},
    {"MisspeltDryRun", {"{R}a/", ".tif", "2", "--dryrun"}, {}, {}, Said::kUnknownOption, 2},
    {"NoRule", {"{R}a/", ".tif", "--dry-run"}, {}, {}, Said::kNoRule, 2},
};

// Every entry under `root` with its kind, so that what stayed can be compared.
std::vector<std::string> Inventory(const std::string& root) {
  std::vector<std::string> entries;
  std::string listing =
      RunProcess({"/usr/bin/find", root, "-mindepth", "1", "-printf", "%P %y\n"}).out;
  for (std::string::size_type at = 0; at < listing.size();) {
    const std::string::size_type end = listing.find('\n', at);
    entries.push_back(listing.substr(at, end - at));
    at = end + 1;
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Makes the removal of `path` fail for as long as it lives: an immutable
// file (chattr +i, root on a filesystem that has the flag), else a
// read-only archive directory (as another user than root). `why` says why
// neither could be staged.
class FailRemoval {
 public:
  FailRemoval(const std::string& path, const std::string& directory)
      : path_(path), directory_(directory) {
    if (IsRoot()) {
      immutable_ = RunProcess({"/usr/bin/chattr", "+i", path_}).exit_code == 0;
      if (!immutable_) why_ = "chattr +i is refused on this filesystem";
    } else {
      read_only_ = chmod(directory_.c_str(), 0555) == 0;
      if (!read_only_) why_ = "the archive cannot be made read-only";
    }
  }
  ~FailRemoval() {
    if (immutable_) RunProcess({"/usr/bin/chattr", "-i", path_});
    if (read_only_) chmod(directory_.c_str(), 0755);
  }
  const std::string& why() const { return why_; }
  bool every_removal_fails() const { return read_only_; }

 private:
  std::string path_, directory_, why_;
  bool immutable_ = false, read_only_ = false;
};

class PruneTest : public ::testing::TestWithParam<Case> {
 protected:
  Program program_;
};

TEST_P(PruneTest, RemovesOnlyOldSnapshots) {
  const Case& row = GetParam();
  const TemporaryDirectory root;
  const long long now = static_cast<long long>(time(nullptr));
  MakeLayout(root.path(), now, program_.windows());
  const Layout names = Names(now);
  std::vector<std::string> removed;
  for (const auto member : row.removed) removed.push_back(names.*member);
  std::sort(removed.begin(), removed.end());
  std::vector<std::string> parameters;
  for (const std::string& parameter : row.parameters) {
    parameters.push_back(program_.Spell(parameter, root.path()));
  }
  const std::vector<std::string> before = Inventory(root.path());

  // Named on standard error with a reason, and left where they are.
  std::vector<std::string> failed;
  int exit_code = row.exit_code;
  const auto take = [&](const std::string& name, bool fails) {
    const auto at = std::find(removed.begin(), removed.end(), name);
    if (at == removed.end()) return;
    removed.erase(at);
    if (fails) failed.push_back(name);
  };
  if (program_.windows()) {
    // Wine lists a link to a file as the file, which it opens only by
    // following the link: the program leaves it, says so, and the target stays.
    if (row.said == Said::kRemoved) {
      take(names.link_to_file, true);
      if (!failed.empty()) exit_code = 1;
    }
  }
  std::unique_ptr<FailRemoval> failure;
  const std::string failing = removed.empty() ? "" : removed[0];
  if (row.one_removal_fails) {
    failure = std::make_unique<FailRemoval>(root.path() + "/a/" + failing, root.path() + "/a");
    if (!failure->why().empty()) GTEST_SKIP() << failure->why();
  }
  RunOptions options;
  options.environment = {{"TZ", "UTC"}};
  const RunResult result = program_.Run(parameters, options);
  if (failure != nullptr) {
    for (const std::string& name :
         failure->every_removal_fails() ? removed : std::vector<std::string>{failing}) {
      take(name, true);
    }
  }
  failure.reset();
  std::sort(failed.begin(), failed.end());

  EXPECT_FALSE(result.hung) << Describe(result);
  EXPECT_EQ(exit_code, result.exit_code) << Describe(result);
  const std::string prefix =
      *std::find_if(row.parameters.begin(), row.parameters.end(), [](const std::string& parameter) {
        return parameter.rfind("{R}", 0) == 0 || parameter.empty();
      });
  const std::string base = prefix.substr(0, prefix.rfind('/') + 1);
  std::string expected;
  switch (row.said) {
    case Said::kRemoved: {
      for (const std::string& name : removed) expected += "removed " + base + name + "\n";
      expected += "removed " + std::to_string(removed.size()) +
                  (removed.size() == 1 ? " snapshot" : " snapshots") + ", kept " +
                  std::to_string(row.kept.size());
      if (!failed.empty())
        expected += "; " + std::to_string(failed.size()) + " could not be removed";
      expected += "\n";
      EXPECT_EQ(program_.Spell(expected, root.path()), result.out) << Describe(result);
      for (const std::string& name : failed) {
        const std::string named =
            program_.Spell("cannot remove " + base + name + ": ", root.path());
        EXPECT_NE(std::string::npos, result.err.find(named)) << Describe(result);
      }
      if (failed.empty()) {
        EXPECT_EQ("", result.err);
      }
      break;
    }
    case Said::kWouldRemove: {
      // Every snapshot, oldest first, with its verdict; the rules that keep
      // one follow it in brackets.
      std::vector<std::string> all;
      for (const auto member : row.kept) all.push_back(names.*member);
      all.insert(all.end(), removed.begin(), removed.end());
      std::sort(all.begin(), all.end());
      std::string::size_type at = 0;
      for (const std::string& name : all) {
        const bool goes = std::find(removed.begin(), removed.end(), name) != removed.end();
        const std::string line = program_.Spell(
            (goes ? "remove " : "keep ") + base + name + (goes ? "\n" : " ("), root.path());
        EXPECT_EQ(at, result.out.find(line, at)) << line << Describe(result);
        at = result.out.find('\n', at) + 1;
      }
      EXPECT_EQ("would remove " + std::to_string(removed.size()) +
                    (removed.size() == 1 ? " snapshot" : " snapshots") + ", keep " +
                    std::to_string(row.kept.size()) + " (dry run: nothing removed)\n",
                result.out.substr(at))
          << Describe(result);
      EXPECT_EQ("", result.err);
      break;
    }
    case Said::kBadDays:
      EXPECT_EQ(0u, result.err.find("quorlith-prune: days must be a whole number from 1 to 36500, "
                                    "not \"" +
                                    row.parameters[2] + "\""))
          << Describe(result);
      EXPECT_NE(std::string::npos, result.err.find("\nUsage: quorlith-prune ")) << Describe(result);
      EXPECT_EQ("", result.out);
      break;
    case Said::kBadPath:
      EXPECT_EQ(0u, result.err.find("quorlith-prune: the archive's path is empty\nUsage: "))
          << Describe(result);
      EXPECT_EQ("", result.out);
      break;
    case Said::kBadExtension:
      EXPECT_EQ(0u, result.err.find("quorlith-prune: ext must be empty or one extension with its "
                                    "dot, as the archiver takes it from the file's name (.tif), "
                                    "not \"" +
                                    row.parameters[1] + "\"\nUsage: "))
          << Describe(result);
      EXPECT_EQ("", result.out);
      break;
    case Said::kWrongCount:
      EXPECT_EQ(0u, result.err.find("quorlith-prune: wrong number of parameters: "))
          << Describe(result);
      EXPECT_EQ("", result.out);
      break;
    case Said::kNoRule:
      EXPECT_EQ(0u, result.err.find("quorlith-prune: no retention rule is given: give DAYS or at "
                                    "least one --keep option\nUsage: "))
          << Describe(result);
      EXPECT_EQ("", result.out);
      break;
    case Said::kUnknownOption:
      EXPECT_EQ(0u, result.err.find("quorlith-prune: unknown option " + row.parameters.back() +
                                    (row.parameters.back() == "--dryrun"
                                         ? " (did you mean --dry-run?)\nUsage: "
                                         : "\nUsage: ")))
          << Describe(result);
      EXPECT_EQ("", result.out);
      break;
    case Said::kNoneBeside:
      EXPECT_EQ(0u,
                result.err.find(program_.Spell("the archive's path " + prefix +
                                                   " ends without a delimiter, and no "
                                                   "snapshot's name starts with \"none\" beside it",
                                               root.path())))
          << Describe(result);
      EXPECT_EQ("", result.out);
      break;
    case Said::kUnreadable:
      EXPECT_EQ(0u, result.err.find(
                        program_.Spell("cannot read the archive " + prefix + ": ", root.path())))
          << Describe(result);
      EXPECT_EQ("", result.out);
      break;
  }
  // Everything else stays, targets of links included.
  if (row.said == Said::kWouldRemove) removed.clear();
  std::vector<std::string> after = before;
  after.erase(std::remove_if(after.begin(), after.end(),
                             [&](const std::string& entry) {
                               for (const std::string& name : removed) {
                                 if (entry.rfind("a/" + name + " ", 0) == 0) return true;
                               }
                               return false;
                             }),
              after.end());
  EXPECT_EQ(after, Inventory(root.path()));
}

INSTANTIATE_TEST_SUITE_P(Cases, PruneTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Two prunes of one archive at once: each removes what it can, counts a
// snapshot that the other removed first as removed, and neither fails.
TEST_F(PruneTest, TwoAtOnceBothSucceed) {
  const TemporaryDirectory root;
  const long long now = static_cast<long long>(time(nullptr));
  ASSERT_EQ(0, RunProcess({"/bin/mkdir", root.path() + "/a"}).exit_code);
  constexpr int kSnapshots = 1500;
  for (int i = 0; i < kSnapshots; ++i) {
    WriteFile(root.path() + "/a/" + Stamp(now - i * kHour) + ".tif", "v");
  }
  RunOptions options;
  options.environment = {{"TZ", "UTC"}};
  const std::vector<std::string> parameters = {program_.Spell("{R}a/", root.path()), ".tif",
                                               "--keep-last", "1"};
  Child first = program_.Start(parameters, root.path() + "/out1", root.path() + "/err1", options);
  Child second = program_.Start(parameters, root.path() + "/out2", root.path() + "/err2", options);
  const RunResult results[] = {WaitProcess(first), WaitProcess(second)};
  for (int i = 0; i < 2; ++i) {
    const std::string out = ReadFile(root.path() + "/out" + std::to_string(i + 1));
    const std::string err = ReadFile(root.path() + "/err" + std::to_string(i + 1));
    EXPECT_EQ(0, results[i].exit_code) << err;
    EXPECT_EQ("", err);
    // Each removes what its listing held; one that started late listed fewer.
    const std::string total = out.substr(out.rfind('\n', out.size() - 2) + 1);
    EXPECT_EQ(0u, total.find("removed ")) << total;
    EXPECT_NE(std::string::npos, total.find(" snapshots, kept 1\n")) << total;
  }
  EXPECT_EQ(std::vector<std::string>{Stamp(now) + ".tif f"}, Inventory(root.path() + "/a"));
}

}  // namespace
}  // namespace quorlith::testing

// quorlith-watch, the real program on real temporary directories, fed by a
// real producer: the Linux binaries, or under Wine quorlith-watch.exe and a
// producer.exe, so that on Windows the writer's open handle keeps readers out
// as a Windows producer's does.
//
// QUORLITH_BINARY names the watcher, QUORLITH_PRODUCER the producer
// (tests/support/producer.cpp); QUORLITH_WINE, when set, the Wine loader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/count.h"
#include "tests/support/program.h"

namespace quorlith::testing {
namespace {

constexpr long long kHour7 = 1218786432;  // 2008-08-15 07:47:12 UTC
constexpr long long kHour8 = kHour7 + 900;
constexpr long long kHour9 = kHour7 + 4800;

// One version: `size` bytes of `fill`, last modified at `seconds`.
struct Version {
  std::size_t size;
  char fill;
  long long seconds;
  std::string bytes() const { return std::string(size, fill); }
};

bool WaitUntil(const std::function<bool()>& done, int milliseconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class WatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = producer_.Unavailable(); !why.empty()) GTEST_SKIP() << why;
    in_ = root_.path() + "/in/";
    out_ = root_.path() + "/out/";
    ASSERT_EQ(0, mkdir(in_.c_str(), 0755));
    ASSERT_EQ(0, mkdir(out_.c_str(), 0755));
  }

  void TearDown() override {
    if (watcher_.pid > 0) {
      kill(-watcher_.pid, SIGKILL);
      WaitProcess(watcher_);
    }
  }

  // Starts the watcher on `source_dir` (default: in/), and waits until it
  // watches, or has said that it cannot.
  void StartWatcher(const std::string& source_dir = "", const std::string& name = "chart.tif") {
    const std::string log = root_.path() + "/watch.log";
    log_ = log;
    err_ = root_.path() + "/watch.err";
    RunOptions options;
    options.environment = {{"TZ", "UTC"}};
    options.timeout_ms = 30000;
    const std::string in = source_dir.empty() ? in_ : source_dir;
    watcher_ = program_.Start({Native(in), name, Native(out_)}, log, err_, options);
    ASSERT_TRUE(WaitUntil(
        [&] {
          return Log().find("Watching") != std::string::npos ||
                 Log().find("Warning:") != std::string::npos;
        },
        30000))
        << Story();
  }

  // A thread of the watcher that is parked in a wait of Wine's server (it
  // reads its wait pipe), the others first; -1 when none is now.
  pid_t ParkedThread() const {
    const std::string tasks = "/proc/" + std::to_string(watcher_.pid) + "/task/";
    pid_t parked = -1;
    for (const std::string& task : ListDirectory(tasks)) {
      if (ReadFile(tasks + task + "/wchan").find("pipe_read") == std::string::npos) continue;
      parked = static_cast<pid_t>(std::stol(task));
      if (parked != watcher_.pid) break;
    }
    return parked;
  }

  // Asks the watcher to stop as Ctrl+C or a service manager does. Under Wine
  // Ctrl+C is a SIGINT, whose handler starts the thread that runs the
  // program's console handler from inside the signal handler; one that lands
  // while the thread it interrupts is in the C library's malloc (Wine's own
  // code allocates in many calls: listing a directory, resolving a path)
  // deadlocks the process for good. Windows starts that thread from outside,
  // interrupting nothing, so the signal goes to a thread that is parked in a
  // wait, where it interrupts nothing either.
  void SendStop(int signal_number) {
    if (program_.windows()) {
      for (int look = 0; look < 200; ++look) {
        const pid_t parked = ParkedThread();
        if (parked > 0 && syscall(SYS_tgkill, watcher_.pid, parked, signal_number) == 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    kill(watcher_.pid, signal_number);
  }

  // Stops the watcher as Ctrl+C or a service manager does, and returns how it
  // ended.
  RunResult StopWatcher(int signal_number) {
    SendStop(signal_number);
    RunResult result = WaitProcess(watcher_);
    watcher_.pid = -1;
    return result;
  }

  // The signals that stop the watcher here: SIGTERM and SIGINT on Linux;
  // under Wine, SIGINT, which arrives as Ctrl+C.
  std::vector<int> StopSignals() const {
    if (program_.windows()) return {SIGINT};
    return {SIGTERM, SIGINT};
  }

  // Stops the watcher, which must end with status 0, and expects the archive
  // to hold exactly these snapshots, each one whole.
  void StopAndExpect(const std::vector<std::pair<std::string, Version>>& snapshots) {
    const RunResult stopped = StopWatcher(StopSignals()[0]);
    EXPECT_EQ(0, stopped.exit_code) << Describe(stopped);
    std::vector<std::string> names;
    for (const auto& snapshot : snapshots) names.push_back(snapshot.first);
    EXPECT_EQ(names, ListDirectory(out_)) << Story();
    for (const auto& [name, version] : snapshots) {
      if (Exists(out_ + name)) {
        EXPECT_EQ(version.bytes(), ReadFile(out_ + name)) << name;
      }
    }
  }

  // Mounts the FUSE filesystem of tests/support/no_links_fs.py, with
  // `option`, on fuse/ in the temporary root, for the rest of the test.
  void MountFuse(const std::string& option) {
    fuse_dir_ = root_.path() + "/fuse/";
    ASSERT_EQ(0, mkdir(fuse_dir_.c_str(), 0755));
    fuse_ = std::make_unique<NoLinksMount>(root_.path(), fuse_dir_, option);
    ASSERT_TRUE(fuse_->mounted()) << "the FUSE filesystem did not come up";
  }

  std::string Native(const std::string& path) const {
    std::string spelled = path;
    return program_.windows()
               ? program_.Spell("{R}" + spelled.substr(root_.path().size() + 1), root_.path())
               : spelled;
  }

  std::string Log() const { return Exists(log_) ? ReadFile(log_) : ""; }
  std::string Story() const {
    return "watcher's output:\n" + Log() + "\nits errors:\n" + (Exists(err_) ? ReadFile(err_) : "");
  }

  // The snapshots in the archive: on Windows, a pass's work folder stands
  // beside them while it copies.
  std::size_t Snapshots() const {
    std::size_t count = 0;
    for (const std::string& name : ListDirectory(out_)) count += name[0] != '.';
    return count;
  }

  // Whether the watcher has ended; it is left for WaitProcess to collect.
  bool Ended() const {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(watcher_.pid), &info, WEXITED | WNOHANG | WNOWAIT) ==
               0 &&
           info.si_pid == watcher_.pid;
  }

  // The passes that the watcher has made: one report line each.
  int Passes() const {
    const std::string log = Log();
    return Count(log, " stored\n") + Count(log, " Error: ");
  }

  void Produce(const std::vector<std::string>& arguments) {
    const RunResult result = producer_.Run(arguments);
    ASSERT_EQ(0, result.exit_code) << "producer " << arguments[0] << ": " << Describe(result);
  }
  // Writes `version` into the inbox, as `how` says.
  void Produce(const std::string& how, const Version& version, const std::string& extra = "") {
    std::vector<std::string> arguments = {
        how, Native(in_ + "chart.tif"), std::to_string(version.size), std::string(1, version.fill),
        std::to_string(version.seconds)};
    if (!extra.empty()) arguments.push_back(extra);
    Produce(arguments);
  }

  // Renames `version` into place (the inbox, or `into`) from the test itself. A version renamed
  // into place holds no handle that a pass could meet, so a producer of the system's own would add
  // nothing but its start (a Wine start on Windows).
  void Land(const Version& version, const std::string& into = "") {
    const std::string path = into.empty() ? in_ + "chart.tif" : into;
    WriteFile(path + ".new", version.bytes());
    SetModificationTime(path + ".new", version.seconds);
    ASSERT_EQ(0, rename((path + ".new").c_str(), path.c_str()));
  }

  Program program_;
  Program producer_{"QUORLITH_PRODUCER"};
  TemporaryDirectory root_;
  // Declared after the root, so that it is unmounted before the root goes.
  std::unique_ptr<NoLinksMount> fuse_;
  std::string in_, out_, log_, err_, fuse_dir_;
  Child watcher_;
};

// Versions land one after another, in two hours, each written in place by the
// producer or renamed into place (Land): the archive holds exactly the first
// version of each hour, whole, and nothing else, and the watcher's line after
// each says whether it was kept. Each way brings both a kept version and one
// that is not. Each version is written once the watcher has reported on the
// one before, as versions minutes apart would be.
TEST_F(WatchTest, FirstVersionOfEachHourIsArchivedWhole) {
  const struct {
    Version version;
    const char* how;
  } rows[] = {
      {{100000, 'a', kHour7}, "write"},         // The first of hour 07: kept.
      {{101000, 'b', kHour7 + 300}, "rename"},  // A later one of 07: not kept.
      {{102000, 'c', kHour8}, "rename"},        // The first of 08: kept.
      {{103000, 'd', kHour8 + 300}, "write"},   // A later one of 08: not kept.
  };
  StartWatcher();
  // The first pass finds no file yet.
  ASSERT_TRUE(WaitUntil([&] { return Passes() == 1; }, 30000)) << Story();
  for (const auto& row : rows) {
    const int passes = Passes();
    if (std::string(row.how) == "write") {
      Produce(row.how, row.version);
    } else {
      ASSERT_NO_FATAL_FAILURE(Land(row.version));
    }
    ASSERT_TRUE(WaitUntil([&] { return Passes() > passes; }, 30000))
        << "no pass for the version of '" << row.version.fill << "', " << row.how << "\n"
        << Story();
  }
  StopAndExpect({{"2008-08-15_07.tif", rows[0].version}, {"2008-08-15_08.tif", rows[2].version}});
  EXPECT_EQ(0, Count(Log(), "Error: File")) << Story();
  // Each stored line is followed by the watcher's own, which says whether
  // this version is the one kept: two hours, each kept once.
  const std::string log = Log();
  for (const char* hour : {"07", "08"}) {
    EXPECT_EQ(1, Count(log, std::string(" Kept as 2008-08-15_") + hour + ".tif\n\r")) << Story();
  }
  EXPECT_EQ(
      Count(log, " stored\n\r"),
      Count(log, " Kept as ") +
          Count(log, ".tif already holds this hour's first version; this one is not kept\n\r"))
      << Story();
  EXPECT_LE(2, Count(log, "this one is not kept")) << Story();
}

// Something that holds no file at the snapshot name (here a FIFO) keeps no
// version of the hour: the watcher says so in the error line, never that the
// hour is already held, and once the name is free a retry keeps the version.
TEST_F(WatchTest, NoFileAtTheSnapshotNameIsAnError) {
  if (program_.windows()) GTEST_SKIP() << "Windows makes no FIFOs";
  const Version version{5000, 'f', kHour7};
  const std::string snapshot = out_ + "2008-08-15_07.tif";
  ASSERT_EQ(0, mkfifo(snapshot.c_str(), 0600));
  ASSERT_NO_FATAL_FAILURE(Land(version));
  StartWatcher();
  ASSERT_TRUE(WaitUntil(
      [&] {
        return Log().find(" not stored as " + Native(snapshot) +
                          ": a FIFO, a socket or a device stands there\n\r") != std::string::npos;
      },
      30000))
      << Story();
  EXPECT_EQ(0, Count(Log(), "already holds")) << Story();
  ASSERT_EQ(0, unlink(snapshot.c_str()));
  ASSERT_TRUE(WaitUntil(
      [&] { return Log().find(" Kept as 2008-08-15_07.tif") != std::string::npos; }, 60000))
      << Story();
  StopAndExpect({{"2008-08-15_07.tif", version}});
}

// A producer that creates the file, writes half, stalls, and then writes the
// rest, as a download does: never a partial snapshot. While the file is half
// written it carries the current hour, so a partial copy would stand under
// that hour. The file's creation brings a pass on every system (once settled,
// a quarter of a second later). The stall outlasts that pass's wait for a
// second's quiet, which is how a pass takes a file whose writers it cannot
// keep out: so only the pass's finding that a writer holds the file (the
// lease on Linux, the sharing mode on Windows) keeps the copy out. (A
// download that truncates a file already there brings the same pass on
// Windows, and on Linux none before its close: one version proves what more
// would.)
TEST_F(WatchTest, DownloadLikeProducerNeverPartial) {
  const Version download{2 << 20, 'p', kHour7};
  StartWatcher();
  Produce("download", download, "1500");
  ASSERT_TRUE(WaitUntil([&] { return Snapshots() > 0; }, 30000)) << Story();
  StopAndExpect({{"2008-08-15_07.tif", download}});
}

// The inbox is removed and made again: the watcher says so, watches the new
// one, archives what landed in it while nobody watched, and what lands in it
// after. The versions are renamed into place, so that none is met half
// written while the watch is set up again, and so that the last is passed
// at once on the event of the new watch.
TEST_F(WatchTest, InboxRemovedAndRecreated) {
  const Version before{5000, 'x', kHour7}, after{6000, 'y', kHour8}, later{7000, 'z', kHour9};
  ASSERT_NO_FATAL_FAILURE(Land(before));
  StartWatcher();
  ASSERT_TRUE(WaitUntil([&] { return Exists(out_ + "2008-08-15_07.tif"); }, 30000)) << Story();

  ASSERT_EQ(0, RunProcess({"/bin/rm", "-rf", in_}).exit_code);
  ASSERT_TRUE(
      WaitUntil([&] { return Log().find("Warning: cannot watch") != std::string::npos; }, 30000))
      << Story();
  ASSERT_EQ(0, mkdir(in_.c_str(), 0755));
  ASSERT_NO_FATAL_FAILURE(Land(after));
  ASSERT_TRUE(WaitUntil([&] { return Log().find(" again\n") != std::string::npos; }, 90000))
      << Story();
  ASSERT_TRUE(WaitUntil([&] { return Exists(out_ + "2008-08-15_08.tif"); }, 30000)) << Story();
  // Watched again: a version that lands now is archived too.
  ASSERT_NO_FATAL_FAILURE(Land(later));
  ASSERT_TRUE(WaitUntil([&] { return Exists(out_ + "2008-08-15_09.tif"); }, 30000)) << Story();

  StopAndExpect(
      {{"2008-08-15_07.tif", before}, {"2008-08-15_08.tif", after}, {"2008-08-15_09.tif", later}});
}

// 100 versions written as fast as the producer can: the writes come together
// into a few passes, where a watcher that passed once per write would make
// 100, and what is archived of them (under the current hour, their time) is
// one whole version. Once it stands, a version is renamed into place: it is
// passed at once, after any that the burst still brought, so its line marks
// the end of those with no wait for the watcher to fall quiet.
TEST_F(WatchTest, BurstOfWritesGetsFewPasses) {
  const Version marker{5000, 'm', kHour8};
  ASSERT_NO_FATAL_FAILURE(Land(Version{5000, 'x', kHour7}));
  StartWatcher();
  ASSERT_TRUE(WaitUntil([&] { return Passes() == 1; }, 30000)) << Story();

  const auto start = std::chrono::steady_clock::now();
  Produce({"burst", Native(in_ + "chart.tif"), "100"});
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(WaitUntil([&] { return Snapshots() >= 2; }, 30000)) << Story();
  ASSERT_NO_FATAL_FAILURE(Land(marker));
  ASSERT_TRUE(WaitUntil(
      [&] { return Log().find(" Kept as 2008-08-15_08.tif\n") != std::string::npos; }, 30000))
      << Story();
  const int passes = Passes() - 1;
  // At most one pass for each second that the burst lasted, and three more:
  // one for the settled end, one for a look that met the last writes, and
  // the renamed version's.
  EXPECT_LE(passes, 3 + static_cast<int>(seconds)) << "burst of " << seconds << " s\n" << Story();
  RecordProperty("burst_seconds", std::to_string(seconds));
  RecordProperty("passes", passes);

  const RunResult stopped = StopWatcher(StopSignals()[0]);
  EXPECT_EQ(0, stopped.exit_code) << Describe(stopped);
  EXPECT_EQ(marker.bytes(), ReadFile(out_ + "2008-08-15_08.tif"));
  EXPECT_LE(3u, ListDirectory(out_).size()) << "no version of the burst archived";
  for (const std::string& name : ListDirectory(out_)) {
    if (name == "2008-08-15_07.tif" || name == "2008-08-15_08.tif") continue;
    const std::string bytes = ReadFile(out_ + name);
    EXPECT_EQ(0u, bytes.rfind("burst version ", 0)) << name << ": " << bytes;
    EXPECT_EQ('\n', bytes.back()) << name << " is not whole";
  }
}

// Stopped in the middle of a copy (a source on a slow filesystem): the
// watcher says the version was not stored, leaves no temporary file behind
// and exits with 0.
TEST_F(WatchTest, StopMidCopyLeavesNothing) {
  if (const std::string why = WhyNoFuse(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_NO_FATAL_FAILURE(MountFuse("--slow-reads"));
  const std::string mountpoint = fuse_dir_;
  const NoLinksMount& mount = *fuse_;
  // 8 MiB in reads of at most 128 KiB, each a twentieth of a second: over
  // three seconds of copying.
  const Version large{8 << 20, 'L', kHour7};
  for (const int signal_number : StopSignals()) {
    SCOPED_TRACE(strsignal(signal_number));
    WriteFile(mount.backing() + "/chart.tif", large.bytes());
    remove((mount.backing() + ".reading").c_str());
    StartWatcher(mountpoint);
    ASSERT_TRUE(WaitUntil([&] { return Exists(mount.backing() + ".reading"); }, 30000))
        << "the copy never started\n"
        << Story();
    // A few reads in, so that the copy and its temporary file stand.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const RunResult stopped = StopWatcher(signal_number);
    EXPECT_EQ(0, stopped.exit_code) << Describe(stopped) << "\n" << Story();
    EXPECT_NE(std::string::npos, Log().find("stopped before the copy was complete\n")) << Story();
    EXPECT_NE(std::string::npos, Log().find(" Stopped.\n")) << Story();
    EXPECT_EQ(std::vector<std::string>{}, ListDirectory(out_)) << "left in the archive";
  }
}

// Stopped while a writer holds the source open (a logger): each pass meets
// it, and its tries to shut writers out are refused at once. The stop still
// ends the watcher while the writer holds on, rather than when it lets go,
// and nothing is stored.
TEST_F(WatchTest, StopWhileAWriterHoldsTheSource) {
  const Version held{1 << 20, 'h', kHour7};
  StartWatcher();
  // Held for 25 s: a watcher that waited for the writer would end after it.
  Child writer = producer_.Start({"hold", Native(in_ + "chart.tif"), std::to_string(held.size),
                                  std::string(1, held.fill), std::to_string(held.seconds), "25000"},
                                 root_.path() + "/writer.out", root_.path() + "/writer.err");
  const auto writer_ended = [&writer] {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(writer.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == writer.pid;
  };
  struct stat status {};
  ASSERT_TRUE(WaitUntil(
      [&] {
        return stat((in_ + "chart.tif").c_str(), &status) == 0 &&
               status.st_size == static_cast<off_t>(held.size);
      },
      30000))
      << "the writer never wrote\n"
      << Story();
  // A second for the watcher to meet the writer, pass after pass.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const RunResult stopped = StopWatcher(StopSignals()[0]);
  const bool ended_first = !writer_ended();
  kill(-writer.pid, SIGKILL);
  WaitProcess(writer);
  EXPECT_EQ(0, stopped.exit_code) << Describe(stopped) << "\n" << Story();
  EXPECT_TRUE(ended_first) << "the watcher ended only once the writer let go\n" << Story();
  EXPECT_NE(std::string::npos, Log().find(" Stopped.\n")) << Story();
  EXPECT_EQ(0u, Snapshots()) << Story();
}

// Stopped while the content is read again after the quiet second (a source
// whose writers are out of sight, on a slow filesystem): the reading ends at
// the stop, and the version is not stored, rather than read to its end and
// published.
TEST_F(WatchTest, StopDuringTheComparisonLeavesNothing) {
  if (const std::string why = WhyNoFuse(); !why.empty()) GTEST_SKIP() << why;
  if (program_.windows()) {
    GTEST_SKIP() << "under Wine the FUSE source is on a local drive, whose writers the share "
                    "mode keeps out: no comparison follows the copy";
  }
  ASSERT_NO_FATAL_FAILURE(MountFuse("--slow-reads"));
  const NoLinksMount& mount = *fuse_;
  // 2 MiB in reads of at most 128 KiB, each a twentieth of a second: under a
  // second of copying, a quiet second, and over three seconds comparing in
  // smaller reads.
  const std::string reading = mount.backing() + ".reading";
  WriteFile(mount.backing() + "/chart.tif", Version{2 << 20, 'L', kHour7}.bytes());
  remove(reading.c_str());
  StartWatcher(fuse_dir_);
  ASSERT_TRUE(WaitUntil([&] { return Exists(reading); }, 30000)) << "no copy\n" << Story();
  // The quiet second is the first time that nothing is read for a while;
  // the comparison reads again after it.
  ASSERT_TRUE(WaitUntil(
      [&] {
        remove(reading.c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return !Exists(reading);
      },
      30000))
      << "no quiet second\n"
      << Story();
  ASSERT_TRUE(WaitUntil([&] { return Exists(reading); }, 30000)) << "no comparison\n" << Story();
  const RunResult stopped = StopWatcher(StopSignals()[0]);
  EXPECT_EQ(0, stopped.exit_code) << Describe(stopped) << "\n" << Story();
  EXPECT_NE(std::string::npos, Log().find("stopped before the copy was complete\n")) << Story();
  EXPECT_EQ(std::vector<std::string>{}, ListDirectory(out_)) << "left in the archive";
}

// Two versions renamed into place 0.1 s apart, the first in one hour and the
// second in the next: each is finished when it lands, so each is taken at
// once, and both hours are archived.
TEST_F(WatchTest, RenamedVersionsAcrossAnHourAreBothKept) {
  const Version first{5000, 'a', kHour7}, second{5000, 'b', kHour8};
  StartWatcher();
  Produce({"renames", Native(in_ + "chart.tif"), std::to_string(first.size),
           std::string(1, first.fill), std::to_string(first.seconds), "100",
           std::string(1, second.fill), std::to_string(second.seconds)});
  // The second comes last: once it stands, the first's pass is over.
  ASSERT_TRUE(WaitUntil([&] { return Exists(out_ + "2008-08-15_08.tif"); }, 10000)) << Story();
  StopAndExpect({{"2008-08-15_07.tif", first}, {"2008-08-15_08.tif", second}});
}

// The source's directory given without its delimiter, which starts the file
// name instead ("in" and "/chart.tif"): the watch stands on the directory that
// the whole path names, so a version renamed into place brings its pass at
// once, not at the next look seconds later.
TEST_F(WatchTest, DelimiterInTheFileNameIsWatchedAlike) {
  const Version first{5000, 'a', kHour7}, second{5000, 'b', kHour8};
  Land(first);
  StartWatcher(in_.substr(0, in_.size() - 1), program_.windows() ? "\\chart.tif" : "/chart.tif");
  ASSERT_TRUE(WaitUntil([&] { return Count(Log(), "Kept as") == 1; }, 10000)) << Story();
  // The watcher is back to waiting by now: only an event, or the look, can
  // bring the next pass.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Land(second);
  // Well inside the five seconds after which a look would find it.
  EXPECT_TRUE(WaitUntil([&] { return Exists(out_ + "2008-08-15_08.tif"); }, 2500))
      << "no event brought a pass\n"
      << Story();
  StopAndExpect({{"2008-08-15_07.tif", first}, {"2008-08-15_08.tif", second}});
}

// A writer writes a version and holds the file open for 0.6 s, so that the
// pass that its creation brings (a quarter of a second later, once settled)
// meets it busy; 0.35 s after its close, a second version of the same hour
// is renamed into place. The hour keeps the first version: the pass that met
// the writer tries again within itself, and the close brings a pass too.
// (A pass gives up on a writer only after seconds; that the close after
// such a pass still brings one is the watcher's rule, proven on the virtual
// clock in watcher_test.)
TEST_F(WatchTest, CloseAfterBusyPassBringsAPass) {
  const Version first{5000, 'a', kHour7}, second{5000, 'b', kHour7 + 60};
  StartWatcher();
  Produce({"hold", Native(in_ + "chart.tif"), std::to_string(first.size),
           std::string(1, first.fill), std::to_string(first.seconds), "600", "350",
           std::string(1, second.fill), std::to_string(second.seconds)});
  // The pass of the close and that of the second version; the archive says
  // which version was kept either way.
  WaitUntil([&] { return Count(Log(), " stored\n") >= 2; }, 6000);
  StopAndExpect({{"2008-08-15_07.tif", first}});
  if (HasFailure()) ADD_FAILURE() << Story();
}

// Standard output is a pipe that nobody reads, full from the start (a
// stalled journal): new hours land and all are archived all the same. A
// stop while output is blocked ends the watcher within a second: whether
// output drains meanwhile, and then gets the lines that waited, "Stopped."
// last, or never does.
TEST_F(WatchTest, BlockedOutputHoldsUpNothing) {
  const struct {
    const char* name;
    int new_hours;
    int drain_after;  // Milliseconds after the stop; -1: not before the exit.
  } rows[] = {
      {"drained 0.1 s after the stop", 10, 100},
      {"never drained", 1, -1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (const std::string& name : ListDirectory(out_)) remove((out_ + name).c_str());
    const std::string fifo = root_.path() + "/stdout.fifo";
    remove(fifo.c_str());
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const int filler = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(filler, 0);
    // The smallest pipe, filled to the brim through a description of the
    // test's own: the watcher's first line finds no room.
    fcntl(filler, F_SETPIPE_SZ, 4096);
    const std::string brim(512, '.');
    while (write(filler, brim.data(), brim.size()) > 0) {
    }
    ASSERT_NO_FATAL_FAILURE(Land(Version{5000, 'x', kHour7 - 3600}));
    {
      RunOptions options;
      options.environment = {{"TZ", "UTC"}};
      options.timeout_ms = 60000;
      log_ = fifo;
      err_ = root_.path() + "/watch.err";
      watcher_ = program_.Start({Native(in_), "chart.tif", Native(out_)}, fifo, err_, options);
    }
    close(filler);
    const auto archived = [&](std::size_t count) {
      return WaitUntil([&] { return Snapshots() >= count; }, 15000);
    };
    ASSERT_TRUE(archived(1)) << "no first pass";
    for (int hour = 1; hour <= row.new_hours; ++hour) {
      ASSERT_NO_FATAL_FAILURE(
          Land(Version{5000, static_cast<char>('a' + hour), kHour7 + 3600LL * hour}));
      ASSERT_TRUE(archived(1 + hour))
          << hour << " new hours landed, " << Snapshots() - 1 << " archived";
    }
    const auto stop = std::chrono::steady_clock::now();
    SendStop(StopSignals()[0]);
    std::string output;
    if (row.drain_after >= 0) {
      // Output drains now: what waited, and "Stopped.", come out. It is read
      // until the watcher has ended and all it wrote is read, not until the
      // pipe closes: under Wine, its services may hold the pipe open longer.
      std::this_thread::sleep_for(std::chrono::milliseconds(row.drain_after));
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      char buffer[65536];
      for (bool ended = false; std::chrono::steady_clock::now() < end;) {
        pollfd ready{reader, POLLIN, 0};
        const ssize_t got =
            poll(&ready, 1, 20) > 0 ? read(reader, buffer, sizeof buffer) : ssize_t{0};
        if (got > 0) {
          output.append(buffer, static_cast<std::size_t>(got));
          continue;
        }
        if (ended) break;
        ended = Ended();
        // No writer left: the pipe reads as ended at once, so wait here.
        if (!ended && got == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    const RunResult stopped = WaitProcess(watcher_);
    watcher_.pid = -1;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - stop).count();
    close(reader);
    EXPECT_EQ(0, stopped.exit_code) << Describe(stopped);
    EXPECT_LE(seconds, 1.0) << "from the stop to the exit";
    RecordProperty(row.drain_after >= 0 ? "stop_seconds_drained" : "stop_seconds_blocked",
                   std::to_string(seconds));
    EXPECT_EQ(static_cast<std::size_t>(1 + row.new_hours), Snapshots());
    EXPECT_EQ(Snapshots(), ListDirectory(out_).size()) << "left in the archive";
    if (row.drain_after < 0) continue;
    const std::string last = " Stopped.\n\r";
    EXPECT_TRUE(output.size() > last.size() &&
                output.compare(output.size() - last.size(), last.size(), last) == 0)
        << output.substr(output.size() > 2000 ? output.size() - 2000 : 0);
    // The hour that stood at the start, and the new ones.
    EXPECT_EQ(1 + row.new_hours, Count(output, " Kept as 2008-08-15_")) << output;
  }
}

// Started with hangups ignored (by nohup, or a shell's background job), the
// watcher outlives a hangup: a version that lands after it is still kept,
// and the watcher still runs a moment later. SIGTERM still stops it.
TEST_F(WatchTest, IgnoredHangupStaysIgnored) {
  if (program_.windows()) GTEST_SKIP() << "Windows has no hangup signal";
  ASSERT_NO_FATAL_FAILURE(Land(Version{5000, 'x', kHour7}));
  const sighandler_t before = signal(SIGHUP, SIG_IGN);
  StartWatcher();
  signal(SIGHUP, before);
  ASSERT_TRUE(WaitUntil([&] { return Passes() == 1; }, 30000)) << Story();
  kill(watcher_.pid, SIGHUP);
  ASSERT_NO_FATAL_FAILURE(Land(Version{5000, 'y', kHour8}));
  ASSERT_TRUE(WaitUntil(
      [&] { return Ended() || Log().find(" Kept as 2008-08-15_08.tif\n") != std::string::npos; },
      30000))
      << Story();
  // A stop that the hangup had asked for would end the watcher within a few
  // milliseconds of that pass.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(Ended()) << "a hangup ended the watcher\n" << Story();
  EXPECT_EQ(std::string::npos, Log().find(" Stopped.")) << Story();
  const RunResult stopped = StopWatcher(SIGTERM);
  EXPECT_EQ(0, stopped.exit_code) << Describe(stopped);
}

// A source on a filesystem that gives no events for changes made below it
// (FUSE here; NFS and SMB for changes from other hosts): the watcher says so
// on Linux, where it knows such filesystems, and archives the version that
// stands there. That its look then finds a change made below within 5 s is
// the watcher's policy, proven on the virtual clock (watcher_test, "the
// look"); the real pieces of it are proven here by other rows: the system's
// wait returns when its time is up (the inbox's re-arming, each settle), and
// a look at the real file sees a new version (each version after the first
// in FirstVersionOfEachHourIsArchivedWhole).
TEST_F(WatchTest, NoEventsSaysSoAndArchives) {
  if (const std::string why = WhyNoFuse(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_NO_FATAL_FAILURE(MountFuse(""));
  const std::string mountpoint = fuse_dir_;
  const NoLinksMount& mount = *fuse_;
  const Version first{5000, 'm', kHour7};
  ASSERT_NO_FATAL_FAILURE(Land(first, mount.backing() + "/chart.tif"));
  StartWatcher(mountpoint);
  ASSERT_TRUE(WaitUntil([&] { return Exists(out_ + "2008-08-15_07.tif"); }, 30000)) << Story();
  if (!program_.windows()) {
    EXPECT_NE(std::string::npos,
              Log().find(" Warning: no change events for " + mountpoint +
                         " (its filesystem reports no changes made elsewhere); looking every 5 s"))
        << Story();
  }
  StopAndExpect({{"2008-08-15_07.tif", first}});
}

}  // namespace
}  // namespace quorlith::testing

#include "tests/fake_watch_platform.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"
#include "snapshot/report.h"

namespace quorlith {

namespace platform {
struct WatchState {};
}  // namespace platform

namespace fake_watch {
namespace {

using platform::Change;

// A run that never stops is a fault in the test: it ends after two days.
constexpr std::int64_t kLongestRun = 48LL * 3600 * 1000;

struct State {
  World world;
  std::size_t next_event = 0;
  std::int64_t clock = 0;
  std::int64_t stop_at = -1;
  std::int64_t ended_at = -1;
  bool stop = false;
  // The file.
  bool present = false;
  int versions = 0;  // Versions made so far; the last is the one that stands.
  int hour = 0;
  int identity = 0;
  bool writer = false;  // A writer holds it open.
  // The watch.
  bool broken = false;
  std::vector<Change> changes;  // Not yet waited for.
  // Standard output.
  bool stalled = false, failing = false, failed = false;
  bool in_flight = false;  // Bytes were taken and wait for the stall to end.
  std::string waiting;
  std::string output, errors;
  std::vector<Pass> passes;
  std::map<int, int> archive;
  int waits = 0;
  std::string watched_directory;  // The directory that the last StartWatch was given.
  bool watch_gone = false;        // The watch stands on a folder that was removed, unknowing.
};

State sim;

// Tells the watch of a change, unless it watches a folder that is gone.
void Notify(Change change) {
  if (!sim.watch_gone && sim.world.changes_elsewhere_reported) sim.changes.push_back(change);
}

void Apply(const Event& event) {
  switch (event.kind) {
    case Event::kOpen:
      if (!sim.present) {
        sim.identity = sim.versions + 1;
        Notify(Change::kName);  // Created.
      }
      sim.present = true;
      sim.writer = true;
      sim.hour = event.hour;
      ++sim.versions;
      break;
    case Event::kWrite:
      sim.hour = event.hour;
      ++sim.versions;
      break;
    case Event::kClose:
      sim.writer = false;
      Notify(Change::kName);
      break;
    case Event::kRename:
      if (sim.world.windows_events && sim.present) Notify(Change::kName);
      sim.present = true;
      sim.hour = event.hour;
      sim.identity = ++sim.versions;
      Notify(Change::kRenamed);
      break;
    case Event::kBreak:
      sim.broken = true;
      if (sim.world.windows_events) {
        sim.watch_gone = true;
      } else {
        Notify(Change::kBroken);
      }
      break;
    case Event::kMend:
      sim.broken = false;
      break;
    case Event::kStall:
      sim.stalled = true;
      break;
    case Event::kFlow:
      sim.stalled = false;
      if (sim.in_flight) sim.output += sim.waiting;
      sim.in_flight = false;
      break;
    case Event::kFail:
      sim.failing = true;
      break;
    case Event::kHeal:
      sim.failing = false;
      break;
    case Event::kStop:
      sim.stop = true;
      if (sim.stop_at < 0) sim.stop_at = sim.clock;
      break;
  }
}

// Moves the clock to the next event, if it comes by `limit`, and applies it:
// true then. Otherwise moves the clock to `limit`.
bool StepUntil(std::int64_t limit) {
  if (sim.clock > kLongestRun) {
    std::fprintf(stderr, "the watcher ran for two days of virtual time without stopping\n");
    std::abort();
  }
  const std::vector<Event>& events = sim.world.events;
  if (sim.next_event < events.size() && events[sim.next_event].at <= limit) {
    sim.clock = std::max(sim.clock, events[sim.next_event].at);
    Apply(events[sim.next_event++]);
    return true;
  }
  sim.clock = std::max(sim.clock, limit);
  return false;
}

// The pass over the simulated file, as StoreSnapshot makes it.
std::string MakePass(PassResult* result, std::string* snapshot_name) {
  const std::string source_path = kSourceDir + sim.world.name;
  Pass pass{sim.clock, PassResult::kNotStored, sim.versions};
  std::string report;
  if (!sim.present) {
    *result = PassResult::kNoSource;
    report = SourceMissingLine(source_path);
  } else {
    // A writer that holds the file is waited for, up to the pass's budget.
    const std::int64_t deadline = sim.clock + sim.world.busy_pass_milliseconds;
    while (sim.writer && !sim.stop && StepUntil(deadline)) {
    }
    *snapshot_name = SnapshotName(sim.hour);
    const std::string snapshot_path = "archive/" + *snapshot_name;
    if (sim.stop) {
      *result = PassResult::kNotStored;
      report = NotStoredLine(source_path, snapshot_path, "stopped before the copy was complete");
    } else if (sim.writer) {
      *result = PassResult::kBusy;
      report =
          NotStoredLine(source_path, snapshot_path, "file is open for writing by another program");
    } else {
      const int version = sim.versions, hour = sim.hour;
      const std::int64_t done = sim.clock + sim.world.pass_milliseconds;
      while (StepUntil(done)) {
      }
      pass.version = version;
      *result = sim.archive.count(hour) ? PassResult::kArchivedBefore : PassResult::kArchivedNow;
      sim.archive.emplace(hour, version);
      report = StoredLine(source_path);
    }
  }
  pass.result = *result;
  sim.passes.push_back(pass);
  return report;
}

class FakeOutput : public LineOutput {
 public:
  bool Offer(const std::string& bytes) override {
    if (sim.in_flight) return false;
    if (sim.failing) {
      sim.failed = true;
    } else if (sim.stalled) {
      sim.in_flight = true;
      sim.waiting = bytes;
    } else {
      sim.output += bytes;
    }
    return true;
  }

  bool TakeFailure(std::string* reason) override {
    if (!sim.failed) return false;
    sim.failed = false;
    *reason = "No space left on device";
    return true;
  }

  bool WaitWritten(int milliseconds) override {
    const std::int64_t end = sim.clock + milliseconds;
    while (sim.in_flight && StepUntil(end)) {
    }
    return !sim.in_flight;
  }
};

}  // namespace

int Run(const World& world, const WatchTimes& times) {
  sim = State();
  sim.world = world;
  std::stable_sort(sim.world.events.begin(), sim.world.events.end(),
                   [](const Event& a, const Event& b) { return a.at < b.at; });
  // What stands at time 0 is there before the watcher starts.
  while (sim.next_event < sim.world.events.size() && sim.world.events[sim.next_event].at <= 0) {
    Apply(sim.world.events[sim.next_event++]);
  }
  sim.changes.clear();
  FakeOutput output;
  const int status = RunWatcher(kSourceDir, sim.world.name, times, MakePass, output);
  sim.ended_at = sim.clock;
  return status;
}

std::int64_t EndedAt() { return sim.ended_at; }
std::int64_t StopAt() { return sim.stop_at; }
const std::vector<Pass>& Passes() { return sim.passes; }
int Waits() { return sim.waits; }
const std::map<int, int>& Archive() { return sim.archive; }
const std::string& Output() { return sim.output; }
const std::string& Errors() { return sim.errors; }
const std::string& WatchedDirectory() { return sim.watched_directory; }

std::string SnapshotName(int hour) {
  char name[32];
  std::snprintf(name, sizeof name, "2026-12-13_%02d.png", hour);
  return name;
}

// The clock starts at 05:58:00 local time.
platform::LocalTime ClockLocalTime(std::int64_t milliseconds) {
  const std::int64_t seconds = 5 * 3600 + 58 * 60 + milliseconds / 1000;
  platform::LocalTime local;
  local.hour = platform::LocalHour{2026, 12, 13 + static_cast<int>(seconds / 86400),
                                   static_cast<int>(seconds / 3600 % 24)};
  local.minute = static_cast<int>(seconds / 60 % 60);
  local.second = static_cast<int>(seconds % 60);
  return local;
}

std::string ClockTime(std::int64_t milliseconds) {
  const platform::LocalTime local = ClockLocalTime(milliseconds);
  char text[8];
  std::snprintf(text, sizeof text, "%02d:%02d", local.hour.hour, local.minute);
  return text;
}

}  // namespace fake_watch

namespace platform {

using fake_watch::sim;

DirectoryWatch::DirectoryWatch() : state(new WatchState) {}
DirectoryWatch::~DirectoryWatch() = default;

// Paths as Linux spells them, with no double-byte characters.
const PathSyntax& HostPathSyntax() {
  static const PathSyntax syntax{"/", false, {}};
  return syntax;
}

void CatchStopRequests() {}
bool StopRequested() { return sim.stop; }
void ConfirmStop() {}

std::int64_t MonotonicMilliseconds() { return sim.clock; }

void PauseMilliseconds(int milliseconds) {
  ++sim.waits;
  const std::int64_t end = sim.clock + milliseconds;
  while (!sim.stop && fake_watch::StepUntil(end)) {
  }
}

// The run's clock in whole seconds, which LocalTimeAt turns into local time.
std::int64_t SecondsNow() { return sim.clock / 1000; }

bool LocalTimeAt(std::int64_t seconds, LocalTime* time) {
  *time = fake_watch::ClockLocalTime(seconds * 1000);
  return true;
}

NameLook LookAt(const std::string&) {
  NameLook look;
  if (!sim.present) return look;
  look.present = true;
  look.kind = look.target = EntryKind::kRegular;
  FileVersion& version = look.version;
  version.present = true;
  version.identity = static_cast<std::uint64_t>(sim.identity);
  version.size = sim.versions;
  version.modified = sim.versions;
  version.changed = sim.versions;
  return look;
}

Outcome StartWatch(const std::string& directory, const std::string&, DirectoryWatch* watch) {
  sim.watched_directory = directory;
  watch->changes_elsewhere_reported = sim.world.changes_elsewhere_reported;
  if (!sim.world.watch_events) {
    return Outcome{Status::kUnsupported, "its filesystem reports no changes made elsewhere"};
  }
  if (sim.broken) return Outcome{Status::kFailed, "No such file or directory"};
  sim.changes.clear();
  sim.watch_gone = false;
  return Outcome{};
}

Change WaitForChange(DirectoryWatch&, int milliseconds, std::string* reason) {
  ++sim.waits;
  const std::int64_t end = sim.clock + milliseconds;
  for (;;) {
    if (sim.stop) return Change::kStop;
    if (!sim.changes.empty() && sim.world.windows_events) {
      // Each change is an answer of its own.
      const Change first = sim.changes.front();
      sim.changes.erase(sim.changes.begin());
      return first;
    }
    if (!sim.changes.empty()) {
      // A burst is one answer: the last change for the name, unless the
      // watch broke.
      const bool broken =
          std::find(sim.changes.begin(), sim.changes.end(), Change::kBroken) != sim.changes.end();
      const Change last = sim.changes.back();
      sim.changes.clear();
      if (broken) {
        *reason = "the directory was removed";
        return Change::kBroken;
      }
      return last;
    }
    if (!fake_watch::StepUntil(end)) {
      // A folder that went away without a word is found gone once the
      // wait ends.
      if (sim.watch_gone) {
        *reason = "the directory was removed";
        return Change::kBroken;
      }
      return Change::kNone;
    }
  }
}

// Only standard error is written through the platform here: the output goes
// through the watcher's own stand-in for it.
bool WriteStandardStream(StandardStream stream, const std::string& bytes, std::string*) {
  if (stream != StandardStream::kError) std::abort();
  sim.errors += bytes;
  return true;
}

}  // namespace platform
}  // namespace quorlith

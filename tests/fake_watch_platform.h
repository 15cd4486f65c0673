// A simulated inbox, archive and standard output on a virtual clock, for
// proving the watcher's timing without waiting: what happens to the file and
// when is scripted in milliseconds, and the watcher's waits, pauses and
// passes move the clock from one scripted event to the next.
#ifndef QUORLITH_TESTS_FAKE_WATCH_PLATFORM_H_
#define QUORLITH_TESTS_FAKE_WATCH_PLATFORM_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "snapshot/snapshot.h"
#include "watch/watcher.h"

namespace quorlith::fake_watch {

// The watched file's path as the watcher spells it, and the archive's.
inline constexpr char kSourceDir[] = "in/";
inline constexpr char kName[] = "chart.png";

// One thing that happens at `at` milliseconds on the virtual clock. Every
// version gets the next number, 1 and up.
struct Event {
  enum Kind {
    kOpen,    // A writer opens the file and writes a new version of `hour` in place.
    kWrite,   // The writer that holds it writes a new version of `hour` (no event).
    kClose,   // The writer closes it: an event for the name.
    kRename,  // A finished version of `hour` is renamed into place.
    kBreak,   // The watch breaks; StartWatch fails until kMend.
    kMend,    // The directory is back: StartWatch works again.
    kStall,   // Standard output stops taking bytes...
    kFlow,    // ...and takes them again, all that waited first.
    kFail,    // Standard output fails every write...
    kHeal,    // ...and works again.
    kStop,    // A stop is requested.
  };
  std::int64_t at;
  Kind kind;
  int hour = 0;
};

struct World {
  std::vector<Event> events;
  // The file's name as the watcher is given it, after kSourceDir.
  std::string name = kName;
  bool watch_events = true;  // False: the filesystem gives no events.
  // False: the folder is on another host, whose writers give no events; the
  // watch stands, but nothing that happens to the file is reported.
  bool changes_elsewhere_reported = true;
  // The events as Windows gives them: a rename over the file comes as two
  // answers, the old file's removal and then the new name, and a watched
  // folder that is removed says nothing until a wait on it ends.
  bool windows_events = false;
  int pass_milliseconds = 20;
  // A pass that meets a writer tries for this long before it gives up busy,
  // taking the version as soon as the writer lets go.
  int busy_pass_milliseconds = 2000;
};

// What one pass did.
struct Pass {
  std::int64_t at;  // When it began.
  PassResult result;
  int version;  // The version that it met.
};

// Runs the watcher over `world` from time 0 until it returns. The clock and
// every record start afresh.
int Run(const World& world, const WatchTimes& times = WatchTimes());

// When the watcher returned, and when the stop was requested (-1: never).
std::int64_t EndedAt();
std::int64_t StopAt();

const std::vector<Pass>& Passes();

// How many times the watcher waited or paused: each is a wakeup.
int Waits();

// The archive: each hour that has a snapshot, and the version it holds.
const std::map<int, int>& Archive();

// All that standard output took, and what standard error got.
const std::string& Output();
const std::string& Errors();

// The directory that the watcher last asked to watch.
const std::string& WatchedDirectory();

// The snapshot name of `hour`, and the local time of `milliseconds` on the
// clock ("HH:MM"): the clock starts at 2026-12-13 05:58:00.
std::string SnapshotName(int hour);
std::string ClockTime(std::int64_t milliseconds);

}  // namespace quorlith::fake_watch

#endif  // QUORLITH_TESTS_FAKE_WATCH_PLATFORM_H_

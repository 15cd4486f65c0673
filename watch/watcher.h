// quorlith-watch's loop: archives the file once, then again each time a new
// version lands, until a stop is requested.
#ifndef QUORLITH_WATCH_WATCHER_H_
#define QUORLITH_WATCH_WATCHER_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "snapshot/snapshot.h"

namespace quorlith {

// How long the watcher waits, in milliseconds.
struct WatchTimes {
  // A version written in place counts as settled once no other change has
  // come for this long...
  int settle = 250;
  // ...or this long after the first, however many keep coming. A version
  // renamed into place is finished by then, and needs no settling.
  int longest_settle = 2000;
  // The file is looked at this often in any case: the one source of news
  // where the filesystem gives no events, and a safety net where it does.
  int look = 5000;
  // A watch that broke, or could not be set up, is tried again after a pause
  // that doubles from the first to the longest.
  int first_rearm = 1000;
  int longest_rearm = 60000;
  // A pass that did not store (a writer held the file, the archive's disk
  // was full) is tried again after a pause that doubles likewise. Error
  // lines follow the same schedule: the first comes at once, and the ones
  // after it at most once a pause, each with the count of the passes that
  // it stands for.
  int first_retry = 5000;
  int longest_retry = 300000;
  // A writer that holds the file (a download under way) is waited for
  // quietly, with a pass each `busy_retry`, for this long; only a writer that
  // holds it longer is reported, as a pass that did not store. The pause is
  // short because not every system gives an event for the writer's close
  // (Wine's folder watch gives none): the next pass is then what finds the
  // version that it finished, before another can replace it.
  int busy_retry = 250;
  int longest_held_back = 60000;
  // Standard output that takes no line at once (a full pipe, a stalled
  // journal) is offered the waiting lines again after a pause that doubles
  // from the first to the longest.
  int first_output_retry = 50;
  int longest_output_retry = 1000;
  // After a stop, the lines that wait get this long to go out.
  int stop_grace = 500;
};

// How many bytes of lines wait for standard output at most. Lines past it
// are dropped and counted, so that a stalled reader costs bounded memory.
inline constexpr std::size_t kLongestOutputQueue = 64 * 1024;

// "YYYY-MM-DD HH:MM:SS " for the start of a line.
std::string FormatLineStamp(const platform::LocalTime& time);

// Puts `stamp` before each line of `report`, whose lines end with LF CR.
std::string StampLines(const std::string& stamp, const std::string& report);

// The watcher's own lines, each ending with LF CR like the report's.
std::string WatchingLine(const std::string& source_path);
std::string WatchingAgainLine(const std::string& source_path);
std::string NoEventsLine(const std::string& directory, const std::string& reason, int look);
std::string WatchBrokenLine(const std::string& directory, const std::string& reason, int pause);
std::string KeptLine(const std::string& snapshot_name);
std::string NotKeptLine(const std::string& snapshot_name);
std::string DroppedLinesLine(long long count);
std::string StoppedLine();

// `report`, an error report that stands for `passes` passes, the first of
// them at `since`, which all gave this report when `same`, and this one last
// otherwise: its last line says so before its line end. One pass is the
// report itself.
std::string RepeatedErrorReport(const std::string& report, long long passes, bool same,
                                const platform::LocalTime& since);

// Where the watcher's lines go: a writer that takes bytes only when it can
// do so without making its caller wait.
class LineOutput {
 public:
  virtual ~LineOutput() = default;
  // Hands `bytes` over when all that was handed over before is written (or
  // has failed): true then. False while the writer still waits to write.
  virtual bool Offer(const std::string& bytes) = 0;
  // True, once, when bytes handed over could not all be written; `reason`
  // holds the system's text.
  virtual bool TakeFailure(std::string* reason) = 0;
  // Waits up to `milliseconds` until all that was handed over is written
  // (or has failed); true when it is.
  virtual bool WaitWritten(int milliseconds) = 0;
};

// Standard output, written by a thread of its own, so that a reader that
// does not read holds up that thread alone.
std::unique_ptr<LineOutput> StartStandardOutput();

// One pass over the file: its report, what it came to, and the snapshot's
// name when the hour is archived.
using PassFunction = std::function<std::string(PassResult* result, std::string* snapshot_name)>;

// Runs until a stop is requested, with StoreSnapshot's pass and standard
// output; returns the exit status.
int RunWatcher(const std::string& source_dir, const std::string& targer_filename,
               const std::string& output_dir, const WatchTimes& times = WatchTimes());

// The same loop with a pass and an output of the caller's.
int RunWatcher(const std::string& source_dir, const std::string& targer_filename,
               const WatchTimes& times, const PassFunction& pass, LineOutput& output);

}  // namespace quorlith

#endif  // QUORLITH_WATCH_WATCHER_H_

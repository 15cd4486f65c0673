// quorlith-watch's loop: archives the file once, then again each time it
// settles after a change, until a stop is requested.
#ifndef QUORLITH_WATCH_WATCHER_H_
#define QUORLITH_WATCH_WATCHER_H_

#include <string>

#include "platform/platform.h"

namespace quorlith {

// How long the watcher waits, in milliseconds.
struct WatchTimes {
  // A change counts as settled once no other has come for this long...
  int settle = 250;
  // ...or this long after the first, however many keep coming.
  int longest_settle = 2000;
  // The file is looked at this often in any case: the one source of news
  // where the filesystem gives no events, and a safety net where it does.
  int look = 5000;
  // A watch that broke, or could not be set up, is tried again after a pause
  // that doubles from the first to the longest.
  int first_rearm = 1000;
  int longest_rearm = 60000;
  // A pass that did not store (a writer held the file, the archive's disk
  // was full) is tried again after a pause that doubles likewise.
  int first_retry = 5000;
  int longest_retry = 300000;
  // A writer that holds the file (a download under way) is waited for
  // quietly, with a pass each `busy_retry`, for this long; only a writer that
  // holds it longer is reported, as a pass that did not store.
  int busy_retry = 1000;
  int longest_held_back = 60000;
};

// "YYYY-MM-DD HH:MM:SS " for the start of a line.
std::string FormatLineStamp(const platform::LocalTime& time);

// Puts `stamp` before each line of `report`, whose lines end with LF CR.
std::string StampLines(const std::string& stamp, const std::string& report);

// The watcher's own lines, each ending with LF CR like the report's.
std::string WatchingLine(const std::string& source_path);
std::string WatchingAgainLine(const std::string& directory);
std::string NoEventsLine(const std::string& directory, const std::string& reason, int look);
std::string WatchBrokenLine(const std::string& directory, const std::string& reason, int pause);
std::string StoppedLine();

// The next pause of a backoff that doubles from `first` up to `longest`.
int NextPause(int pause, int first, int longest);

// Runs until a stop is requested; returns the exit status.
int RunWatcher(const std::string& source_dir, const std::string& targer_filename,
               const std::string& output_dir, const WatchTimes& times = WatchTimes());

}  // namespace quorlith

#endif  // QUORLITH_WATCH_WATCHER_H_

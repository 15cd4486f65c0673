#include "watch/watcher.h"

#include <cstdint>
#include <cstdio>

#include "snapshot/report.h"
#include "snapshot/snapshot.h"

namespace quorlith {

std::string FormatLineStamp(const platform::LocalTime& time) {
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d ", time.hour.year,
                time.hour.month, time.hour.day, time.hour.hour, time.minute, time.second);
  return stamp;
}

std::string StampLines(const std::string& stamp, const std::string& report) {
  const std::string line_end = kReportLineEnd;
  std::string stamped;
  for (std::string::size_type at = 0; at < report.size();) {
    std::string::size_type end = report.find(line_end, at);
    end = end == std::string::npos ? report.size() : end + line_end.size();
    stamped += stamp;
    stamped.append(report, at, end - at);
    at = end;
  }
  return stamped;
}

std::string WatchingLine(const std::string& source_path) {
  return "Watching " + source_path + " for changes" + kReportLineEnd;
}

std::string WatchingAgainLine(const std::string& source_path) {
  return "Watching " + source_path + " again" + kReportLineEnd;
}

std::string NoEventsLine(const std::string& directory, const std::string& reason, int look) {
  return "Warning: no change events for " + directory + " (" + reason + "); looking every " +
         std::to_string(look / 1000) + " s" + kReportLineEnd;
}

std::string WatchBrokenLine(const std::string& directory, const std::string& reason, int pause) {
  return "Warning: cannot watch " + directory + ": " + reason + "; trying again in " +
         std::to_string((pause + 999) / 1000) + " s" + kReportLineEnd;
}

std::string StoppedLine() { return std::string("Stopped.") + kReportLineEnd; }

int NextPause(int pause, int first, int longest) {
  if (pause < first) return first;
  return pause > longest / 2 ? longest : pause * 2;
}

namespace {

using platform::Change;

class Watcher {
 public:
  Watcher(const std::string& source_dir, const std::string& targer_filename,
          const std::string& output_dir, const WatchTimes& times)
      : source_dir_(source_dir),
        name_(targer_filename),
        output_dir_(output_dir),
        source_path_(source_dir + targer_filename),
        directory_(source_dir.empty() ? "." : source_dir),
        times_(times) {}

  int Run() {
    platform::CatchStopRequests();
    // Watching starts before the first pass, so that no change between the
    // two goes unseen.
    Arm();
    Pass();
    while (!platform::StopRequested()) {
      const std::int64_t now = platform::MonotonicMilliseconds();
      if (!armed_ && !polling_ && now >= rearm_at_) {
        Arm();
        continue;
      }
      std::int64_t wait = times_.look;
      if (!armed_ && !polling_ && rearm_at_ - now < wait) wait = rearm_at_ - now;
      if (retry_at_ >= 0 && retry_at_ - now < wait) wait = retry_at_ - now;
      if (wait < 0) wait = 0;
      std::string reason;
      Change change = Change::kNone;
      if (armed_) {
        change = platform::WaitForChange(watch_, static_cast<int>(wait), &reason);
      } else {
        platform::PauseMilliseconds(static_cast<int>(wait));
        if (platform::StopRequested()) change = Change::kStop;
      }
      switch (change) {
        case Change::kStop:
          break;
        case Change::kBroken:
          Broken(reason);
          break;
        case Change::kName:
          // A burst of writes, or a writer's open, writes and close, come as
          // many events: one pass once they have settled.
          if (Settle() && (RetryDue() || Changed())) Pass();
          break;
        case Change::kNone:
          // Where events are missing (none on this filesystem, a change that
          // gives none, a watch being set up again), the look still sees it.
          if (RetryDue() || Changed()) Pass();
          break;
      }
    }
    Emit(StoppedLine());
    platform::ConfirmStop();
    return 0;
  }

 private:
  // Writes lines as they come, each behind the local time; output is not
  // buffered, so a log shows each line at once.
  void Emit(const std::string& lines) {
    std::string reason;
    const std::string stamped = StampLines(FormatLineStamp(platform::CurrentLocalTime()), lines);
    if (!platform::WriteStandardOutput(stamped, &reason) && !output_failed_) {
      // The archive matters more than its log: the watcher goes on.
      platform::WriteStandardError("quorlith-watch: cannot write to standard output: " + reason +
                                   "\n");
      output_failed_ = true;
    }
  }

  // Archives the version that stands now, and says how it went.
  void Pass() {
    passed_ = true;
    last_seen_ = platform::LookAtVersion(source_path_);
    PassResult result;
    const std::string report = StoreSnapshot(source_dir_, name_, output_dir_, &result);
    const std::int64_t now = platform::MonotonicMilliseconds();
    if (result != PassResult::kBusy) {
      busy_since_ = -1;
    } else if (busy_since_ < 0) {
      busy_since_ = now;
    }
    // A writer is at work: its close (or the next look) brings the version
    // that it finishes, so a pass that met it is no news yet.
    if (result == PassResult::kBusy && now - busy_since_ < times_.longest_held_back &&
        !platform::StopRequested()) {
      retry_at_ = now + times_.busy_retry;
      return;
    }
    Emit(report);
    if ((result == PassResult::kNotStored || result == PassResult::kBusy) &&
        !platform::StopRequested()) {
      retry_pause_ = NextPause(retry_pause_, times_.first_retry, times_.longest_retry);
      retry_at_ = platform::MonotonicMilliseconds() + retry_pause_;
    } else {
      retry_pause_ = 0;
      retry_at_ = -1;
    }
  }

  // Whether another version stands than the last pass saw. That one needs
  // no other pass: its hour is archived, or a retry is due for it.
  bool Changed() const { return !(platform::LookAtVersion(source_path_) == last_seen_); }

  bool RetryDue() const { return retry_at_ >= 0 && platform::MonotonicMilliseconds() >= retry_at_; }

  // Sets up the watch on the source's directory.
  void Arm() {
    const platform::Outcome started = platform::StartWatch(source_dir_, name_, &watch_);
    switch (started.status) {
      case platform::Status::kOk:
        armed_ = true;
        rearm_pause_ = 0;
        Emit(ever_armed_ ? WatchingAgainLine(source_path_) : WatchingLine(source_path_));
        ever_armed_ = true;
        // What happened while nobody watched is looked at now (before the
        // first pass, nothing has been seen yet).
        if (passed_ && Changed()) Pass();
        return;
      case platform::Status::kUnsupported:
        polling_ = true;
        Emit(NoEventsLine(directory_, started.reason, times_.look));
        return;
      default:
        Broken(started.reason);
        return;
    }
  }

  // The watch is gone: it is set up again after a pause that grows.
  void Broken(const std::string& reason) {
    armed_ = false;
    rearm_pause_ = NextPause(rearm_pause_, times_.first_rearm, times_.longest_rearm);
    rearm_at_ = platform::MonotonicMilliseconds() + rearm_pause_;
    Emit(WatchBrokenLine(directory_, reason, rearm_pause_));
  }

  // Waits until the changes stop coming, or for the longest settle. False
  // when a stop was requested meanwhile.
  bool Settle() {
    const std::int64_t end = platform::MonotonicMilliseconds() + times_.longest_settle;
    for (;;) {
      const std::int64_t left = end - platform::MonotonicMilliseconds();
      if (left <= 0) return true;
      std::string reason;
      const Change change = platform::WaitForChange(
          watch_, static_cast<int>(left < times_.settle ? left : times_.settle), &reason);
      switch (change) {
        case Change::kStop:
          return false;
        case Change::kNone:
          return true;
        case Change::kBroken:
          // The file may have landed just before: it is taken first.
          Broken(reason);
          return true;
        case Change::kName:
          break;
      }
    }
  }

  const std::string source_dir_;
  const std::string name_;
  const std::string output_dir_;
  const std::string source_path_;
  const std::string directory_;
  const WatchTimes times_;
  platform::DirectoryWatch watch_;
  bool armed_ = false;
  bool ever_armed_ = false;
  bool polling_ = false;
  bool output_failed_ = false;
  bool passed_ = false;
  int rearm_pause_ = 0;
  std::int64_t rearm_at_ = 0;
  int retry_pause_ = 0;
  std::int64_t retry_at_ = -1;
  std::int64_t busy_since_ = -1;  // When passes began to meet a writer.
  platform::FileVersion last_seen_;
};

}  // namespace

int RunWatcher(const std::string& source_dir, const std::string& targer_filename,
               const std::string& output_dir, const WatchTimes& times) {
  Watcher watcher(source_dir, targer_filename, output_dir, times);
  return watcher.Run();
}

}  // namespace quorlith

#include "watch/watcher.h"

#include <cstdint>
#include <cstdio>
#include <utility>

#include "snapshot/backoff.h"
#include "snapshot/naming.h"
#include "snapshot/report.h"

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

std::string KeptLine(const std::string& snapshot_name) {
  return "Kept as " + snapshot_name + kReportLineEnd;
}

std::string NotKeptLine(const std::string& snapshot_name) {
  return snapshot_name + " already holds this hour's first version; this one is not kept" +
         kReportLineEnd;
}

std::string DroppedLinesLine(long long count) {
  return "Warning: " + std::to_string(count) +
         (count == 1 ? " line was dropped: standard output did not take it"
                     : " lines were dropped: standard output did not take them") +
         kReportLineEnd;
}

std::string StoppedLine() { return std::string("Stopped.") + kReportLineEnd; }

std::string RepeatedErrorReport(const std::string& report, long long passes, bool same,
                                const platform::LocalTime& since) {
  const std::string line_end = kReportLineEnd;
  if (passes <= 1 || report.size() < line_end.size() ||
      report.compare(report.size() - line_end.size(), line_end.size(), line_end) != 0) {
    return report;
  }
  char count[96];
  std::snprintf(count, sizeof count,
                same ? " (the same for %lld passes since %02d:%02d)"
                     : " (the last of %lld failed passes since %02d:%02d)",
                passes, since.hour.hour, since.minute);
  return report.substr(0, report.size() - line_end.size()) + count + line_end;
}

namespace {

using platform::Change;

constexpr char kNoEventsFromElsewhere[] = "its filesystem reports no changes made elsewhere";

// How many lines `text` holds: its line ends, and a last line without one.
long long CountLines(const std::string& text) {
  const std::string line_end = kReportLineEnd;
  long long lines = 0;
  std::string::size_type at = 0;
  for (std::string::size_type end; (end = text.find(line_end, at)) != std::string::npos;
       at = end + line_end.size()) {
    ++lines;
  }
  return lines + (at < text.size() ? 1 : 0);
}

class Watcher {
 public:
  Watcher(const std::string& source_dir, const std::string& targer_filename,
          const WatchTimes& times, const PassFunction& pass, LineOutput& output)
      : source_path_(source_dir + targer_filename),
        watched_(SplitEntryPath(source_path_, platform::HostPathSyntax())),
        times_(times),
        pass_(pass),
        output_(output),
        rearm_(times.first_rearm, times.longest_rearm),
        retry_(times.first_retry, times.longest_retry),
        error_lines_(times.first_retry, times.longest_retry),
        output_retry_(times.first_output_retry, times.longest_output_retry) {}

  int Run() {
    platform::CatchStopRequests();
    // Watching starts before the first pass, so that no change between the
    // two goes unseen.
    Arm();
    Pass();
    while (!platform::StopRequested()) {
      const std::int64_t now = platform::MonotonicMilliseconds();
      if (!armed_ && !polling_ && now >= rearm_.due()) {
        Arm();
        continue;
      }
      std::int64_t wait = times_.look;
      if (!armed_ && !polling_ && rearm_.due() - now < wait) wait = rearm_.due() - now;
      if (retry_at_ >= 0 && retry_at_ - now < wait) wait = retry_at_ - now;
      if (OutputWaiting() && output_retry_.due() - now < wait) wait = output_retry_.due() - now;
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
        case Change::kRenamed:
          // A version renamed into place was finished before it got its
          // name: it is taken at once, before another can replace it.
          if (NewsForPass()) Pass();
          break;
        case Change::kName:
          // A burst of writes, or a writer's open, writes and close, come as
          // many events: one pass once they have settled.
          if (Settle() && NewsForPass()) Pass();
          break;
        case Change::kNone:
          // Where events are missing (none on this filesystem, a change that
          // gives none, a watch being set up again), the look still sees it.
          if (RetryDue() || Changed()) Pass();
          break;
      }
      if (OutputWaiting() && platform::MonotonicMilliseconds() >= output_retry_.due()) {
        FlushOutput();
      }
    }
    // The errors withheld so far are told before the last line, so that
    // none goes uncounted.
    WriteWithheld();
    Emit(StoppedLine());
    DrainOutput();
    platform::ConfirmStop();
    return 0;
  }

 private:
  // Queues lines, each behind the local time, and hands them to the output
  // if it takes them at once. The archive matters more than its log: lines
  // that find the queue full are dropped and counted, and never wait.
  void Emit(const std::string& lines) {
    const std::string stamped = StampLines(FormatLineStamp(LocalTimeNow()), lines);
    // Once lines are dropped, later ones are too until the queue goes out,
    // so that the count stands where the lines it counts would have stood.
    if (dropped_ > 0 || queue_.size() + stamped.size() > kLongestOutputQueue) {
      dropped_ += CountLines(lines);
    } else {
      queue_ += stamped;
      queued_lines_ += CountLines(lines);
    }
    FlushOutput();
  }

  bool OutputWaiting() const { return !queue_.empty() || dropped_ > 0; }

  // Offers the queued lines, and the count of those dropped after them.
  void FlushOutput() {
    std::string reason;
    if (output_.TakeFailure(&reason)) {
      // What was handed over is lost: it counts as dropped, and is said so
      // once output works again.
      dropped_ += handed_lines_;
      handed_lines_ = 0;
      if (!output_failed_) {
        platform::WriteStandardStream(
            platform::StandardStream::kError,
            "quorlith-watch: cannot write to standard output: " + reason + "\n", nullptr);
        output_failed_ = true;
      }
    }
    if (!OutputWaiting()) return;
    std::string bytes = queue_;
    if (dropped_ > 0) {
      bytes += StampLines(FormatLineStamp(LocalTimeNow()), DroppedLinesLine(dropped_));
    }
    if (!output_.Offer(bytes)) {
      output_retry_.Take(platform::MonotonicMilliseconds());
      return;
    }
    // Should these bytes fail too, the lines and the count they carry are
    // what is lost.
    handed_lines_ = queued_lines_ + dropped_;
    queue_.clear();
    queued_lines_ = 0;
    dropped_ = 0;
    output_retry_.Reset();
  }

  // After a stop: the lines that wait, "Stopped." last, get a short while to
  // go out. Whatever the output is doing, the watcher then ends.
  void DrainOutput() {
    const std::int64_t end = platform::MonotonicMilliseconds() + times_.stop_grace;
    for (;;) {
      FlushOutput();
      const std::int64_t left = end - platform::MonotonicMilliseconds();
      if (left <= 0) return;
      if (!OutputWaiting()) {
        output_.WaitWritten(static_cast<int>(left));
        return;
      }
      output_.WaitWritten(
          static_cast<int>(left < times_.first_output_retry ? left : times_.first_output_retry));
    }
  }

  // Archives the version that stands now, and says how it went.
  void Pass() {
    passed_ = true;
    const platform::FileVersion before = platform::LookAt(source_path_).version;
    PassResult result = PassResult::kNotStored;
    std::string snapshot_name;
    const std::string report = pass_(&result, &snapshot_name);
    // The version from before the pass is kept as the last seen: one that
    // moved meanwhile may not be the one that the pass took, and the next
    // event or look then finds a change and passes again.
    last_seen_ = before;
    const std::int64_t now = platform::MonotonicMilliseconds();
    const bool failed = result == PassResult::kNotStored || result == PassResult::kBusy;
    // A pass that met a writer, or failed, has settled nothing: the next
    // close or rename brings a pass, whatever the file's times say.
    settled_ = !failed;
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
    if (failed) {
      ReportError(report);
      if (!platform::StopRequested()) retry_at_ = Due(retry_);
      return;
    }
    retry_.Reset();
    retry_at_ = -1;
    EndErrors();
    Emit(report);
    if (result == PassResult::kArchivedNow) Emit(KeptLine(snapshot_name));
    if (result == PassResult::kArchivedBefore) Emit(NotKeptLine(snapshot_name));
  }

  // Error lines follow the retry schedule, whatever makes the passes: the
  // first comes at once; after it, one line a pause at most, which stands
  // for the passes since the line before. A log held open by its writer, and
  // looked at every few seconds, thus fills no journal.
  void ReportError(const std::string& report) {
    const std::int64_t now = platform::MonotonicMilliseconds();
    if (!error_lines_.Running()) {
      Emit(report);
      error_lines_.Take(now);
      return;
    }
    if (withheld_ == 0) {
      withheld_since_ = LocalTimeNow();
      withheld_same_ = true;
    } else if (report != withheld_report_) {
      withheld_same_ = false;
    }
    ++withheld_;
    withheld_report_ = report;
    if (now < error_lines_.due()) return;
    WriteWithheld();
    error_lines_.Take(now);
  }

  // A pass stored: the errors withheld till now are told, and the next
  // error comes at once again.
  void EndErrors() {
    WriteWithheld();
    error_lines_.Reset();
  }

  void WriteWithheld() {
    if (withheld_ == 0) return;
    Emit(RepeatedErrorReport(withheld_report_, withheld_, withheld_same_, withheld_since_));
    withheld_ = 0;
  }

  // Whether an event calls for a pass: unless the last pass settled this
  // very version, it does.
  bool NewsForPass() const { return !settled_ || RetryDue() || Changed(); }

  // Whether another version stands than the last pass saw. That one needs
  // no other pass until an event or its retry: its hour is archived, or a
  // retry is due for it.
  bool Changed() const { return !(platform::LookAt(source_path_).version == last_seen_); }

  // Takes the next pause of `backoff` from now on, and tells when it ends.
  static std::int64_t Due(Backoff& backoff) {
    backoff.Take(platform::MonotonicMilliseconds());
    return backoff.due();
  }

  bool RetryDue() const { return retry_at_ >= 0 && platform::MonotonicMilliseconds() >= retry_at_; }

  // Sets up the watch on the source's directory.
  void Arm() {
    const platform::Outcome started =
        platform::StartWatch(watched_.directory, watched_.name, &watch_);
    switch (started.status) {
      case platform::Status::kOk:
        armed_ = true;
        rearm_.Reset();
        // Where writers may sit on other hosts, the events tell of this
        // host's alone: the source is looked at on the timer, which every
        // wait ends at, and the line says so.
        if (!watch_.changes_elsewhere_reported) {
          Emit(NoEventsLine(watched_.directory, kNoEventsFromElsewhere, times_.look));
        } else {
          Emit(ever_armed_ ? WatchingAgainLine(source_path_) : WatchingLine(source_path_));
        }
        ever_armed_ = true;
        // What happened while nobody watched is looked at now (before the
        // first pass, nothing has been seen yet).
        if (passed_ && Changed()) Pass();
        return;
      case platform::Status::kUnsupported:
        polling_ = true;
        Emit(NoEventsLine(watched_.directory, started.reason, times_.look));
        return;
      default:
        Broken(started.reason);
        return;
    }
  }

  // The watch is gone: it is set up again after a pause that grows.
  void Broken(const std::string& reason) {
    armed_ = false;
    Emit(WatchBrokenLine(watched_.directory, reason,
                         rearm_.Take(platform::MonotonicMilliseconds())));
  }

  // Waits until the changes stop coming, or for the longest settle, or for a
  // version renamed into place. False when a stop was requested meanwhile.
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
        case Change::kRenamed:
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

  const std::string source_path_;
  // The directory that holds the source (as the watch takes it and the lines
  // spell it), and the source's name in it.
  const EntryPath watched_;
  const WatchTimes times_;
  const PassFunction& pass_;
  LineOutput& output_;
  platform::DirectoryWatch watch_;
  bool armed_ = false;
  bool ever_armed_ = false;
  bool polling_ = false;
  bool passed_ = false;
  bool settled_ = false;  // The last pass archived, or found archived, what it met.
  // The schedules of setting the watch up again, of passes that did not
  // store, of their error lines, and of offering output that waits.
  Backoff rearm_;
  Backoff retry_;
  Backoff error_lines_;
  Backoff output_retry_;
  std::int64_t retry_at_ = -1;    // When the next pass is due for a retry; -1: none is.
  std::int64_t busy_since_ = -1;  // When passes began to meet a writer.
  platform::FileVersion last_seen_;
  // The passes whose errors wait for the next error line.
  long long withheld_ = 0;
  bool withheld_same_ = true;  // They all gave the same report.
  platform::LocalTime withheld_since_;
  std::string withheld_report_;
  // Lines that wait for the output, the count of those dropped after them,
  // and how many lines the output was handed last.
  std::string queue_;
  long long queued_lines_ = 0;
  long long dropped_ = 0;
  long long handed_lines_ = 0;
  bool output_failed_ = false;
};

}  // namespace

int RunWatcher(const std::string& source_dir, const std::string& targer_filename,
               const WatchTimes& times, const PassFunction& pass, LineOutput& output) {
  Watcher watcher(source_dir, targer_filename, times, pass, output);
  return watcher.Run();
}

}  // namespace quorlith

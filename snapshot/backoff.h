// The one schedule of every try again, in the archiver and the watcher: a
// pause that doubles each time it is taken, from the first up to the longest,
// and the moment at which the pause taken last ends. A plain value, so that
// each schedule is proven on a clock of the test's own.
#ifndef QUORLITH_SNAPSHOT_BACKOFF_H_
#define QUORLITH_SNAPSHOT_BACKOFF_H_

#include <cstdint>

namespace quorlith {

class Backoff {
 public:
  Backoff(int first, int longest) : first_(first), longest_(longest) {}

  // Takes the next pause, from `now` on: the first one, then twice the last,
  // up to the longest. Returns it; due() tells when it ends.
  int Take(std::int64_t now) {
    pause_ = pause_ < first_ ? first_ : (pause_ > longest_ / 2 ? longest_ : pause_ * 2);
    due_ = now + pause_;
    return pause_;
  }

  // Starts the schedule over: the next pause taken is the first.
  void Reset() { pause_ = 0; }

  int pause() const { return pause_; }       // The pause taken last; 0 before any.
  std::int64_t due() const { return due_; }  // When it ends.
  bool Running() const { return pause_ > 0; }

 private:
  int first_;
  int longest_;
  int pause_ = 0;
  std::int64_t due_ = 0;
};

}  // namespace quorlith

#endif  // QUORLITH_SNAPSHOT_BACKOFF_H_

// Standard output for the watcher, written by a thread of its own.
//
// A reader that stops reading (a full pipe, a stalled journal, a terminal on
// hold) blocks the write that meets it, on every system: WriteFile on Windows
// as write() on POSIX. Only the writer thread waits then; the watcher goes on
// archiving, and a stop ends the process whatever that thread is doing.
//
// Why a thread, and not a write that does not block: O_NONBLOCK belongs to
// the open file description, which standard output shares with every
// process that inherited it (the shell, the journal's other clients, a
// script's other commands). Setting it would make their writes fail with
// EAGAIN too, and a watcher that is killed could not put it back. A
// thread leaves the description exactly as it was found.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/platform.h"
#include "watch/watcher.h"

namespace quorlith {

namespace {

// What the watcher and the writer thread share. The thread holds it too, so
// that it outlives the watcher when the process ends during a write.
struct Shared {
  std::mutex lock;
  std::condition_variable changed;
  std::string bytes;  // Handed over and not yet written.
  bool writing = false;
  bool failed = false;
  std::string reason;
};

void WriteForever(std::shared_ptr<Shared> shared) {
  // Stops and lease breaks go to the threads that wait for them, never to
  // one that may sit in a write for as long as its reader likes.
  platform::KeepRequestsAway();
  std::unique_lock<std::mutex> held(shared->lock);
  for (;;) {
    shared->changed.wait(held, [&] { return shared->writing; });
    const std::string bytes = std::move(shared->bytes);
    held.unlock();
    std::string reason;
    const bool written =
        platform::WriteStandardStream(platform::StandardStream::kOutput, bytes, &reason);
    held.lock();
    if (!written) {
      shared->failed = true;
      shared->reason = reason;
    }
    shared->writing = false;
    shared->changed.notify_all();
  }
}

class ThreadOutput : public LineOutput {
 public:
  ThreadOutput() : shared_(std::make_shared<Shared>()) {
    try {
      std::thread(WriteForever, shared_).detach();
      threaded_ = true;
    } catch (const std::system_error&) {
      // No thread to be had: lines are written as they come, as before.
      threaded_ = false;
    }
  }

  bool Offer(const std::string& bytes) override {
    if (!threaded_) {
      std::string reason;
      if (!platform::WriteStandardStream(platform::StandardStream::kOutput, bytes, &reason)) {
        std::lock_guard<std::mutex> held(shared_->lock);
        shared_->failed = true;
        shared_->reason = reason;
      }
      return true;
    }
    std::lock_guard<std::mutex> held(shared_->lock);
    if (shared_->writing) return false;
    shared_->bytes = bytes;
    shared_->writing = true;
    shared_->changed.notify_all();
    return true;
  }

  bool TakeFailure(std::string* reason) override {
    std::lock_guard<std::mutex> held(shared_->lock);
    if (!shared_->failed) return false;
    shared_->failed = false;
    *reason = shared_->reason;
    return true;
  }

  bool WaitWritten(int milliseconds) override {
    std::unique_lock<std::mutex> held(shared_->lock);
    return shared_->changed.wait_for(held, std::chrono::milliseconds(milliseconds),
                                     [&] { return !shared_->writing; });
  }

 private:
  std::shared_ptr<Shared> shared_;
  bool threaded_ = false;
};

}  // namespace

std::unique_ptr<LineOutput> StartStandardOutput() { return std::make_unique<ThreadOutput>(); }

int RunWatcher(const std::string& source_dir, const std::string& targer_filename,
               const std::string& output_dir, const WatchTimes& times) {
  const std::unique_ptr<LineOutput> output = StartStandardOutput();
  const PassFunction pass = [&](PassResult* result, std::string* snapshot_name) {
    return StoreSnapshot(source_dir, targer_filename, output_dir, result, snapshot_name);
  };
  return RunWatcher(source_dir, targer_filename, times, pass, *output);
}

}  // namespace quorlith

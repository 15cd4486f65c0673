// A scripted stand-in for the platform layer, for the orders of events that
// cannot be staged on a real filesystem: another process creating or removing
// the archive between the two directory tests, a source that changes under
// every copy, a clock that runs out, a leftover that is hours old.
#ifndef QUORLITH_TESTS_FAKE_PLATFORM_H_
#define QUORLITH_TESTS_FAKE_PLATFORM_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace quorlith::fake {

// What a look finds at a snapshot name.
enum class Entry {
  kNothing,
  kFile,       // A file, a link, or anything else that is no directory.
  kDirectory,  // A directory itself.
};

using platform::LocalHour;
using platform::Outcome;

// Each list of answers is used in order, and its last answer repeats.
struct Script {
  bool source_found = true;
  LocalHour modified{2008, 8, 15, 9};
  // The looks at the archive's path: true for a directory there. Running out
  // aborts.
  std::vector<bool> directory_answers;
  Outcome create_directory;                      // CreateDirectoryAt's answer.
  std::vector<Entry> looks = {Entry::kNothing};  // The looks at a snapshot name.
  std::vector<Outcome> syncs = {Outcome{}};
  // What the archive's directory offers when it is opened; by default both
  // kinds of file.
  struct Archive {
    bool unnamed_files = true;
    Outcome opened;  // OpenDirectory's answer for the archive.
  } archive;
  bool unnamed_files = true;                     // False: an unnamed CreateNewFile is unsupported.
  Outcome work_folder;                           // OpenSubdirectory's answer.
  std::vector<Outcome> named = {Outcome{}};      // A named CreateNewFile's answers.
  std::vector<Outcome> shut_outs = {Outcome{}};  // TakeVersion's answers.
  // What each source offers; by default a lock that keeps every writer out.
  std::vector<platform::SourceCapabilities> capabilities = {{.writers_shut_out = true}};
  // LookAtSource's answers: true when it sees another version than the marked.
  std::vector<bool> changed = {false};
  // Each copy's answers. kOk copies the whole version; kChanged, kStopped
  // and kTooLong stand for a copy that saw a change, saw a stop (which stands
  // from then on), or read far past the claimed size; any other is a failure
  // of its first write.
  std::vector<Outcome> copies = {Outcome{}};
  int copy_milliseconds = 10;  // How long each copy, or each write of one, takes.
  // The size that each marked version claims.
  std::int64_t size = 1 << 20;
  // A producer that rewrites the source every `rewrite_every` milliseconds
  // of the run's clock (never when 0), from `rewrite_from` on: every look
  // after a rewrite sees another version, and every read another content.
  int rewrite_every = 0;
  std::int64_t rewrite_from = 0;
  // For each reading back of a copy: whether it holds the source's bytes.
  std::vector<bool> same_content = {true};
  // The hour of each marked version; by default the hour the source was found in.
  std::vector<LocalHour> marked_hours;
  // For each marked version: true when a writer made another version between
  // the find and the shut-out, of the same hour (TakeVersion then tells
  // another modification time than OpenSource found).
  std::vector<bool> remade = {false};
  std::vector<Outcome> finishes = {Outcome{}};  // The whole FlushFile's answers.
  std::vector<Outcome> publishes = {Outcome{}};
  std::vector<Outcome> moves = {Outcome{}};  // PublishFile's answers by a move after a look.
  // The hour that each reopening of the source finds.
  std::vector<LocalHour> reopened;
  bool reopen_finds_source = true;
  std::vector<platform::Listing> work_folder_entries;
  std::vector<std::uint32_t> running;  // Processes that run, besides this one.
  // When, on the run's clock, a stop is requested; never when negative.
  std::int64_t stop_at = -1;
};

inline constexpr std::uint32_t kProcessId = 0x1234;

// Replaces the script and clears the record of calls and the clock.
// The wall clock's now, in seconds since 1970, for every run.
inline constexpr std::int64_t kSecondsNow = 1800000000;

void Reset(const Script& script);

// Each call made, as "Name(argument)", in order. Pauses are not recorded.
const std::vector<std::string>& Calls();

// The milliseconds that the run spent in pauses.
int PausedMilliseconds();

// The milliseconds that passed on the run's clock: pauses and copies.
std::int64_t ElapsedMilliseconds();

}  // namespace quorlith::fake

#endif  // QUORLITH_TESTS_FAKE_PLATFORM_H_

#ifndef QUORLITH_SNAPSHOT_SNAPSHOT_H_
#define QUORLITH_SNAPSHOT_SNAPSHOT_H_

#include <cstdint>
#include <string>

namespace quorlith {

// Copies `source_dir` + `targer_filename` into `output_dir` under the date and
// hour of its last modification, unless a snapshot of that name exists, and
// returns the report of what it found and did. It writes nothing to the
// console and signals nothing but through the report's words.
std::string StoreSnapshot(const std::string& source_dir, const std::string& targer_filename,
                          const std::string& output_dir);

// What a pass came to, for a caller that decides what to do next.
enum class PassResult {
  kArchivedNow,     // This pass archived the version that stands: its hour had no snapshot
                    // yet.
  kArchivedBefore,  // The hour of the version that stands was archived before: this one is
                    // not kept.
  kNoSource,        // Nothing usable stands at the source's name.
  kBusy,            // Another program held the source shut throughout; the report says so.
  kNotStored,       // The report holds an error line, or the archive is missing.
};

// The same pass, telling also what it came to and, when the hour is archived
// (kArchivedNow or kArchivedBefore), the snapshot's name inside the archive.
std::string StoreSnapshot(const std::string& source_dir, const std::string& targer_filename,
                          const std::string& output_dir, PassResult* result,
                          std::string* snapshot_name = nullptr);

}  // namespace quorlith

#endif  // QUORLITH_SNAPSHOT_SNAPSHOT_H_

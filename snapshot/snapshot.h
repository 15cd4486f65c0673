#ifndef QUORLITH_SNAPSHOT_SNAPSHOT_H_
#define QUORLITH_SNAPSHOT_SNAPSHOT_H_

#include <string>

namespace quorlith {

// Copies `source_dir` + `targer_filename` into `output_dir` under the date and
// hour of its last modification, unless a snapshot of that name exists, and
// returns the report of what it found and did. It writes nothing to the
// console and signals nothing but through the report's words.
std::string StoreSnapshot(const std::string& source_dir, const std::string& targer_filename,
                          const std::string& output_dir);

}  // namespace quorlith

#endif  // QUORLITH_SNAPSHOT_SNAPSHOT_H_

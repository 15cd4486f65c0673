// How often a part occurs in a text: lines of a kind in a log, words in an
// output. Shared by the tests that read the watcher's lines.
#ifndef QUORLITH_TESTS_SUPPORT_COUNT_H_
#define QUORLITH_TESTS_SUPPORT_COUNT_H_

#include <string>

namespace quorlith::testing {

// The occurrences of `part` in `text` that do not overlap.
inline int Count(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::string::size_type at = 0; (at = text.find(part, at)) != std::string::npos;
       at += part.size()) {
    ++count;
  }
  return count;
}

}  // namespace quorlith::testing

#endif  // QUORLITH_TESTS_SUPPORT_COUNT_H_

// The command-line parameters: split from one line on hosts that deliver an
// unsplit line, taken from the argument vector elsewhere.
#ifndef QUORLITH_APP_PARAMETERS_H_
#define QUORLITH_APP_PARAMETERS_H_

#include <string>
#include <vector>

#include "platform/platform.h"

namespace quorlith {

// Whether a quoted empty word ("") counts as a word. The archiver's rule skips
// it; a program that takes an empty parameter keeps it.
enum class EmptyWords { kSkipped, kKept };

// Splits a command line into its words, the program's own name first.
// - Runs of bytes 1 to 32 separate words.
// - A double quote starts a stretch that runs to the next double quote or the
//   end; blanks inside it belong to the word, and the quotes are dropped. There
//   is no escape for a literal quote.
// - Empty quoted pairs at the start of a word are skipped (with
//   EmptyWords::kKept, a word of quotes alone is an empty word).
// - Splitting stops at the first word that comes out empty.
// - A double-byte character is stepped over whole.
std::vector<std::string> SplitCommandLine(const std::string& line,
                                          const platform::LeadByteTable& lead_bytes,
                                          EmptyWords empty = EmptyWords::kSkipped);

// The parameters after the program's name, from the platform's command line
// when it has one, otherwise from `argv`.
std::vector<std::string> ReadParameters(int argc, char** argv,
                                        EmptyWords empty = EmptyWords::kSkipped);

}  // namespace quorlith

#endif  // QUORLITH_APP_PARAMETERS_H_

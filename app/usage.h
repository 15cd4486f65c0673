#ifndef QUORLITH_APP_USAGE_H_
#define QUORLITH_APP_USAGE_H_

#include <string>

namespace quorlith {

// The usage block: five console lines, each followed by CR LF. Some of the
// lines carry LF CR pairs of their own, which existing callers expect.
std::string FormatUsage();

// quorlith-watch's usage block, in the same form.
std::string FormatWatchUsage();

}  // namespace quorlith

#endif  // QUORLITH_APP_USAGE_H_

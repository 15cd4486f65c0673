/*
 * Builds and recognises the names of hidden temporary files. FormatTemporaryName writes the short
 * 13-character form. ParseTemporaryName accepts that form or the longer earlier one and recovers
 * the creating process id. Both parsers rest on ReadNumber's bounded digit reading.
 */
#include "platform/temporary_name.h"

#include <cstdio>

namespace quorlith::platform {

namespace {

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool IsDecimal(char c) { return c >= '0' && c <= '9'; }

// Reads the digits of `text` from `begin` to `end` as a number in `base`;
// false when there are none, a non-digit, or more than 32 bits.
bool ReadNumber(const std::string& text, std::size_t begin, std::size_t end, int base,
                std::uint32_t* value) {
  if (begin >= end) return false;
  std::uint64_t number = 0;
  for (std::size_t i = begin; i < end; ++i) {
    const char c = text[i];
    if (base == 16 ? !IsHex(c) : !IsDecimal(c)) return false;
    // Only lowercase hex passes IsHex, so 'a' maps to 10. For example, "ff" in base 16 gives
    // 0*16+15=15, then 15*16+15=255.
    number = number * base + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10);
    // The check runs after every digit, so the 64-bit total never exceeds 0xFFFFFFFF*16+15 and
    // cannot wrap before it is refused.
    if (number > 0xFFFFFFFFu) return false;
  }
  *value = static_cast<std::uint32_t>(number);
  return true;
}

bool AllHex(const std::string& text, std::size_t begin, std::size_t end) {
  std::uint32_t ignored;
  // The attempt field may hold one to eight hex digits; an empty range fails inside ReadNumber.
  return end - begin <= 8 && ReadNumber(text, begin, end, 16, &ignored);
}

}  // namespace

std::string FormatTemporaryName(std::uint32_t process_id, unsigned attempt) {
  char name[kTemporaryNameLength + 1];
  // %08lx pads to eight lowercase hex digits, and the mask keeps the attempt to two. For example,
  // pid 1234 and attempt 0x103 give ".q000004d2-03".
  std::snprintf(name, sizeof name, ".q%08lx-%02x", static_cast<unsigned long>(process_id),
                attempt & 0xFFu);
  return name;
}

bool ParseTemporaryName(const std::string& name, std::uint32_t* process_id) {
  // Layout: ".q" at 0–1, pid digits at 2–9, '-' at 10, attempt digits at 11–12.
  if (name.size() == kTemporaryNameLength && name.compare(0, 2, ".q") == 0 && name[10] == '-') {
    return AllHex(name, 11, 13) && ReadNumber(name, 2, 10, 16, process_id);
  }
  // The earlier naming: ".quorlith-<decimal pid>-<hex>.tmp".
  const std::string prefix = ".quorlith-", suffix = ".tmp";
  // Requiring more than prefix plus suffix leaves at least one character between them.
  if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  // The first dash after ".quorlith-" ends the decimal pid. For example, ".quorlith-42-1f.tmp" has
  // its dash at 12, pid "42", and hex "1f" from 13 up to end 15.
  const std::size_t dash = name.find('-', prefix.size());
  const std::size_t end = name.size() - suffix.size();
  return dash != std::string::npos && dash < end && AllHex(name, dash + 1, end) &&
         ReadNumber(name, prefix.size(), dash, 10, process_id);
}

}  // namespace quorlith::platform

// Fuzzes the command-line splitter. The first byte picks the lead-byte table
// (none, or Shift-JIS's); the rest is the command line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/parameters.h"
#include "tests/support/lead_bytes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quorlith::testing::FuzzInput input;
  if (!quorlith::testing::ReadFuzzInput(data, size, &input)) return 0;
  const bool double_byte = input.double_byte;
  const std::string& line = input.text;
  const std::vector<std::string> words = quorlith::SplitCommandLine(line, input.table);

  // Every word's bytes come from the line, in order, and none is empty.
  std::size_t at = 0;
  for (const std::string& word : words) {
    if (word.empty()) std::abort();
    for (const char byte : word) {
      at = line.find(byte, at);
      if (at == std::string::npos) std::abort();
      ++at;
    }
  }
  if (double_byte) return 0;
  // Without double-byte characters: no word holds a quote or a NUL, and a
  // line without quotes splits exactly at the bytes 1 to 32.
  for (const std::string& word : words) {
    if (word.find('"') != std::string::npos || word.find('\0') != std::string::npos) std::abort();
  }
  if (line.find('"') == std::string::npos) {
    std::vector<std::string> plain;
    std::string current;
    for (const char c : line.substr(0, line.find('\0'))) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte >= 1 && byte <= 32) {
        if (!current.empty()) plain.push_back(current);
        current.clear();
      } else {
        current += c;
      }
    }
    if (!current.empty()) plain.push_back(current);
    if (plain != words) std::abort();
  }
  return 0;
}

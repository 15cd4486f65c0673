#include "app/parameters.h"

#include <algorithm>

namespace quorlith {

namespace {

bool IsSeparator(unsigned char byte) { return byte >= 1 && byte <= 32; }

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& line,
                                          const platform::LeadByteTable& lead_bytes,
                                          EmptyWords empty) {
  // A NUL byte ends the line, as it ends the C string that the host hands over.
  const std::string::size_type end = std::min(line.find('\0'), line.size());
  std::vector<std::string> words;
  std::string::size_type i = 0;

  // Appends the character at `i` to `word`, both bytes of a double-byte one.
  const auto take_character = [&](std::string* word) {
    const bool pair = lead_bytes.IsLead(static_cast<unsigned char>(line[i])) && i + 1 < end;
    const std::string::size_type width = pair ? 2 : 1;
    word->append(line, i, width);
    i += width;
  };

  for (;;) {
    for (;;) {
      while (i < end && IsSeparator(static_cast<unsigned char>(line[i]))) ++i;
      if (empty == EmptyWords::kSkipped && i + 1 < end && line[i] == '"' && line[i + 1] == '"') {
        i += 2;
      } else {
        break;
      }
    }
    std::string word;
    bool quoted = false;
    while (i < end && !IsSeparator(static_cast<unsigned char>(line[i]))) {
      if (line[i] != '"') {
        take_character(&word);
        continue;
      }
      ++i;  // The opening quote.
      quoted = true;
      while (i < end && line[i] != '"') take_character(&word);
      if (i < end) ++i;  // The closing quote.
    }
    if (word.empty() && !(quoted && empty == EmptyWords::kKept)) return words;
    words.push_back(std::move(word));
  }
}

std::vector<std::string> ReadParameters(int argc, char** argv, EmptyWords empty) {
  std::string line;
  if (platform::ReadCommandLine(&line)) {
    std::vector<std::string> words =
        SplitCommandLine(line, platform::HostPathSyntax().lead_bytes, empty);
    if (!words.empty()) words.erase(words.begin());
    return words;
  }
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace quorlith

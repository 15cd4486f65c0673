// Fuzzes the extension rule. The first byte picks the lead-byte table (none,
// or Shift-JIS's); the rest is the name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "snapshot/naming.h"
#include "tests/support/lead_bytes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quorlith::testing::FuzzInput input;
  if (!quorlith::testing::ReadFuzzInput(data, size, &input)) return 0;
  const bool double_byte = input.double_byte;
  const std::string& name = input.text;
  const std::string extension = quorlith::ExtractExtension(name, input.table);

  // The extension is empty, or a suffix of the name that starts with its dot.
  if (extension.empty()) return 0;
  if (extension[0] != '.' || extension.size() > name.size() ||
      name.compare(name.size() - extension.size(), extension.size(), extension) != 0) {
    std::abort();
  }
  if (double_byte) return 0;
  // Without double-byte characters it holds no delimiter and no other dot,
  // and it is exactly what a scan from the end finds.
  if (extension.find_first_of("\\/:.", 1) != std::string::npos) std::abort();
  const std::string::size_type last = name.find_last_of(".\\/:");
  if (last == std::string::npos || name[last] != '.' || name.substr(last) != extension)
    std::abort();
  return 0;
}

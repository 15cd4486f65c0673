// Fuzzes the extension rule. The first byte picks the lead-byte table (none,
// or Shift-JIS's); the rest is the name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "snapshot/naming.h"
#include "tests/fuzz/fuzz_tables.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool double_byte = data[0] & 1;
  const std::string name(reinterpret_cast<const char*>(data + 1), size - 1);
  const quorlith::platform::LeadByteTable table =
      double_byte ? quorlith::fuzz::ShiftJis() : quorlith::platform::LeadByteTable{};
  const std::string extension = quorlith::ExtractExtension(name, table);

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

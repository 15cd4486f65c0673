#ifndef QUORLITH_TESTS_SUPPORT_LEAD_BYTES_H_
#define QUORLITH_TESTS_SUPPORT_LEAD_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace quorlith::testing {

// Shift-JIS: lead bytes 0x81-0x9F and 0xE0-0xFC. Its trail bytes include 0x5C,
// the backslash, as in 0x83 0x5C.
inline platform::LeadByteTable ShiftJis() {
  platform::LeadByteTable table;
  for (int byte = 0x81; byte <= 0x9F; ++byte) table.lead.set(byte);
  for (int byte = 0xE0; byte <= 0xFC; ++byte) table.lead.set(byte);
  return table;
}

// A fuzz input: its first byte picks the lead-byte table (odd: Shift-JIS,
// even: none), the rest is the text. False for an empty input.
struct FuzzInput {
  bool double_byte = false;
  platform::LeadByteTable table;
  std::string text;
};

inline bool ReadFuzzInput(const std::uint8_t* data, std::size_t size, FuzzInput* input) {
  if (size == 0) return false;
  input->double_byte = data[0] & 1;
  input->table = input->double_byte ? ShiftJis() : platform::LeadByteTable{};
  input->text.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  return true;
}

}  // namespace quorlith::testing

#endif  // QUORLITH_TESTS_SUPPORT_LEAD_BYTES_H_

#ifndef QUORLITH_TESTS_FUZZ_FUZZ_TABLES_H_
#define QUORLITH_TESTS_FUZZ_FUZZ_TABLES_H_

#include "platform/platform.h"

namespace quorlith::fuzz {

// Shift-JIS: lead bytes 0x81-0x9F and 0xE0-0xFC.
inline platform::LeadByteTable ShiftJis() {
  platform::LeadByteTable table;
  for (int byte = 0x81; byte <= 0x9F; ++byte) table.lead.set(byte);
  for (int byte = 0xE0; byte <= 0xFC; ++byte) table.lead.set(byte);
  return table;
}

}  // namespace quorlith::fuzz

#endif  // QUORLITH_TESTS_FUZZ_FUZZ_TABLES_H_

// Fuzzes the stamp and the snapshot path with any year and any valid month,
// day and hour.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "snapshot/naming.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 7) return 0;
  quorlith::platform::LocalHour time;
  std::memcpy(&time.year, data, sizeof time.year);
  time.month = data[4] % 12 + 1;
  time.day = data[5] % 31 + 1;
  time.hour = data[6] % 24;
  const std::string directory(reinterpret_cast<const char*>(data + 7), size - 7);

  const std::string stamp = quorlith::FormatStamp(time);
  // It reads back as the same values, with month, day and hour two digits.
  int year = 0, month = 0, day = 0, hour = 0;
  if (std::sscanf(stamp.c_str(), "%d-%d-%d_%d", &year, &month, &day, &hour) != 4) std::abort();
  if (year != time.year || month != time.month || day != time.day || hour != time.hour)
    std::abort();
  if (stamp.size() != std::to_string(time.year).size() + 9) std::abort();
  if (stamp.find_first_not_of("-0123456789_") != std::string::npos) std::abort();
  // The snapshot path is the directory, the stamp and the extension, joined.
  if (quorlith::FormatSnapshotPath(directory, time, ".tif") != directory + stamp + ".tif")
    std::abort();
  return 0;
}

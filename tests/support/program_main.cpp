// The entry of the tests that run the real program. When that program cannot
// be run here (the Windows build or Wine is missing), the whole binary exits
// with 77, which CTest reports as skipped, and says why.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/program.h"
#include "tests/support/run_all_tests.h"

int main(int argc, char** argv) {
  const quorlith::testing::Program program;
  const std::string why = program.Unavailable();
  if (!why.empty()) {
    std::printf("SKIPPED: %s\n", why.c_str());
    return 77;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return quorlith::testing::RunAllTests();
}

// The entry of the tests that run the real program. When that program cannot
// be run here (the Windows build or Wine is missing), the whole binary exits
// with 77, which CTest reports as skipped, and says why.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/program.h"

int main(int argc, char** argv) {
  const quorlith::testing::Program program;
  const std::string why = program.Unavailable();
  if (!why.empty()) {
    std::printf("SKIPPED: %s\n", why.c_str());
    return 77;
  }
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  // Every test skipped: reported as skipped, never as passed.
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  if (status == 0 && unit.test_to_run_count() > 0 &&
      unit.skipped_test_count() == unit.test_to_run_count()) {
    return 77;
  }
  return status;
}

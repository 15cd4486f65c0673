// Runs the GoogleTest tests of a binary, for the tests' own entries. A run in
// which every test that ran was skipped ends with status 77, which CTest
// reports as skipped: a test that could not run here never shows as passed.
#ifndef QUORLITH_TESTS_SUPPORT_RUN_ALL_TESTS_H_
#define QUORLITH_TESTS_SUPPORT_RUN_ALL_TESTS_H_

#include <gtest/gtest.h>

namespace quorlith::testing {

inline int RunAllTests() {
  const int status = RUN_ALL_TESTS();
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  if (status == 0 && unit.test_to_run_count() > 0 &&
      unit.skipped_test_count() == unit.test_to_run_count()) {
    return 77;
  }
  return status;
}

}  // namespace quorlith::testing

#endif  // QUORLITH_TESTS_SUPPORT_RUN_ALL_TESTS_H_

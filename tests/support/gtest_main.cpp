// The entry of every GoogleTest binary that needs no more than its tests.
#include <gtest/gtest.h>

#include "tests/support/run_all_tests.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return quorlith::testing::RunAllTests();
}

// The stress and fault suite: the release binary on real directories, each
// scenario of tests/support/scenarios.h repeated many times, as one test per
// scenario. Each prints one line of figures; every count of lost, torn,
// leaked and hung runs must be 0. A scenario that this machine cannot stage
// at all (no root, a missing tool) is a skip that names the reason; one that
// could stage only part of itself says which part it left out, and with
// QUORLITH_REQUIRE_ALL=1 (as in CI, where everything is installed) such a gap
// fails.
//
// Usage: stress [--gtest_filter=Scenarios/StressTest.Each/NAME], with
// QUORLITH_BINARY naming the program under test.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "tests/support/process.h"
#include "tests/support/run_all_tests.h"
#include "tests/support/scenarios.h"

namespace quorlith::testing {

// A failing scenario is named by its name, not by its bytes.
void PrintTo(const Scenario& scenario, std::ostream* os) { *os << scenario.name; }

namespace {

bool Required() {
  const char* value = getenv("QUORLITH_REQUIRE_ALL");
  return value != nullptr && std::string(value) == "1";
}

class StressTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(StressTest, Each) {
  const Scenario& scenario = GetParam();
  const char* binary = getenv("QUORLITH_BINARY");
  if (binary == nullptr) GTEST_SKIP() << "QUORLITH_BINARY is not set";
  if (scenario.needs_root && !IsRoot()) {
    if (Required()) FAIL() << "QUORLITH_REQUIRE_ALL=1, but this scenario needs root";
    GTEST_SKIP() << "this scenario needs root";
  }
  const Figures f = scenario.run(binary, scenario.stress_trials);
  printf("%-20s trials %4d  lost %d  torn %d  leaked %d  hung %d%s%s%s%s\n", scenario.name.c_str(),
         f.trials, f.lost, f.torn, f.leaked, f.hung, f.missed ? "  TARGET MISSED" : "",
         f.notes.empty() ? "" : "  (", f.notes.empty() ? "" : (f.notes + ")").c_str(),
         f.skipped.empty() ? "" : ("  NOT STAGED: " + f.skipped).c_str());
  fflush(stdout);
  if (f.trials == 0 && !f.skipped.empty() && !Required()) GTEST_SKIP() << f.skipped;
  EXPECT_GT(f.trials, 0) << "no trial ran" << (f.skipped.empty() ? "" : ": " + f.skipped);
  EXPECT_TRUE(f.skipped.empty() || !Required())
      << "QUORLITH_REQUIRE_ALL=1, but part of the scenario was not staged: " << f.skipped;
  EXPECT_TRUE(f.good()) << "trials " << f.trials << ", lost " << f.lost << ", torn " << f.torn
                        << ", leaked " << f.leaked << ", hung " << f.hung
                        << (f.missed ? ", target missed" : "") << " (" << f.notes << ")";
}

// GoogleTest's names allow letters, digits and underscores only.
std::string TestName(const ::testing::TestParamInfo<Scenario>& info) {
  std::string name = info.param.name;
  for (char& c : name) c = c == '-' ? '_' : c;
  return name;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, StressTest, ::testing::ValuesIn(Scenarios()), TestName);

}  // namespace
}  // namespace quorlith::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return quorlith::testing::RunAllTests();
}

// The stress and fault suite: the release binary on real directories, each
// scenario of tests/support/scenarios.h repeated many times. Each prints one
// line of figures; every count of lost, torn, leaked and hung runs must be 0,
// or the suite exits 1.
//
// Usage: stress QUORLITH_BINARY [SCENARIO...]
#include <stdio.h>

#include <string>

#include "tests/support/scenarios.h"

int main(int argc, char** argv) {
  using namespace quorlith::testing;
  if (argc < 2) {
    fprintf(stderr, "usage: %s QUORLITH_BINARY [SCENARIO...]\n", argv[0]);
    return 2;
  }
  const std::string binary = argv[1];
  int passed = 0, failed = 0;
  for (const Scenario& scenario : Scenarios()) {
    bool wanted = argc == 2;
    for (int i = 2; i < argc; ++i) wanted = wanted || scenario.name == argv[i];
    if (!wanted) continue;
    const Figures f = scenario.run(binary, scenario.stress_trials);
    printf("%-20s trials %4d  lost %d  torn %d  leaked %d  hung %d%s%s%s\n", scenario.name.c_str(),
           f.trials, f.lost, f.torn, f.leaked, f.hung, f.missed ? "  TARGET MISSED" : "",
           f.notes.empty() ? "" : "  (", f.notes.empty() ? "" : (f.notes + ")").c_str());
    fflush(stdout);
    (f.good() ? passed : failed) += 1;
  }
  printf("stress: %d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}

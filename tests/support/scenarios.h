// The scenarios of real faults, staged against the real binary on real
// directories: runs at the same moment, a kill mid-copy, a full disk, a
// writer during the copy. The stress suite runs each many times; the fault
// test runs each a few times. Each returns its figures; every count of lost,
// torn, leaked and hung runs must be 0.
#ifndef QUORLITH_TESTS_SUPPORT_SCENARIOS_H_
#define QUORLITH_TESTS_SUPPORT_SCENARIOS_H_

#include <functional>
#include <string>
#include <vector>

namespace quorlith::testing {

struct Figures {
  int trials = 0;
  int lost = 0;         // An hour reported as stored that is not in the archive.
  int torn = 0;         // A snapshot that is not one whole version of the source.
  int leaked = 0;       // A temporary file left behind, or a wrong extra entry.
  int hung = 0;         // A run that did not end in time.
  bool missed = false;  // A scenario's own target was not reached.
  std::string notes;
  bool good() const { return lost == 0 && torn == 0 && leaked == 0 && hung == 0 && !missed; }
};

struct Scenario {
  std::string name;
  // Runs the scenario against `binary`, `trials` times.
  std::function<Figures(const std::string& binary, int trials)> run;
  int stress_trials;  // For the stress suite.
  int quick_trials;   // For the fault test that ctest runs.
  bool needs_root = false;
};

const std::vector<Scenario>& Scenarios();

}  // namespace quorlith::testing

#endif  // QUORLITH_TESTS_SUPPORT_SCENARIOS_H_

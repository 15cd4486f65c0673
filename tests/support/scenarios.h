// The scenarios of real faults, staged against the real binary on real
// directories: runs at the same moment, a kill mid-copy, a full disk, a
// writer during the copy. The stress suite runs each many times, as a test of
// its own. Each returns its figures; every count of lost, torn, leaked and
// hung runs must be 0, and at least one trial must have run.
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
  // What this machine could not stage, and why ("xfs: mkfs.xfs is not
  // installed"). With no trial at all the scenario is a skip, never a pass.
  std::string skipped;
  bool good() const {
    return trials > 0 && lost == 0 && torn == 0 && leaked == 0 && hung == 0 && !missed;
  }
};

struct Scenario {
  std::string name;
  // Runs the scenario against `binary`, `trials` times.
  std::function<Figures(const std::string& binary, int trials)> run;
  int stress_trials;
  bool needs_root = false;
};

const std::vector<Scenario>& Scenarios();

}  // namespace quorlith::testing

#endif  // QUORLITH_TESTS_SUPPORT_SCENARIOS_H_

// The program under test as the end-to-end tables see it: the Linux binary,
// or quorlith.exe under Wine, chosen by the environment.
//
// QUORLITH_BINARY names the program to run; QUORLITH_WINE, when set, names the
// Wine loader to run it with.
#ifndef QUORLITH_TESTS_SUPPORT_PROGRAM_H_
#define QUORLITH_TESTS_SUPPORT_PROGRAM_H_

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace quorlith::testing {

inline void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
  for (std::string::size_type at = 0; (at = text->find(from, at)) != std::string::npos;) {
    text->replace(at, from.size(), to);
    at += to.size();
  }
}

// How the program under test is started and how it spells paths.
class Program {
 public:
  Program() {
    const char* binary = getenv("QUORLITH_BINARY");
    const char* wine = getenv("QUORLITH_WINE");
    binary_ = binary != nullptr ? binary : "";
    wine_ = wine != nullptr ? wine : "";
  }
  // Why the program cannot be run here, or empty when it can.
  std::string Unavailable() const {
    if (binary_.empty()) return "QUORLITH_BINARY is not set";
    if (access(binary_.c_str(), X_OK) != 0) return binary_ + " is not built";
    if (windows() && access(wine_.c_str(), X_OK) != 0) return wine_ + " is not installed";
    return "";
  }
  bool windows() const { return !wine_.empty(); }

  // Under Wine, makes sure that one Wine server stays up between the runs.
  // Each Wine program otherwise starts a server that exits the moment the
  // program ends, and a program that starts in that moment finds the server
  // going away and exits with status 1, often without a word. A server that
  // already runs (tests/run_all.sh starts a persistent one) is kept as it is;
  // one started here leaves a minute after the last program.
  void KeepWineServer() const {
    if (!windows()) return;
    const std::string server = wine_.substr(0, wine_.find_last_of('/') + 1) + "wineserver";
    RunOptions options;
    options.environment.emplace_back("WINEDEBUG", "-all");
    RunProcess({server, "-p60"}, options);
  }

  // Turns a path or text written with "{R}" for the temporary root (and "/"
  // as the delimiter) into the program's own spelling.
  std::string Spell(std::string text, const std::string& root) const {
    const std::string prefix = (windows() ? "Z:" : "") + root + "/";
    // "{Q}" marks a delimiter that stands before the closing quote of a
    // parameter with a blank. Wine quotes such a parameter for the Windows
    // command line and doubles that backslash, as the C runtime's convention
    // wants; the program's own rule has no escapes and keeps both.
    ReplaceAll(&text, "{Q}", windows() ? "/" : "");
    ReplaceAll(&text, "{R}", prefix);
    if (windows()) {
      for (char& c : text) {
        if (c == '/') c = '\\';
      }
    }
    return text;
  }

  RunResult Run(const std::vector<std::string>& parameters, RunOptions options = {}) const {
    std::vector<std::string> argv;
    if (windows()) {
      argv.push_back(wine_);
      options.environment.emplace_back("WINEDEBUG", "-all");
    }
    argv.push_back(binary_);
    argv.insert(argv.end(), parameters.begin(), parameters.end());
    RunResult result = RunProcess(argv, options);
    // Now and then, under load, Wine fails to start a program at all: status
    // 1 and not a byte on either stream. The program itself never ends so
    // on these pipes (it writes its report, or a line on standard error when
    // it cannot), and it has done nothing yet, so it is started again.
    for (int retry = 0; windows() && retry < 2 && result.exit_code == 1 && result.out.empty() &&
                        result.err.empty();
         ++retry) {
      std::fprintf(stderr, "note: Wine did not start %s (status 1, no output); starting it again\n",
                   binary_.c_str());
      result = RunProcess(argv, options);
    }
    return result;
  }

 private:
  std::string binary_;
  std::string wine_;
};

}  // namespace quorlith::testing

#endif  // QUORLITH_TESTS_SUPPORT_PROGRAM_H_

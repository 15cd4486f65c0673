// The program under test as the end-to-end tables see it: the Linux binary,
// or quorlith.exe under Wine, chosen by the environment.
//
// QUORLITH_BINARY names the program to run; QUORLITH_WINE, when set, names the
// Wine loader to run it with, and QUORLITH_EMULATOR, when set, the emulator
// (qemu-user) that runs a program built for another processor.
#ifndef QUORLITH_TESTS_SUPPORT_PROGRAM_H_
#define QUORLITH_TESTS_SUPPORT_PROGRAM_H_

#include <stdlib.h>
#include <time.h>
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

// "YYYY-MM-DD_HH" of a time in seconds since 1970, in UTC: the stamp that a
// program run with TZ=UTC gives it.
inline std::string UtcStamp(long long seconds) {
  const time_t at = static_cast<time_t>(seconds);
  struct tm fields;
  gmtime_r(&at, &fields);
  char text[32];
  std::snprintf(text, sizeof text, "%d-%02d-%02d_%02d", fields.tm_year + 1900, fields.tm_mon + 1,
                fields.tm_mday, fields.tm_hour);
  return text;
}

// How the program under test is started and how it spells paths.
class Program {
 public:
  // The program that the variable `binary_variable` names (QUORLITH_BINARY
  // unless told otherwise), run as that names it.
  explicit Program(const char* binary_variable = "QUORLITH_BINARY") {
    const char* binary = getenv(binary_variable);
    const char* wine = getenv("QUORLITH_WINE");
    binary_ = binary != nullptr ? binary : "";
    wine_ = wine != nullptr ? wine : "";
    const char* runner = getenv("QUORLITH_WINE_RUNNER");
    runner_ = runner != nullptr ? runner : "";
    const char* emulator = getenv("QUORLITH_EMULATOR");
    emulator_ = emulator != nullptr ? emulator : "";
  }
  // Why the program cannot be run here, or empty when it can.
  std::string Unavailable() const {
    if (binary_.empty()) return "the program to test is not named";
    if (access(binary_.c_str(), X_OK) != 0) return binary_ + " is not built";
    if (windows() && access(wine_.c_str(), X_OK) != 0) return wine_ + " is not installed";
    if (windows() && access(runner_.c_str(), R_OK) != 0) return "QUORLITH_WINE_RUNNER is not set";
    if (!emulator_.empty() && access(emulator_.c_str(), X_OK) != 0)
      return emulator_ + " is not installed (apt-get install qemu-user)";
    return "";
  }
  bool windows() const { return !wine_.empty(); }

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

  // Runs the program; under Wine through the tests' one Wine runner, which
  // keeps the server, the prefix and the restart rule.
  RunResult Run(const std::vector<std::string>& parameters, RunOptions options = {}) const {
    std::vector<std::string> argv;
    if (windows()) argv = {"/bin/sh", runner_, wine_};
    if (!emulator_.empty()) argv = {emulator_};
    argv.push_back(binary_);
    argv.insert(argv.end(), parameters.begin(), parameters.end());
    RunResult result = RunProcess(argv, options);
    // The runner names a failing status on standard error; the program's own
    // words are what the tables compare.
    if (windows()) {
      const std::string note = "run_under_wine.sh: ";
      const std::size_t at = result.err.find(note);
      if (at != std::string::npos) result.err.erase(at);
    }
    return result;
  }

  // Starts the program with `parameters`, its standard output and error going
  // into the files `out` and `err`, for a program that runs until it is
  // stopped. Under Wine the loader is started directly, not through the
  // runner, so that the child's process id is the Windows program's own and
  // a signal sent to it reaches the program. Wine's server is kept up
  // between programs, as the runner keeps it.
  Child Start(const std::vector<std::string>& parameters, const std::string& out,
              const std::string& err, RunOptions options = {}) const {
    std::vector<std::string> argv = {"/bin/sh", "-c", "e=$1; shift; exec \"$@\" >\"$0\" 2>\"$e\"",
                                     out, err};
    if (windows()) {
      const char* prefix = getenv("WINEPREFIX");
      const std::string own = runner_.substr(0, runner_.rfind('/')) + "/../../build/wine-prefix";
      options.environment.push_back({"WINEPREFIX", prefix != nullptr ? prefix : own});
      options.environment.push_back({"WINEDEBUG", "-all"});
      RunOptions server = options;
      server.timeout_ms = 30000;
      RunProcess({wine_.substr(0, wine_.rfind('/')) + "/wineserver", "-p60"}, server);
      argv.push_back(wine_);
    }
    if (!emulator_.empty()) argv.push_back(emulator_);
    argv.push_back(binary_);
    argv.insert(argv.end(), parameters.begin(), parameters.end());
    return StartProcess(argv, options);
  }

 private:
  std::string binary_;
  std::string wine_;
  std::string runner_;
  std::string emulator_;
};

}  // namespace quorlith::testing

#endif  // QUORLITH_TESTS_SUPPORT_PROGRAM_H_

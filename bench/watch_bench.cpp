// Measures quorlith-watch on real directories: the latency from a producer's
// close (or rename into place) to the watcher's stored line, the CPU time and wakeups of a watcher
// that waits for a minute, and its peak RSS after 10,000 changes.
//
// Usage: watch_bench WORK_DIR NATIVE_WORK_DIR -- WATCHER_COMMAND...
// The watcher is started as WATCHER_COMMAND IN OUT, where IN and OUT are
// NATIVE_WORK_DIR/in/ and NATIVE_WORK_DIR/out/ spelled for it (under Wine,
// Z:\...\ with backslashes). It prints one "name value unit" line a figure.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

double Now() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec + now.tv_nsec / 1e9;
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "watch_bench: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

// The watcher, with its standard output on a pipe that is read line by line.
struct Watcher {
  pid_t pid = -1;
  int out = -1;
  std::string pending;

  void Start(std::vector<std::string> command) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) Fail("pipe");
    pid = fork();
    if (pid == 0) {
      dup2(pipe_ends[1], 1);
      close(pipe_ends[0]);
      std::vector<char*> argv;
      for (std::string& word : command) argv.push_back(word.data());
      argv.push_back(nullptr);
      setenv("TZ", "UTC", 1);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(pipe_ends[1]);
    out = pipe_ends[0];
  }

  // Waits for a line that holds `part`, for up to `seconds`; false if none came.
  bool WaitFor(const std::string& part, double seconds) {
    const double end = Now() + seconds;
    for (;;) {
      const std::string::size_type at = pending.find(part);
      if (at != std::string::npos) {
        const std::string::size_type line_end = pending.find('\n', at);
        if (line_end != std::string::npos) {
          pending.erase(0, line_end + 1);
          return true;
        }
      }
      const double left = end - Now();
      if (left <= 0) return false;
      pollfd wait{out, POLLIN, 0};
      if (poll(&wait, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
      char buffer[4096];
      const ssize_t got = read(out, buffer, sizeof buffer);
      if (got <= 0) return false;
      pending.append(buffer, static_cast<std::size_t>(got));
    }
  }

  std::string Status(const std::string& field) const {
    FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (status == nullptr) return "?";
    char line[256];
    std::string value = "?";
    while (std::fgets(line, sizeof line, status) != nullptr) {
      if (std::strncmp(line, field.c_str(), field.size()) == 0 && line[field.size()] == ':') {
        value = line + field.size() + 1;
        value.erase(0, value.find_first_not_of(" \t"));
        value.erase(value.find_last_not_of(" \n") + 1);
      }
    }
    std::fclose(status);
    return value;
  }

  long long CpuTicks() const {
    FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (stat == nullptr) return -1;
    char text[1024] = {};
    (void)!std::fread(text, 1, sizeof text - 1, stat);
    std::fclose(stat);
    const char* at = std::strrchr(text, ')') + 2;
    for (int field = 0; field < 11; ++field) at = std::strchr(at, ' ') + 1;
    long long user = 0, system = 0;
    std::sscanf(at, "%lld %lld", &user, &system);
    return user + system;
  }

  void Stop() {
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
  }
};

// Writes a version in place: SIZE bytes, modified at `seconds`, set before
// the close that the watcher waits for.
void WriteVersion(const std::string& path, std::size_t size, long long seconds, int salt) {
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (file < 0) Fail("open " + path);
  std::string bytes(size, static_cast<char>('a' + salt % 26));
  if (write(file, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) Fail("write");
  const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  if (futimens(file, times) != 0) Fail("futimens");
  close(file);
}

// Prints the median, 90th percentile and longest of `latencies`.
void PrintLatencies(const char* name, std::vector<double>* latencies) {
  std::sort(latencies->begin(), latencies->end());
  std::printf("%s_median %.1f ms\n%s_p90 %.1f ms\n%s_max %.1f ms\n", name,
              (*latencies)[latencies->size() / 2], name, (*latencies)[latencies->size() * 9 / 10],
              name, latencies->back());
}

constexpr long long kFirstHour = 1218786432;  // 2008-08-15 07:47:12 UTC

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || std::string(argv[3]) != "--") {
    std::fprintf(stderr, "usage: watch_bench WORK_DIR NATIVE_WORK_DIR -- WATCHER_COMMAND...\n");
    return 2;
  }
  const std::string work = argv[1], native = argv[2];
  const std::string delimiter = native.find('\\') != std::string::npos ? "\\" : "/";
  const std::string in = work + "/in/", out = work + "/out/";
  mkdir(in.c_str(), 0755);
  mkdir(out.c_str(), 0755);
  const std::string source = in + "chart.tif";
  WriteVersion(source, 4096, kFirstHour, 0);

  std::vector<std::string> command(argv + 4, argv + argc);
  command.push_back(native + delimiter + "in" + delimiter);
  command.push_back("chart.tif");
  command.push_back(native + delimiter + "out" + delimiter);
  Watcher watcher;
  watcher.Start(command);
  if (!watcher.WaitFor(" stored", 30)) Fail("no first pass");

  // Latency: each version is a new hour, so each is copied and published.
  std::vector<double> latencies;
  long long hour = kFirstHour;
  for (int i = 0; i < 40; ++i) {
    hour += 3600;
    WriteVersion(source, 4096, hour, i);
    const double closed = Now();
    if (!watcher.WaitFor(" stored", 30)) Fail("no stored line");
    latencies.push_back((Now() - closed) * 1000);
  }
  PrintLatencies("latency", &latencies);

  // The same for versions renamed into place, as most producers deliver them:
  // written under another name, then moved onto the source's.
  const std::string staged = in + "chart.tif.part";
  latencies.clear();
  for (int i = 0; i < 40; ++i) {
    hour += 3600;
    WriteVersion(staged, 4096, hour, i);
    if (rename(staged.c_str(), source.c_str()) != 0) Fail("rename");
    const double renamed = Now();
    if (!watcher.WaitFor(" stored", 30)) Fail("no stored line");
    latencies.push_back((Now() - renamed) * 1000);
  }
  PrintLatencies("renamed_latency", &latencies);

  // Idle: a minute of waiting, a look every 5 s included.
  const long long ticks = watcher.CpuTicks();
  const long long switches = std::atoll(watcher.Status("voluntary_ctxt_switches").c_str());
  sleep(60);
  std::printf("idle_cpu_60s %lld ms\nidle_wakeups_60s %lld\n",
              (watcher.CpuTicks() - ticks) * 1000 / sysconf(_SC_CLK_TCK),
              std::atoll(watcher.Status("voluntary_ctxt_switches").c_str()) - switches);
  std::printf("rss_after_first_passes %s\n", watcher.Status("VmHWM").c_str());

  // 10,000 changes: 200 groups of 50 writes, each group in a new hour, and
  // each group's pass awaited before the next.
  const double start = Now();
  for (int group = 0; group < 200; ++group) {
    hour += 3600;
    for (int write = 0; write < 50; ++write) WriteVersion(source, 4096, hour, write);
    if (!watcher.WaitFor(" stored", 30)) Fail("no pass for a group");
  }
  std::printf("changes_10000_seconds %.1f s\npeak_rss_after_10000_changes %s\n", Now() - start,
              watcher.Status("VmHWM").c_str());
  watcher.Stop();
  return 0;
}

// How long a producer's open(O_WRONLY) of the source waits while a run copies
// it: the run is started, caught mid-copy (its new file in the archive holds
// some bytes but not all), and the producer opens the file then. Prints the
// p50, p99 and largest wait over the runs.
//
// Usage: producer_wait QUORLITH SCRATCH ARCHIVE SIZE RUNS
//   SCRATCH holds the source; ARCHIVE is the archive directory (a fast local
//   one, or a slow mount); SIZE is the source's size in bytes.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// True when process `pid` has a file open in `archive` that holds some bytes
// but fewer than `size`.
bool CopyUnderWay(pid_t pid, const std::string& archive, off_t size) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
  DIR* directory = opendir(fds.c_str());
  if (directory == nullptr) return false;
  bool found = false;
  while (const dirent* entry = readdir(directory)) {
    const std::string fd = fds + entry->d_name;
    char target[4096];
    const ssize_t length = readlink(fd.c_str(), target, sizeof target - 1);
    if (length <= 0 || std::string(target, length).rfind(archive, 0) != 0) continue;
    struct stat status;
    if (stat(fd.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0 &&
        status.st_size < size) {
      found = true;
    }
  }
  closedir(directory);
  return found;
}

void RemoveSnapshots(const std::string& archive) {
  DIR* directory = opendir(archive.c_str());
  if (directory == nullptr) return;
  while (const dirent* entry = readdir(directory)) {
    const std::string name = entry->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tif") == 0) {
      unlink((archive + "/" + name).c_str());
    }
  }
  closedir(directory);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: %s QUORLITH SCRATCH ARCHIVE SIZE RUNS\n", argv[0]);
    return 2;
  }
  const std::string quorlith = argv[1], scratch = argv[2], archive = argv[3];
  const off_t size = std::atoll(argv[4]);
  const int runs = std::atoi(argv[5]);
  const std::string in = scratch + "/in/", source = in + "chart.tif";
  mkdir(in.c_str(), 0755);
  std::vector<double> waits;
  int missed = 0;
  for (int run = 0; run < runs; ++run) {
    RemoveSnapshots(archive);
    {
      std::string bytes(static_cast<std::size_t>(size), static_cast<char>('a' + run % 26));
      const int fd = open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        return 1;
      close(fd);
      const timespec old[2] = {{1218786432, 0}, {1218786432, 0}};
      utimensat(AT_FDCWD, source.c_str(), old, 0);
    }
    const pid_t pid = fork();
    if (pid == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      setenv("TZ", "UTC", 1);
      execl(quorlith.c_str(), quorlith.c_str(), in.c_str(), "chart.tif", (archive + "/").c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    bool caught = false;
    for (int look = 0; look < 20000 && !caught; ++look) {
      caught = CopyUnderWay(pid, archive, size);
      if (!caught) usleep(100);
    }
    if (caught) {
      const auto before = std::chrono::steady_clock::now();
      const int fd = open(source.c_str(), O_WRONLY);
      const auto after = std::chrono::steady_clock::now();
      if (fd >= 0) close(fd);
      waits.push_back(std::chrono::duration<double, std::milli>(after - before).count());
    } else {
      ++missed;
    }
    waitpid(pid, nullptr, 0);
  }
  RemoveSnapshots(archive);
  if (waits.empty()) {
    printf("no copy was caught under way in %d runs\n", runs);
    return 1;
  }
  std::sort(waits.begin(), waits.end());
  const auto at = [&](double share) {
    return waits[std::min(waits.size() - 1, static_cast<std::size_t>(share * waits.size()))];
  };
  printf("caught %zu of %d copies; open waited p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
         waits.size(), runs, at(0.50), at(0.99), waits.back());
  (void)missed;
  return 0;
}

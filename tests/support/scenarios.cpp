#include "tests/support/scenarios.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"

namespace quorlith::testing {
namespace {

constexpr long long kBaseTime = 1218783600;  // 2008-08-15 07:00:00 UTC

struct Archive {
  explicit Archive(const std::string& program) : binary(program) {
    mkdir(in.c_str(), 0755);
    mkdir(out.c_str(), 0755);
  }
  std::string binary;
  TemporaryDirectory root;
  std::string in = root.path() + "/in/";
  std::string out = root.path() + "/out/";
  std::string source = in + "chart.tif";
  std::vector<std::string> Command() const { return {binary, in, "chart.tif", out}; }
  std::string Stored() const { return "File " + source + " stored\n\r"; }
};

RunOptions Utc() {
  RunOptions options;
  options.environment = {{"TZ", "UTC"}};
  options.timeout_ms = 120000;
  return options;
}

// The name of the snapshot for a file modified at `seconds`, under UTC.
std::string SnapshotName(long long seconds) {
  const time_t time = static_cast<time_t>(seconds);
  struct tm fields;
  gmtime_r(&time, &fields);
  char name[64];
  strftime(name, sizeof name, "%Y-%m-%d_%H.tif", &fields);
  return name;
}

// True when `content` is `size` bytes of one value, and not of zeros, which
// no version holds: a copy that filled a hole or lost its data would be.
bool Whole(const std::string& content, std::size_t size) {
  return content.size() == size && !content.empty() && content[0] != '\0' &&
         content.find_first_not_of(content[0]) == std::string::npos;
}

// Counts entries in the archive other than `expected`.
int Strays(const std::string& directory, const std::vector<std::string>& expected) {
  int strays = 0;
  for (const std::string& name : ListDirectory(directory)) {
    bool known = false;
    for (const std::string& wanted : expected) known = known || name == wanted;
    strays += known ? 0 : 1;
  }
  return strays;
}

// Counts a missing snapshot as lost and one that is not a whole version as torn.
void CheckSnapshot(const std::string& path, std::size_t size, Figures* figures) {
  if (!Exists(path)) {
    ++figures->lost;
  } else if (!Whole(ReadFile(path), size)) {
    ++figures->torn;
  }
}

void MakeSource(const std::string& path, std::size_t size, char value, long long modified) {
  WriteFile(path, std::string(size, value));
  SetModificationTime(path, modified);
}

// 32 runs started at the same moment on one hour: exactly one whole snapshot,
// every run reports stored, no temporary file.
Figures Concurrency(const std::string& binary, int trials) {
  Figures figures;
  Archive archive(binary);
  constexpr std::size_t kSize = 1 << 20;
  MakeSource(archive.source, kSize, 'c', kBaseTime);
  const std::string name = SnapshotName(kBaseTime);
  for (int trial = 0; trial < trials; ++trial, ++figures.trials) {
    remove((archive.out + name).c_str());
    std::vector<Child> children;
    for (int i = 0; i < 32; ++i) children.push_back(StartProcess(archive.Command(), Utc()));
    for (Child& child : children) {
      const RunResult result = WaitProcess(child);
      figures.hung += result.hung ? 1 : 0;
      if (result.out != archive.Stored()) ++figures.lost;
    }
    CheckSnapshot(archive.out + name, kSize, &figures);
    figures.leaked += Strays(archive.out, {name});
  }
  return figures;
}

// SIGKILL at spread-out moments of a 256 MiB copy: no snapshot or the whole
// one, never a prefix, and the next run completes the hour.
Figures KilledMidCopy(const std::string& binary, int trials) {
  Figures figures;
  Archive archive(binary);
  constexpr std::size_t kSize = 256 << 20;
  MakeSource(archive.source, kSize, 'k', kBaseTime);
  const std::string name = SnapshotName(kBaseTime);

  // Measure one whole run first, so that the kills spread over all of it.
  long long run_us = 0;
  {
    timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    RunProcess(archive.Command(), Utc());
    clock_gettime(CLOCK_MONOTONIC, &end);
    run_us = (end.tv_sec - start.tv_sec) * 1000000LL + (end.tv_nsec - start.tv_nsec) / 1000;
  }
  int killed_before = 0, killed_after = 0;
  for (int trial = 0; trial < trials; ++trial, ++figures.trials) {
    remove((archive.out + name).c_str());
    Child child = StartProcess(archive.Command(), Utc());
    usleep(static_cast<useconds_t>(run_us * trial / trials));
    kill(child.pid, SIGKILL);
    const RunResult killed = WaitProcess(child);
    figures.hung += killed.hung ? 1 : 0;
    if (Exists(archive.out + name)) {
      ++killed_after;
      struct stat entry;
      stat((archive.out + name).c_str(), &entry);
      if (static_cast<std::size_t>(entry.st_size) != kSize) ++figures.torn;
    } else {
      ++killed_before;
    }
    figures.leaked += Strays(archive.out, {name});
    // The next run completes the hour.
    const RunResult next = RunProcess(archive.Command(), Utc());
    if (next.out != archive.Stored() || !Exists(archive.out + name)) ++figures.lost;
  }
  if (!Whole(ReadFile(archive.out + name), kSize)) ++figures.torn;
  figures.notes = "run " + std::to_string(run_us / 1000) + " ms; killed before publishing " +
                  std::to_string(killed_before) + ", after " + std::to_string(killed_after);
  return figures;
}

// The archive on a tmpfs smaller than the source: the error line, nothing left
// behind, and a later run with room stores the hour.
Figures DiskFull(const std::string& binary, int trials) {
  Figures figures;
  if (!IsRoot()) {
    figures.skipped = "mounting a small tmpfs needs root";
    return figures;
  }
  Archive archive(binary);
  constexpr std::size_t kSize = 8 << 20;
  MakeSource(archive.source, kSize, 'f', kBaseTime);
  const std::string name = SnapshotName(kBaseTime);
  for (int trial = 0; trial < trials; ++trial, ++figures.trials) {
    {
      SmallFilesystem small(archive.out, "4m");
      if (!small.mounted()) {
        figures.notes = "mount failed";
        ++figures.lost;
        break;
      }
      const RunResult full = RunProcess(archive.Command(), Utc());
      figures.hung += full.hung ? 1 : 0;
      const std::string error = "Error: File " + archive.source + " not stored as " + archive.out +
                                name + ": No space left on device\n\r";
      if (full.out != error) ++figures.lost;  // A failure must never read as stored.
      figures.leaked += Strays(archive.out, {});
    }
    const RunResult roomy = RunProcess(archive.Command(), Utc());
    if (roomy.out != archive.Stored()) ++figures.lost;
    CheckSnapshot(archive.out + name, kSize, &figures);
    remove((archive.out + name).c_str());
  }
  return figures;
}

// The reasons that a run may give for an hour that a writer kept it from:
// the source changed under every try, or a writer held it to the end.
bool WriterReason(const std::string& out) {
  for (const char* reason : {": file changed while being copied\n\r",
                             ": file is open for writing by another program\n\r",
                             ": file is held by another program\n\r"}) {
    const std::string tail = reason;
    if (out.compare(0, 12, "Error: File ") == 0 && out.size() > tail.size() &&
        out.compare(out.size() - tail.size(), tail.size(), tail) == 0) {
      return true;
    }
  }
  return false;
}

// Judges one run against a writer: it reports stored with exactly one whole
// snapshot of `size` bytes, or a writer's reason with nothing left behind.
// The snapshots are removed for the next trial.
void JudgeRun(const RunResult& result, const std::string& out, const std::string& stored_line,
              std::size_t size, Figures* figures, int* stored) {
  figures->hung += result.hung ? 1 : 0;
  const bool reported = result.out == stored_line;
  if (!reported && !WriterReason(result.out)) {
    ++figures->lost;
    figures->notes = "unexpected: " + Describe(result) + "; ";
  }
  int here = 0;
  for (const std::string& name : ListDirectory(out)) {
    const std::string content = ReadFile(out + name);
    if (!Whole(content, size)) {
      ++figures->torn;
      const std::size_t change = content.find_first_not_of(content.empty() ? 'x' : content[0]);
      figures->notes +=
          "torn: " + std::to_string(content.size()) + " bytes of '" + content.substr(0, 1) + "'" +
          (change == std::string::npos
               ? std::string()
               : ", then '" + content.substr(change, 1) + "' from " + std::to_string(change)) +
          "; ";
    }
    remove((out + name).c_str());
    ++here;
  }
  if (reported != (here == 1) || here > 1) ++figures->leaked;
  *stored += reported ? 1 : 0;
}

void JudgeRun(const RunResult& result, const Archive& archive, std::size_t size, Figures* figures,
              int* stored) {
  JudgeRun(result, archive.out, archive.Stored(), size, figures, stored);
}

// Runs the program `trials` times, each after a pause of up to 0.7 s drawn
// from `seed`, so that the runs meet a producer at every point of its cycle;
// judges each run. Returns how many stored the hour.
int RunAtRandomMoments(const std::vector<std::string>& command, const RunOptions& options,
                       const Archive& archive, std::size_t size, int trials, unsigned seed,
                       Figures* figures) {
  std::mt19937 random(seed);
  int stored = 0;
  for (int trial = 0; trial < trials; ++trial, ++figures->trials) {
    usleep(static_cast<useconds_t>(random() % 700000));
    JudgeRun(RunProcess(command, options), archive, size, figures, &stored);
  }
  return stored;
}

std::string StoredOf(int stored, int trials) {
  return "stored " + std::to_string(stored) + " of " + std::to_string(trials);
}

char NextValue(char value) { return value == 'z' ? 'b' : static_cast<char>(value + 1); }

// Rewrites `path` the way a download does, until told to stop: it truncates
// the file, writes half, stalls for `stall_ms`, writes the rest, flushes and
// closes it, then rests for up to `longest_rest_ms`. Each version is `size`
// bytes of one value.
void RewriteLikeADownload(const std::string& path, std::size_t size, int longest_rest_ms,
                          const std::atomic<bool>& stop, int stall_ms = 300) {
  std::mt19937 random(7);
  std::string half(size / 2, 'a');
  for (char value = 'b'; !stop; value = NextValue(value)) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) break;
    half.assign(half.size(), value);
    bool written = write(fd, half.data(), half.size()) == static_cast<ssize_t>(half.size());
    usleep(static_cast<useconds_t>(stall_ms) * 1000);
    written = written && write(fd, half.data(), half.size()) == static_cast<ssize_t>(half.size());
    // Flushed, as a finished download is. With the flush, the next
    // truncated version stood empty for over a second now and then here (7
    // of 120 runs), which a quiet period read off the file's own times took
    // for a finished, empty version.
    written = written && fsync(fd) == 0;
    close(fd);
    if (!written) break;
    usleep(static_cast<useconds_t>(random() % (longest_rest_ms * 1000)));
  }
}

// A producer that delivers each version like a download, and runs at random
// moments: never a partial snapshot, nor an empty one. As the file's owner,
// the run shuts the producer out with a lease; as `nobody`, on a file that
// root owns, it can take none, and only the quiet period stands in. With no
// lock the producer must rest now and then for longer than the quiet period.
Figures DownloadLike(const std::string& binary, int trials, bool as_nobody) {
  Figures figures;
  Archive archive(binary);
  constexpr std::size_t kSize = 4 << 20;
  MakeSource(archive.source, kSize, 'a', kBaseTime);
  std::vector<std::string> command = archive.Command();
  RunOptions options = Utc();
  if (as_nobody) {
    command[0] = CopyForEveryone(binary, archive.root.path());
    chmod(archive.out.c_str(), 0777);
    options.user = 65534;
  }
  std::atomic<bool> stop{false};
  std::thread producer(
      [&] { RewriteLikeADownload(archive.source, kSize, as_nobody ? 2500 : 600, stop); });
  const int stored = RunAtRandomMoments(command, options, archive, kSize, trials, 3, &figures);
  stop = true;
  producer.join();
  figures.notes += StoredOf(stored, trials);
  return figures;
}

// A writer rewrites the source in place, each version one byte value: it
// opens the file, writes the first half, pauses mid-sweep, writes the rest,
// closes it and rests a little, while two threads keep the CPU busy. A copy
// that slips into the pause would see a stable file that is no version. A published snapshot is
// always one whole version; otherwise the report gives the error line.
Figures RewrittenInPlace(const std::string& binary, int trials) {
  Figures figures;
  Archive archive(binary);
  constexpr std::size_t kSize = 64 << 20;
  MakeSource(archive.source, kSize, 'a', kBaseTime);
  std::atomic<bool> stop{false};
  std::vector<std::thread> load;
  for (int i = 0; i < 2; ++i) {
    load.emplace_back([&] {
      volatile unsigned spin = 0;
      while (!stop) spin = spin + 1;
    });
  }
  std::thread writer([&] {
    std::mt19937 random(1);
    std::string chunk(1 << 20, 'a');
    for (char value = 'b'; !stop; value = NextValue(value)) {
      const int fd = open(archive.source.c_str(), O_WRONLY);
      if (fd < 0) break;
      chunk.assign(chunk.size(), value);
      for (std::size_t offset = 0; offset < kSize; offset += chunk.size()) {
        if (offset == kSize / 2) usleep(random() % 100000);
        if (pwrite(fd, chunk.data(), chunk.size(), static_cast<off_t>(offset)) < 0) break;
      }
      close(fd);
      usleep(random() % 200000);
    }
  });
  int stored = 0;
  for (int trial = 0; trial < trials; ++trial, ++figures.trials) {
    JudgeRun(RunProcess(archive.Command(), Utc()), archive, kSize, &figures, &stored);
  }
  stop = true;
  writer.join();
  for (std::thread& thread : load) thread.join();
  figures.notes += StoredOf(stored, trials);
  return figures;
}

// A writer that sweeps the file through a shared writable mapping, whose
// descriptor it closed at once, on each kind of filesystem. While the mapping
// stands, no run may publish anything; once it is gone, the next run stores
// the last version whole.
Figures SharedMapping(const std::string& binary, int trials) {
  Figures figures;
  constexpr std::size_t kSize = 16 << 20;
  for (const char* type : {"tmpfs", "ext4", "xfs", "btrfs"}) {
    Archive archive(binary);
    MountedFilesystem filesystem(type, archive.in, archive.root.path());
    if (!filesystem.mounted()) {
      figures.skipped += std::string(type) + ": " + filesystem.why() + "; ";
      continue;
    }
    MakeSource(archive.source, kSize, 'a', kBaseTime);
    const int fd = open(archive.source.c_str(), O_RDWR);
    void* mapped = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (mapped == MAP_FAILED) {
      figures.missed = true;
      figures.notes += std::string(type) + ": mmap failed; ";
      continue;
    }
    char* bytes = static_cast<char*>(mapped);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
      for (char value = 'b'; !stop; value = NextValue(value)) {
        for (std::size_t offset = 0; offset < kSize; offset += 1 << 20) {
          memset(bytes + offset, value, 1 << 20);
          usleep(2000);
        }
      }
    });
    int stored = 0;
    for (int trial = 0; trial < trials; ++trial, ++figures.trials) {
      JudgeRun(RunProcess(archive.Command(), Utc()), archive, kSize, &figures, &stored);
    }
    stop = true;
    writer.join();
    munmap(mapped, kSize);
    if (stored != 0) {
      ++figures.lost;
      figures.notes += std::string(type) + ": stored while the mapping stood; ";
    }
    const RunResult after = RunProcess(archive.Command(), Utc());
    JudgeRun(after, archive, kSize, &figures, &stored);
    if (after.out != archive.Stored()) ++figures.lost;
    figures.notes += std::string(type) + " ok; ";
  }
  return figures;
}

// The source on a FUSE filesystem (bindfs), rewritten like a download from
// below the mount, where no change watch or lease of the mount's sees it.
Figures BindfsSource(const std::string& binary, int trials) {
  Figures figures;
  if (access("/usr/bin/bindfs", X_OK) != 0) {
    figures.skipped = "bindfs is not installed (apt-get install bindfs)";
    return figures;
  }
  Archive archive(binary);
  const std::string backing = archive.root.path() + "/backing";
  mkdir(backing.c_str(), 0755);
  constexpr std::size_t kSize = 4 << 20;
  MakeSource(backing + "/chart.tif", kSize, 'a', kBaseTime);
  const RunResult mounted = RunProcess({"/usr/bin/bindfs", backing, archive.in});
  if (mounted.exit_code != 0) {
    figures.missed = true;
    figures.notes = "bindfs did not mount: " + Describe(mounted);
    return figures;
  }
  std::atomic<bool> stop{false};
  std::thread producer([&] { RewriteLikeADownload(backing + "/chart.tif", kSize, 2500, stop); });
  const int stored =
      RunAtRandomMoments(archive.Command(), Utc(), archive, kSize, trials, 5, &figures);
  stop = true;
  producer.join();
  umount2(archive.in.c_str(), MNT_DETACH);
  figures.notes += StoredOf(stored, trials);
  return figures;
}

// Runs `trials` runs against a writer, five at a time, each at a random
// moment of the writer's cycle and into an archive of its own, and judges
// each. `command` is the program, the source's directory and its name; the
// archive is added. Returns how many stored the hour.
int RunFiveAtATime(const std::vector<std::string>& command, const RunOptions& options,
                   const std::string& scratch, const std::string& source, std::size_t size,
                   int trials, unsigned seed, Figures* figures) {
  std::mt19937 random(seed);
  int stored = 0;
  for (int first = 0; first < trials; first += 5) {
    const int count = trials - first < 5 ? trials - first : 5;
    std::vector<std::string> archives;
    std::vector<Child> runs;
    for (int i = 0; i < count; ++i) {
      archives.push_back(scratch + "/out" + std::to_string(first + i) + "/");
      mkdir(archives.back().c_str(), 0777);
      chmod(archives.back().c_str(), 0777);
      std::vector<std::string> run = command;
      run.push_back(archives.back());
      usleep(static_cast<useconds_t>(random() % 300000));
      runs.push_back(StartProcess(run, options));
    }
    for (int i = 0; i < count; ++i, ++figures->trials) {
      JudgeRun(WaitProcess(runs[static_cast<std::size_t>(i)]),
               archives[static_cast<std::size_t>(i)], "File " + source + " stored\n\r", size,
               figures, &stored);
    }
  }
  return stored;
}

// Writes versions of `path` through a shared writable mapping, until told to
// stop: half of each version, a pause of 300 ms, the rest, then a rest of up
// to `longest_rest_ms`. Mapped writes move no size, and no time once their
// pages are dirty, and give no change event: only the content shows them.
void WriteThroughMapping(const std::string& path, std::size_t size, int longest_rest_ms,
                         const std::atomic<bool>& stop) {
  const int fd = open(path.c_str(), O_RDWR);
  void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (mapped == MAP_FAILED) return;
  char* bytes = static_cast<char*>(mapped);
  std::mt19937 random(11);
  for (char value = 'b'; !stop; value = NextValue(value)) {
    memset(bytes, value, size / 2);
    usleep(300 * 1000);
    memset(bytes + size / 2, value, size - size / 2);
    usleep(static_cast<useconds_t>(random() % (longest_rest_ms * 1000)));
  }
  munmap(mapped, size);
}

// Writers that no lock of the run's sees, and whose pauses no size or time
// shows: a shared writable mapping of a file that the run may take no lease
// on (another user's file), the same below a FUSE mount (bindfs), and a
// download-like writer in the upper layer of an overlay mount, which breaks
// no lease on the overlay's inode. No snapshot is ever torn.
enum class Unseen { kMappedOtherUser, kMappedBelowBindfs, kOverlayUpperLayer };

Figures UnseenWriter(const std::string& binary, int trials, Unseen kind) {
  Figures figures;
  Archive archive(binary);
  constexpr std::size_t kSize = 1 << 20;
  std::string written = archive.source;  // Where the writer writes.
  std::vector<std::string> command = {binary, archive.in, "chart.tif"};
  RunOptions options = Utc();
  options.timeout_ms = 30000;
  std::string mountpoint;
  if (kind == Unseen::kMappedOtherUser) {
    command[0] = CopyForEveryone(binary, archive.root.path());
    options.user = 65534;
  } else if (kind == Unseen::kMappedBelowBindfs) {
    if (access("/usr/bin/bindfs", X_OK) != 0) {
      figures.skipped = "bindfs is not installed (apt-get install bindfs)";
      return figures;
    }
    const std::string backing = archive.root.path() + "/backing";
    mkdir(backing.c_str(), 0755);
    written = backing + "/chart.tif";
    MakeSource(written, kSize, 'a', kBaseTime);
    const RunResult mounted = RunProcess({"/usr/bin/bindfs", backing, archive.in});
    if (mounted.exit_code != 0) {
      figures.missed = true;
      figures.notes = "bindfs did not mount: " + Describe(mounted);
      return figures;
    }
    mountpoint = archive.in;
  } else {
    const std::string lower = archive.root.path() + "/lower",
                      upper = archive.root.path() + "/upper", work = archive.root.path() + "/work";
    for (const std::string& directory : {lower, upper, work}) mkdir(directory.c_str(), 0755);
    written = upper + "/chart.tif";
    MakeSource(written, kSize, 'a', kBaseTime);
    const std::string layers = "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + work;
    if (mount("overlay", archive.in.c_str(), "overlay", 0, layers.c_str()) != 0) {
      figures.skipped = std::string("overlayfs does not mount here: ") + strerror(errno);
      return figures;
    }
    mountpoint = archive.in;
  }
  if (kind == Unseen::kMappedOtherUser) MakeSource(written, kSize, 'a', kBaseTime);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    if (kind == Unseen::kOverlayUpperLayer) {
      RewriteLikeADownload(written, kSize, 1500, stop, 500);
    } else {
      WriteThroughMapping(written, kSize, 1500, stop);
    }
  });
  const int stored = RunFiveAtATime(command, options, archive.root.path(), archive.source, kSize,
                                    trials, 13, &figures);
  stop = true;
  writer.join();
  if (!mountpoint.empty()) umount2(mountpoint.c_str(), MNT_DETACH);
  figures.notes += StoredOf(stored, trials);
  return figures;
}

// A writer delivers whole new versions by writing a temporary file and
// renaming it over the source; version v holds byte 'a'+v and was modified in
// hour v. The snapshot is one whole version, and its stamp is that version's.
Figures ReplacedByRename(const std::string& binary, int trials) {
  Figures figures;
  Archive archive(binary);
  constexpr std::size_t kSize = 16 << 20;
  constexpr int kVersions = 20;
  MakeSource(archive.source, kSize, 'a', kBaseTime);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    const std::string next = archive.in + ".chart.tif.new";
    for (int version = 1; !stop; version = (version + 1) % kVersions) {
      MakeSource(next, kSize, static_cast<char>('a' + version), kBaseTime + version * 3600LL);
      rename(next.c_str(), archive.source.c_str());
    }
  });
  for (int trial = 0; trial < trials; ++trial, ++figures.trials) {
    const RunResult result = RunProcess(archive.Command(), Utc());
    figures.hung += result.hung ? 1 : 0;
    if (result.out != archive.Stored()) {
      ++figures.lost;
      figures.notes = "unexpected: " + result.out;
    }
    for (const std::string& name : ListDirectory(archive.out)) {
      const std::string content = ReadFile(archive.out + name);
      const int version = content.empty() ? -1 : content[0] - 'a';
      if (!Whole(content, kSize) || name != SnapshotName(kBaseTime + version * 3600LL)) {
        ++figures.torn;
      }
      remove((archive.out + name).c_str());
    }
  }
  stop = true;
  writer.join();
  return figures;
}

// A log appended every `interval_us`. A logger that keeps the log open is a
// writer at work: every run gives the error line and leaves nothing behind.
// One that opens, appends and closes each time is archived between its
// writes: `wanted_percent` of the runs store a whole prefix of the log.
Figures Appended(const std::string& binary, int trials, int interval_us, bool held_open,
                 int wanted_percent) {
  Figures figures;
  Archive archive(binary);
  const std::string line = "2008-08-15 07:00:00 one more line of the log\n";
  std::string start;
  while (start.size() < (1 << 20)) start += line;
  WriteFile(archive.source, start);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    int fd = -1;
    while (!stop) {
      if (fd < 0) fd = open(archive.source.c_str(), O_WRONLY | O_APPEND);
      if (fd < 0 || write(fd, line.data(), line.size()) < 0) break;
      if (!held_open) {
        close(fd);
        fd = -1;
      }
      usleep(static_cast<useconds_t>(interval_us));
    }
    if (fd >= 0) close(fd);
  });
  int stored = 0;
  for (int trial = 0; trial < trials; ++trial, ++figures.trials) {
    const RunResult result = RunProcess(archive.Command(), Utc());
    figures.hung += result.hung ? 1 : 0;
    const bool reported = result.out == archive.Stored();
    if (!reported && !WriterReason(result.out)) ++figures.lost;
    const std::vector<std::string> names = ListDirectory(archive.out);
    if (reported != (names.size() == 1) || names.size() > 1) ++figures.leaked;
    for (const std::string& name : names) {
      const std::string snapshot = ReadFile(archive.out + name);
      if (snapshot.size() % line.size() != 0 || snapshot.size() < start.size() ||
          ReadFile(archive.source).compare(0, snapshot.size(), snapshot) != 0) {
        ++figures.torn;
      }
      remove((archive.out + name).c_str());
    }
    stored += reported ? 1 : 0;
  }
  stop = true;
  writer.join();
  const int wanted = (trials * wanted_percent + 99) / 100;
  figures.missed = held_open ? stored != 0 : stored < wanted;
  figures.notes = StoredOf(stored, trials) +
                  (held_open ? ", target none" : ", target at least " + std::to_string(wanted));
  return figures;
}

// Runs at the same moment, with the archive missing: one creates it, and none
// of them loses the hour, even those whose own creation failed.
Figures DirectoryRace(const std::string& binary, int trials) {
  Figures figures;
  Archive archive(binary);
  MakeSource(archive.source, 4096, 'd', kBaseTime);
  const std::string name = SnapshotName(kBaseTime);
  int failed_creations = 0;
  for (int trial = 0; trial < trials; ++trial, ++figures.trials) {
    remove((archive.out + name).c_str());
    rmdir(archive.out.c_str());
    std::vector<Child> children;
    for (int i = 0; i < 16; ++i) children.push_back(StartProcess(archive.Command(), Utc()));
    for (Child& child : children) {
      const RunResult result = WaitProcess(child);
      figures.hung += result.hung ? 1 : 0;
      const std::string& out = result.out;
      const std::string tail = archive.Stored();
      if (out.size() < tail.size() ||
          out.compare(out.size() - tail.size(), tail.size(), tail) != 0) {
        ++figures.lost;
      }
      failed_creations += out.find("fail.\n\r") != std::string::npos ? 1 : 0;
    }
    if (!Exists(archive.out + name)) ++figures.lost;
    figures.leaked += Strays(archive.out, {name});
  }
  figures.notes = "runs whose own creation failed: " + std::to_string(failed_creations);
  return figures;
}

}  // namespace

const std::vector<Scenario>& Scenarios() {
  static const std::vector<Scenario> scenarios = {
      {"concurrency", Concurrency, 50},
      {"killed-mid-copy", KilledMidCopy, 100},
      {"disk-full", DiskFull, 20, true},
      {"rewritten-in-place", RewrittenInPlace, 40},
      {"download-like",
       [](const std::string& binary, int trials) { return DownloadLike(binary, trials, false); },
       30},
      {"download-like-nobody",
       [](const std::string& binary, int trials) { return DownloadLike(binary, trials, true); }, 30,
       true},
      {"shared-mapping", SharedMapping, 5, true},
      {"bindfs-source", BindfsSource, 15, true},
      {"mapped-writer-other-user",
       [](const std::string& binary, int trials) {
         return UnseenWriter(binary, trials, Unseen::kMappedOtherUser);
       },
       20, true},
      {"mapped-writer-below-bindfs",
       [](const std::string& binary, int trials) {
         return UnseenWriter(binary, trials, Unseen::kMappedBelowBindfs);
       },
       20, true},
      {"overlay-upper-layer-writer",
       [](const std::string& binary, int trials) {
         return UnseenWriter(binary, trials, Unseen::kOverlayUpperLayer);
       },
       20, true},
      {"replaced-by-rename", ReplacedByRename, 100},
      {"directory-race", DirectoryRace, 50},
      {"log-held-open",
       [](const std::string& binary, int trials) {
         return Appended(binary, trials, 5000, true, 0);
       },
       10},
      {"log-opened-per-line",
       [](const std::string& binary, int trials) {
         return Appended(binary, trials, 5000, false, 90);
       },
       20},
  };
  return scenarios;
}

}  // namespace quorlith::testing

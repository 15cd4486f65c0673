// How long a Windows producer is refused while quorlith.exe archives its
// file, against the copy loop alone. A producer opens the source for writing
// the way most programs do (GENERIC_WRITE, others may read), again and again
// while the run goes on; the refused window is the time from the start of its
// first refused open to the end of its last. The copy loop alone is the same
// file read in 64 KiB pieces through a handle that denies writers and written
// into a new file in the archive's folder, from the open to the close, with
// no flush: what the run must refuse writers for. Prints the median of each
// over the runs, their ratio, and whether the target (refused at most 1.5
// times the copy loop, plus 10 ms) is met; and, sharper than the two medians
// side by side, how long the producer was already refused when the run's
// temporary file (in the archive's work folder) first held bytes.
//
// Usage: refused_window QUORLITH_EXE SOURCE_DIR ARCHIVE_DIR SIZE RUNS
//   SOURCE_DIR and ARCHIVE_DIR end with a backslash; SOURCE_DIR gets
//   chart.tif, SIZE bytes, and ARCHIVE_DIR must exist.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

double Milliseconds() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Writes `size` bytes of a pattern to `path`, last modified in 2008.
bool MakeSource(const std::string& path, long long size) {
  const HANDLE file =
      CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  std::vector<char> block(1 << 20);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + i / 4096);
  for (long long left = size; left > 0;) {
    const DWORD chunk = static_cast<DWORD>(std::min<long long>(left, block.size()));
    DWORD done = 0;
    if (!WriteFile(file, block.data(), chunk, &done, nullptr) || done != chunk) return false;
    left -= chunk;
  }
  const LONGLONG ticks = 128632600320000000LL;  // 2008-08-15 07:47:12 UTC
  const FILETIME time = {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SetFileTime(file, &time, &time, &time);
  CloseHandle(file);
  return true;
}

// Removes the snapshots and whatever else a run left in the archive.
void EmptyArchive(const std::string& archive) {
  for (const std::string& folder : {archive + ".q\\", archive}) {
    WIN32_FIND_DATAA entry;
    const HANDLE search = FindFirstFileA((folder + "*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) continue;
    do {
      if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        DeleteFileA((folder + entry.cFileName).c_str());
      }
    } while (FindNextFileA(search, &entry));
    FindClose(search);
  }
  RemoveDirectoryA((archive + ".q").c_str());
}

// The copy loop alone: milliseconds from the open that denies writers to its
// close, or a negative number on failure.
double CopyLoop(const std::string& source, const std::string& target) {
  static char buffer[64 * 1024];
  const HANDLE out =
      CreateFileA(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) return -1;
  const double start = Milliseconds();
  const HANDLE in = CreateFileA(source.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (in == INVALID_HANDLE_VALUE) return -1;
  // As the run's loop does: each piece read at its offset, and written in
  // writes of at most 32 KiB.
  for (LONGLONG offset = 0;;) {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(in, buffer, sizeof buffer, &got, &at) || got == 0) break;
    for (DWORD done = 0; done < got;) {
      DWORD put = 0;
      const DWORD piece = got - done > 32768 ? 32768 : got - done;
      if (!WriteFile(out, buffer + done, piece, &put, nullptr) || put == 0) return -1;
      done += put;
    }
    offset += got;
  }
  CloseHandle(in);
  const double took = Milliseconds() - start;
  CloseHandle(out);
  DeleteFileA(target.c_str());
  return took;
}

// True when a file in `folder` holds some bytes.
bool FileWithBytes(const std::string& folder) {
  WIN32_FIND_DATAA entry;
  const HANDLE search = FindFirstFileA((folder + "*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return false;
  bool found = false;
  do {
    found = !(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            (entry.nFileSizeLow != 0 || entry.nFileSizeHigh != 0);
  } while (!found && FindNextFileA(search, &entry));
  FindClose(search);
  return found;
}

// One archiving run with a producer at the door: the refused window in
// milliseconds (0 when never refused), or a negative number when the run
// failed or stored nothing. `before_copy` is how long the producer had been
// refused when the copy began.
double RefusedWindow(const std::string& quorlith, const std::string& source_dir,
                     const std::string& archive, double* before_copy) {
  const std::string source = source_dir + "chart.tif";
  std::string line = "\"" + quorlith + "\" \"" + source_dir + "\" chart.tif \"" + archive + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  // The run's report goes nowhere: the archive tells whether it stored.
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  const HANDLE output = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inherited, OPEN_EXISTING, 0, nullptr);
  startup.hStdOutput = output;
  startup.hStdError = output;
  PROCESS_INFORMATION child;
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &child)) {
    return -1;
  }
  const double started = Milliseconds();
  double first = -1, last = -1, copy_began = -1;
  while (WaitForSingleObject(child.hProcess, 0) == WAIT_TIMEOUT) {
    if (copy_began < 0 && FileWithBytes(archive + ".q\\")) copy_began = Milliseconds();
    const double start = Milliseconds();
    const HANDLE writer = CreateFileA(source.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    const double end = Milliseconds();
    if (writer != INVALID_HANDLE_VALUE) {
      CloseHandle(writer);
    } else if (GetLastError() == ERROR_SHARING_VIOLATION) {
      if (first < 0) first = start;
      last = end;
    }
    Sleep(1);
  }
  const double ended = Milliseconds();
  if (std::getenv("QUORLITH_BENCH_VERBOSE") != nullptr) {
    std::printf("  run: refused from %.1f to %.1f ms, copy began by %.1f ms, ended at %.1f ms\n",
                first - started, last - started, copy_began - started, ended - started);
  }
  DWORD status = 1;
  GetExitCodeProcess(child.hProcess, &status);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  CloseHandle(output);
  const bool stored =
      GetFileAttributesA((archive + "2008-08-15_07.tif").c_str()) != INVALID_FILE_ATTRIBUTES;
  if (status != 0 || !stored) return -1;
  *before_copy = first < 0 || copy_began < first ? 0 : copy_began - first;
  return first < 0 ? 0 : last - first;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: refused_window QUORLITH_EXE SOURCE_DIR ARCHIVE_DIR SIZE RUNS\n");
    return 2;
  }
  const std::string quorlith = argv[1], source_dir = argv[2], archive = argv[3];
  const long long size = std::atoll(argv[4]);
  const int runs = std::atoi(argv[5]);
  if (!MakeSource(source_dir + "chart.tif", size)) {
    std::fprintf(stderr, "cannot write the source\n");
    return 1;
  }
  std::vector<double> refused, loops, before_copy;
  int failed = 0;
  for (int run = 0; run < runs; ++run) {
    EmptyArchive(archive);
    const double loop = CopyLoop(source_dir + "chart.tif", archive + "loop.tmp");
    if (loop >= 0) loops.push_back(loop);
    EmptyArchive(archive);
    double early = 0;
    const double window = RefusedWindow(quorlith, source_dir, archive, &early);
    if (window < 0) {
      ++failed;
    } else {
      refused.push_back(window);
      before_copy.push_back(early);
    }
  }
  EmptyArchive(archive);
  if (refused.empty() || loops.empty()) {
    std::printf("%lld MiB: no run stored its snapshot (%d failed)\n", size >> 20, failed);
    return 1;
  }
  const double window = Median(refused), loop = Median(loops);
  const double most = *std::max_element(refused.begin(), refused.end());
  const bool met = window <= 1.5 * loop + 10;
  std::printf(
      "%lld MiB: refused %.1f ms (median of %zu, largest %.1f), copy loop %.1f ms, ratio %.2f; "
      "target refused <= 1.5 x loop + 10 ms: %s; refused before the copy began %.1f ms%s\n",
      size >> 20, window, refused.size(), most, loop, window / loop, met ? "met" : "NOT met",
      Median(before_copy), failed ? (" (" + std::to_string(failed) + " runs failed)").c_str() : "");
  return 0;
}

// A producer of versions of a file, for the watcher's tests. It is built for
// both systems, so that on Windows the writer is a Windows program, whose
// open handle keeps readers out as a real producer's would.
//
//   producer write PATH SIZE FILL SECONDS       rewrites PATH in place
//   producer rename PATH SIZE FILL SECONDS      writes PATH.new, renames it over PATH
//   producer download PATH SIZE FILL SECONDS MS truncates, writes half, stalls MS, writes
//                                               the rest
//   producer burst PATH COUNT                   rewrites PATH COUNT times, as fast as it can
//   producer hold PATH SIZE FILL SECONDS MS [GAP FILL2 SECONDS2]
//                                               writes PATH and holds it open MS before
//                                               the close; then, GAP ms later, renames a
//                                               second version (FILL2, SECONDS2) over it
//   producer renames PATH SIZE FILL SECONDS GAP FILL2 SECONDS2
//                                               renames one version over PATH, then
//                                               another GAP ms later
//
// A version is SIZE bytes of the character FILL, and its modification time
// is SECONDS since 1970 (UTC), set before the file is closed.
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "producer: %s failed\n", what.c_str());
  std::exit(1);
}

#ifdef _WIN32
using File = HANDLE;

// A reader that holds the file (the watcher copying it) refuses writers for
// a moment; producers wait for it, as this one does for up to 20 s.
bool Refused(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
         error == ERROR_LOCK_VIOLATION;
}

File Create(const std::string& path) {
  // Shared for reading, as most writers do; Windows still refuses every
  // reader that does not share writing.
  for (int tries = 0;; ++tries) {
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    if (!Refused(GetLastError()) || tries == 2000) Fail("CreateFile " + path);
    Sleep(10);
  }
}

void Write(File file, const std::string& bytes) {
  DWORD written = 0;
  if (!WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
      written != bytes.size()) {
    Fail("WriteFile");
  }
}

void Flush(File file) { FlushFileBuffers(file); }

void SetTime(File file, long long seconds) {
  const unsigned long long ticks =
      (static_cast<unsigned long long>(seconds) + 11644473600ULL) * 10000000ULL;
  FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  if (!SetFileTime(file, nullptr, nullptr, &time)) Fail("SetFileTime");
}

void Close(File file) { CloseHandle(file); }

void Replace(const std::string& from, const std::string& to) {
  for (int tries = 0; !MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING); ++tries) {
    if (!Refused(GetLastError()) || tries == 2000) Fail("MoveFileEx");
    Sleep(10);
  }
}

void Pause(int milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }

long long Now() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const unsigned long long ticks =
      (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return static_cast<long long>(ticks / 10000000ULL - 11644473600ULL);
}
#else
using File = int;

File Create(const std::string& path) {
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (file < 0) Fail("open " + path);
  return file;
}

void Write(File file, const std::string& bytes) {
  if (write(file, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) Fail("write");
}

void Flush(File file) { fdatasync(file); }

void SetTime(File file, long long seconds) {
  const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  if (futimens(file, times) != 0) Fail("futimens");
}

void Close(File file) { close(file); }

void Replace(const std::string& from, const std::string& to) {
  if (rename(from.c_str(), to.c_str()) != 0) Fail("rename");
}

void Pause(int milliseconds) { usleep(static_cast<useconds_t>(milliseconds) * 1000); }

long long Now() { return static_cast<long long>(time(nullptr)); }
#endif

void WriteVersion(const std::string& path, const std::string& bytes, long long seconds) {
  const File file = Create(path);
  Write(file, bytes);
  SetTime(file, seconds);
  Close(file);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  const std::string path = argc > 2 ? argv[2] : "";
  if (command == "burst" && argc == 4) {
    const int count = std::atoi(argv[3]);
    for (int i = 0; i < count; ++i) {
      WriteVersion(path, "burst version " + std::to_string(i) + "\n", Now());
    }
    return 0;
  }
  if (argc < 6) {
    std::fprintf(stderr, "producer: unknown command\n");
    return 2;
  }
  const std::string bytes(std::strtoull(argv[3], nullptr, 10), argv[4][0]);
  const long long seconds = std::atoll(argv[5]);
  if (command == "write") {
    WriteVersion(path, bytes, seconds);
  } else if (command == "rename") {
    WriteVersion(path + ".new", bytes, seconds);
    Replace(path + ".new", path);
  } else if (command == "download" && argc == 7) {
    const File file = Create(path);
    Write(file, bytes.substr(0, bytes.size() / 2));
    Flush(file);
    Pause(std::atoi(argv[6]));
    Write(file, bytes.substr(bytes.size() / 2));
    SetTime(file, seconds);
    Close(file);
  } else if (command == "hold" && (argc == 7 || argc == 10)) {
    const File file = Create(path);
    Write(file, bytes);
    SetTime(file, seconds);
    Pause(std::atoi(argv[6]));
    Close(file);
    if (argc == 10) {
      WriteVersion(path + ".new", std::string(bytes.size(), argv[8][0]), std::atoll(argv[9]));
      Pause(std::atoi(argv[7]));
      Replace(path + ".new", path);
    }
  } else if (command == "renames" && argc == 9) {
    // Both versions are written first, so that only the gap lies between
    // the two renames.
    WriteVersion(path + ".new", bytes, seconds);
    WriteVersion(path + ".next", std::string(bytes.size(), argv[7][0]), std::atoll(argv[8]));
    Replace(path + ".new", path);
    Pause(std::atoi(argv[6]));
    Replace(path + ".next", path);
  } else {
    std::fprintf(stderr, "producer: unknown command\n");
    return 2;
  }
  return 0;
}

// The Windows build while something else happens to its source during the
// copy of a large file: the source moved aside, its attributes changed, or a
// writer that holds it shut for a moment. Runs under Wine as one of the
// Windows unit tests; QUORLITH_BINARY names quorlith.exe.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr LONGLONG kAugust2008 = 128632600320000000LL;  // 2008-08-15 07:47:12 UTC as a FILETIME
constexpr DWORD kSize = 256u << 20;

// A Unix path (as CMake hands it over) in its Windows spelling.
std::string WindowsPath(std::string path) {
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::string ReadPipe(HANDLE pipe) {
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  return text;
}

bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

LONGLONG SizeOf(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  return (static_cast<LONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

class DuringCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* binary = std::getenv("QUORLITH_BINARY");
    if (binary == nullptr) GTEST_SKIP() << "QUORLITH_BINARY is not set";
    binary_ = WindowsPath(binary);
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    root_ = std::string(temp) + "quorlith-during-" + std::to_string(GetCurrentProcessId()) + "\\";
    CreateDirectoryA(root_.c_str(), nullptr);
    CreateDirectoryA((root_ + "in\\").c_str(), nullptr);
    CreateDirectoryA((root_ + "out\\").c_str(), nullptr);
    source_ = root_ + "in\\chart.tif";
    snapshot_ = root_ + "out\\2008-08-15_07.tif";
  }

  void TearDown() override {
    for (const std::string& name : {source_, root_ + "in\\chart.old", snapshot_}) {
      SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileA(name.c_str());
    }
    RemoveDirectoryA((root_ + "in\\").c_str());
    RemoveDirectoryA((root_ + "out\\.q\\").c_str());
    RemoveDirectoryA((root_ + "out\\").c_str());
    RemoveDirectoryA(root_.c_str());
  }

  // A source of `size` bytes; only the tests that need a copy long enough for
  // something to happen during it make a large one.
  void MakeSource(DWORD size) {
    const HANDLE file = CreateFileA(source_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    std::string chunk(1 << 20, 'w');
    for (DWORD written = 0; written < size; written += chunk.size()) {
      const DWORD part = std::min<DWORD>(size - written, static_cast<DWORD>(chunk.size()));
      DWORD done = 0;
      ASSERT_TRUE(WriteFile(file, chunk.data(), part, &done, nullptr));
    }
    FILETIME modified;
    modified.dwLowDateTime = static_cast<DWORD>(kAugust2008);
    modified.dwHighDateTime = static_cast<DWORD>(kAugust2008 >> 32);
    ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &modified));
    CloseHandle(file);
  }

  // Starts quorlith.exe with its standard output on a pipe.
  void Start() {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE write_end;
    ASSERT_TRUE(CreatePipe(&read_end_, &write_end, &inherit, 0));
    SetHandleInformation(read_end_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::string line = "\"" + binary_ + "\" " + root_ + "in\\ chart.tif " + root_ + "out\\";
    ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                               &startup, &process_));
    CloseHandle(write_end);
  }

  // Waits until the copy is under way, a temporary file in the archive's
  // work folder holding some of the content (it is made before writers are
  // shut out, and written only after), or, with `whole`, until the whole
  // content is read and the temporary has reached the source's size.
  bool WaitForCopy(bool whole = false) {
    for (int i = 0; i < 20000; ++i) {
      WIN32_FIND_DATAA entry;
      const HANDLE search = FindFirstFileA((root_ + "out\\.q\\0*").c_str(), &entry);
      if (search != INVALID_HANDLE_VALUE) {
        FindClose(search);
        const bool started = entry.nFileSizeHigh != 0 || entry.nFileSizeLow != 0;
        if (whole ? entry.nFileSizeHigh == 0 && entry.nFileSizeLow == kSize : started) return true;
      }
      if (WaitForSingleObject(process_.hProcess, 0) == WAIT_OBJECT_0) return false;
      Sleep(1);
    }
    return false;
  }

  std::string Finish() {
    const std::string out = ReadPipe(read_end_);
    WaitForSingleObject(process_.hProcess, INFINITE);
    CloseHandle(read_end_);
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
    return out;
  }

  bool Running() { return WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT; }

  std::string Stored() const { return "File " + root_ + "in\\chart.tif stored\n\r"; }

  std::string binary_, root_, source_, snapshot_;
  HANDLE read_end_ = nullptr;
  PROCESS_INFORMATION process_ = {};
};

// Moving the source aside, or changing its attributes as a backup tool does,
// changes no byte of it: the copy is stored. Once its content is read, the
// run keeps no writer out, though it still flushes and publishes the copy.
TEST_F(DuringCopyTest, SourceTouchedDuringTheRun) {
  const struct {
    const char* name;
    bool after_read;  // Acts once the whole content is read, else while it is.
    bool (*act)(const std::string& source, const std::string& root);
  } cases[] = {
      {"moved aside", false,
       [](const std::string& source, const std::string& root) -> bool {
         return MoveFileExA(source.c_str(), (root + "in\\chart.old").c_str(), 0);
       }},
      {"archive bit cleared", false,
       [](const std::string& source, const std::string&) -> bool {
         return SetFileAttributesA(source.c_str(), FILE_ATTRIBUTE_NORMAL) &&
                SetFileAttributesA(source.c_str(), FILE_ATTRIBUTE_READONLY);
       }},
      // The producer opens the file for writing the way most programs do
      // (others may read), right after the read, while the 256 MiB copy is
      // still being flushed: it gets in. It may try again for 20 ms, which
      // covers the moment between the last read and the source's release.
      {"opened for writing after the read", true,
       [](const std::string& source, const std::string&) -> bool {
         const DWORD until = GetTickCount() + 20;
         for (;;) {
           const HANDLE file = CreateFileA(source.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
           if (file != INVALID_HANDLE_VALUE) {
             std::printf("the producer got in after %lu ms\n",
                         static_cast<unsigned long>(GetTickCount() - (until - 20)));
             return CloseHandle(file);
           }
           const DWORD error = GetLastError();
           if (error != ERROR_SHARING_VIOLATION || static_cast<LONG>(GetTickCount() - until) > 0) {
             std::printf("the producer's open failed with error %lu\n",
                         static_cast<unsigned long>(error));
             return false;
           }
           Sleep(1);
         }
       }},
  };
  MakeSource(kSize);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!Exists(source_)) MoveFileExA((root_ + "in\\chart.old").c_str(), source_.c_str(), 0);
    SetFileAttributesA(source_.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(snapshot_.c_str());
    Start();
    if (!WaitForCopy(c.after_read))
      FAIL() << "the run was over before anything could happen to the source: " << Finish();
    const DWORD acted = GetTickCount();
    EXPECT_TRUE(c.act(source_, root_)) << GetLastError();
    const bool during = Running();
    EXPECT_EQ(Stored(), Finish());
    EXPECT_TRUE(during) << "the run was over before the act; the case proves nothing";
    if (c.after_read) {
      std::printf("the run went on for %lu ms after the act\n",
                  static_cast<unsigned long>(GetTickCount() - acted));
    }
    EXPECT_EQ(static_cast<LONGLONG>(kSize), SizeOf(snapshot_));
  }
}

// Temporary files that killed runs left in the work folder are removed by a
// later copying run once nothing has touched them for hours and their process
// is gone; anything else stays, and so does a file that a run still holds.
TEST_F(DuringCopyTest, AbandonedTemporariesAreRemoved) {
  MakeSource(4096);
  const std::string work = root_ + "out\\.q\\";
  ASSERT_TRUE(CreateDirectoryA(work.c_str(), nullptr));
  char alive[16];
  std::snprintf(alive, sizeof alive, "%08lx00", static_cast<unsigned long>(GetCurrentProcessId()));
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const LONGLONG now_ticks = (static_cast<LONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  constexpr LONGLONG kHour = 3600LL * 10000000;
  const struct {
    std::string path;
    LONGLONG age;
    bool removed;
  } rows[] = {
      {work + "fffffff000", 7 * kHour, true},            // Old, no such process.
      {work + alive, 7 * kHour, false},                  // Old, but its process runs.
      {work + "fffffff001", 0, false},                   // No such process, but young.
      {work + "notours.tif", 7 * kHour, false},          // Not of this naming.
      {root_ + "out\\.qfffffff0-00", 7 * kHour, false},  // The earlier naming, in the archive.
      {work + "fffffff002", 7 * kHour, false},           // Old and gone, but held open below.
  };
  for (const auto& row : rows) {
    const HANDLE file = CreateFileA(row.path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_HIDDEN, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    const LONGLONG then = now_ticks - row.age;
    FILETIME time = {static_cast<DWORD>(then), static_cast<DWORD>(then >> 32)};
    ASSERT_TRUE(SetFileTime(file, &time, nullptr, &time));
    CloseHandle(file);
  }
  // A run that still writes its file holds it unshared, so nothing removes it.
  const HANDLE held = CreateFileA(rows[5].path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  Start();
  EXPECT_EQ(Stored(), Finish());
  CloseHandle(held);
  for (const auto& row : rows) {
    EXPECT_EQ(row.removed, !Exists(row.path)) << row.path;
    SetFileAttributesA(row.path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(row.path.c_str());
  }
}

// A writer that holds the source shut for a moment is waited for.
TEST_F(DuringCopyTest, BriefWriterIsWaitedFor) {
  constexpr DWORD kSmall = 1 << 20;
  MakeSource(kSmall);
  const HANDLE writer = CreateFileA(source_.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, writer);
  Start();
  Sleep(300);
  // The run must still be waiting for the writer, with nothing in the archive
  // yet; a run that had given up or gone ahead proves nothing.
  const bool waiting = Running() && !Exists(snapshot_);
  CloseHandle(writer);
  EXPECT_TRUE(waiting) << "the run was not waiting when the writer let go";
  EXPECT_EQ(Stored(), Finish());
  EXPECT_EQ(static_cast<LONGLONG>(kSmall), SizeOf(snapshot_));
}

// A producer that rewrites the source the way a download does (truncates it,
// writes half, stalls for 300 ms, writes the rest), with runs at random
// moments: the share mode keeps every run out while the producer holds the
// file, so a snapshot is always one whole version, never part of one.
TEST_F(DuringCopyTest, DownloadLikeProducerNeverPartial) {
  constexpr DWORD kHalf = 512 << 10;
  MakeSource(2 * kHalf);  // A whole version stands before the producer starts.
  std::atomic<bool> stop{false};
  const auto produce = [&] {
    std::string half(kHalf, 'a');
    unsigned random = 7;
    for (char value = 'b'; !stop; value = value == 'z' ? 'b' : static_cast<char>(value + 1)) {
      const HANDLE file = CreateFileA(source_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file == INVALID_HANDLE_VALUE) {
        Sleep(1);  // A run holds it; a download would try again too.
        continue;
      }
      half.assign(kHalf, value);
      DWORD done = 0;
      WriteFile(file, half.data(), kHalf, &done, nullptr);
      Sleep(300);
      WriteFile(file, half.data(), kHalf, &done, nullptr);
      CloseHandle(file);
      random = random * 1103515245u + 12345u;
      Sleep((random >> 8) % 600);
    }
  };
  struct Producer {
    static DWORD WINAPI Run(void* work) {
      (*static_cast<decltype(produce)*>(work))();
      return 0;
    }
  };
  const HANDLE producer = CreateThread(nullptr, 0, Producer::Run, (void*)&produce, 0, nullptr);
  ASSERT_NE(nullptr, producer);
  int stored = 0, torn = 0;
  for (int trial = 0; trial < 8; ++trial) {
    Sleep(static_cast<DWORD>(trial * 97 % 500));
    Start();
    const std::string out = Finish();
    const bool reported = out == Stored();
    EXPECT_TRUE(reported || out.rfind("Error: File ", 0) == 0) << out;
    stored += reported ? 1 : 0;
    WIN32_FIND_DATAA entry;
    const HANDLE search = FindFirstFileA((root_ + "out\\*.tif").c_str(), &entry);
    int here = 0;
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::string path = root_ + "out\\" + entry.cFileName;
        const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        std::string content = ReadPipe(file);
        CloseHandle(file);
        if (content.size() != 2 * kHalf ||
            content.find_first_not_of(content[0]) != std::string::npos)
          ++torn;
        DeleteFileA(path.c_str());
        ++here;
      } while (FindNextFileA(search, &entry));
      FindClose(search);
    }
    EXPECT_EQ(reported ? 1 : 0, here) << out;
  }
  stop = true;
  WaitForSingleObject(producer, INFINITE);
  CloseHandle(producer);
  EXPECT_EQ(0, torn) << "partial snapshots";
  // Runs that all gave the error line would prove nothing about tearing.
  EXPECT_GT(stored, 0)
      << "no run stored a version; the producer leaves the file free half the time";
  std::printf("stored %d of 8 runs\n", stored);
}

}  // namespace

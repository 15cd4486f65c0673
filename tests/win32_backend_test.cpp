// The Win32 backend's answers on real files, under Wine: what stands at a
// path, which process still runs, which directory a handle speaks of, and
// what counts as a source. Each case stages the fault that a plain look by
// name would miss.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/win32.h"

namespace quorlith::platform {
namespace {

class Win32BackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH];
    ASSERT_NE(0u, GetTempPathA(sizeof temp, temp));
    root_ = std::string(temp) + "quorlith-backend-" + std::to_string(GetCurrentProcessId()) + "\\";
    ASSERT_TRUE(CreateDirectoryA(root_.c_str(), nullptr)) << GetLastError();
  }

  void TearDown() override {
    // Whatever a case made, one level deep at most.
    Clear(root_);
    RemoveDirectoryA(root_.c_str());
  }

  static void Clear(const std::string& folder) {
    WIN32_FIND_DATAA entry;
    const HANDLE search = FindFirstFileA((folder + "*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
      const std::string name = entry.cFileName;
      if (name == "." || name == "..") continue;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        Clear(folder + name + "\\");
        RemoveDirectoryA((folder + name).c_str());
      } else {
        DeleteFileA((folder + name).c_str());
      }
    } while (FindNextFileA(search, &entry));
    FindClose(search);
  }

  // Writes `content` to `path` and gives it all three times of 2008-08-15.
  static void Write(const std::string& path, const std::string& content) {
    const HANDLE file =
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file) << path << ": " << GetLastError();
    DWORD done = 0;
    ASSERT_TRUE(
        WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &done, nullptr));
    const LONGLONG ticks = 128632600320000000LL;
    const FILETIME time = {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    ASSERT_TRUE(SetFileTime(file, &time, &time, &time));
    CloseHandle(file);
  }

  // Whether a producer that opens the file for writing the way most programs
  // do (others may read) gets in now.
  static bool WriterGetsIn(const std::string& path) {
    const HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (writer == INVALID_HANDLE_VALUE) return false;
    CloseHandle(writer);
    return true;
  }

  std::string root_;
};

// Two looks at one path tell the same version only when the same file, with
// the same size and times, stands there both times.
TEST_F(Win32BackendTest, LookAtTellsVersions) {
  const std::string path = root_ + "chart.tif";
  const struct {
    const char* name;
    void (*between)(const std::string& path, HANDLE* held);  // Between the two looks.
    bool present;                                            // At the second look.
    bool same;
  } rows[] = {
      // Nothing happened: the same version, with an identity.
      {"untouched", [](const std::string&, HANDLE*) {}, true, true},
      // Another file put in its place, of the same size and with the same
      // times, as a tool that keeps times writes it: another version.
      {"replaced by an equal file",
       [](const std::string& path, HANDLE*) {
         Write(path + ".new", "version one");
         ASSERT_TRUE(MoveFileExA((path + ".new").c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING));
       },
       true, false},
      // A producer holds the file with no sharing at all: the look neither
      // fails nor disturbs it.
      {"held by a writer",
       [](const std::string& path, HANDLE* held) {
         *held = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
         ASSERT_NE(INVALID_HANDLE_VALUE, *held) << GetLastError();
       },
       true, true},
      // A directory is no file.
      {"a directory in its place",
       [](const std::string& path, HANDLE*) {
         ASSERT_TRUE(DeleteFileA(path.c_str()));
         ASSERT_TRUE(CreateDirectoryA(path.c_str(), nullptr));
       },
       false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RemoveDirectoryA(path.c_str());
    Write(path, "version one");
    const FileVersion before = LookAt(path).version;
    ASSERT_TRUE(before.present);
    EXPECT_NE(0u, before.identity);
    HANDLE held = INVALID_HANDLE_VALUE;
    row.between(path, &held);
    const FileVersion after = LookAt(path).version;
    if (held != INVALID_HANDLE_VALUE) {
      // The producer can still write: the look took no share of the file.
      DWORD done = 0;
      EXPECT_TRUE(WriteFile(held, "x", 1, &done, nullptr));
      CloseHandle(held);
    }
    EXPECT_EQ(row.present, after.present);
    EXPECT_EQ(row.same, before == after);
  }
}

// Only a process known to have ended is gone; one that Windows will not
// tell about is unknown.
TEST_F(Win32BackendTest, StateOfProcess) {
  EXPECT_EQ(ProcessState::kRunning, StateOfProcess(GetCurrentProcessId()));
  EXPECT_EQ(ProcessState::kUnknown, StateOfProcess(0));  // The idle process, never a run.
  EXPECT_EQ(ProcessState::kGone, StateOfProcess(0xFFFFFFF0u));
  // A process that has ended, while a handle to it still keeps its id.
  char self[MAX_PATH];
  ASSERT_NE(0u, GetModuleFileNameA(nullptr, self, sizeof self));
  std::string line = std::string("\"") + self + "\" --gtest_list_tests";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child;
  ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                             nullptr, nullptr, &startup, &child));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(child.hProcess, 60000));
  EXPECT_EQ(ProcessState::kGone, StateOfProcess(child.dwProcessId));
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
}

// The directory that OpenDirectory opened is the one that a later listing
// and sync speak of, even after another has taken its name; a directory
// that is not there cannot be opened.
TEST_F(Win32BackendTest, OpenDirectory) {
  Directory missing;
  EXPECT_EQ(Status::kFailed, OpenDirectory(root_ + "none\\", &missing).status);

  ASSERT_TRUE(CreateDirectoryA((root_ + "out").c_str(), nullptr));
  Write(root_ + "out\\first", "");
  Directory archive;
  ASSERT_EQ(Status::kOk, OpenDirectory(root_ + "out\\", &archive).status);
  ASSERT_TRUE(MoveFileExA((root_ + "out").c_str(), (root_ + "moved").c_str(), 0));
  ASSERT_TRUE(CreateDirectoryA((root_ + "out").c_str(), nullptr));
  Write(root_ + "out\\second", "");
  std::vector<Listing> entries;
  ASSERT_EQ(Status::kOk, ListDirectory(archive, &entries).status);
  std::vector<std::string> names;
  for (const Listing& entry : entries) names.push_back(entry.name);
  EXPECT_EQ(std::vector<std::string>{"first"}, names);
  // The directory is flushed through its handle, which needs write access.
  EXPECT_EQ(Status::kOk, SyncDirectory(archive, "first").status);
}

// A name that the ANSI code page spells only by a look-alike is left out of
// a listing: fullwidth digits would read as a snapshot's name, and a removal
// by that spelling would reach another entry, or none.
TEST_F(Win32BackendTest, ListDirectoryLeavesOutNamesThatTheCodePageCannotSpell) {
  Write(root_ + "2000-01-02_00.tif", "");
  std::wstring look_alike(root_.size(), L'\0');
  look_alike.resize(static_cast<std::size_t>(
      MultiByteToWideChar(CP_ACP, 0, root_.data(), static_cast<int>(root_.size()), &look_alike[0],
                          static_cast<int>(look_alike.size()))));
  look_alike += L"\xFF12\xFF10\xFF10\xFF10-01-01_00.tif";
  const HANDLE file =
      CreateFileW(look_alike.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file) << GetLastError();
  CloseHandle(file);
  Directory archive;
  ASSERT_EQ(Status::kOk, OpenDirectory(root_, &archive).status);
  std::vector<Listing> entries;
  ASSERT_EQ(Status::kOk, ListDirectory(archive, &entries).status);
  std::vector<std::string> names;
  for (const Listing& entry : entries) names.push_back(entry.name);
  EXPECT_EQ(std::vector<std::string>{"2000-01-02_00.tif"}, names);
  EXPECT_TRUE(DeleteFileW(look_alike.c_str())) << GetLastError();
}

// A source's writers may sit on other hosts, out of sight of its share mode,
// when it lies on a network drive or on a share named by its UNC path.
// The access list of what stands at `path`, as text ("D:P(A;;FA;;;BA)"), or
// empty where it cannot be read.
std::string AccessOf(const std::string& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return {};
  }
  char* text = nullptr;
  std::string access;
  if (ConvertSecurityDescriptorToStringSecurityDescriptorA(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    access = text;
    LocalFree(text);
  }
  LocalFree(descriptor);
  return access;
}

// Gives what stands at `path` the access list `sddl`.
bool SetAccess(const std::string& path, const char* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor,
                                                            nullptr)) {
    return false;
  }
  const bool set = SetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, descriptor) != 0;
  LocalFree(descriptor);
  return set;
}

// A copy's new file takes the source's access list, not the wider one that
// the archive's folder would give it by inheritance: nobody whom the source
// shuts out (here everyone but the administrators) may read the copy.
TEST_F(Win32BackendTest, NewFileTakesTheSourcesAccess) {
  const std::string archive = root_ + "archive";
  ASSERT_TRUE(CreateDirectoryA(archive.c_str(), nullptr));
  Write(root_ + "source.tif", "content");
  if (!SetAccess(archive, "D:(A;OICI;FA;;;WD)") ||
      !SetAccess(root_ + "source.tif", "D:P(A;;FA;;;BA)") ||
      AccessOf(root_ + "source.tif").find("WD") != std::string::npos) {
    GTEST_SKIP() << "this host keeps no access lists of files";
  }
  // Without the source's list, a file made there is open to everyone.
  const HANDLE plain = CreateFileA((archive + "\\plain2").c_str(), GENERIC_WRITE, 0, nullptr,
                                   CREATE_NEW, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, plain);
  CloseHandle(plain);
  if (AccessOf(archive + "\\plain2").find("WD") == std::string::npos) {
    GTEST_SKIP() << "this host gives a new file no access by inheritance: "
                 << AccessOf(archive + "\\plain2");
  }
  SourceFile source;
  ASSERT_TRUE(OpenSource(root_ + "source.tif", &source));
  Directory directory;
  ASSERT_EQ(Status::kOk, OpenDirectory(archive + "\\", &directory).status);
  NewFile file;
  ASSERT_EQ(Status::kOk, CreateNewFile(directory, "copy", source, &file).status);
  const std::string access = AccessOf(archive + "\\copy");
  EXPECT_EQ(std::string::npos, access.find("WD")) << access;
  DiscardFile(file);
}

TEST(WritersOnOtherHostsTest, NetworkDrivesAndSharesByName) {
  const struct {
    const char* path;
    UINT drive_type;
    bool other_hosts;
  } rows[] = {
      {"C:\\inbox\\chart.tif", DRIVE_FIXED, false},
      {"Z:\\inbox\\chart.tif", DRIVE_REMOTE, true},  // A mapped network drive.
      {"\\\\server\\share\\chart.tif", DRIVE_UNKNOWN, true},
      {"//server/share/chart.tif", DRIVE_UNKNOWN, true},
      {"\\\\?\\UNC\\server\\share\\chart.tif", DRIVE_UNKNOWN, true},
      {"\\\\?\\unc\\server\\share\\chart.tif", DRIVE_UNKNOWN, true},
      {"\\\\?\\C:\\inbox\\chart.tif", DRIVE_FIXED, false},
      {"\\\\.\\C:\\inbox\\chart.tif", DRIVE_FIXED, false},
      {"\\\\?\\UNCLE\\chart.tif", DRIVE_FIXED, false},  // Only UNC and a delimiter.
      {"chart.tif", DRIVE_FIXED, false},
      {"\\inbox\\chart.tif", DRIVE_FIXED, false},  // The current drive's root.
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.other_hosts, win32::WritersOnOtherHosts(row.path, row.drive_type)) << row.path;
  }
}

// A source on a drive of this host is shut out by the share mode alone; the
// run needs no quiet period for it.
TEST_F(Win32BackendTest, LocalSourceHasWritersInSight) {
  Write(root_ + "chart.tif", "content");
  SourceFile source;
  ASSERT_TRUE(OpenSource(root_ + "chart.tif", &source));
  SourceVersion marked;
  SourceCapabilities capabilities;
  ASSERT_EQ(Status::kOk, TakeVersion(source, &marked, &capabilities).status);
  EXPECT_TRUE(capabilities.writers_shut_out);
  EXPECT_FALSE(capabilities.writers_out_of_sight);
}

// Only a file on disk is a source; one that a writer holds is one too, and
// is then busy.
TEST_F(Win32BackendTest, OpenSource) {
  Write(root_ + "chart.tif", "content");
  ASSERT_TRUE(CreateDirectoryA((root_ + "folder").c_str(), nullptr));
  SourceFile source;
  SourceVersion marked;
  SourceCapabilities writers;
  EXPECT_TRUE(OpenSource(root_ + "chart.tif", &source));
  EXPECT_EQ(Status::kOk, TakeVersion(source, &marked, &writers).status);
  EXPECT_FALSE(OpenSource(root_ + "folder", &source));
  EXPECT_FALSE(OpenSource(root_ + "none", &source));
  EXPECT_FALSE(OpenSource("NUL", &source));
  EXPECT_FALSE(OpenSource("CONIN$", &source));
  const HANDLE writer = CreateFileA((root_ + "chart.tif").c_str(), GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, writer);
  EXPECT_TRUE(OpenSource(root_ + "chart.tif", &source));
  EXPECT_EQ(2008, source.modified.year);
  EXPECT_EQ(Status::kBusy, TakeVersion(source, &marked, &writers).status);
  CloseHandle(writer);
  // A writer that lets readers in does not keep the file from being found;
  // it is met at the shut-out, at once.
  const HANDLE sharing = CreateFileA((root_ + "chart.tif").c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, sharing);
  EXPECT_TRUE(OpenSource(root_ + "chart.tif", &source));
  EXPECT_TRUE(source.found_known);
  EXPECT_EQ(Status::kBusy, TakeVersion(source, &marked, &writers).status);
  CloseHandle(sharing);
}

// Writers are kept out from TakeVersion on, and let in by LetWritersIn,
// after which the very file is still open for the second read.
TEST_F(Win32BackendTest, LetWritersIn) {
  const std::string path = root_ + "chart.tif";
  Write(path, "content");
  const auto writer_gets_in = [&path] { return WriterGetsIn(path); };
  SourceFile source;
  ASSERT_TRUE(OpenSource(path, &source));
  SourceVersion marked;
  SourceCapabilities writers;
  ASSERT_EQ(Status::kOk, TakeVersion(source, &marked, &writers).status);
  EXPECT_FALSE(writer_gets_in());
  Directory archive;
  ASSERT_EQ(Status::kOk, OpenDirectory(root_, &archive).status);
  NewFile file;
  ASSERT_EQ(Status::kOk, CreateNewFile(archive, "copy", source, &file).status);
  char bytes[16];
  std::size_t got = 0;
  ASSERT_EQ(Status::kOk, ReadSourceAt(source, 0, bytes, sizeof bytes, &got).status);
  ASSERT_EQ(Status::kOk, WriteFileAt(file, 0, bytes, got).status);
  EXPECT_FALSE(writer_gets_in());
  LetWritersIn(source);
  EXPECT_TRUE(writer_gets_in());
  // The same open file is read again, and so is the copy.
  ASSERT_EQ(Status::kOk, ReadSourceAt(source, 0, bytes, sizeof bytes, &got).status);
  EXPECT_EQ("content", std::string(bytes, got));
  ASSERT_EQ(Status::kOk, ReadFileAt(file, 0, bytes, sizeof bytes, &got).status);
  EXPECT_EQ("content", std::string(bytes, got));
  ReleaseSource(source);
  DiscardFile(file);
}

// A producer that opens the source for writing the way most programs do
// (others may read) is held up only while the content is read: from the
// find until the read starts, and again once it is over, its open goes
// ahead; while the copy loop runs, it is refused.
TEST_F(Win32BackendTest, WritersRefusedOnlyWhileTheContentIsRead) {
  static std::string path;
  path = root_ + "chart.tif";
  Write(path, std::string(1 << 20, 'c'));
  SourceFile source;
  Directory archive;
  NewFile file;
  SourceVersion marked;
  const struct {
    const char* step;
    void (*run)(SourceFile&, Directory&, NewFile&, SourceVersion&, const std::string&);
    bool writer_gets_in;  // Right after the step.
  } rows[] = {
      // Found and opened: the run holds the file, sharing everything.
      {"found",
       [](SourceFile& source, Directory&, NewFile&, SourceVersion&, const std::string&) {
         ASSERT_TRUE(OpenSource(path, &source));
       },
       true},
      // The archive opened and the temporary file made, as for a larger
      // version: still nothing refused.
      {"temporary file made",
       [](SourceFile& source, Directory& archive, NewFile& file, SourceVersion&,
          const std::string& root) {
         ASSERT_EQ(Status::kOk, OpenDirectory(root, &archive).status);
         ASSERT_EQ(Status::kOk, CreateNewFile(archive, "copy", source, &file).status);
       },
       true},
      // Shut out for the read, and the version marked: refused from here.
      {"shut out",
       [](SourceFile& source, Directory&, NewFile&, SourceVersion& marked, const std::string&) {
         SourceCapabilities writers;
         ASSERT_EQ(Status::kOk, TakeVersion(source, &marked, &writers).status);
       },
       false},
      // The copy's reads and writes: the writer tries between two of them,
      // and is refused there too.
      {"copied",
       [](SourceFile& source, Directory&, NewFile& file, SourceVersion&, const std::string&) {
         static char chunk[64 << 10];
         std::int64_t offset = 0;
         for (;;) {
           std::size_t got = 0;
           ASSERT_EQ(Status::kOk, ReadSourceAt(source, offset, chunk, sizeof chunk, &got).status);
           if (got == 0) break;
           ASSERT_EQ(Status::kOk, WriteFileAt(file, offset, chunk, got).status);
           offset += static_cast<std::int64_t>(got);
           if (offset == sizeof chunk) {
             EXPECT_FALSE(WriterGetsIn(path)) << "a writer got in during the copy";
           }
         }
         EXPECT_EQ(1 << 20, offset);
       },
       false},
      // Right after the copy loop the source goes back: let in again.
      {"released",
       [](SourceFile& source, Directory&, NewFile&, SourceVersion&, const std::string&) {
         ReleaseSource(source);
       },
       true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.step);
    row.run(source, archive, file, marked, root_);
    if (HasFatalFailure()) break;
    EXPECT_EQ(row.writer_gets_in, WriterGetsIn(path));
  }
  DiscardFile(file);
}

// The version found is told as TakeVersion tells one, so that a version that
// a writer made between the find and the shut-out shows as another.
TEST_F(Win32BackendTest, FoundVersion) {
  const std::string path = root_ + "chart.tif";
  const struct {
    const char* name;
    void (*between)(const std::string& path);  // Between the find and the shut-out.
    bool same;
  } rows[] = {
      // Nothing happened: the version marked is the one found.
      {"untouched", [](const std::string&) {}, true},
      // A producer appended to it, as it may now that the find holds no
      // writer up: another size and time.
      {"appended",
       [](const std::string& path) {
         const HANDLE writer = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                           OPEN_EXISTING, 0, nullptr);
         ASSERT_NE(INVALID_HANDLE_VALUE, writer) << GetLastError();
         DWORD done = 0;
         EXPECT_TRUE(WriteFile(writer, "more", 4, &done, nullptr));
         CloseHandle(writer);
       },
       false},
      // Rewritten in place to the same size, with a time of its own.
      {"rewritten",
       [](const std::string& path) {
         const HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                           OPEN_EXISTING, 0, nullptr);
         ASSERT_NE(INVALID_HANDLE_VALUE, writer) << GetLastError();
         DWORD done = 0;
         EXPECT_TRUE(WriteFile(writer, "VERSION", 7, &done, nullptr));
         const LONGLONG ticks = 128632600320000000LL + 10000000;
         const FILETIME time = {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
         EXPECT_TRUE(SetFileTime(writer, nullptr, nullptr, &time));
         CloseHandle(writer);
       },
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Write(path, "version");
    SourceFile source;
    ASSERT_TRUE(OpenSource(path, &source));
    ASSERT_TRUE(source.found_known);
    EXPECT_EQ(7, source.found.size);
    EXPECT_NE(0u, source.found.identity);
    row.between(path);
    SourceVersion marked;
    SourceCapabilities writers;
    ASSERT_EQ(Status::kOk, TakeVersion(source, &marked, &writers).status);
    EXPECT_EQ(source.found.identity, marked.identity);
    EXPECT_EQ(row.same,
              source.found.size == marked.size && source.found.modified == marked.modified);
    ReleaseSource(source);
  }
}

// The hour that a run would stamp is read without a share of the file, and
// only a file on disk has one.
TEST_F(Win32BackendTest, LookAtTellsTheStamp) {
  Write(root_ + "chart.tif", "content");
  ASSERT_TRUE(CreateDirectoryA((root_ + "folder").c_str(), nullptr));
  const HANDLE writer = CreateFileA((root_ + "chart.tif").c_str(), GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, writer);
  const NameLook held = LookAt(root_ + "chart.tif");
  EXPECT_TRUE(held.hour_known);
  EXPECT_EQ(2008, held.hour.year);
  CloseHandle(writer);
  EXPECT_FALSE(LookAt(root_ + "folder").hour_known);
  EXPECT_FALSE(LookAt(root_ + "none").hour_known);
  EXPECT_FALSE(LookAt("NUL").hour_known);
}

}  // namespace
}  // namespace quorlith::platform

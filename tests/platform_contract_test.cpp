// What each call of platform.h answers for each kind of thing that can stand
// at a name, checked against the backend that this build links: POSIX
// natively (and under qemu for ARM), Win32 under Wine. One table of entries,
// and for each the answer that the header promises from every look that
// takes a name. A kind that this host cannot make (a FIFO on Windows, a link
// where this user may not make one) is skipped with the reason, never passed.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quorlith::platform {
namespace {

namespace fs = std::filesystem;

// What stands at the name that a row looks at.
enum class Made {
  kNothing,
  kFile,          // A regular file of 5 bytes.
  kEmptyFile,     // A regular file of no bytes.
  kDirectory,     // A directory.
  kLinkToFile,    // A symbolic link to a regular file.
  kLinkToDir,     // A symbolic link to a directory.
  kDanglingLink,  // A symbolic link to no entry.
  kFifo,          // A FIFO, with nobody at its other end.
  kInRemovedDir,  // A name in a directory that was removed.
};

// One row: what stands there, and what each call that takes its name must
// answer.
struct Row {
  const char* what;
  Made made;
  bool present;       // LookAt: whether an entry stands there at all,
  EntryKind kind;     //   what it is itself,
  EntryKind target;   //   what following links reaches,
  bool version;       //   whether that is a version (no directory),
  bool hour;          //   and whether it has a stamp (a regular file).
  bool source;        // OpenSource: something that a run may read.
  bool read_only;     // OpenSource, read without TakeVersion (as the status reads): a
                      // regular file, links followed.
  std::int64_t size;  // The size that LookAt, TakeVersion and OpenSource give.
};

// clang-format off
const Row kRows[] = {
    // No entry: every look says so, and nothing opens.
    {"nothing", Made::kNothing, false, EntryKind::kOther, EntryKind::kOther, false, false,
     false, false, 0},
    // A regular file is what every look is for.
    {"file", Made::kFile, true, EntryKind::kRegular, EntryKind::kRegular, true, true,
     true, true, 5},
    // An empty file is still a file, and a version of no bytes.
    {"empty file", Made::kEmptyFile, true, EntryKind::kRegular, EntryKind::kRegular, true, true,
     true, true, 0},
    // A directory is never a source, nor a version.
    {"directory", Made::kDirectory, true, EntryKind::kDirectory, EntryKind::kDirectory, false,
     false, false, false, 0},
    // A link to a file: the entry is a link, the version and the reads follow it.
    {"link to a file", Made::kLinkToFile, true, EntryKind::kLink, EntryKind::kRegular, true, true,
     true, true, 5},
    // A link to a directory leads to no version.
    {"link to a directory", Made::kLinkToDir, true, EntryKind::kLink, EntryKind::kDirectory,
     false, false, false, false, 0},
    // A dangling link stands at the name, and leads nowhere.
    {"dangling link", Made::kDanglingLink, true, EntryKind::kLink, EntryKind::kLink, false, false,
     false, false, 0},
    // A FIFO is never opened, so no look can hang on it; it is a version to
    // the watcher, which sees any non-directory, but no stamp and no source.
    {"FIFO", Made::kFifo, true, EntryKind::kOther, EntryKind::kOther, true, false, false, false,
     0},
    // A name in a directory that is gone: nothing, and no failure.
    {"name in a removed directory", Made::kInRemovedDir, false, EntryKind::kOther,
     EntryKind::kOther, false, false, false, false, 0},
};
// clang-format on

const char* Describe(EntryKind kind) {
  switch (kind) {
    case EntryKind::kRegular:
      return "regular";
    case EntryKind::kLink:
      return "link";
    case EntryKind::kDirectory:
      return "directory";
    case EntryKind::kOther:
      return "other";
  }
  return "?";
}

class PlatformContractTest : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    std::error_code error;
    root_ = fs::temp_directory_path(error) /
            ("quorlith-contract-" + std::to_string(CurrentProcessId()) + "-" +
             std::to_string(counter_++));
    ASSERT_FALSE(error) << error.message();
    fs::remove_all(root_, error);
    ASSERT_TRUE(fs::create_directory(root_, error)) << error.message();
  }
  void TearDown() override {
    std::error_code error;
    fs::remove_all(root_, error);
  }

  // The path of `name` in the test's folder, spelled as this host spells it.
  std::string PathOf(const std::string& name) const { return (root_ / name).string(); }

  static void WriteFile(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
  }

  // Makes a symbolic link at `path` to `target`. The C++ library of the
  // Windows build has no symbolic links, so the system's own call makes them.
  static void MakeLink(const fs::path& target, const fs::path& path, bool directory,
                       std::error_code& error) {
#ifdef _WIN32
    const DWORD flags = (directory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | 0x2;  // Unprivileged.
    if (!CreateSymbolicLinkW(path.c_str(), target.c_str(), flags))
      error = std::error_code(static_cast<int>(GetLastError()), std::system_category());
    // Wine answers that it made the link, and makes nothing.
    else if (!(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) ||
             GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
      error = std::make_error_code(std::errc::function_not_supported);
#else
    if (directory)
      fs::create_directory_symlink(target, path, error);
    else
      fs::create_symlink(target, path, error);
#endif
  }

  // Makes what `made` says at `name`; false with `reason` when this host
  // cannot make it.
  bool Make(Made made, const std::string& name, std::string* reason) {
    const fs::path path = root_ / name;
    std::error_code error;
    switch (made) {
      case Made::kNothing:
        return true;
      case Made::kFile:
        WriteFile(path, "chart");
        return true;
      case Made::kEmptyFile:
        WriteFile(path, "");
        return true;
      case Made::kDirectory:
        return fs::create_directory(path, error);
      case Made::kLinkToFile:
        WriteFile(root_ / "target", "chart");
        MakeLink(root_ / "target", path, false, error);
        break;
      case Made::kLinkToDir:
        fs::create_directory(root_ / "folder", error);
        MakeLink(root_ / "folder", path, true, error);
        break;
      case Made::kDanglingLink:
        MakeLink(root_ / "nowhere", path, false, error);
        break;
      case Made::kFifo:
#ifdef _WIN32
        *reason = "this host has no FIFOs";
        return false;
#else
        if (mkfifo(path.c_str(), 0600) != 0) {
          *reason = "mkfifo failed";
          return false;
        }
        return true;
#endif
      case Made::kInRemovedDir:
        return true;
    }
    if (error == std::errc::function_not_supported)
      *reason = "this host makes no symbolic links (it said it made one, and nothing stands there)";
    else if (error)
      *reason = "this host made no symbolic link: " + error.message();
    return !error;
  }

  fs::path root_;
  static inline int counter_ = 0;
};

TEST_P(PlatformContractTest, EveryLookAnswersAsPromised) {
  const Row& row = GetParam();
  std::string reason;
  if (!Make(row.made, "name", &reason)) GTEST_SKIP() << row.what << ": " << reason;
  std::string path = PathOf("name");
  if (row.made == Made::kInRemovedDir)
    path = PathOf("gone") + HostPathSyntax().delimiters[0] + "name";

  // The stamp that a run would give the file now: the hour of its making.
  LocalTime before_time, after_time;
  ASSERT_TRUE(LocalTimeAt(SecondsNow() - 5, &before_time));
  const NameLook look = LookAt(path);
  ASSERT_TRUE(LocalTimeAt(SecondsNow() + 5, &after_time));
  const LocalHour before = before_time.hour, after = after_time.hour;
  EXPECT_EQ(row.present, look.present) << "LookAt: present";
  if (row.present) {
    EXPECT_STREQ(Describe(row.kind), Describe(look.kind)) << "LookAt: the entry's kind";
    EXPECT_STREQ(Describe(row.target), Describe(look.target)) << "LookAt: its target";
    EXPECT_EQ(row.kind == EntryKind::kDirectory, !look.directory_reason.empty())
        << "LookAt: the reason for a directory where a file must go: " << look.directory_reason;
  }
  EXPECT_EQ(row.version, look.version.present) << "LookAt: a version";
  if (row.version && row.made != Made::kFifo) {
    EXPECT_EQ(row.size, look.version.size) << "LookAt: the version's size";
    EXPECT_EQ(look.version, LookAt(path).version) << "LookAt twice on one version";
  }
  EXPECT_EQ(row.hour, look.hour_known) << "LookAt: a stamp";
  if (row.hour) {
    EXPECT_TRUE(look.hour == before || look.hour == after) << "LookAt: the stamp's hour";
  }

  SourceFile source;
  EXPECT_EQ(row.source, OpenSource(path, &source)) << "OpenSource";
  if (row.source) {
    // A source that was found is read whole, and a read past its end gets 0.
    SourceVersion marked;
    SourceCapabilities writers;
    ASSERT_EQ(Status::kOk, TakeVersion(source, &marked, &writers).status);
    EXPECT_EQ(row.size, marked.size) << "TakeVersion's size";
    char bytes[16];
    std::size_t got = 99;
    ASSERT_EQ(Status::kOk, ReadSourceAt(source, 0, bytes, sizeof bytes, &got).status);
    EXPECT_EQ(static_cast<std::size_t>(row.size), got) << "ReadSourceAt from the start";
    got = 99;
    ASSERT_EQ(Status::kOk, ReadSourceAt(source, 3, bytes, sizeof bytes, &got).status);
    EXPECT_EQ(row.size > 3 ? static_cast<std::size_t>(row.size - 3) : 0u, got)
        << "ReadSourceAt across the end";
    got = 99;
    ASSERT_EQ(Status::kOk, ReadSourceAt(source, 100, bytes, sizeof bytes, &got).status);
    EXPECT_EQ(0u, got) << "ReadSourceAt past the end";
    ReleaseSource(source);
  }

  // Found and read without being taken, as the status compares a file with
  // its snapshot.
  SourceFile reader;
  EXPECT_EQ(row.read_only, OpenSource(path, &reader)) << "OpenSource to read alone";
  if (row.read_only) {
    EXPECT_TRUE(reader.found_known) << "OpenSource: the version found: " << reader.open_failure;
    EXPECT_EQ(row.size, reader.found.size) << "OpenSource's size";
    std::string content;
    char buffer[2];  // Smaller than the file: each read goes on where the last stopped.
    for (std::size_t got = 1; got != 0;) {
      ASSERT_EQ(Status::kOk, ReadSourceAt(reader, static_cast<std::int64_t>(content.size()), buffer,
                                          sizeof buffer, &got)
                                 .status);
      content.append(buffer, got);
    }
    EXPECT_EQ(row.size == 0 ? "" : "chart", content) << "ReadSourceAt without TakeVersion";
  }
}

// The rows where something stands at the name.
class TakenNameTest : public PlatformContractTest {};

std::vector<Row> TakenRows() {
  std::vector<Row> rows;
  for (const Row& row : kRows)
    if (row.made != Made::kNothing && row.made != Made::kInRemovedDir) rows.push_back(row);
  return rows;
}

// The listing names each entry once, by what it is itself.
TEST_P(TakenNameTest, ListingSaysWhatEachEntryIs) {
  const Row& row = GetParam();
  std::string reason;
  if (!Make(row.made, "name", &reason)) GTEST_SKIP() << row.what << ": " << reason;
  Directory directory;
  ASSERT_EQ(Status::kOk,
            OpenDirectory(root_.string() + HostPathSyntax().delimiters[0], &directory).status);
  std::vector<Listing> entries;
  ASSERT_EQ(Status::kOk, ListDirectory(directory, &entries).status);
  int seen = 0;
  for (const Listing& entry : entries) {
    if (entry.name != "name") continue;
    ++seen;
    EXPECT_STREQ(Describe(row.kind), Describe(entry.kind)) << "ListDirectory's kind";
    EXPECT_EQ(row.kind == EntryKind::kDirectory, entry.is_directory) << "is_directory";
  }
  EXPECT_EQ(1, seen) << "ListDirectory named the entry " << seen << " times";
}

// A removal takes the entry only when it is of the kind that the caller
// expects, and leaves anything else that stands at the name (a prune that
// listed a file or a link must not remove a FIFO that took its place).
TEST_P(TakenNameTest, RemovalTakesOnlyTheKindExpected) {
  const Row& row = GetParam();
  for (const EntryKind expected : {EntryKind::kRegular, EntryKind::kLink}) {
    // A link where a file is expected goes on POSIX and stays on Windows.
    if (expected == EntryKind::kRegular && row.kind == EntryKind::kLink) continue;
    std::string reason;
    if (!Make(row.made, "name", &reason)) GTEST_SKIP() << row.what << ": " << reason;
    Directory directory;
    ASSERT_EQ(Status::kOk,
              OpenDirectory(root_.string() + HostPathSyntax().delimiters[0], &directory).status);
    const Outcome removed = RemoveEntry(directory, "name", expected);
    const bool match = row.kind == expected;
    EXPECT_EQ(match, removed.status == Status::kOk)
        << "RemoveEntry expecting a " << Describe(expected) << ", over a " << row.what << ": "
        << removed.reason;
    EXPECT_EQ(!match, LookAt(PathOf("name")).present)
        << "after RemoveEntry expecting a " << Describe(expected) << ", over a " << row.what;
    std::error_code error;
    fs::remove(root_ / "name", error);
  }
}

// Publication refuses a name that anything holds, and leaves it as it was.
TEST_P(TakenNameTest, PublicationNeverTakesATakenName) {
  const Row& row = GetParam();
  std::string reason;
  if (!Make(row.made, "name", &reason)) GTEST_SKIP() << row.what << ": " << reason;
  WriteFile(root_ / "source", "new");
  SourceFile source;
  ASSERT_TRUE(OpenSource(PathOf("source"), &source));
  Directory directory;
  ASSERT_EQ(Status::kOk,
            OpenDirectory(root_.string() + HostPathSyntax().delimiters[0], &directory).status);
  NewFile file;
  ASSERT_EQ(Status::kOk, CreateNewFile(directory, "copy", source, &file).status);
  ASSERT_EQ(Status::kOk, WriteFileAt(file, 0, "new", 3).status);
  const Outcome published = PublishFile(file, directory, "name", PublishRoute::kRefusingTakenName);
  EXPECT_EQ(Status::kExists, published.status)
      << "PublishFile refusing a taken name, over a " << row.what << ": " << published.reason;
  const Outcome moved = PublishFile(file, directory, "name", PublishRoute::kMoveAfterLook);
  EXPECT_EQ(Status::kExists, moved.status)
      << "PublishFile by a move after a look, over a " << row.what << ": " << moved.reason;
  DiscardFile(file);
  const NameLook look = LookAt(PathOf("name"));
  ASSERT_TRUE(look.present);
  EXPECT_STREQ(Describe(row.kind), Describe(look.kind)) << "what stands at the name changed";
  if (row.made == Made::kFile || row.made == Made::kLinkToFile) {
    std::ifstream in(root_ / "name", std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ("chart", content) << "the file at the name was written";
  }
}

std::string NameOf(const ::testing::TestParamInfo<Row>& info) {
  std::string name;
  for (const char* c = info.param.what; *c; ++c) name += (*c == ' ') ? '_' : *c;
  return name;
}
INSTANTIATE_TEST_SUITE_P(Rows, PlatformContractTest, ::testing::ValuesIn(kRows), NameOf);
INSTANTIATE_TEST_SUITE_P(Rows, TakenNameTest, ::testing::ValuesIn(TakenRows()), NameOf);

// True under Wine, whose ntdll tells its version.
bool UnderWine() {
#ifdef _WIN32
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

// Keeps the source open for writing, as a producer does, sharing it with
// readers, until it goes out of scope.
class Producer {
 public:
  explicit Producer(const std::string& path) {
#ifdef _WIN32
    handle_ = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    open = handle_ != INVALID_HANDLE_VALUE;
#else
    fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    open = fd_ >= 0;
#endif
  }
  ~Producer() {
#ifdef _WIN32
    if (open) CloseHandle(handle_);
#else
    if (open) close(fd_);
#endif
  }
  bool open = false;

 private:
#ifdef _WIN32
  HANDLE handle_;
#else
  int fd_;
#endif
};

// What TakeVersion answers for what happened to the source since it was
// found. The version taken is the one that stands at the take, from the very
// file that was found; a producer that has it open for writing is met at
// once, where this host can shut writers out.
TEST_F(PlatformContractTest, TakeVersionTellsTheVersionThatStandsNow) {
  const struct {
    const char* what;
    // What happens between the find and the take.
    void (*between)(const fs::path& root, std::unique_ptr<Producer>* producer);
    bool grew;            // The version taken is longer than the one found.
    bool held_by_writer;  // A producer has the file open for writing at the take.
    bool renamed;         // It was renamed away.
  } rows[] = {
      // Nothing: the version found is taken.
      {"untouched", [](const fs::path&, std::unique_ptr<Producer>*) {}, false, false},
      // Renamed away: the very file is taken, the same version, whatever
      // stands at its name now.
      {"renamed",
       [](const fs::path& root, std::unique_ptr<Producer>*) {
         fs::rename(root / "chart.tif", root / "chart.old");
       },
       false, false, true},
      // Appended to and closed: the take tells the longer version.
      {"appended to",
       [](const fs::path& root, std::unique_ptr<Producer>*) {
         std::ofstream(root / "chart.tif", std::ios::binary | std::ios::app) << "more";
       },
       true, false},
      // Still open for writing: kBusy at once, where writers can be shut out.
      {"open for writing",
       [](const fs::path& root, std::unique_ptr<Producer>* producer) {
         producer->reset(new Producer((root / "chart.tif").string()));
         ASSERT_TRUE((*producer)->open);
       },
       false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove(root_ / "chart.old");
    WriteFile(root_ / "chart.tif", "chart");
    // Whether this host shuts writers out, as it says for an untouched file.
    bool shut_out = false;
    {
      SourceFile probe;
      ASSERT_TRUE(OpenSource(PathOf("chart.tif"), &probe));
      SourceVersion version;
      SourceCapabilities writers;
      ASSERT_EQ(Status::kOk, TakeVersion(probe, &version, &writers).status);
      shut_out = writers.writers_shut_out;
      ReleaseSource(probe);
    }
    SourceFile source;
    ASSERT_TRUE(OpenSource(PathOf("chart.tif"), &source));
    ASSERT_TRUE(source.found_known);
    std::unique_ptr<Producer> producer;
    row.between(root_, &producer);
    if (HasFatalFailure()) return;
    SourceVersion marked;
    SourceCapabilities writers;
    const Outcome taken = TakeVersion(source, &marked, &writers);
    if (taken.status == Status::kFailed && row.renamed && UnderWine()) {
      // Wine reopens a file by the name that it was opened by, not through
      // the open file as Windows does: a file renamed since is not found.
      std::printf("skipped under Wine (%s): %s\n", row.what, taken.reason.c_str());
      continue;
    }
    if (row.held_by_writer && shut_out) {
      EXPECT_EQ(Status::kBusy, taken.status) << "a producer holds the file: " << taken.reason;
      continue;
    }
    ASSERT_EQ(Status::kOk, taken.status) << taken.reason;
    EXPECT_EQ(source.found.identity, marked.identity) << "the very file that was found";
    EXPECT_EQ(row.grew ? source.found.size + 4 : source.found.size, marked.size);
    if (!row.grew) {
      EXPECT_EQ(source.found.modified, marked.modified);
    }
    // The content read is the version taken.
    char bytes[16];
    std::size_t got = 0;
    ASSERT_EQ(Status::kOk, ReadSourceAt(source, 0, bytes, sizeof bytes, &got).status);
    EXPECT_EQ(row.grew ? "chartmore" : "chart", std::string(bytes, got));
    ReleaseSource(source);
    producer.reset();
    fs::remove(root_ / "chart.tif");
  }
}

}  // namespace
}  // namespace quorlith::platform

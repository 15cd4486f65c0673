#include "tests/fake_platform.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace quorlith {

namespace platform {
struct SourceState {};
struct DirectoryState {
  std::string path;
};
struct FileState {
  std::string name;  // Its place and name, "(unnamed)" for an unnamed file.
};
}  // namespace platform

namespace fake {
namespace {

Script script;
std::vector<std::string> calls;
std::size_t directory_answer, look, sync, named, shut_out, capability, changed, copy, same,
    marked_hour, remade, finish, publish, move, opened;
std::int64_t clock = 0;
int paused = 0;
std::int64_t marked_rewrites = 0;
Outcome copy_answer;    // The answer of the copy under way.
bool copy_same = true;  // Whether the copy read back holds the source's bytes.
bool stop_now = false;  // A copy saw a stop request, which stands from then on.

// How many times the producer has rewritten the source by now.
std::int64_t Rewrites() {
  const std::int64_t elapsed = clock - 1000 - script.rewrite_from;
  if (script.rewrite_every <= 0 || elapsed < 0) return 0;
  return 1 + elapsed / script.rewrite_every;
}

// The next answer of `answers`; the last one repeats.
template <typename T>
T Next(const std::vector<T>& answers, std::size_t* index) {
  if (answers.empty()) std::abort();  // A script that runs out is a fault in the test.
  const std::size_t i = (*index)++;
  return answers[i < answers.size() ? i : answers.size() - 1];
}

void Record(const std::string& name, const std::string& argument) {
  calls.push_back(name + "(" + argument + ")");
}

}  // namespace

void Reset(const Script& next) {
  script = next;
  calls.clear();
  directory_answer = look = sync = named = shut_out = capability = changed = copy = same =
      marked_hour = remade = finish = publish = move = opened = 0;
  clock = 1000;
  paused = 0;
  marked_rewrites = 0;
  copy_answer = Outcome{};
  copy_same = true;
  stop_now = false;
}

const std::vector<std::string>& Calls() { return calls; }

int PausedMilliseconds() { return paused; }

std::int64_t ElapsedMilliseconds() { return clock - 1000; }

}  // namespace fake

namespace platform {

using fake::Next;
using fake::Record;

SourceFile::SourceFile() = default;
SourceFile::~SourceFile() = default;
Directory::Directory() : state(new DirectoryState) {}
Directory::~Directory() = default;
NewFile::NewFile() : state(new FileState) {}
NewFile::~NewFile() = default;

bool OpenSource(const std::string& path, SourceFile* source) {
  Record("OpenSource", path);
  // The version found is the one that stands now.
  source->found = {};
  source->found.size = fake::script.size;
  source->found.modified = fake::Rewrites();
  source->found_known = true;
  if (fake::opened++ == 0) {
    source->modified = fake::script.modified;
    return fake::script.source_found;
  }
  if (!fake::script.reopened.empty()) {
    std::size_t index = fake::opened - 2;
    source->modified = Next(fake::script.reopened, &index);
  }
  return fake::script.reopen_finds_source;
}

// A look at a path that ends with a delimiter is one at the archive's path;
// any other is one at a snapshot name.
NameLook LookAt(const std::string& path) {
  Record("LookAt", path);
  NameLook look;
  if (!path.empty() && (path.back() == '\\' || path.back() == '/')) {
    // Running past the script is a fault in the test itself.
    if (fake::directory_answer >= fake::script.directory_answers.size()) std::abort();
    look.present = fake::script.directory_answers[fake::directory_answer++];
    look.kind = look.target = EntryKind::kDirectory;
    return look;
  }
  const fake::Entry entry = Next(fake::script.looks, &fake::look);
  look.present = entry != fake::Entry::kNothing;
  look.kind = look.target =
      entry == fake::Entry::kDirectory ? EntryKind::kDirectory : EntryKind::kRegular;
  if (entry == fake::Entry::kDirectory) look.directory_reason = "Is a directory";
  return look;
}

Outcome CreateDirectoryAt(const std::string& path) {
  Record("CreateDirectoryAt", path);
  return fake::script.create_directory;
}

// Paths as Windows spells them, with no double-byte characters.
const PathSyntax& HostPathSyntax() {
  static const PathSyntax syntax{"\\/", true, {}};
  return syntax;
}

Outcome OpenDirectory(const std::string& prefix, Directory* directory) {
  Record("OpenDirectory", prefix);
  directory->state->path = prefix;
  directory->offers.unnamed_files = fake::script.archive.unnamed_files;
  return prefix == "C:\\INBOX\\ukk\\" ? fake::script.archive.opened : Outcome{};
}

Outcome OpenSubdirectory(Directory& parent, const std::string& name, Directory* child) {
  child->state->path = parent.state->path + name + "\\";
  Record("OpenSubdirectory", child->state->path);
  return fake::script.work_folder;
}

Outcome SyncDirectory(Directory& directory, const std::string&) {
  Record("SyncDirectory", directory.state->path);
  return Next(fake::script.syncs, &fake::sync);
}

// An empty name asks for an unnamed file, which the script may refuse.
Outcome CreateNewFile(Directory& directory, const std::string& name, const SourceFile&,
                      NewFile* file) {
  Record("CreateNewFile", directory.state->path + name);
  if (name.empty()) {
    if (!fake::script.unnamed_files) return Outcome{Status::kUnsupported, "Not supported"};
    file->state->name = "(unnamed)";
    return Outcome{};
  }
  const Outcome& made = Next(fake::script.named, &fake::named);
  if (made.status == Status::kOk) file->state->name = directory.state->path + name;
  return made;
}

Outcome TakeVersion(SourceFile& source, SourceVersion* version, SourceCapabilities* writers) {
  Record("TakeVersion", "");
  const Outcome& shut_out = Next(fake::script.shut_outs, &fake::shut_out);
  if (shut_out.status != Status::kOk) return shut_out;
  *writers = Next(fake::script.capabilities, &fake::capability);
  // The script's copies are staged where the copy asks for its first data.
  writers->holes_told = true;
  *version = {};
  version->size = fake::script.size;
  fake::marked_rewrites = fake::Rewrites();
  version->modified = fake::marked_rewrites;
  if (Next(fake::script.remade, &fake::remade)) version->modified += 1000000;
  version->hour = fake::script.marked_hours.empty()
                      ? source.modified
                      : Next(fake::script.marked_hours, &fake::marked_hour);
  version->hour_known = true;
  return Outcome{};
}

// The content is one byte over and over, another one after each rewrite; a
// copy that reads far past the claimed size finds no end.
Outcome ReadSourceAt(SourceFile&, std::int64_t offset, char* bytes, std::size_t size,
                     std::size_t* got) {
  std::int64_t left = fake::script.size > offset ? fake::script.size - offset : 0;
  if (fake::copy_answer.status == Status::kTooLong) left = INT64_MAX;
  *got = static_cast<std::size_t>(left) < size ? static_cast<std::size_t>(left) : size;
  std::fill(bytes, bytes + *got, static_cast<char>('a' + fake::Rewrites() % 26));
  return Outcome{};
}

// A copy's first write is recorded, and takes the copy's time; a failing copy
// fails there.
Outcome WriteFileAt(NewFile& file, std::int64_t offset, const char*, std::size_t) {
  if (offset != 0) return Outcome{};
  Record("WriteFileAt", file.state->name);
  fake::clock += fake::script.copy_milliseconds;
  const Status status = fake::copy_answer.status;
  if (status != Status::kOk && status != Status::kChanged && status != Status::kStopped &&
      status != Status::kTooLong) {
    return fake::copy_answer;
  }
  return Outcome{};
}

// The copy's bytes read back: the marked version's, unless the script says
// that they differ from the source's.
Outcome ReadFileAt(NewFile& file, std::int64_t offset, char* bytes, std::size_t size,
                   std::size_t* got) {
  if (offset == 0) {
    Record("ReadFileAt", file.state->name);
    fake::copy_same = Next(fake::script.same_content, &fake::same);
  }
  const std::int64_t left = fake::script.size > offset ? fake::script.size - offset : 0;
  *got = static_cast<std::size_t>(left) < size ? static_cast<std::size_t>(left) : size;
  std::fill(bytes, bytes + *got,
            fake::copy_same ? static_cast<char>('a' + fake::marked_rewrites % 26) : '#');
  return Outcome{};
}

Outcome LookAtSource(SourceFile&, SourceVersion* version) {
  Record("LookAtSource", "");
  *version = {};
  version->size = fake::script.size;
  version->modified = fake::Rewrites();
  version->change_seen = Next(fake::script.changed, &fake::changed);
  return Outcome{};
}

bool ChangeReported(SourceFile&) { return fake::copy_answer.status == Status::kChanged; }

// Each copy starts by asking for the first data; it takes the copy's answer
// from the script there. The whole file is data.
Outcome NextDataRegion(SourceFile&, std::int64_t offset, std::int64_t*, std::int64_t*) {
  if (offset == 0) {
    fake::copy_answer = Next(fake::script.copies, &fake::copy);
    if (fake::copy_answer.status == Status::kStopped) fake::stop_now = true;
  }
  return Outcome{Status::kUnsupported, "Not supported"};
}

Outcome CopyRangeInKernel(SourceFile&, NewFile&, std::int64_t, std::int64_t, std::int64_t* moved) {
  *moved = 0;
  return Outcome{Status::kUnsupported, "Not supported"};
}

void LetWritersIn(SourceFile&) { Record("LetWritersIn", ""); }

void ReleaseSource(SourceFile&) { Record("ReleaseSource", ""); }

Outcome SetFileLength(NewFile&, std::int64_t) { return Outcome{}; }

Outcome StampFile(NewFile&, const SourceFile&) { return Outcome{}; }

// The whole flush stands for the copy's finish.
Outcome FlushFile(NewFile& file, Flush part, std::int64_t, std::int64_t) {
  if (part != Flush::kWhole) return Outcome{};
  Record("FlushFile", file.state->name);
  return Next(fake::script.finishes, &fake::finish);
}

Outcome PublishFile(NewFile&, Directory& directory, const std::string& name, PublishRoute route) {
  if (route == PublishRoute::kMoveAfterLook) {
    Record("PublishFile", directory.state->path + name + ", by a move after a look");
    return Next(fake::script.moves, &fake::move);
  }
  Record("PublishFile", directory.state->path + name);
  return Next(fake::script.publishes, &fake::publish);
}

void DiscardFile(NewFile& file) {
  Record("DiscardFile", file.state->name);
  file.state->name.clear();
}

Outcome ListDirectory(Directory& directory, std::vector<Listing>* entries) {
  Record("ListDirectory", directory.state->path);
  *entries = fake::script.work_folder_entries;
  return Outcome{};
}

std::int64_t SecondsNow() { return fake::kSecondsNow; }

ProcessState StateOfProcess(std::uint32_t process_id) {
  const auto& running = fake::script.running;
  return std::find(running.begin(), running.end(), process_id) != running.end()
             ? ProcessState::kRunning
             : ProcessState::kGone;
}

std::uint32_t CurrentProcessId() { return fake::kProcessId; }

Outcome RemoveEntry(Directory& directory, const std::string& name, EntryKind expected) {
  const char* kind = expected == EntryKind::kLink        ? ", a link"
                     : expected == EntryKind::kDirectory ? ", a directory"
                                                         : ", a file";
  Record("RemoveEntry", directory.state->path + name + kind);
  return Outcome{};
}

std::int64_t MonotonicMilliseconds() { return fake::clock; }

void PauseMilliseconds(int milliseconds) {
  fake::clock += milliseconds;
  fake::paused += milliseconds;
}

bool StopRequested() {
  return fake::stop_now || (fake::script.stop_at >= 0 && fake::clock >= fake::script.stop_at);
}

bool WriteStandardStream(StandardStream, const std::string&, std::string*) { return true; }
void GuardStandardStreams() {}
bool ReadCommandLine(std::string*) { return false; }

}  // namespace platform
}  // namespace quorlith

#include "tests/fake_platform.h"

#include <cstdlib>

namespace quorlith {

namespace fake {
namespace {

Script script;
std::vector<std::string> calls;
std::size_t directory_answer = 0;
std::size_t copy_answer = 0;
std::size_t opened = 0;
std::int64_t clock = 0;
int paused = 0;

// The `index`-th entry of `answers`, or the last one past its end.
template <typename T>
const T& Answer(const std::vector<T>& answers, std::size_t index) {
  if (answers.empty()) std::abort();  // A script that runs out is a fault in the test.
  return answers[index < answers.size() ? index : answers.size() - 1];
}

}  // namespace

void Reset(const Script& next) {
  script = next;
  calls.clear();
  directory_answer = copy_answer = opened = 0;
  clock = 1000;
  paused = 0;
}

const std::vector<std::string>& Calls() { return calls; }

int PausedMilliseconds() { return paused; }

}  // namespace fake

namespace platform {

const LeadByteTable& AnsiLeadBytes() {
  static const LeadByteTable kNone;
  return kNone;
}

SourceFile::~SourceFile() = default;

bool OpenSource(const std::string& path, SourceFile* source) {
  fake::calls.push_back("OpenSource(" + path + ")");
  if (fake::opened++ == 0) {
    source->modified = fake::script.modified;
    return fake::script.source_found;
  }
  if (!fake::script.reopened.empty()) {
    source->modified = fake::Answer(fake::script.reopened, fake::opened - 2);
  }
  return fake::script.reopen_finds_source;
}

bool IsDirectory(const std::string& path) {
  fake::calls.push_back("IsDirectory(" + path + ")");
  // Running past the script is a fault in the test itself.
  if (fake::directory_answer >= fake::script.directory_answers.size()) std::abort();
  return fake::script.directory_answers[fake::directory_answer++];
}

bool CreateDirectoryAt(const std::string& path) {
  fake::calls.push_back("CreateDirectoryAt(" + path + ")");
  return fake::script.create_succeeds;
}

Entry LookAtName(const std::string& path) {
  fake::calls.push_back("LookAtName(" + path + ")");
  return fake::script.entry;
}

std::string DescribeDirectoryAtName() { return "Is a directory"; }

Outcome SyncDirectoryOf(const std::string& path) {
  fake::calls.push_back("SyncDirectoryOf(" + path + ")");
  return fake::script.sync;
}

Outcome CopyWithoutReplace(SourceFile&, const std::string& destination) {
  fake::calls.push_back("CopyWithoutReplace(" + destination + ")");
  fake::clock += 10;  // A copy takes a little time.
  return fake::Answer(fake::script.copies, fake::copy_answer++);
}

std::int64_t MonotonicMilliseconds() { return fake::clock; }

void PauseMilliseconds(int milliseconds) {
  fake::clock += milliseconds;
  fake::paused += milliseconds;
}

bool WriteStandardOutput(const std::string&, std::string*) { return true; }
void WriteStandardError(const std::string&) {}
void GuardStandardStreams() {}
bool ReadCommandLine(std::string*) { return false; }

}  // namespace platform
}  // namespace quorlith

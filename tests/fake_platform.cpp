#include "tests/fake_platform.h"

#include <cstdlib>

namespace quorlith {

namespace fake {
namespace {

Script script;
std::vector<std::string> calls;
std::size_t directory_answer = 0;

}  // namespace

void Reset(const Script& next) {
  script = next;
  calls.clear();
  directory_answer = 0;
}

const std::vector<std::string>& Calls() { return calls; }

}  // namespace fake

namespace platform {

const LeadByteTable& AnsiLeadBytes() {
  static const LeadByteTable kNone;
  return kNone;
}

SourceFile::~SourceFile() = default;

bool OpenSource(const std::string& path, SourceFile* source) {
  fake::calls.push_back("OpenSource(" + path + ")");
  source->modified = fake::script.modified;
  return fake::script.source_found;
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

Outcome CopyWithoutReplace(SourceFile&, const std::string& destination) {
  fake::calls.push_back("CopyWithoutReplace(" + destination + ")");
  return fake::script.copy;
}

bool WriteStandardOutput(const std::string&, std::string*) { return true; }
void WriteStandardError(const std::string&) {}
void GuardStandardStreams() {}
bool ReadCommandLine(std::string*) { return false; }

}  // namespace platform
}  // namespace quorlith

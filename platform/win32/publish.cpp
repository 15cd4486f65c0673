// The Win32 backend: the archive. Paths are ANSI byte strings handed to the
// *A functions unchanged. A copy is written under a hidden temporary name,
// flushed, and only then moved to the snapshot name by a call that refuses a
// name that is taken.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/win32/win32.h"

namespace quorlith::platform {

using win32::Failed;
using win32::Unsupported;

Directory::Directory() : state(new DirectoryState) {}
Directory::~Directory() = default;
NewFile::NewFile() : state(new FileState) {}
NewFile::~NewFile() = default;

Outcome CreateDirectoryAt(const std::string& path) {
  if (!CreateDirectoryA(path.c_str(), nullptr)) return Failed(GetLastError());
  return Outcome{};
}

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens the directory at `path` for no access, which needs no right to list
// or read it, into `state`. `flags` may add FILE_FLAG_OPEN_REPARSE_POINT,
// so that a link or junction is seen for what it is.
Outcome OpenDirectoryHandle(const std::string& path, DWORD flags, DirectoryState* state) {
  state->handle.reset(CreateFileA(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr));
  if (!state->handle.valid()) return Failed(GetLastError());
  BY_HANDLE_FILE_INFORMATION entry;
  if (!GetFileInformationByHandle(state->handle.get(), &entry)) return Failed(GetLastError());
  if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      ((flags & FILE_FLAG_OPEN_REPARSE_POINT) &&
       (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))) {
    state->handle.reset();
    return Failed(ERROR_DIRECTORY);
  }
  return Outcome{};
}

}  // namespace

const PathSyntax& HostPathSyntax() {
  static const PathSyntax syntax = [] {
    PathSyntax windows{"\\/", true, {}};
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
      if (IsDBCSLeadByte(static_cast<BYTE>(byte))) windows.lead_bytes.lead.set(byte);
    }
    return windows;
  }();
  return syntax;
}

Outcome OpenDirectory(const std::string& prefix, Directory* directory) {
  DirectoryState& state = *directory->state;
  state.prefix = prefix;
  // Links followed: the archive may well be reached through one.
  return OpenDirectoryHandle(prefix, 0, &state);
}

Outcome OpenSubdirectory(Directory& parent, const std::string& name, Directory* child) {
  const std::string path = parent.state->prefix + name;
  if (CreateDirectoryA(path.c_str(), nullptr)) {
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_HIDDEN);
  } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
    return Failed(GetLastError());
  }
  // Never through a link or junction: the folder must be the archive's own.
  child->state->prefix = path + "\\";
  return OpenDirectoryHandle(path, FILE_FLAG_OPEN_REPARSE_POINT, child->state.get());
}

Outcome SyncDirectory(Directory& directory, const std::string&) {
  // The directory's entries are flushed through a handle to it, which needs
  // write access. Only a read-only medium has nothing waiting; an archive
  // that this user may not open so (a share that takes new files but no
  // changes to its folder) cannot be flushed, which the caller must hear.
  win32::Handle handle;
  handle.reset(ReOpenFile(directory.state->handle.get(), GENERIC_WRITE, kShareAll,
                          FILE_FLAG_BACKUP_SEMANTICS));
  if (!handle.valid()) {
    const DWORD error = GetLastError();
    return error == ERROR_WRITE_PROTECT ? Unsupported(error) : Failed(error);
  }
  if (FlushFileBuffers(handle.get())) return Outcome{};
  // Some filesystems (network redirectors among them) flush no directory.
  const DWORD error = GetLastError();
  if (error == ERROR_INVALID_FUNCTION || error == ERROR_WRITE_PROTECT) return Unsupported(error);
  return Failed(error);
}

Outcome CreateNewFile(Directory& directory, const std::string& name, const SourceFile& source,
                      NewFile* file) {
  // A file without a name cannot be made, and the directory's unnamed_files stays
  // false. (A move without MOVEFILE_REPLACE_EXISTING refuses a taken name on
  // every filesystem.)
  if (name.empty()) return Unsupported(ERROR_NOT_SUPPORTED);
  FileState& state = *file->state;
  state.path = directory.state->prefix + name;
  state.moved = false;
  // The copy takes the source's access list as its own, protected from what
  // the archive's folder would add by inheritance: nobody whom the source
  // shuts out may read it. A source whose list cannot be read (a filesystem
  // that keeps none, such as FAT) leaves the copy the folder's.
  SourceState& from = *source.state;
  win32::ReadSourceAccess(from);
  SECURITY_DESCRIPTOR narrowed;
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, FALSE};
  if (from.access != nullptr &&
      InitializeSecurityDescriptor(&narrowed, SECURITY_DESCRIPTOR_REVISION) &&
      SetSecurityDescriptorDacl(&narrowed, TRUE, from.dacl, FALSE) &&
      SetSecurityDescriptorControl(&narrowed, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    attributes.lpSecurityDescriptor = &narrowed;
  }
  // Not shared: nobody else touches the copy while it is written, and no
  // other run can remove it while this one holds it.
  state.file.reset(CreateFileA(state.path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, &attributes,
                               CREATE_NEW, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY,
                               nullptr));
  if (state.file.valid()) return Outcome{};
  const DWORD error = GetLastError();
  state.path.clear();
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
    return Outcome{Status::kExists, {}};
  }
  return Failed(error);
}

Outcome PublishFile(NewFile& file, Directory& directory, const std::string& name, PublishRoute) {
  FileState& state = *file.state;
  // The handle is closed before the move, which a move of an open file could
  // otherwise refuse. The move refuses an existing name, so the test for an
  // existing snapshot and the publication are one step, by either route: the
  // look is the move's own. Write-through makes the new name durable before
  // the call returns.
  state.file.reset();
  const std::string destination = directory.state->prefix + name;
  if (MoveFileExA(state.path.c_str(), destination.c_str(), MOVEFILE_WRITE_THROUGH)) {
    state.moved = true;
    return Outcome{};
  }
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
    return Outcome{Status::kExists, {}};
  }
  return Failed(error);
}

void DiscardFile(NewFile& file) {
  FileState& state = *file.state;
  state.file.reset();
  if (!state.path.empty() && !state.moved) DeleteFileA(state.path.c_str());
  state.path.clear();
}

Outcome ListDirectory(Directory& directory, std::vector<Listing>* entries) {
  entries->clear();
  win32::Handle listing;
  listing.reset(ReOpenFile(directory.state->handle.get(), FILE_LIST_DIRECTORY | SYNCHRONIZE,
                           kShareAll, FILE_FLAG_BACKUP_SEMANTICS));
  if (!listing.valid()) return Failed(GetLastError());
  // A file time in seconds since 1970, and 0 where the filesystem keeps none.
  const auto seconds = [](const LARGE_INTEGER& time) -> std::int64_t {
    return time.QuadPart == 0 ? 0 : time.QuadPart / 10000000 - win32::kSecondsFrom1601To1970;
  };
  alignas(FILE_FULL_DIR_INFO) char batch[16384];
  FILE_INFO_BY_HANDLE_CLASS kind = FileFullDirectoryRestartInfo;
  while (GetFileInformationByHandleEx(listing.get(), kind, batch, sizeof batch)) {
    kind = FileFullDirectoryInfo;
    for (DWORD at = 0;;) {
      const auto* entry = reinterpret_cast<const FILE_FULL_DIR_INFO*>(batch + at);
      const int wide = static_cast<int>(entry->FileNameLength / sizeof(WCHAR));
      std::string name(static_cast<std::size_t>(wide) * 2, '\0');
      name.resize(static_cast<std::size_t>(
          WideCharToMultiByte(CP_ACP, 0, entry->FileName, wide, &name[0],
                              static_cast<int>(name.size()), nullptr, nullptr)));
      // A name that the code page carries only by a look-alike (fullwidth
      // digits become plain ones, "?" stands for what it lacks) would be
      // taken for another entry, a snapshot's name among them, and a call by
      // that name would reach the other entry or none: it is left out.
      std::wstring back(static_cast<std::size_t>(wide), L'\0');
      back.resize(static_cast<std::size_t>(
          MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), &back[0],
                              static_cast<int>(back.size()))));
      const bool spelt = back.size() == static_cast<std::size_t>(wide) &&
                         std::equal(back.begin(), back.end(), entry->FileName);
      if (spelt && name != "." && name != "..") {
        Listing item;
        item.name = name;
        const bool directory = (entry->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // A listed reparse point carries its tag where the extended
        // attributes' size would be. Only a name surrogate (a symbolic link,
        // a junction) stands for another entry; other tags (a cloud file's
        // placeholder, a deduplicated file) leave the entry what it is.
        if ((entry->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
            IsReparseTagNameSurrogate(entry->EaSize)) {
          item.kind = EntryKind::kLink;
        } else {
          item.kind = directory ? EntryKind::kDirectory : EntryKind::kRegular;
        }
        // Its last write and its creation: a run's file is created moments
        // before it is written, and keeps its creation time when its write
        // time is set back to its source's. The change time is not given:
        // hosts differ in what moves it (Wine keeps the host's status change
        // there, which setting the times moves too), and for a run's file it
        // tells nothing that the creation time does not.
        item.written = seconds(entry->LastWriteTime);
        item.created = seconds(entry->CreationTime);
        entries->push_back(item);
      }
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
  const DWORD error = GetLastError();
  if (error != ERROR_NO_MORE_FILES) return Failed(error);
  return Outcome{};
}

ProcessState StateOfProcess(std::uint32_t process_id) {
  // Process 0 is the system's idle process, never a run.
  if (process_id == 0) return ProcessState::kUnknown;
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
  if (process == nullptr) {
    // No such process is the one answer that says it is gone. Any other
    // refusal (a process of another user or a protected one, which may also
    // have ended while something still holds it) does not tell.
    return GetLastError() == ERROR_INVALID_PARAMETER ? ProcessState::kGone : ProcessState::kUnknown;
  }
  DWORD code = 0;
  const bool known = GetExitCodeProcess(process, &code) != 0;
  CloseHandle(process);
  if (!known) return ProcessState::kUnknown;
  return code == STILL_ACTIVE ? ProcessState::kRunning : ProcessState::kGone;
}

std::uint32_t CurrentProcessId() { return GetCurrentProcessId(); }

namespace {

// The final path of an open handle, as the system resolves it.
std::wstring FinalPath(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFinalPathNameByHandleW(handle, &path[0], static_cast<DWORD>(path.size()), 0);
    if (length == 0) return std::wstring();
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(length + 1);
  }
}

// True when the open `entry` is the entry `name` of `directory` itself, not
// what a link there points at: an emulation that cannot open a link without
// following it (Wine) hands over the target instead.
bool IsEntryItself(Directory& directory, const std::string& name, HANDLE entry) {
  std::wstring expected = FinalPath(directory.state->handle.get());
  if (expected.empty()) return false;
  if (expected.back() != L'\\') expected += L'\\';
  const int wide =
      MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
  std::wstring wide_name(static_cast<std::size_t>(wide), L'\0');
  MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), &wide_name[0], wide);
  expected += wide_name;
  const std::wstring found = FinalPath(entry);
  return !found.empty() &&
         CompareStringOrdinal(expected.data(), static_cast<int>(expected.size()), found.data(),
                              static_cast<int>(found.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

// Removes the entry through a handle to it that never follows a link: a file,
// or a symbolic link or junction (to a file or a directory), as `expected`
// says. Anything else that stands there now is left alone. A directory goes
// by the call that removes an empty one and nothing else.
Outcome RemoveEntry(Directory& directory, const std::string& name, EntryKind expected) {
  const std::string path = directory.state->prefix + name;
  if (expected == EntryKind::kDirectory) {
    if (!RemoveDirectoryA(path.c_str())) return Failed(GetLastError());
    return Outcome{};
  }
  const bool link = expected == EntryKind::kLink;
  win32::Handle entry;
  entry.reset(CreateFileA(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                          nullptr));
  if (!entry.valid()) {
    const DWORD error = GetLastError();
    // A run that still writes the file holds it unshared.
    if (error == ERROR_SHARING_VIOLATION) return Outcome{Status::kBusy, win32::ErrorText(error)};
    return Failed(error);
  }
  FILE_ATTRIBUTE_TAG_INFO tag;
  if (!GetFileInformationByHandleEx(entry.get(), FileAttributeTagInfo, &tag, sizeof tag)) {
    return Failed(GetLastError());
  }
  const bool is_link = (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                       IsReparseTagNameSurrogate(tag.ReparseTag);
  if (link != is_link) return Failed(link ? ERROR_NOT_A_REPARSE_POINT : ERROR_REPARSE_TAG_MISMATCH);
  if (!link && (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return Failed(ERROR_DIRECTORY);
  if (!IsEntryItself(directory, name, entry.get())) {
    return Outcome{Status::kFailed,
                   "it is a link that this system opens only by following it; left alone"};
  }
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = TRUE;
  if (!SetFileInformationByHandle(entry.get(), FileDispositionInfo, &disposition,
                                  sizeof disposition)) {
    return Failed(GetLastError());
  }
  entry.reset();
  // The name goes when the last handle closes. One that still stands, and is
  // no deletion waiting for another program's handle (which cannot be looked
  // at), was not removed after all: an emulation may learn that only then.
  if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
    return Failed(ERROR_ACCESS_DENIED);
  }
  return Outcome{};
}

namespace {

// What the entry that `handle` holds open is; a link only when the handle was
// opened without following one.
EntryKind KindOfHandle(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO tag;
  if (GetFileType(handle) != FILE_TYPE_DISK ||
      !GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
    return EntryKind::kOther;
  }
  if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
      IsReparseTagNameSurrogate(tag.ReparseTag)) {
    return EntryKind::kLink;
  }
  return (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::kDirectory
                                                         : EntryKind::kRegular;
}

// Opens the entry at `path` for no access, which reads nothing and holds
// nobody up; `flags` may add FILE_FLAG_OPEN_REPARSE_POINT.
HANDLE OpenForNoAccess(const std::string& path, DWORD flags) {
  return CreateFileA(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

// What the system says where a file must go and a directory stands: the
// same refusal as a move onto it.
std::string DirectoryAtName() { return win32::ErrorText(ERROR_ALREADY_EXISTS); }

}  // namespace

NameLook LookAt(const std::string& path) {
  NameLook look;
  win32::Handle entry;
  entry.reset(OpenForNoAccess(path, FILE_FLAG_OPEN_REPARSE_POINT));
  if (!entry.valid()) {
    // An entry that cannot be opened even so is told by its attributes.
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return look;
    look.present = true;
    look.kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? EntryKind::kLink
                : (attributes & FILE_ATTRIBUTE_DIRECTORY)   ? EntryKind::kDirectory
                                                            : EntryKind::kRegular;
    look.target = look.kind;
    if (look.kind == EntryKind::kDirectory) look.directory_reason = DirectoryAtName();
    return look;
  }
  look.present = true;
  look.kind = KindOfHandle(entry.get());
  look.target = look.kind;
  if (look.kind == EntryKind::kDirectory) look.directory_reason = DirectoryAtName();
  if (look.kind == EntryKind::kLink) {
    entry.reset(OpenForNoAccess(path, 0));
    if (!entry.valid()) return look;
    look.target = KindOfHandle(entry.get());
  }
  BY_HANDLE_FILE_INFORMATION file;
  if (look.target != EntryKind::kRegular || !GetFileInformationByHandle(entry.get(), &file))
    return look;
  const auto join = [](DWORD high, DWORD low) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
  };
  look.version.present = true;
  // The volume and the file's index on it: a file put in its place under
  // the same name is another file.
  look.version.identity = (static_cast<std::uint64_t>(file.dwVolumeSerialNumber) << 32) ^
                          static_cast<std::uint64_t>(join(file.nFileIndexHigh, file.nFileIndexLow));
  look.version.size = join(file.nFileSizeHigh, file.nFileSizeLow);
  look.version.modified =
      join(file.ftLastWriteTime.dwHighDateTime, file.ftLastWriteTime.dwLowDateTime);
  look.version.changed =
      join(file.ftCreationTime.dwHighDateTime, file.ftCreationTime.dwLowDateTime);
  look.hour_known = win32::ToLocalHour(file.ftLastWriteTime, &look.hour);
  return look;
}

}  // namespace quorlith::platform

// StoreSnapshot's decisions over a scripted platform: every report it can
// give, including those that only a concurrent process can cause, and every
// call that it makes to get there.
#include "snapshot/snapshot.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include "snapshot/temporary_name.h"
#include "tests/fake_platform.h"

namespace quorlith {
namespace {

using fake::Entry;
using platform::EntryKind;
using platform::Listing;
using platform::Outcome;
using platform::Status;

constexpr char kSource[] = "C:\\INBOX\\IMG\\QYMA98_RUMS.tif";
constexpr char kSnapshot[] = "C:\\INBOX\\ukk\\2008-08-15_09.tif";
constexpr char kLaterSnapshot[] = "C:\\INBOX\\ukk\\2008-08-15_10.tif";
const std::string kOpen = std::string("OpenSource(") + kSource + ")";
const std::string kTest = "LookAt(C:\\INBOX\\ukk\\)";
const std::string kCreate = "CreateDirectoryAt(C:\\INBOX\\ukk\\)";
const std::string kOpenParent = "OpenDirectory(C:\\INBOX\\)";
const std::string kSyncParent = "SyncDirectory(C:\\INBOX\\)";
const std::string kOpenArchive = "OpenDirectory(C:\\INBOX\\ukk\\)";
const std::string kLook = std::string("LookAt(") + kSnapshot + ")";
const std::string kLookLater = std::string("LookAt(") + kLaterSnapshot + ")";
const std::string kTake = "TakeVersion()";
const std::string kLookAgain = "LookAtSource()";
const std::string kRelease = "ReleaseSource()";
const std::string kLetIn = "LetWritersIn()";
const std::string kSame = "ReadFileAt((unnamed))";
const std::string kFinish = "FlushFile((unnamed))";
const std::string kUnnamed = "CreateNewFile(C:\\INBOX\\ukk\\)";
const std::string kCopy = "WriteFileAt((unnamed))";
const std::string kPublish = std::string("PublishFile(") + kSnapshot + ")";
const std::string kMoveOver = std::string("PublishFile(") + kSnapshot + ", by a move after a look)";
const std::string kPublishLater = std::string("PublishFile(") + kLaterSnapshot + ")";
const std::string kDiscard = "DiscardFile((unnamed))";
const std::string kSync = "SyncDirectory(C:\\INBOX\\ukk\\)";
// The named route: a temporary file in the work folder.
const std::string kWork = "OpenSubdirectory(C:\\INBOX\\ukk\\.q\\)";
const std::string kTemporary = "C:\\INBOX\\ukk\\.q\\0000123400";
const std::string kNamed = "CreateNewFile(" + kTemporary + ")";
const std::string kCopyNamed = "WriteFileAt(" + kTemporary + ")";
const std::string kFinishNamed = "FlushFile(" + kTemporary + ")";
const std::string kDiscardNamed = "DiscardFile(" + kTemporary + ")";
const std::string kList = "ListDirectory(C:\\INBOX\\ukk\\.q\\)";
const std::string kRemoveWork = "RemoveEntry(C:\\INBOX\\ukk\\.q, a directory)";

const std::string kCreating =
    "Warning: Destination path C:\\INBOX\\ukk\\ not found, creating... \n\r";
const std::string kStored = std::string("File ") + kSource + " stored\n\r";
const std::string kMissing = "Error: Destination path C:\\INBOX\\ukk\\ not found\n\r";
std::string NotStored(const std::string& snapshot, const std::string& reason) {
  return std::string("Error: File ") + kSource + " not stored as " + snapshot + ": " + reason +
         "\n\r";
}

const Outcome kChanged{Status::kChanged, {}};
const Outcome kExists{Status::kExists, {}};
const Outcome kInputOutput{Status::kFailed, "Input/output error"};
const Outcome kNotOffered{Status::kUnsupported, "Invalid argument"};
const platform::SourceCapabilities kUnlocked{};
const Outcome kBusy{Status::kBusy, "file is open for writing by another program"};

// The calls of a run that finds every temporary name taken: each of the 256
// names in the work folder, then each of the 256 in the archive itself.
std::vector<std::string> EveryNameTried() {
  std::vector<std::string> calls = {kOpen, kTest, kOpenArchive, kLook, kUnnamed, kWork};
  char name[64];
  for (int attempt = 0; attempt < 256; ++attempt) {
    snprintf(name, sizeof name, "CreateNewFile(C:\\INBOX\\ukk\\.q\\00001234%02x)", attempt);
    calls.push_back(name);
  }
  for (int attempt = 0; attempt < 256; ++attempt) {
    snprintf(name, sizeof name, "CreateNewFile(C:\\INBOX\\ukk\\.q00001234-%02x)", attempt);
    calls.push_back(name);
  }
  // Writers were never shut out; the source goes back, and the work folder
  // goes if it is empty.
  calls.insert(calls.end(), {kRelease, kRemoveWork});
  return calls;
}

struct Case {
  const char* name;
  fake::Script script;
  std::string report;
  PassResult result;  // What the pass tells its caller.
  std::vector<std::string> calls;
  int paused = 0;  // Milliseconds spent in pauses.
};

const Case kCases[] = {
    {"SourceMissingTouchesNothingElse",
     {.source_found = false},
     std::string("Error: Source file ") + kSource + " not found\n\r",
     PassResult::kNoSource,
     {kOpen}},
    // A larger version's temporary file is made before writers are shut
    // out, and they are let back in right after its copy.
    {"Stored",
     {.directory_answers = {true, true}},
     kStored,
     PassResult::kArchivedNow,
     {kOpen, kTest, kOpenArchive, kLook, kUnnamed, kTake, kCopy, kLookAgain, kRelease, kFinish,
      kPublish, kDiscard, kSync}},
    // A small version is read whole and judged first: the source goes back
    // before the archive is touched, and the file is written from memory.
    {"SmallVersionReadBeforeTheArchiveIsTouched",
     {.directory_answers = {true, true}, .size = 1024},
     kStored,
     PassResult::kArchivedNow,
     {kOpen, kTest, kOpenArchive, kLook, kTake, kRelease, kUnnamed, "WriteFileAt((unnamed))",
      kFinish, kPublish, kDiscard, kSync}},
    // The archive was there at the look, and is gone when it is opened: it
    // is missing, as a second look finds.
    {"GoneBetweenTheLookAndTheOpening",
     {.directory_answers = {true, false}, .archive = {.opened = kInputOutput}},
     kMissing,
     PassResult::kNotStored,
     {kOpen, kTest, kOpenArchive, kTest}},
    // The look finds the hour archived: nothing is copied, and the entry is
    // made durable before it is reported.
    {"ArchivedHourIsNotCopied",
     {.directory_answers = {true, true}, .looks = {Entry::kFile}},
     kStored,
     PassResult::kArchivedBefore,
     {kOpen, kTest, kOpenArchive, kLook, kSync}},
    // Stored means durable: a directory that cannot be synced says why.
    {"ArchivedHourThatCannotBeSynced",
     {.directory_answers = {true, true}, .looks = {Entry::kFile}, .syncs = {kInputOutput}},
     NotStored(kSnapshot, "Input/output error"),
     PassResult::kNotStored,
     {kOpen, kTest, kOpenArchive, kLook, kSync}},
    // Nothing of this user's to flush (read-only, no directory sync, or a
    // directory it may not open): one rule, the same for old and new hours.
    {"ArchivedHourWhereSyncIsNotOffered",
     {.directory_answers = {true, true}, .looks = {Entry::kFile}, .syncs = {kNotOffered}},
     kStored,
     PassResult::kArchivedBefore,
     {kOpen, kTest, kOpenArchive, kLook, kSync}},
    {"NewHourWhereSyncIsNotOffered",
     {.directory_answers = {true, true}, .syncs = {kNotOffered}},
     kStored,
     PassResult::kArchivedNow,
     {kOpen, kTest, kOpenArchive, kLook, kUnnamed, kTake, kCopy, kLookAgain, kRelease, kFinish,
      kPublish, kDiscard, kSync}},
    {"NewHourThatCannotBeSynced",
     {.directory_answers = {true, true}, .syncs = {kInputOutput}},
     NotStored(kSnapshot, "Input/output error"),
     PassResult::kNotStored,
     {kOpen, kTest, kOpenArchive, kLook, kUnnamed, kTake, kCopy, kLookAgain, kRelease, kFinish,
      kPublish, kDiscard, kSync}},
    // A directory at the name is no snapshot.
    {"DirectoryAtTheName",
     {.directory_answers = {true, true}, .looks = {Entry::kDirectory}},
     NotStored(kSnapshot, "Is a directory"),
     PassResult::kNotStored,
     {kOpen, kTest, kOpenArchive, kLook}},
    // Another run published the hour between the look and the publication.
    {"TakenAtPublicationIsStored",
     {.directory_answers = {true, true},
      .looks = {Entry::kNothing, Entry::kFile},
      .publishes = {kExists}},
     kStored,
     PassResult::kArchivedBefore,
     {kOpen, kTest, kOpenArchive, kLook, kUnnamed, kTake, kCopy, kLookAgain, kRelease, kFinish,
      kPublish, kDiscard, kLook, kSync}},
    // ...or another program made a directory there.
    {"DirectoryAtPublication",
     {.directory_answers = {true, true},
      .looks = {Entry::kNothing, Entry::kDirectory},
      .publishes = {kExists}},
     NotStored(kSnapshot, "Is a directory"),
     PassResult::kNotStored,
     {kOpen, kTest, kOpenArchive, kLook, kUnnamed, kTake, kCopy, kLookAgain, kRelease, kFinish,
      kPublish, kDiscard, kLook}},
    // A new archive's entry is made durable before "success." is said.
    {"CreatedThenStored",
     {.directory_answers = {false, true}},
     kCreating + "success.\n\r" + kStored,
     PassResult::kArchivedNow,
     {kOpen, kTest, kCreate, kOpenParent, kSyncParent, kTest, kOpenArchive, kLook, kUnnamed, kTake,
      kCopy, kLookAgain, kRelease, kFinish, kPublish, kDiscard, kSync}},
    {"CreatedButNotDurable",
     {.directory_answers = {false, true}, .syncs = {kInputOutput, Outcome{}}},
     kCreating + "fail.\n\r" + kStored,
     PassResult::kArchivedNow,
     {kOpen, kTest, kCreate, kOpenParent, kSyncParent, kTest, kOpenArchive, kLook, kUnnamed, kTake,
      kCopy, kLookAgain, kRelease, kFinish, kPublish, kDiscard, kSync}},
    {"NotCreatedThenMissing",
     {.directory_answers = {false, false}, .create_directory = kInputOutput},
     kCreating + "fail.\n\r" + kMissing,
     PassResult::kNotStored,
     {kOpen, kTest, kCreate, kTest}},
    // Another process removed the new directory before the second test.
    {"CreatedButGoneAgain",
     {.directory_answers = {false, false}},
     kCreating + "success.\n\r" + kMissing,
     PassResult::kNotStored,
     {kOpen, kTest, kCreate, kOpenParent, kSyncParent, kTest}},
    // Another run created the directory first; this run still stores the hour.
    {"NotCreatedButThereAfterAll",
     {.directory_answers = {false, true}, .create_directory = {Status::kFailed, "File exists"}},
     kCreating + "fail.\n\r" + kStored,
     PassResult::kArchivedNow,
     {kOpen, kTest, kCreate, kTest, kOpenArchive, kLook, kUnnamed, kTake, kCopy, kLookAgain,
      kRelease, kFinish, kPublish, kDiscard, kSync}},
    {"CopyFailed",
     {.directory_answers = {true, true}, .copies = {{Status::kFailed, "No space left on device"}}},
     NotStored(kSnapshot, "No space left on device"),
     PassResult::kNotStored,
     {kOpen, kTest, kOpenArchive, kLook, kUnnamed, kTake, kCopy, kRelease, kDiscard}},
    // A changed source is taken again; the new version's hour names the copy.
    {"ChangedThenStoredUnderTheNewHour",
     {.directory_answers = {true, true},
      .copies = {kChanged, Outcome{}},
      .reopened = {{2008, 8, 15, 10}}},
     kStored,
     PassResult::kArchivedNow,
     {kOpen,      kTest,    kOpenArchive, kLook,         kUnnamed, kTake, kCopy,
      kRelease,   kDiscard, kOpen,        kLookLater,    kUnnamed, kTake, kCopy,
      kLookAgain, kRelease, kFinish,      kPublishLater, kDiscard, kSync}},
    // The version copied was written in another hour than the one the name
    // was made from: it is not published under that name, but taken again.
    {"VersionMovedToAnotherHour",
     {.directory_answers = {true, true},
      .marked_hours = {{2008, 8, 15, 10}},
      .reopened = {{2008, 8, 15, 10}}},
     kStored,
     PassResult::kArchivedNow,
     {kOpen, kTest, kOpenArchive, kLook, kUnnamed, kTake, kRelease, kDiscard, kOpen, kLookLater,
      kUnnamed, kTake, kCopy, kLookAgain, kRelease, kFinish, kPublishLater, kDiscard, kSync}},
    // The source is gone when it is taken again.
    {"ChangedThenGone",
     {.directory_answers = {false, true}, .copies = {kChanged}, .reopen_finds_source = false},
     kCreating + "success.\n\r" + NotStored(kSnapshot, "file changed while being copied"),
     PassResult::kNotStored,
     {kOpen, kTest, kCreate, kOpenParent, kSyncParent, kTest, kOpenArchive, kLook, kUnnamed, kTake,
      kCopy, kRelease, kDiscard, kOpen}},
    // Without unnamed files the copy is made in the work folder, and leftovers
    // are looked for there once the outcome is settled.
    {"NamedRoute",
     {.directory_answers = {true, true}, .unnamed_files = false},
     kStored,
     PassResult::kArchivedNow,
     {kOpen, kTest, kOpenArchive, kLook, kUnnamed, kWork, kNamed, kTake, kCopyNamed, kLookAgain,
      kRelease, kFinishNamed, kPublish, kDiscardNamed, kSync, kList, kRemoveWork}},
    // An archive that offers no unnamed files is never asked for one.
    {"ArchiveWithoutUnnamedFiles",
     {.directory_answers = {true, true}, .archive = {.unnamed_files = false}},
     kStored,
     PassResult::kArchivedNow,
     {kOpen, kTest, kOpenArchive, kLook, kWork, kNamed, kTake, kCopyNamed, kLookAgain, kRelease,
      kFinishNamed, kPublish, kDiscardNamed, kSync, kList, kRemoveWork}},
    // The filesystem turns out to refuse every publication that would refuse
    // a taken name: the same move.
    {"PublicationRefusedByTheFilesystem",
     {.directory_answers = {true, true}, .unnamed_files = false, .publishes = {kNotOffered}},
     kStored,
     PassResult::kArchivedNow,
     {kOpen, kTest, kOpenArchive, kLook, kUnnamed, kWork, kNamed, kTake, kCopyNamed, kLookAgain,
      kRelease, kFinishNamed, kPublish, kMoveOver, kDiscardNamed, kSync, kList, kRemoveWork}},
    // Another run published the hour after the first look: the move finds it
    // taken, its snapshot stays, and this copy is dropped.
    {"MoveFindsTheHourTaken",
     {.directory_answers = {true, true},
      .looks = {Entry::kNothing, Entry::kFile},
      .archive = {.unnamed_files = false},
      .publishes = {kNotOffered},
      .moves = {kExists}},
     kStored,
     PassResult::kArchivedBefore,
     {kOpen, kTest, kOpenArchive, kLook, kWork, kNamed, kTake, kCopyNamed, kLookAgain, kRelease,
      kFinishNamed, kPublish, kMoveOver, kDiscardNamed, kLook, kSync, kList, kRemoveWork}},
    // The move's look fails (a network filesystem's EIO): that says nothing
    // of what stands at the name, so nothing is moved, and the line says why.
    {"MoveWhoseLookFails",
     {.directory_answers = {true, true},
      .archive = {.unnamed_files = false},
      .publishes = {kNotOffered},
      .moves = {kInputOutput}},
     NotStored(kSnapshot, "Input/output error"),
     PassResult::kNotStored,
     {kOpen, kTest, kOpenArchive, kLook, kWork, kNamed, kTake, kCopyNamed, kLookAgain, kRelease,
      kFinishNamed, kPublish, kMoveOver, kDiscardNamed, kList, kRemoveWork}},
    // A taken temporary name is passed over for the next attempt's.
    {"NamedRouteNameTaken",
     {.directory_answers = {true, true}, .unnamed_files = false, .named = {kExists, Outcome{}}},
     kStored,
     PassResult::kArchivedNow,
     {kOpen, kTest, kOpenArchive, kLook, kUnnamed, kWork, kNamed,
      "CreateNewFile(C:\\INBOX\\ukk\\.q\\0000123401)", kTake,
      "WriteFileAt(C:\\INBOX\\ukk\\.q\\0000123401)", kLookAgain, kRelease,
      "FlushFile(C:\\INBOX\\ukk\\.q\\0000123401)", kPublish,
      "DiscardFile(C:\\INBOX\\ukk\\.q\\0000123401)", kSync, kList, kRemoveWork}},
    // All 256 names taken: the error line, not an endless search.
    {"NamedRouteNoFreeName",
     {.directory_answers = {true, true},
      .looks = {Entry::kNothing},
      .unnamed_files = false,
      .named = {kExists}},
     NotStored(kSnapshot, "no free name for a temporary file"),
     PassResult::kNotStored,
     EveryNameTried()},
    // A work folder that cannot be made: the copy goes into the archive
    // itself, and nothing is swept; an empty folder is removed all the same.
    {"WorkFolderUnusable",
     {.directory_answers = {true, true},
      .unnamed_files = false,
      .work_folder = {Status::kFailed, "Not a directory"}},
     kStored,
     PassResult::kArchivedNow,
     {kOpen, kTest, kOpenArchive, kLook, kUnnamed, kWork,
      "CreateNewFile(C:\\INBOX\\ukk\\.q00001234-00)", kTake,
      "WriteFileAt(C:\\INBOX\\ukk\\.q00001234-00)", kLookAgain, kRelease,
      "FlushFile(C:\\INBOX\\ukk\\.q00001234-00)", kPublish,
      "DiscardFile(C:\\INBOX\\ukk\\.q00001234-00)", kSync, kRemoveWork}},
    // A work folder that another user made, and this one may not write into.
    {"WorkFolderNotWritable",
     {.directory_answers = {true, true},
      .unnamed_files = false,
      .named = {{Status::kFailed, "Permission denied"}, Outcome{}}},
     kStored,
     PassResult::kArchivedNow,
     {kOpen, kTest, kOpenArchive, kLook, kUnnamed, kWork, kNamed,
      "CreateNewFile(C:\\INBOX\\ukk\\.q00001234-00)", kTake,
      "WriteFileAt(C:\\INBOX\\ukk\\.q00001234-00)", kLookAgain, kRelease,
      "FlushFile(C:\\INBOX\\ukk\\.q00001234-00)", kPublish,
      "DiscardFile(C:\\INBOX\\ukk\\.q00001234-00)", kSync, kRemoveWork}},
    // A work folder that this run made, and then could not make its file in
    // (a path too long for the system): the folder goes again, and the
    // archive holds nothing but the snapshots that it held.
    {"WorkFolderMadeButNoFileInIt",
     {.directory_answers = {true, true},
      .unnamed_files = false,
      .named = {{Status::kFailed, "The filename or extension is too long."}}},
     NotStored(kSnapshot, "The filename or extension is too long."),
     PassResult::kNotStored,
     {kOpen, kTest, kOpenArchive, kLook, kUnnamed, kWork, kNamed,
      "CreateNewFile(C:\\INBOX\\ukk\\.q00001234-00)", kRelease, kRemoveWork}},

    // Writers shut out: the version is taken at once, however fresh (the
    // rows above), and they are let back in the moment it has been read,
    // before the flush and the publication. Without a lock the run watches
    // the version stay unchanged for a second after its copy, however old its
    // times say it is, and then reads it again to compare.
    {"QuietPeriodWatched",
     {.directory_answers = {true, true}, .capabilities = {kUnlocked}},
     kStored,
     PassResult::kArchivedNow,
     {kOpen, kTest, kOpenArchive, kLook, kUnnamed, kTake, kCopy, kLookAgain, kSame, kLookAgain,
      kRelease, kFinish, kPublish, kDiscard, kSync},
     1000},
    // A lock that writers below the mount pass by (FUSE, overlayfs): the
    // same quiet period and second read, with writers let back in for them.
    {"LockThatWritersPassBy",
     {.directory_answers = {true, true},
      .capabilities = {{.writers_shut_out = true, .writers_out_of_sight = true}}},
     kStored,
     PassResult::kArchivedNow,
     {kOpen, kTest, kOpenArchive, kLook, kUnnamed, kTake, kCopy, kLookAgain, kLetIn, kSame,
      kLookAgain, kRelease, kFinish, kPublish, kDiscard, kSync},
     1000},
    // A write during the quiet period: the next version is taken instead.
    {"ChangedDuringTheQuietPeriod",
     {.directory_answers = {true, true},
      .capabilities = {kUnlocked},
      .changed = {false, true, false}},
     kStored,
     PassResult::kArchivedNow,
     {kOpen,      kTest,    kOpenArchive, kLook,      kUnnamed, kTake,      kCopy,
      kLookAgain, kSame,    kLookAgain,   kRelease,   kDiscard, kOpen,      kLook,
      kUnnamed,   kTake,    kCopy,        kLookAgain, kSame,    kLookAgain, kRelease,
      kFinish,    kPublish, kDiscard,     kSync},
     2000},
    // Content that differs a second later, though no size or time moved (a
    // writer through a shared mapping): the next version is taken instead.
    {"ContentChangedDuringTheQuietPeriod",
     {.directory_answers = {true, true},
      .capabilities = {kUnlocked},
      .same_content = {false, true}},
     kStored,
     PassResult::kArchivedNow,
     {kOpen,      kTest,    kOpenArchive, kLook,    kUnnamed, kTake,    kCopy,    kLookAgain,
      kSame,      kRelease, kDiscard,     kOpen,    kLook,    kUnnamed, kTake,    kCopy,
      kLookAgain, kSame,    kLookAgain,   kRelease, kFinish,  kPublish, kDiscard, kSync},
     2000},
    // Sizes made up (/proc): content made at each read is never compared;
    // the times alone must stand.
    {"MadeUpContentIsNotCompared",
     {.directory_answers = {true, true}, .capabilities = {{.sizes_made_up = true}}},
     kStored,
     PassResult::kArchivedNow,
     {kOpen, kTest, kOpenArchive, kLook, kUnnamed, kTake, kCopy, kLookAgain, kLookAgain, kRelease,
      kFinish, kPublish, kDiscard, kSync},
     1000},
    // A writer has the source open: the temporary file made for the try is
    // dropped, and nothing is copied until the writer lets go.
    {"BusyThenStored",
     {.directory_answers = {true, true}, .shut_outs = {kBusy, Outcome{}}},
     kStored,
     PassResult::kArchivedNow,
     {kOpen, kTest, kOpenArchive, kLook, kUnnamed, kTake, kRelease, kDiscard, kOpen, kLook,
      kUnnamed, kTake, kCopy, kLookAgain, kRelease, kFinish, kPublish, kDiscard, kSync}},
    // A source that yields far more than its size says: the error line, and
    // the copy is discarded.
    {"FarLongerThanItsSize",
     {.directory_answers = {true, true}, .copies = {{Status::kTooLong, {}}}},
     NotStored(kSnapshot, "file yields more than its size"),
     PassResult::kNotStored,
     {kOpen, kTest, kOpenArchive, kLook, kUnnamed, kTake, kCopy, kRelease, kDiscard}},

    // A stop (the watcher asked to end) while the version is watched: its
    // file is discarded, and the line says that nothing was stored.
    {"StopDuringTheQuietPeriod",
     {.directory_answers = {true, true}, .capabilities = {kUnlocked}, .stop_at = 1500},
     NotStored(kSnapshot, "stopped before the copy was complete"),
     PassResult::kNotStored,
     {kOpen, kTest, kOpenArchive, kLook, kUnnamed, kTake, kCopy, kLookAgain, kRelease, kDiscard},
     1000},
    // A stop that ends the copy: its file is discarded.
    {"StopDuringTheCopy",
     {.directory_answers = {true, true}, .copies = {{Status::kStopped, {}}}},
     NotStored(kSnapshot, "stopped before the copy was complete"),
     PassResult::kNotStored,
     {kOpen, kTest, kOpenArchive, kLook, kUnnamed, kTake, kCopy, kRelease, kDiscard}},
    // A stop during the flush of the complete copy: nothing is published.
    {"StopDuringTheFlush",
     {.directory_answers = {true, true}, .finishes = {{Status::kStopped, {}}}},
     NotStored(kSnapshot, "stopped before the copy was complete"),
     PassResult::kNotStored,
     {kOpen, kTest, kOpenArchive, kLook, kUnnamed, kTake, kCopy, kLookAgain, kRelease, kFinish,
      kDiscard}},
    // A stop while a writer holds the source: no more tries.
    {"StopWhileBusy",
     {.directory_answers = {true, true}, .shut_outs = {kBusy}, .stop_at = 0},
     NotStored(kSnapshot, "stopped before the copy was complete"),
     PassResult::kNotStored,
     {kOpen, kTest, kOpenArchive, kLook, kUnnamed, kTake, kRelease, kDiscard}},
    // A writer made another version of the same hour between the find and
    // the shut-out: the version found is gone, so the one that stands now is
    // taken again, with its own stamp, before anything is copied.
    {"RemadeBeforeTheShutOut",
     {.directory_answers = {true, true}, .remade = {true, false}},
     kStored,
     PassResult::kArchivedNow,
     {kOpen, kTest, kOpenArchive, kLook, kUnnamed, kTake, kRelease, kDiscard, kOpen, kLook,
      kUnnamed, kTake, kCopy, kLookAgain, kRelease, kFinish, kPublish, kDiscard, kSync}},
    // The same for a small version, which the archive never saw.
    {"SmallVersionRemadeBeforeTheShutOut",
     {.directory_answers = {true, true}, .size = 1024, .remade = {true, false}},
     kStored,
     PassResult::kArchivedNow,
     {kOpen, kTest, kOpenArchive, kLook, kTake, kRelease, kOpen, kLook, kTake, kRelease, kUnnamed,
      "WriteFileAt((unnamed))", kFinish, kPublish, kDiscard, kSync}},
};

// A failing row is named by its name, not by its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class StoreSnapshotTest : public ::testing::TestWithParam<Case> {};

TEST_P(StoreSnapshotTest, ReportAndCalls) {
  const Case& c = GetParam();
  fake::Reset(c.script);
  PassResult result;
  std::string name;
  EXPECT_EQ(c.report, StoreSnapshot("C:\\INBOX\\IMG\\", "QYMA98_RUMS.tif", "C:\\INBOX\\ukk\\",
                                    &result, &name));
  EXPECT_EQ(c.result, result);
  // A pass that archived the hour, or found it archived, names its snapshot.
  if (result == PassResult::kArchivedNow || result == PassResult::kArchivedBefore) {
    EXPECT_EQ(".tif", name.substr(name.size() > 4 ? name.size() - 4 : 0)) << name;
    EXPECT_EQ(std::string::npos, name.find('\\')) << name;
  }
  EXPECT_EQ(c.calls, fake::Calls());
  EXPECT_EQ(c.paused, fake::PausedMilliseconds());
}

INSTANTIATE_TEST_SUITE_P(Cases, StoreSnapshotTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A source that never holds still, or that a writer never lets go of, is
// tried again a bounded number of times within a bounded time, and then the
// last reason is reported.
TEST(StoreSnapshotRetryTest, GivesUpWithinBounds) {
  const struct {
    const char* name;
    Outcome copy;
    std::string reason;
    PassResult result;
  } cases[] = {
      {"changing", kChanged, "file changed while being copied", PassResult::kNotStored},
      {"busy", Outcome{Status::kBusy, "The file is in use."}, "The file is in use.",
       PassResult::kBusy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Reset({.directory_answers = {true, true}, .copies = {c.copy}});
    PassResult result;
    EXPECT_EQ(NotStored(kSnapshot, c.reason),
              StoreSnapshot("C:\\INBOX\\IMG\\", "QYMA98_RUMS.tif", "C:\\INBOX\\ukk\\", &result));
    EXPECT_EQ(c.result, result);
    int copies = 0, discards = 0;
    for (const std::string& call : fake::Calls()) {
      copies += call == kCopy ? 1 : 0;
      discards += call == kDiscard ? 1 : 0;
    }
    EXPECT_GE(copies, 8);
    EXPECT_LE(copies, 40);
    EXPECT_EQ(copies, discards) << "every try's file is discarded";
    // Two seconds, and the pause before the last try that a changed version gets.
    EXPECT_LE(fake::PausedMilliseconds(), 2000 + 250);
    EXPECT_GE(fake::PausedMilliseconds(), 1000);
  }
}

// A version that changed under its copy always gets one more try, however
// long that copy took, but only one: the run stays bounded.
TEST(StoreSnapshotRetryTest, ChangedVersionGetsOneLastTry) {
  const struct {
    const char* name;
    fake::Script script;
    std::string report;
    int copies;
  } rows[] = {
      // A large file changed once, 3 s into its copy: taken again, and stored.
      {"changed once during a long copy",
       {.directory_answers = {true, true},
        .copies = {kChanged, Outcome{}},
        .copy_milliseconds = 3000},
       kStored,
       2},
      // Changed under every long copy: one more try, then the error line.
      {"changed under every long copy",
       {.directory_answers = {true, true}, .copies = {kChanged}, .copy_milliseconds = 3000},
       NotStored(kSnapshot, "file changed while being copied"),
       2},
      // Never quiet for a second: a bounded number of tries, nothing copied.
      // Its content never the same a second later: a try a second, and the
      // last one.
      {"never quiet",
       {.directory_answers = {true, true}, .capabilities = {kUnlocked}, .same_content = {false}},
       NotStored(kSnapshot, "file changed while being copied"),
       3},
      // The writer that changed it during a long copy still holds it when the
      // last try begins: the try waits for it to let go, and stores.
      {"its writer still closing at the last try",
       {.directory_answers = {true, true},
        .shut_outs = {Outcome{}, kBusy, kBusy, kBusy, Outcome{}},
        .copies = {kChanged, Outcome{}},
        .copy_milliseconds = 3000},
       kStored,
       2},
      // ...but not for ever: a writer that holds on is reported.
      {"its writer holding on at the last try",
       {.directory_answers = {true, true},
        .shut_outs = {Outcome{}, kBusy},
        .copies = {kChanged},
        .copy_milliseconds = 3000},
       NotStored(kSnapshot, "file is open for writing by another program"),
       1},
      // A writer that never lets go is not given the extra try.
      {"held by a writer",
       {.directory_answers = {true, true}, .shut_outs = {kBusy}},
       NotStored(kSnapshot, "file is open for writing by another program"),
       0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fake::Reset(row.script);
    EXPECT_EQ(row.report, StoreSnapshot("C:\\INBOX\\IMG\\", "QYMA98_RUMS.tif", "C:\\INBOX\\ukk\\"));
    int copies = 0;
    for (const std::string& call : fake::Calls()) copies += call == kCopy ? 1 : 0;
    EXPECT_EQ(row.copies, copies);
    // Two seconds of tries, then at most one more: its pause, its wait for
    // a writer, its quiet period and its copy.
    EXPECT_LE(fake::ElapsedMilliseconds(), 2000 + 250 + 5000 + 250 + 1000 + 2 * 3000);
  }
}

// A small file that its producer rewrites every 50 ms, behind an archive
// that takes 200 ms to write it. A version read whole while writers were
// shut out is kept, whatever the producer does after the read; where writers
// are out of sight, once the quiet check found it unchanged.
TEST(StoreSnapshotSmallVersionTest, RewrittenOftenIsStored) {
  const platform::SourceCapabilities kOutOfSight{.writers_shut_out = true,
                                                 .writers_out_of_sight = true};
  const struct {
    const char* name;
    platform::SourceCapabilities capabilities;
    std::int64_t rewrite_from;  // When the producer begins, on the run's clock.
    std::string report;
    int tries;
  } rows[] = {
      {"writers shut out", {.writers_shut_out = true}, 0, kStored, 1},
      // Quiet for the second after the read, rewritten all the time after it.
      {"writers out of sight, rewritten once the check is done", kOutOfSight, 1050, kStored, 1},
      // Never quiet for a second: nothing can tell a whole version.
      {"writers out of sight, never quiet", kOutOfSight, 0,
       NotStored(kSnapshot, "file changed while being copied"), 3},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fake::Reset({.directory_answers = {true, true},
                 .capabilities = {row.capabilities},
                 .copy_milliseconds = 200,
                 .size = 1024,
                 .rewrite_every = 50,
                 .rewrite_from = row.rewrite_from});
    EXPECT_EQ(row.report, StoreSnapshot("C:\\INBOX\\IMG\\", "QYMA98_RUMS.tif", "C:\\INBOX\\ukk\\"));
    int tries = 0;
    for (const std::string& call : fake::Calls()) tries += call == kTake ? 1 : 0;
    EXPECT_EQ(row.tries, tries);
  }
}

// What the sweep of the work folder removes: only files of this naming that
// nothing has touched for hours and whose process is not known to run.
TEST(StoreSnapshotSweepTest, RemovesOnlyAbandonedTemporaries) {
  constexpr std::int64_t kOld = kAbandonedAfterSeconds;
  constexpr std::int64_t kNotKept = INT64_MIN;
  // An entry of `kind` whose times lie this many seconds before the fake
  // clock's now: its last write, its last change and its creation (kNotKept:
  // its filesystem keeps none).
  const auto entry = [](const char* name, std::int64_t written, std::int64_t changed,
                        std::int64_t created, EntryKind kind = EntryKind::kRegular) {
    const auto at = [](std::int64_t ago) { return ago == kNotKept ? 0 : fake::kSecondsNow - ago; };
    Listing listed;
    listed.name = name;
    listed.kind = kind;
    listed.written = at(written);
    listed.changed = at(changed);
    listed.created = at(created);
    return listed;
  };
  const struct {
    const char* why;
    Listing entry;
    bool removed;
  } rows[] = {
      {"old, its process gone", entry("00000bad00", kOld, kOld, kOld), true},
      {"old, another attempt of a gone process", entry("00000badff", kOld + 3600, kOld, kNotKept),
       true},
      {"a moment too young", entry("00000bad00", kOld, kOld - 1, kOld), false},
      {"written a moment ago by a run elsewhere", entry("00000bad00", 0, 0, kOld), false},
      {"its time set back, but changed a moment ago", entry("00000bad00", kOld * 9, 1, kNotKept),
       false},
      {"its time set back where only its creation is kept as well",
       entry("00000bad00", kOld * 9, kNotKept, 1), false},
      {"its time lies in the future", entry("00000bad00", -kOld, -kOld, kNotKept), false},
      {"old, but its process runs", entry("0000777700", kOld, kOld, kOld), false},
      {"this run's own", entry("0000123400", kOld, kOld, kOld), false},
      {"not of this naming", entry("notours.tif", kOld, kOld, kOld), false},
      {"the naming of the archive itself", entry(".q00000bad-00", kOld, kOld, kOld), false},
      {"upper-case hex is not this naming", entry("00000BAD00", kOld, kOld, kOld), false},
      {"a directory of that name", entry("00000bad00", kOld, kOld, kOld, EntryKind::kDirectory),
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    fake::Reset({.directory_answers = {true, true},
                 .unnamed_files = false,
                 .work_folder_entries = {row.entry},
                 .running = {0x7777}});
    EXPECT_EQ(kStored, StoreSnapshot("C:\\INBOX\\IMG\\", "QYMA98_RUMS.tif", "C:\\INBOX\\ukk\\"));
    const std::string removal = "RemoveEntry(C:\\INBOX\\ukk\\.q\\" + row.entry.name + ", a file)";
    const auto& calls = fake::Calls();
    EXPECT_EQ(row.removed, std::find(calls.begin(), calls.end(), removal) != calls.end());
    // The sweep comes last, after the outcome is settled, and then the work
    // folder goes if it is empty.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(row.removed ? removal : kList, calls[calls.size() - 2]);
    EXPECT_EQ(kRemoveWork, calls.back());
  }
}

// The sweep never runs on a run that wrote nothing into the work folder.
TEST(StoreSnapshotSweepTest, OnlyAfterTheWorkFolderWasUsed) {
  const fake::Script scripts[] = {
      // Archived hour: nothing written at all.
      {.directory_answers = {true, true}, .looks = {Entry::kFile}, .unnamed_files = false},
      // Unnamed route.
      {.directory_answers = {true, true}},
  };
  for (const fake::Script& script : scripts) {
    fake::Reset(script);
    StoreSnapshot("C:\\INBOX\\IMG\\", "QYMA98_RUMS.tif", "C:\\INBOX\\ukk\\");
    for (const std::string& call : fake::Calls()) EXPECT_NE(kList, call);
  }
}

}  // namespace
}  // namespace quorlith

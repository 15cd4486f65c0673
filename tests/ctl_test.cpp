// quorlithctl's decisions and texts on both systems: which names and paths
// it takes, and that what it writes carries each path back exactly (a
// command line for quorlith.exe, split by that program's own rules; XML; a
// unit's setting; its record, and the records of earlier versions).
#include <gtest/gtest.h>

#include "ctl/definitions.h"
#include "ctl/record.h"
#include "ctl/rules.h"

#include <string>
#include <vector>

#include "app/parameters.h"

namespace quorlith::ctl {
namespace {

// Paths that every writer must carry whole.
const std::vector<std::string> kHostilePaths = {
    "C:\\My Inbox\\",               // a blank, and the final backslash in quotes
    "C:\\R&D ^x| %PATH% !x!\\",     // cmd's and Task Scheduler's characters
    "C:\\a\\\\",                    // two final backslashes
    "\\\\server\\share\\charts\\",  // a share
    "D:/forward/slashes/",          // the other delimiter
    "C:\\caf\xC3\xA9\\",            // é, UTF-8
    "C:\\it's; $HOME & <tag>\\",    // quote, dollar, XML's characters
    "C:\\\t\\",                     // a tab, inside quotes
    std::string("C:\\") + std::string(200, 'x') + "\\",  // a long part
};

// Each path, placed twice around a file name, must come back as the same four words once
// QuoteForQuorlith joins them and SplitCommandLine splits them. That shows a word's final
// backslashes never swallow the closing quote or run into the next word.
TEST(CtlTest, QuorlithSplitsItsCommandLineBackIntoTheWords) {
  platform::LeadByteTable shift_jis;
  for (int byte = 0x81; byte <= 0x9F; ++byte) shift_jis.lead.set(byte);
  // Every byte in these two ranges is marked as a lead byte.
  for (int byte = 0xE0; byte <= 0xFC; ++byte) shift_jis.lead.set(byte);
  std::vector<std::string> paths = kHostilePaths;
  // A double-byte character whose trail byte is a backslash, last in a word.
  paths.push_back("C:\\\x95\x5C");
  // A default table marks no lead bytes, so every path is split both with and without double-byte
  // handling.
  for (const platform::LeadByteTable& table : {platform::LeadByteTable{}, shift_jis}) {
    for (const std::string& path : paths) {
      const std::vector<std::string> words = {"quorlith", path, "QYMA98_RUMS.tif", path};
      EXPECT_EQ(SplitCommandLine(QuoteForQuorlith(words), table), words) << path;
    }
  }
}

TEST(CtlTest, QuorlithCommandLineRefusesWhatItsRulesCannotCarry) {
  EXPECT_EQ(QuoteForQuorlith({"quorlith", "C:\\a\"b\\"}), "");  // no escape for a quote
  EXPECT_EQ(QuoteForQuorlith({"quorlith", ""}), "");            // an empty word ends the line
}

TEST(CtlTest, CRuntimeQuotingDoublesOnlyTheBackslashesBeforeAQuote) {
  // A word without a blank or a quote stands as it is.
  const struct {
    std::string word;
    std::string quoted;
  } kCases[] = {
      {"C:\\My Inbox\\", "\"C:\\My Inbox\\\\\""},  // the final backslash doubled
      {"a\\\\b", "a\\\\b"},                        // inner backslashes as they are
      {"a\"b", "\"a\\\"b\""},                      // a quote behind one backslash
      {"a\\\"b", "\"a\\\\\\\"b\""},                // and the backslashes before it doubled
      {"\\Quorlith\\chart watch", "\"\\Quorlith\\chart watch\""},
  };
  // "C:\My Inbox\" is quoted for its blank, and its final backslash now stands before the closing
  // quote, so it is doubled; "a\\b" has neither a blank nor a quote and stands as it is.
  for (const auto& row : kCases) EXPECT_EQ(QuoteForCRuntime({row.word}), row.quoted) << row.word;
}

TEST(CtlTest, XmlEscapesItsFiveCharacters) {
  // Only &, <, >, " and ' change; '%', backslashes and UTF-8 pass through as they are.
  EXPECT_EQ(EscapeXml("C:\\R&D <x> \"q\" 'a' %PATH% é"),
            "C:\\R&amp;D &lt;x&gt; &quot;q&quot; &apos;a&apos; %PATH% é");
}

TEST(CtlTest, TasksRunQuorlithctlWithTheNameAloneAndTheEscapedProgram) {
  // Both paths hold XML's characters, so any of them written into a task's XML would have to be
  // escaped.
  Instance instance{"chart", "C:\\R&D\\in\\", "x.tif", "C:\\a <b> %TEMP%\\", Mode::kWatch,
                    "--keep-within 30d"};
  const std::string program = "C:\\R&D é\\quorlithctl.exe";
  const struct {
    Task task;
    std::string arguments;
    std::string limit;
  } kCases[] = {
      {Task::kHourly, "run chart", "<ExecutionTimeLimit>PT72H</ExecutionTimeLimit>"},
      // The watcher runs without a time limit and is started again when it fails.
      {Task::kWatch, "watch chart", "<ExecutionTimeLimit>PT0S</ExecutionTimeLimit>"},
      {Task::kRetention, "prune chart", "<ExecutionTimeLimit>PT72H</ExecutionTimeLimit>"},
  };
  // The arguments carry the name alone, as "run chart", "watch chart" or "prune chart", never a
  // path.
  for (const auto& row : kCases) {
    const std::string xml = TaskXml(row.task, instance, program);
    EXPECT_NE(xml.find("<Command>C:\\R&amp;D é\\quorlithctl.exe</Command>"), std::string::npos);
    EXPECT_NE(xml.find("<Arguments>" + row.arguments + "</Arguments>"), std::string::npos);
    EXPECT_NE(xml.find(row.limit), std::string::npos) << row.arguments;
    // Neither check can match an escaped form, so a raw "<b>" or "R&D" from a path or the program
    // fails the row.
    EXPECT_EQ(xml.find("<b>"), std::string::npos) << "a path's '<' unescaped";
    EXPECT_EQ(xml.find("R&D"), std::string::npos) << "a path's '&' unescaped";
  }
  // Only the watcher is checked to restart on failure.
  EXPECT_NE(TaskXml(Task::kWatch, instance, program).find("<RestartOnFailure>"), std::string::npos);
}

TEST(CtlTest, TaskFilesAreUtf16WithTheirMark) {
  EXPECT_EQ(ToUtf16File("a\xC3\xA9"), std::string("\xFF\xFE"
                                                  "a\0\xE9\0",
                                                  6));
  // A character beyond the first 65536 takes two units.
  EXPECT_EQ(ToUtf16File("\xF0\x9D\x84\x9E"), std::string("\xFF\xFE\x34\xD8\x1E\xDD", 6));
  EXPECT_EQ(ToUtf16File("\xC3"), "");      // cut short
  EXPECT_EQ(ToUtf16File("\xC0\xAF"), "");  // an overlong '/'
}

TEST(CtlTest, NamesAreRefusedWhereTheyWouldNotNameOneFolderAndTask) {
  const struct {
    std::string name;
    bool taken;
  } kCases[] = {
      {"chart", true},
      {"9a.b_c-d", true},
      {"..", false},           // the records' parent
      {".x", false},           // hidden, and not a letter or digit first
      {"-x", false},           // an option
      {"a b", false},          // a blank in the task's arguments
      {"a%PATH%", false},      // Task Scheduler's variables
      {"caf\xC3\xA9", false},  // letters beyond ASCII
      {"x.", false},           // Windows drops the dot of a folder's name
      {"CON", false},          // a device
      {"com1.tif", false},     // a device too
      {std::string(kMostNameLength, 'a'), true},
      {std::string(kMostNameLength + 1, 'a'), false},
      {"", false},
  };
  // An empty reason means the name is taken; any text refuses it.
  for (const auto& row : kCases) EXPECT_EQ(CheckName(row.name).empty(), row.taken) << row.name;
  // A refusal names the character, or the limit.
  EXPECT_NE(CheckName("a b").find("' ' (U+0020)"), std::string::npos);
  EXPECT_NE(CheckName("caf\xC3\xA9").find("(U+00E9)"), std::string::npos);
  // 240 characters exceed the limit, and the reason must give the limit's number.
  EXPECT_NE(CheckName(std::string(240, 'a')).find(std::to_string(kMostNameLength)),
            std::string::npos);
}

TEST(CtlTest, TheLongestNameFitsEveryNameMadeFromIt) {
  const std::string name(kMostNameLength, 'a');
  // A file's name on Linux holds 255 bytes: the prune timer's stamp is the
  // longest made from the name, beside the drop-ins' directories.
  for (const std::string& file : {"stamp-" + UnitName("quorlith-prune.timer", name),
                                  UnitName("quorlith-watch.service", name) + ".d"})
    EXPECT_LE(file.size(), 255u) << file;
  // A path on Windows holds 259 characters.
  EXPECT_LE(("C:\\ProgramData\\Quorlith\\" + name + "\\" + TaskFile(Task::kRetention) + ".new")
                .size(),
            259u);
  // The registered task's path must also fit within Windows' 259 characters.
  EXPECT_LE(("C:\\Windows\\System32\\Tasks" + TaskName(Task::kRetention, name)).size(), 259u);
}

TEST(CtlTest, DirectoryPathsAreTakenWholeOrRefusedNamingWhy) {
  for (const std::string& path : kHostilePaths) {
    // Paths with a tab, '|' or '<' are skipped here, since the refusals below expect Windows to
    // refuse those characters.
    if (path.find('\t') != std::string::npos) continue;
    if (path.find('|') != std::string::npos || path.find('<') != std::string::npos) continue;
    EXPECT_EQ(CheckDirectoryPath(System::kTaskScheduler, "OUTPUT_DIR", path), "") << path;
  }
  const struct {
    std::string path;
    std::string named;  // What the reason must say.
  } kRefused[] = {
      {"inbox\\", "relative"},
      {"C:inbox\\", "relative"},  // the drive's current folder
      {"C:\\a\"b\\", "'\"'"},
      {"C:\\a<b\\", "'<'"},
      {"C:\\a|b\\", "'|'"},
      {"C:\\a>b\\", "'>'"},
      {"C:\\a?\\", "'?'"},
      {"C:\\a\tb\\", "the control character 0x09"},
      {"C:\\a\\..\\b\\", "'..'"},
      {"C:\\a\\.\\", "'.'"},
      {"C:\\a \\b\\", "a blank"},
      {"C:\\a.\\", "a dot"},
      {"C:\\a:b\\", "':'"},
      {"C:\\nul\\", "device"},
      {"\\\\?\\C:\\a\\", "device path"},
      {"\\\\server\\", "relative"},  // a server without a share
  };
  // Each reason must give both why the path is refused and the path itself, so a user can find the
  // part at fault.
  for (const auto& row : kRefused) {
    const std::string reason = CheckDirectoryPath(System::kTaskScheduler, "OUTPUT_DIR", row.path);
    EXPECT_NE(reason.find(row.named), std::string::npos) << row.path << ": " << reason;
    EXPECT_NE(reason.find(row.path), std::string::npos) << "the reason names the path";
  }
}

TEST(CtlTest, LinuxPathsAreTakenWholeOrRefusedNamingWhy) {
  // Every one of these is refused on Windows but taken on systemd: blanks, backslashes, quotes,
  // '%', '$', '`', a trailing blank or dot, "nul" and '|'.
  for (const char* path : {"/srv/a b\\c\"d/", "/srv/it's 100%i $HOME;&`x`/", "/srv/-\xC3\xA9t\xC3\xA9/",
                                  "/srv/trailing /", "/srv/x./", "/srv/nul/", "/srv/a|b/"})
    EXPECT_EQ(CheckDirectoryPath(System::kSystemd, "OUTPUT_DIR", path), "") << path;
  const struct {
    std::string path;
    std::string named;
  } kRefused[] = {
      {"srv/x/", "relative"},
      {"/srv/../etc/", "'..'"},
      {"/srv/./x/", "'.'"},
      {"/srv/a\nb/", "the control character 0x0A"},
      {"/srv/lat\xE9n/", "the byte 0xE9 (not valid UTF-8)"},
  };
  // Linux refuses only what is relative, a "." or ".." part, a control character, or bytes that
  // are not valid UTF-8.
  for (const auto& row : kRefused) {
    const std::string reason = CheckDirectoryPath(System::kSystemd, "OUTPUT_DIR", row.path);
    EXPECT_NE(reason.find(row.named), std::string::npos) << row.path << ": " << reason;
  }
}

TEST(CtlTest, FileNamesStandInsideTheInbox) {
  for (const System system : {System::kSystemd, System::kTaskScheduler}) {
    EXPECT_EQ(CheckFileName(system, "QYMA98_RUMS.tif"), "");
    EXPECT_EQ(CheckFileName(system, "R&D %x% !.tif"), "");
    // On both systems a file name must be a single part of the inbox: empty names, any '/' and
    // ".." are refused.
    for (const char* file : {"", "a/b", "sub/s.tif", "../a1/x.tif", ".."})
      EXPECT_NE(CheckFileName(system, file), "") << file;
  }
  // Windows also refuses its own delimiter, drive colons, a trailing dot and wildcards.
  for (const char* file : {"a\\b.tif", "a:b", "x.", "a*"})
    EXPECT_NE(CheckFileName(System::kTaskScheduler, file), "") << file;
  // The tab is named by its code, as in DescribeCharacter.
  EXPECT_NE(CheckFileName(System::kSystemd, "a\tb").find("0x09"), std::string::npos);
}

TEST(CtlTest, AnArchiveIsAFolderOfItsOwn) {
  const struct {
    System system;
    std::string archive;
    bool taken;
  } kCases[] = {
      {System::kTaskScheduler, "C:\\", false},
      {System::kTaskScheduler, "\\\\server\\share\\", false},
      {System::kTaskScheduler, "C:\\Windows\\", false},
      {System::kTaskScheduler, "c:/program files/", false},
      {System::kTaskScheduler, "C:\\Users\\", false},
      {System::kTaskScheduler, "C:\\Users\\bob\\", false},   // a profile
      {System::kTaskScheduler, "C:\\ProgramData\\", false},  // holds the records
      {System::kTaskScheduler, "c:\\programdata\\quorlith\\", false},
      {System::kTaskScheduler, "C:\\Users\\bob\\charts\\", true},
      {System::kTaskScheduler, "D:\\archive\\", true},
      {System::kTaskScheduler, "C:\\ProgramData\\Quorlith\\chart\\archive\\", true},
      {System::kTaskScheduler, "\\\\server\\share\\charts\\", true},
      {System::kSystemd, "/", false},
      {System::kSystemd, "/etc/", false},
      {System::kSystemd, "/usr/local/charts/", false},
      {System::kSystemd, "/srv/", false},
      {System::kSystemd, "/var/lib/", false},
      {System::kSystemd, "/var/lib/quorlith/", false},  // every instance's
      {System::kSystemd, "/var/", false},  // holds the default archives
      {System::kSystemd, "/srv/archive/", true},
      {System::kSystemd, "/var/lib/quorlith/chart/", true},
      {System::kSystemd, "/home/bob/charts/", true},
  };
  // A place is refused when it is a root, a system folder, the folder of all profiles or one
  // profile, or when it holds the records or the default archives. Its own folders inside these
  // are taken, and on Windows the comparison ignores case and delimiter, as "c:/program files/"
  // shows.
  for (const auto& row : kCases) {
    const bool windows = row.system == System::kTaskScheduler;
    const std::string records = windows ? "C:\\ProgramData\\Quorlith\\" : "/etc/quorlith/";
    const std::string archives = windows ? records : "/var/lib/quorlith/";
    EXPECT_EQ(CheckArchivePlace(row.system, row.archive, records, archives).empty(), row.taken)
        << row.archive;
  }
}

TEST(CtlTest, PlacesAreComparedAsTheSystemComparesThem) {
  // Windows ignores case and the delimiter's spelling on both sides.
  EXPECT_TRUE(IsInside(System::kTaskScheduler, "c:/DATA/x", "C:\\data\\"));
  EXPECT_FALSE(IsInside(System::kSystemd, "/srv/DATA/x", "/srv/data/"));
  // Repeated slashes count as one, and the outer path may lack its final delimiter.
  EXPECT_TRUE(IsInside(System::kSystemd, "//srv//data/x/", "/srv/data"));
  // Whole parts are compared, so "database" does not lie inside "data".
  EXPECT_FALSE(IsInside(System::kSystemd, "/srv/database/", "/srv/data/"));
  // The service's private /var/tmp is refused with a reason naming PrivateTmp; a folder merely
  // named tmp elsewhere is taken.
  EXPECT_NE(CheckServicePlace(System::kSystemd, "/var/tmp/x/").find("PrivateTmp"),
            std::string::npos);
  EXPECT_EQ(CheckServicePlace(System::kSystemd, "/srv/tmp/"), "");
}

TEST(CtlTest, UnitSettingsCarryAPathAsSystemdReadsIt) {
  // A quoted word escapes quotes and backslashes and doubles '%': the leading "-" is kept inside
  // the quotes.
  EXPECT_EQ(UnitWord("-/srv/a \"b\"\\c 100%i"), "\"-/srv/a \\\"b\\\"\\\\c 100%%i\"");
  EXPECT_EQ(UnitLine("/srv/in/100%.tif"), "/srv/in/100%%.tif");
  // UnitLine has no quoting, so a trailing blank or a trailing backslash cannot be carried, and it
  // returns "".
  EXPECT_EQ(UnitLine("/srv/in/x.tif "), "");
  EXPECT_EQ(UnitLine("/srv/in/x.tif\\"), "");
  const Instance instance{"chart", "/srv/in/", "x.tif", "/srv/a%b/", Mode::kPath, ""};
  const std::vector<DropIn> drop_ins =
      DropInsOf(instance, instance.output_dir, "/var/lib/quorlith/", "/etc/systemd/system/");
  // Four drop-ins for a path-mode instance whose archive lies outside the default archives: the
  // third grants the prune service its archive, the fourth names the watched file.
  ASSERT_EQ(drop_ins.size(), 4u);
  EXPECT_EQ(drop_ins[2].path, "/etc/systemd/system/quorlith-prune@chart.service.d/quorlithctl.conf");
  // The archive's final slash is dropped, its '%' doubled, and the leading "-" is kept.
  EXPECT_EQ(drop_ins[2].text, "[Service]\nReadWritePaths=\"-/srv/a%%b\"\n");
  EXPECT_EQ(drop_ins[3].text, "[Path]\nPathChanged=/srv/in/x.tif\n");
  // The default archives' place needs none.
  EXPECT_TRUE(DropInsOf({"chart", "/srv/in/", "x.tif", "/var/lib/quorlith/chart/", Mode::kTimer, ""},
                        "/var/lib/quorlith/chart/", "/var/lib/quorlith/", "/etc/systemd/system/")
                  .empty());
}

// Every hostile path, plus a Linux path full of shell characters, must come back unchanged from
// the record on both systems.
TEST(CtlTest, TheRecordGivesBackWhatWasWritten) {
  std::vector<std::string> paths = kHostilePaths;
  paths.push_back("/srv/it's 100%i $HOME;&`x` \"q\"\\");
  const RecordDefaults defaults{"/var/lib/quorlith/chart/", 90};
  for (const System system : {System::kSystemd, System::kTaskScheduler}) {
    for (const std::string& path : paths) {
      // The file holds '=' and quotes, and the archive ends in "out=\", so both the record's
      // quoting and its escapes are tested.
      const Instance written{"chart", path, "x=\"y\".tif", path + "out=\\", Mode::kWatch,
                             "--keep-within 90d"};
      Instance read;
      std::string reason;
      ASSERT_TRUE(ParseRecord(system, "chart", FormatRecord(written), defaults, &read, &reason))
          << reason;
      EXPECT_EQ(read.source_dir, written.source_dir);
      EXPECT_EQ(read.file, written.file);
      EXPECT_EQ(read.output_dir, written.output_dir);
      EXPECT_EQ(read.mode, Mode::kWatch);
      EXPECT_EQ(read.retention, "--keep-within 90d");
    }
  }
  // A Windows path reads as itself, its backslashes escaped only where they
  // would escape what follows.
  EXPECT_NE(FormatRecord({"c", "C:\\in\\", "x.tif", "C:\\a\\\\", Mode::kTimer, ""})
                .find("SOURCE_DIR=\"C:\\in\\\\\"\nFILE=\"x.tif\"\nOUTPUT_DIR=\"C:\\a\\\\\\\\\""),
            std::string::npos);
  // Each damage puts "MODE=hourly" in place of one line: an unknown mode, or a record that lacks
  // RETENTION or FILE and names MODE twice. Each must be refused.
  const std::string whole = FormatRecord({"chart", "C:\\in\\", "x.tif", "C:\\out\\", Mode::kTimer, ""});
  for (const char* damage : {"MODE=timer", "RETENTION=\"\"", "FILE=\"x.tif\""}) {
    std::string damaged = whole;
    damaged.replace(damaged.find(damage), std::string(damage).size(), "MODE=hourly");
    Instance read;
    std::string reason;
    EXPECT_FALSE(ParseRecord(System::kTaskScheduler, "chart", damaged, defaults, &read, &reason))
        << damage;
  }
}

TEST(CtlTest, TheRecordsOfEarlierVersionsAreReadAsTheyAre) {
  const struct {
    std::string row;
    System system;
    std::string text;
    Instance read;
  } kCases[] = {
      {"Linux, by quorlithctl add, the default archive", System::kSystemd,
       "# Written by quorlithctl add; quorlithctl remove chart removes it.\n"
       "SOURCE_DIR=\"/srv/in/it's \\$HOME\\\\\"\nFILE=\"a \\\"b\\\".tif\"\n"
       "OUTPUT_DIR=\"/var/lib/quorlith/chart/\"",
       {"chart", "/srv/in/it's $HOME\\", "a \"b\".tif", "/var/lib/quorlith/chart/", Mode::kUnknown,
        "--keep-within 90d"}},
      {"Linux, an archive elsewhere, KEEP_DAYS", System::kSystemd,
       "SOURCE_DIR=\"/srv/in/\"\nFILE=\"x.tif\"\nOUTPUT_DIR=\"/srv/out/\"\nKEEP_DAYS=30\n",
       {"chart", "/srv/in/", "x.tif", "/srv/out/", Mode::kUnknown, "--keep-within 30d"}},
      {"Linux, an archive elsewhere keeps all", System::kSystemd,
       "SOURCE_DIR=\"/srv/in/\"\nFILE=\"x.tif\"\nOUTPUT_DIR=\"/srv/out/\"\n",
       {"chart", "/srv/in/", "x.tif", "/srv/out/", Mode::kUnknown, ""}},
      {"Linux, by hand, bare and single-quoted", System::kSystemd,
       "SOURCE_DIR=/srv/in\\ box/  \nFILE='a\\b.tif'\n",
       {"chart", "/srv/in box/", "a\\b.tif", "/var/lib/quorlith/chart/", Mode::kUnknown,
        "--keep-within 90d"}},
      {"Windows, by quorlithctl.exe add", System::kTaskScheduler,
       "# Written by quorlithctl add; quorlithctl remove chart removes it.\r\nNAME=chart\r\n"
       "SOURCE_DIR=C:\\My Inbox\\\r\nFILE=x.tif\r\nOUTPUT_DIR=C:\\a\\\\\r\nMODE=watch\r\n"
       "KEEP_DAYS=0\r\n",
       {"chart", "C:\\My Inbox\\", "x.tif", "C:\\a\\\\", Mode::kWatch, ""}},
      {"Windows, with retention", System::kTaskScheduler,
       "NAME=chart\nSOURCE_DIR=C:\\in\\\nFILE=x.tif\nOUTPUT_DIR=C:\\out\\\nMODE=timer\n"
       "KEEP_DAYS=30\n",
       {"chart", "C:\\in\\", "x.tif", "C:\\out\\", Mode::kTimer, "--keep-within 30d"}},
  };
  // The default archive and 90 days apply only where a record leaves them out.
  const RecordDefaults defaults{"/var/lib/quorlith/chart/", 90};
  // These rows show the old records' rules: KEEP_DAYS n reads as "--keep-within nd" and
  // KEEP_DAYS=0 keeps everything. Without KEEP_DAYS, the default archive keeps 90 days and an
  // archive elsewhere keeps all; without MODE, Linux reads kUnknown. A missing OUTPUT_DIR takes
  // the default, Windows values are bare and may end in CRLF, and a bare Linux value drops
  // trailing blanks while single quotes keep a backslash literal.
  for (const auto& row : kCases) {
    Instance read;
    std::string reason;
    ASSERT_TRUE(ParseRecord(row.system, "chart", row.text, defaults, &read, &reason))
        << row.row << ": " << reason;
    EXPECT_EQ(read.source_dir, row.read.source_dir) << row.row;
    EXPECT_EQ(read.file, row.read.file) << row.row;
    EXPECT_EQ(read.output_dir, row.read.output_dir) << row.row;
    EXPECT_EQ(read.mode, row.read.mode) << row.row;
    EXPECT_EQ(read.retention, row.read.retention) << row.row;
  }
  Instance read;
  std::string reason;
  // A KEEP_DAYS that is not a number is refused, and the reason quotes the value.
  EXPECT_FALSE(ParseRecord(System::kSystemd, "chart", "SOURCE_DIR=/s/\nFILE=x\nKEEP_DAYS=forever\n",
                           defaults, &read, &reason));
  EXPECT_NE(reason.find("forever"), std::string::npos);
}

TEST(CtlTest, ARunIsLongAgoAcrossDaysAndMonths) {
  // The first stamp lies 90 minutes before now, across the end of a month; the second lies two
  // hours and one second before it, and a limit of 2 splits them.
  const platform::LocalTime now{{2026, 3, 1, 0}, 30, 0};
  EXPECT_FALSE(IsLongAgo("2026-02-28 23:00:00", now, 2));
  EXPECT_TRUE(IsLongAgo("2026-02-28 22:29:59", now, 2));
  // A run that never happened is not counted as long ago.
  EXPECT_FALSE(IsLongAgo("never", now, 2));
}

TEST(CtlTest, ACharacterIsNamedWithItsCodePoint) {
  EXPECT_EQ(DescribeCharacter("\xCE\xA9"), "'\xCE\xA9' (U+03A9)");
  EXPECT_EQ(DescribeCharacter("\xF0\x9D\x84\x9E"), "'\xF0\x9D\x84\x9E' (U+1D11E)");
  // Valid UTF-8 is quoted with its code point; a control character is given as its hex byte, and a
  // lone invalid byte as "the byte".
  EXPECT_EQ(DescribeCharacter("\x1B"), "the control character 0x1B");
  EXPECT_EQ(DescribeCharacter("\xE9"), "the byte 0xE9");
}

}  // namespace
}  // namespace quorlith::ctl

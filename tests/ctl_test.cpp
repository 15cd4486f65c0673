// quorlithctl.exe's decisions and texts: which names and paths it takes,
// and that what it writes carries each path back exactly (a command line
// for quorlith.exe, split by that program's own rules; XML; its record).
#include "app/ctl.h"

#include <gtest/gtest.h>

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

TEST(CtlTest, QuorlithSplitsItsCommandLineBackIntoTheWords) {
  platform::LeadByteTable shift_jis;
  for (int byte = 0x81; byte <= 0x9F; ++byte) shift_jis.lead.set(byte);
  for (int byte = 0xE0; byte <= 0xFC; ++byte) shift_jis.lead.set(byte);
  std::vector<std::string> paths = kHostilePaths;
  // A double-byte character whose trail byte is a backslash, last in a word.
  paths.push_back("C:\\\x95\x5C");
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
  for (const auto& row : kCases) EXPECT_EQ(QuoteForCRuntime({row.word}), row.quoted) << row.word;
}

TEST(CtlTest, XmlEscapesItsFiveCharacters) {
  EXPECT_EQ(EscapeXml("C:\\R&D <x> \"q\" 'a' %PATH% é"),
            "C:\\R&amp;D &lt;x&gt; &quot;q&quot; &apos;a&apos; %PATH% é");
}

TEST(CtlTest, TasksRunQuorlithctlWithTheNameAloneAndTheEscapedProgram) {
  Instance instance{"chart", "C:\\R&D\\in\\", "x.tif", "C:\\a <b> %TEMP%\\", true, 30};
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
  for (const auto& row : kCases) {
    const std::string xml = TaskXml(row.task, instance, program);
    EXPECT_NE(xml.find("<Command>C:\\R&amp;D é\\quorlithctl.exe</Command>"), std::string::npos);
    EXPECT_NE(xml.find("<Arguments>" + row.arguments + "</Arguments>"), std::string::npos);
    EXPECT_NE(xml.find(row.limit), std::string::npos) << row.arguments;
    EXPECT_EQ(xml.find("<b>"), std::string::npos) << "a path's '<' unescaped";
    EXPECT_EQ(xml.find("R&D"), std::string::npos) << "a path's '&' unescaped";
  }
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
      {std::string(65, 'a'), false},
      {"", false},
  };
  for (const auto& row : kCases) EXPECT_EQ(CheckName(row.name).empty(), row.taken) << row.name;
}

TEST(CtlTest, DirectoryPathsAreTakenWholeOrRefusedNamingWhy) {
  for (const std::string& path : kHostilePaths) {
    if (path.find('\t') != std::string::npos) continue;
    if (path.find('|') != std::string::npos || path.find('<') != std::string::npos) continue;
    EXPECT_EQ(CheckDirectoryPath("OUTPUT_DIR", path), "") << path;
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
      {"C:\\a\tb\\", "control character"},
      {"C:\\a\\..\\b\\", "'..'"},
      {"C:\\a\\.\\", "'.'"},
      {"C:\\a \\b\\", "a blank"},
      {"C:\\a.\\", "a dot"},
      {"C:\\a:b\\", "':'"},
      {"C:\\nul\\", "device"},
      {"\\\\?\\C:\\a\\", "device path"},
      {"\\\\server\\", "relative"},  // a server without a share
  };
  for (const auto& row : kRefused) {
    const std::string reason = CheckDirectoryPath("OUTPUT_DIR", row.path);
    EXPECT_NE(reason.find(row.named), std::string::npos) << row.path << ": " << reason;
    EXPECT_NE(reason.find(row.path), std::string::npos) << "the reason names the path";
  }
}

TEST(CtlTest, FileNamesStandInsideTheInbox) {
  EXPECT_EQ(CheckFileName("QYMA98_RUMS.tif"), "");
  EXPECT_EQ(CheckFileName("R&D %x% !.tif"), "");
  for (const char* file : {"", "a\\b.tif", "a/b", "a:b", "x.", "a*", ".."})
    EXPECT_NE(CheckFileName(file), "") << file;
}

TEST(CtlTest, AnArchiveIsAFolderOfItsOwn) {
  const std::string data = "C:\\ProgramData\\Quorlith";
  const struct {
    std::string archive;
    bool taken;
  } kCases[] = {
      {"C:\\", false},
      {"\\\\server\\share\\", false},
      {"C:\\Windows\\", false},
      {"c:/program files/", false},
      {"C:\\Users\\", false},
      {"C:\\Users\\bob\\", false},   // a profile
      {"C:\\ProgramData\\", false},  // holds the records
      {"c:\\programdata\\quorlith\\", false},
      {"C:\\", false},
      {"C:\\Users\\bob\\charts\\", true},
      {"D:\\archive\\", true},
      {"C:\\ProgramData\\Quorlith\\chart\\archive\\", true},
      {"\\\\server\\share\\charts\\", true},
  };
  for (const auto& row : kCases)
    EXPECT_EQ(CheckArchivePlace(row.archive, data).empty(), row.taken) << row.archive;
}

TEST(CtlTest, InstallFolderWithPercentIsRefused) {
  EXPECT_EQ(CheckInstallFolder("C:\\R&D ^ é\\quorlith\\"), "");
  EXPECT_NE(CheckInstallFolder("C:\\100%\\quorlith\\").find("'%'"), std::string::npos);
}

TEST(CtlTest, TheRecordGivesBackWhatWasWritten) {
  for (const std::string& path : kHostilePaths) {
    const Instance written{"chart", path, "x=y.tif", path + "out=\\", true, 90};
    Instance read;
    std::string reason;
    ASSERT_TRUE(ParseRecord(FormatRecord(written), &read, &reason)) << reason;
    EXPECT_EQ(read.source_dir, written.source_dir);
    EXPECT_EQ(read.file, written.file);
    EXPECT_EQ(read.output_dir, written.output_dir);
    EXPECT_TRUE(read.watch);
    EXPECT_EQ(read.keep_days, 90);
  }
  const std::string whole = FormatRecord({"chart", "C:\\in\\", "x.tif", "C:\\out\\", false, 0});
  for (const char* damage : {"MODE=timer", "KEEP_DAYS=0", "FILE=x.tif"}) {
    std::string damaged = whole;
    damaged.replace(damaged.find(damage), std::string(damage).size(), "MODE=hourly");
    Instance read;
    std::string reason;
    EXPECT_FALSE(ParseRecord(damaged, &read, &reason)) << damage;
  }
}

TEST(CtlTest, TheFirstErrorLineOfAReportIsFound) {
  EXPECT_EQ(FindErrorLine("File C:\\a.tif stored\n\r"), "");
  EXPECT_EQ(FindErrorLine("Warning: x\n\rError: Source file C:\\a.tif not found\n\r"),
            "Error: Source file C:\\a.tif not found");
}

TEST(CtlTest, ARunIsLongAgoAcrossDaysAndMonths) {
  const platform::LocalTime now{{2026, 3, 1, 0}, 30, 0};
  EXPECT_FALSE(IsLongAgo("2026-02-28 23:00:00", now, 2));
  EXPECT_TRUE(IsLongAgo("2026-02-28 22:29:59", now, 2));
  EXPECT_FALSE(IsLongAgo("never", now, 2));
}

TEST(CtlTest, ACharacterIsNamedWithItsCodePoint) {
  EXPECT_EQ(DescribeCharacter("\xCE\xA9"), "'\xCE\xA9' (U+03A9)");
  EXPECT_EQ(DescribeCharacter("\xF0\x9D\x84\x9E"), "'\xF0\x9D\x84\x9E' (U+1D11E)");
}

}  // namespace
}  // namespace quorlith::ctl

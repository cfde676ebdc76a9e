// The HTML log's file: its place beside the text log, a new log with its header, a reopened log
// that goes on before its closing lines, opening twice, no log path, a folder left without its
// "index.html", and failures that must not touch an existing log.
#include <filesystem>

#include "log/log_test_util.h"
#include "files/file_paths.h"
#include "platform/faults.h"

namespace {

struct PathCase {
  const char* logPath;
  const char* folder;
  const char* file;
};

TEST(HTMLLogPaths, ExtensionOrPlusHTML) {
  const PathCase cases[] = {
      {"Disk:Results:run.txt", "Disk:Results:run:", "Disk:Results:run:index.html"},
      {"Disk:Results:run", "Disk:Results:run+HTML:", "Disk:Results:run+HTML:index.html"},
      // A "." in a folder name but none in the file name is no extension.
      {"Disk:Res.ults:run", "Disk:Res.ults:run+HTML:", "Disk:Res.ults:run+HTML:index.html"},
      {"Disk:a.b:run.log.txt", "Disk:a.b:run.log:", "Disk:a.b:run.log:index.html"},
      // A "." that is the path's first character is no extension either.
      {".log", ".log+HTML:", ".log+HTML:index.html"},
      {"run.txt", "run:", "run:index.html"},
  };
  for (const PathCase& c : cases) {
    char folder[514], file[514];
    _HTMLLogPaths(c.logPath, folder, file);
    EXPECT_STREQ(folder, c.folder) << c.logPath;
    EXPECT_STREQ(file, c.file) << c.logPath;
  }
}

using HTMLIndex = HTMLLogTest;

TEST_F(HTMLIndex, NewLogHasHeaderEntriesAndClosingLines) {
  SetLogPath("run.txt");
  EXPECT_EQ(_FetchHTMLlogfref(), 0);
  ASSERT_EQ(LogVal(info, 7), noErr);
  EXPECT_NE(_FetchHTMLlogfref(), 0);
  EXPECT_EQ(_FetchHTMLlogfref(), HTMLlogfref);
  _CloseIndexHTML();
  EXPECT_EQ(_FetchHTMLlogfref(), 0);
  EXPECT_EQ(Disk("run/index.html"), HTMLHeader() + "7\r<br>\r" + kHTMLClosing);
  // The last 16 bytes of a closed log are exactly the two closing tags with their line ends.
  std::string log = Disk("run/index.html");
  EXPECT_EQ(log.substr(log.size() - 16), "</body>\r</html>\r");
  OSType creator = 1, type = 0;
  FSSpec spec;
  ASSERT_EQ(CStringToFSSpec("HD:run:index.html", &spec), noErr);
  FSpGetFInfo(&spec, &creator, &type);
  if (type != 0) {  // kept only where the file system has extended attributes
    EXPECT_EQ(type, FourCC("TEXT"));
    EXPECT_EQ(creator, 0u);
  }
}

TEST_F(HTMLIndex, LogWithoutExtensionGoesToPlusHTMLFolder) {
  SetLogPath("run");
  ASSERT_EQ(LogVal(info, 1), noErr);
  _CloseIndexHTML();
  EXPECT_EQ(Disk("run+HTML/index.html"), HTMLHeader() + "1\r<br>\r" + kHTMLClosing);
}

TEST_F(HTMLIndex, ReopenedLogGoesOnBeforeItsClosingLines) {
  SetLogPath("run.txt");
  ASSERT_EQ(LogVal(info, 7), noErr);
  _CloseIndexHTML();
  std::string first = Disk("run/index.html");

  ASSERT_EQ(LogVal(info, 8), noErr);
  _CloseIndexHTML();
  std::string second = Disk("run/index.html");
  EXPECT_EQ(second, first.substr(0, first.size() - 16) + "8\r<br>\r" + kHTMLClosing);
  // So the runs are separated by one rule.
  EXPECT_EQ(second, HTMLHeader() + "7\r<br>\r<hr>\r8\r<br>\r" + kHTMLClosing);
}

TEST_F(HTMLIndex, SecondOpenKeepsThePosition) {
  SetLogPath("run.txt");
  ASSERT_EQ(_OpenAndAppendIndexHTML(info), noErr);
  int16_t ref = HTMLlogfref;
  ASSERT_EQ(LogVal(info, 5), noErr);
  int64_t before = -1, after = -2;
  GetFPos(ref, &before);
  EXPECT_EQ(_OpenAndAppendIndexHTML(info), noErr);
  EXPECT_EQ(HTMLlogfref, ref);
  GetFPos(ref, &after);
  EXPECT_EQ(before, after);
}

TEST_F(HTMLIndex, CloseWithoutOpenLogDoesNothing) {
  _CloseIndexHTML();
  EXPECT_EQ(HTMLlogfref, 0);
}

TEST_F(HTMLIndex, NoLogPathGivesNotFoundAndCreatesNothing) {
  unsigned char label[] = {6, 'C', 'o', 'u', 'n', 't', ' '};
  float values[] = {1.0f};
  EXPECT_EQ(_OpenAndAppendIndexHTML(info), fnfErr);
  EXPECT_EQ(LogVal(info, 1), fnfErr);
  EXPECT_EQ(Log2Vals(info, 1, 2), fnfErr);
  EXPECT_EQ(Log3Vals(info, 1, 2, 3), fnfErr);
  EXPECT_EQ(LogReal(info, 1), fnfErr);
  EXPECT_EQ(Log2Reals(info, 1, 2), fnfErr);
  EXPECT_EQ(Log3Reals(info, 1, 2, 3), fnfErr);
  LogCString(info, "text");
  LogText(info, label);
  EXPECT_EQ(LogLabelVal(info, label, 1, label), fnfErr);
  EXPECT_EQ(LogLabelReal(info, label, 1, label), fnfErr);
  EXPECT_EQ(LogArrayReal(info, label, values, 1), fnfErr);
  EXPECT_EQ(Log2ArraysReal(info, label, label, values, values, 1), fnfErr);
  EXPECT_EQ(Log3ArraysReal(info, label, label, label, values, values, values, 1), fnfErr);
  EXPECT_EQ(HTMLlogfref, 0);
  // The temporary folder holds only the preferences folder, and that is empty.
  int entries = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(rootDir)) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST_F(HTMLIndex, EmptyLogPathIsNone) {
  SetCStrPref(info, kLogPathPref, "");
  EXPECT_EQ(_OpenAndAppendIndexHTML(info), fnfErr);
  EXPECT_EQ(LogVal(info, 1), fnfErr);
  EXPECT_EQ(HTMLlogfref, 0);
}

TEST_F(HTMLIndex, ExistingFolderWithoutIndexIsUsed) {
  // A user deleted the page but not its folder: the log is made again there.
  std::filesystem::create_directory(rootDir + "/run");
  SetLogPath("run.txt");
  ASSERT_EQ(LogVal(info, 3), noErr);
  _CloseIndexHTML();
  EXPECT_EQ(Disk("run/index.html"), HTMLHeader() + "3\r<br>\r" + kHTMLClosing);
}

TEST_F(HTMLIndex, MissingFolderOfTheTextLogIsReported) {
  SetLogPath("missing:run.txt");
  EXPECT_EQ(LogVal(info, 3), dirNFErr);
  EXPECT_EQ(HTMLlogfref, 0);
  EXPECT_FALSE(DiskExists("missing"));
}

TEST_F(HTMLIndex, ExistingLogThatFailsToOpenIsLeftAlone) {
  SetLogPath("run.txt");
  ASSERT_EQ(LogVal(info, 7), noErr);
  _CloseIndexHTML();
  std::string before = Disk("run/index.html");
  FaultsFailNthOpen(1, permErr);
  // The open fails, the folder is there, the file exists: nothing is made anew over it.
  EXPECT_EQ(LogVal(info, 8), dupFNErr);
  EXPECT_EQ(HTMLlogfref, 0);
  EXPECT_EQ(Disk("run/index.html"), before);
}

TEST_F(HTMLIndex, FailingWriteEndsTheEntryWithItsCode) {
  SetLogPath("run.txt");
  ASSERT_EQ(_OpenAndAppendIndexHTML(info), noErr);
  FaultsFailNthWrite(2);  // "3" goes in, ", " fails
  EXPECT_EQ(Log2Vals(info, 3, -4), dskFulErr);
  FaultsReset();
  _CloseIndexHTML();
  EXPECT_EQ(Disk("run/index.html"), HTMLHeader() + "3" + kHTMLClosing);
}

}  // namespace

// Replacing several files of a folder as one step: the whole replacement, what it refuses, a
// failure at each of its renames and flushes (undone at once), a process that dies at each of
// its steps (the journal then finished or undone by SettleJournal, depending on what is left),
// a journal that is not whole or names files that are no temporaries of their targets (deleted,
// nothing renamed), and the host's settling of a POSIX folder under its lock file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/faults.h"
#include "platform/files.h"
#include "platform/folder_journal.h"
#include "support/fixtures.h"

namespace {

using Bytes = std::vector<unsigned char>;

class FolderJournalTest : public TempPrefsTest {
 protected:
  void SetUp() override {
    TempPrefsTest::SetUp();
    ASSERT_EQ(PlatformFolderOfPosixDir(prefsDir.c_str(), &vRef, &dirID), noErr);
    journal = Spec("pair.journal");
  }
  FSSpec Spec(const std::string& name) {
    FSSpec s{};
    const auto p = PStr(name.c_str());
    const OSErr err = FSMakeFSSpec(vRef, dirID, p.data(), &s);
    EXPECT_TRUE(err == noErr || err == fnfErr) << err;
    return s;
  }
  static std::string Name(const unsigned char* counted) {
    return std::string(reinterpret_cast<const char*>(counted + 1), counted[0]);
  }
  // Old files "a" and "b", new ones under temporary names; files[] names them.
  void Prepare(bool withOld = true) {
    for (const std::string& n : ListFolder(prefsDir)) RemoveTree(PrefsPath(n.c_str()));
    if (withOld) {
      ASSERT_TRUE(WriteFileBytes(PrefsPath("a"), oldA));
      ASSERT_TRUE(WriteFileBytes(PrefsPath("b"), oldB));
    }
    const char* targets[2] = {"a", "b"};
    for (int i = 0; i < 2; ++i) {
      const auto t = PStr(targets[i]);
      std::memcpy(files[i].target, t.data(), 256);
      MakeTemporaryName(files[i].target, files[i].temporary);
      ASSERT_TRUE(WriteFileBytes(PrefsPath(Name(files[i].temporary).c_str()), i == 0 ? newA : newB));
    }
  }
  // "old", "new", or "mixed" for what the targets hold.
  std::string State() {
    const Bytes a = ReadFileBytes(PrefsPath("a")), b = ReadFileBytes(PrefsPath("b"));
    const bool noneA = !FileExists(PrefsPath("a")), noneB = !FileExists(PrefsPath("b"));
    if (a == newA && b == newB) return "new";
    if ((a == oldA || (noneA && oldA.empty())) && (b == oldB || (noneB && oldB.empty()))) return "old";
    return "mixed";
  }
  std::vector<std::string> Others() {
    std::vector<std::string> o;
    for (const std::string& n : ListFolder(prefsDir))
      if (n != "a" && n != "b") o.push_back(n);
    return o;
  }

  int16_t vRef = 0;
  int32_t dirID = 0;
  FSSpec journal{};
  JournalFile files[2];
  Bytes oldA = Bytes(3000, 1), oldB = {2, 2, 2};
  Bytes newA = Bytes(5000, 9), newB = {8, 8, 8, 8, 8};
};

TEST_F(FolderJournalTest, ReplacesEveryTargetAndLeavesNothingElse) {
  for (const bool withOld : {true, false}) {
    SCOPED_TRACE(withOld ? "over old files" : "no old files");
    Prepare(withOld);
    EXPECT_EQ(ReplaceFilesTogether(&journal, files, 2), noErr);
    EXPECT_EQ(State(), "new");
    EXPECT_TRUE(Others().empty()) << Others()[0];
  }
}

TEST_F(FolderJournalTest, RefusesWhatItMayNotReplace) {
  Prepare();
  EXPECT_EQ(ReplaceFilesTogether(&journal, files, 0), paramErr);
  EXPECT_EQ(ReplaceFilesTogether(&journal, files, kJournalMaxFiles + 1), paramErr);
  JournalFile wrong[2];
  std::memcpy(wrong, files, sizeof wrong);
  std::memcpy(wrong[1].target, PStr("c").data(), 256);  // "b.new-..." is no temporary of "c"
  EXPECT_EQ(ReplaceFilesTogether(&journal, wrong, 2), paramErr);
  EXPECT_EQ(State(), "old");
  for (const bool pipe : {true, false}) {
    Prepare();
    ASSERT_EQ(std::remove(PrefsPath("b").c_str()), 0);
    ASSERT_EQ(pipe ? mkfifo(PrefsPath("b").c_str(), 0644) : mkdir(PrefsPath("b").c_str(), 0755), 0);
    EXPECT_EQ(ReplaceFilesTogether(&journal, files, 2), notAFileErr);
    EXPECT_EQ(ReadFileBytes(PrefsPath("a")), oldA);
    struct stat st;
    ASSERT_EQ(lstat(PrefsPath("b").c_str(), &st), 0);
    EXPECT_TRUE(pipe ? S_ISFIFO(st.st_mode) : S_ISDIR(st.st_mode));
    EXPECT_FALSE(FileExists(PrefsPath("pair.journal")));
  }
}

// A rename or a flush that fails: the code comes back, every target holds its old file, and
// neither the journal nor an aside is left (the temporaries are gone or the caller's).
TEST_F(FolderJournalTest, AFailedStepIsUndoneAtOnce) {
  for (const bool rename : {true, false}) {
    Prepare();
    if (rename) FaultsFailNthRename(INT64_MAX);
    else FaultsFailNthFlush(INT64_MAX);
    ASSERT_EQ(ReplaceFilesTogether(&journal, files, 2), noErr);
    const int64_t count = rename ? Faults()->renameCount : Faults()->flushCount;
    FaultsReset();
    EXPECT_GE(count, rename ? 2 : 3);
    for (int64_t n = 1; n <= count; ++n) {
      SCOPED_TRACE(std::string(rename ? "rename " : "flush ") + std::to_string(n));
      Prepare();
      if (rename) FaultsFailNthRename(n);
      else FaultsFailNthFlush(n);
      const OSErr err = ReplaceFilesTogether(&journal, files, 2);
      FaultsReset();
      EXPECT_EQ(State(), err == noErr ? "new" : "old") << err;
      EXPECT_FALSE(FileExists(PrefsPath("pair.journal")));
      for (const std::string& n2 : Others()) EXPECT_TRUE(n2 == Name(files[0].temporary) || n2 == Name(files[1].temporary)) << n2;
    }
  }
}

// A process that dies at each step in turn (each rename, flush, write and open): what it
// leaves is settled old or new, never mixed, and nothing of the replacement stays.
TEST_F(FolderJournalTest, ADeathAtEachStepIsSettledOldOrNew) {
  struct Kind {
    const char* name;
    int64_t PlatformFaults::*at;
    int64_t PlatformFaults::*count;
  };
  const Kind kinds[] = {{"rename", &PlatformFaults::failRenameAt, &PlatformFaults::renameCount},
                        {"flush", &PlatformFaults::failFlushAt, &PlatformFaults::flushCount},
                        {"write", &PlatformFaults::failWriteAt, &PlatformFaults::writeCount},
                        {"open", &PlatformFaults::failOpenAt, &PlatformFaults::openCount}};
  int finished = 0, undone = 0, mixedBefore = 0;
  for (const Kind& k : kinds) {
    Prepare();
    Faults()->*k.at = INT64_MAX;
    ASSERT_EQ(ReplaceFilesTogether(&journal, files, 2), noErr);
    const int64_t count = Faults()->*k.count;
    FaultsReset();
    for (int64_t n = 1; n <= count; ++n) {
      SCOPED_TRACE(std::string(k.name) + " " + std::to_string(n));
      Prepare();
      const pid_t pid = fork();
      if (pid == 0) {
        Faults()->*k.at = n;
        Faults()->dieAtFault = true;
        (void)ReplaceFilesTogether(&journal, files, 2);
        _exit(0);
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), kFaultDeathStatus);
      mixedBefore += State() == "mixed";
      int16_t outcome = -1;
      EXPECT_EQ(SettleJournal(&journal, &outcome), noErr);
      const std::string state = State();
      EXPECT_NE(state, "mixed");
      if (outcome == kJournalFinished) {
        ++finished;
        EXPECT_EQ(state, "new");
      }
      if (outcome == kJournalUndone) ++undone;
      EXPECT_FALSE(FileExists(PrefsPath("pair.journal")));
      // Only temporaries that no journal named may stay (a writer's next run removes them).
      for (const std::string& name : Others()) EXPECT_NE(name.find(".new-"), std::string::npos) << name;
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(mixedBefore, 0);  // some death fell between the renames
  EXPECT_GT(finished, 0);
}

// What decides between finishing and undoing: every file complete, or one missing or changed.
TEST_F(FolderJournalTest, ACompleteJournalIsFinishedAndAnIncompleteOneUndone) {
  struct Case {
    const char* what;
    bool remove;        // the second temporary is deleted
    Bytes replacement;  // or, when not empty, replaced by these bytes
    int16_t outcome;
    const char* state;
  };
  const Case cases[] = {
      {"every file complete", false, {}, kJournalFinished, "new"},
      {"the second temporary gone", true, {}, kJournalUndone, "old"},
      {"the second temporary cut short", false, {8, 8}, kJournalUndone, "old"},
      {"the second temporary changed", false, {8, 8, 7, 8, 8}, kJournalUndone, "old"},
  };
  for (const bool withOld : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (withOld ? ", over old files" : ", no old files"));
      Prepare(withOld);
      if (!withOld) oldA.clear(), oldB.clear();
      // A writer that dies at its second rename: the journal, the first file in place.
      const pid_t pid = fork();
      if (pid == 0) {
        Faults()->failRenameAt = 2;
        Faults()->dieAtFault = true;
        (void)ReplaceFilesTogether(&journal, files, 2);
        _exit(0);
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_EQ(WEXITSTATUS(status), kFaultDeathStatus);
      ASSERT_TRUE(FileExists(PrefsPath("pair.journal")));
      EXPECT_EQ(ReadFileBytes(PrefsPath("a")), newA);
      const std::string second = PrefsPath(Name(files[1].temporary).c_str());
      if (c.remove) {
        ASSERT_EQ(std::remove(second.c_str()), 0);
      }
      if (!c.replacement.empty()) {
        ASSERT_TRUE(WriteFileBytes(second, c.replacement));
      }
      int16_t outcome = -1;
      EXPECT_EQ(SettleJournal(&journal, &outcome), noErr);
      EXPECT_EQ(outcome, c.outcome);
      EXPECT_EQ(State(), c.state);
      EXPECT_FALSE(FileExists(PrefsPath("pair.journal")));
      if (!withOld) oldA = Bytes(3000, 1), oldB = {2, 2, 2};
    }
  }
}

// A journal that is not whole, or whose names are no temporaries of their targets, changed
// nothing: it is deleted and no file is renamed or deleted.
TEST_F(FolderJournalTest, AJournalThatIsNotWholeIsDeletedAndNothingMoves) {
  // A whole journal, as a writer that dies at its first rename leaves it.
  Prepare();
  const pid_t pid = fork();
  if (pid == 0) {
    Faults()->failRenameAt = 1;
    Faults()->dieAtFault = true;
    (void)ReplaceFilesTogether(&journal, files, 2);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  const Bytes whole = ReadFileBytes(PrefsPath("pair.journal"));
  ASSERT_GT(whole.size(), 16u);
  struct Case {
    const char* what;
    Bytes bytes;
  };
  Bytes flipped = whole, forged = whole, mark = whole;
  flipped[100] ^= 1;
  mark[0] = 'X';
  // The first record's target made "VELKpref", with the journal's sum made to match (the sum
  // as the format defines it: 64-bit words added, and their running sums): a whole journal
  // whose names are no temporaries of their targets still moves nothing.
  const Bytes velk = PStr("VELKpref");
  std::memcpy(forged.data() + 8 + 256, velk.data(), 256);
  {
    uint64_t plain = 0, running = 0;
    const size_t n = forged.size() - 8;
    for (size_t i = 0; i < n; i += 8) {
      uint64_t w = 0;
      std::memcpy(&w, forged.data() + i, n - i < 8 ? n - i : 8);
      plain += w;
      running += plain;
    }
    const uint64_t sum = (plain ^ (running * 0x9E3779B97F4A7C15ull)) + uint64_t(n);
    std::memcpy(forged.data() + n, &sum, 8);
    Bytes check = whole;  // the same sum over the unchanged journal gives its own
    uint64_t p2 = 0, r2 = 0;
    for (size_t i = 0; i < n; i += 8) {
      uint64_t w = 0;
      std::memcpy(&w, check.data() + i, n - i < 8 ? n - i : 8);
      p2 += w;
      r2 += p2;
    }
    const uint64_t own = (p2 ^ (r2 * 0x9E3779B97F4A7C15ull)) + uint64_t(n);
    ASSERT_EQ(std::memcmp(&own, whole.data() + n, 8), 0) << "the journal's sum is not the one defined";
  }
  const Case cases[] = {{"empty", {}},
                        {"cut short", Bytes(whole.begin(), whole.end() - 9)},
                        {"a byte changed", flipped},
                        {"another mark", mark},
                        {"a target that is not the temporary's", forged}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Prepare();
    ASSERT_TRUE(WriteFileBytes(PrefsPath("VELKpref"), {5}));
    ASSERT_TRUE(WriteFileBytes(PrefsPath("pair.journal"), c.bytes));
    int16_t outcome = -1;
    EXPECT_EQ(SettleJournal(&journal, &outcome), noErr);
    EXPECT_EQ(outcome, kJournalDiscarded);
    EXPECT_EQ(State(), "old");
    EXPECT_EQ(ReadFileBytes(PrefsPath("VELKpref")), Bytes{5});
    EXPECT_FALSE(FileExists(PrefsPath("pair.journal")));
    EXPECT_TRUE(FileExists(PrefsPath(Name(files[0].temporary).c_str())));  // not named by a whole journal: left
  }
  // No journal, or a pipe under its name: nothing to do, and the pipe is never opened.
  Prepare();
  int16_t outcome = -1;
  EXPECT_EQ(SettleJournal(&journal, &outcome), noErr);
  EXPECT_EQ(outcome, kJournalNone);
  ASSERT_EQ(mkfifo(PrefsPath("pair.journal").c_str(), 0644), 0);
  EXPECT_EQ(SettleJournal(&journal, &outcome), noErr);
  EXPECT_EQ(outcome, kJournalNone);
  EXPECT_FALSE(JournalPresent(&journal));
}

// The host's call for a POSIX folder: the journal settled under the folder's lock file; a
// folder without a journal, or no folder at all, is left alone.
TEST_F(FolderJournalTest, AHostSettlesAFolderByItsPath) {
  Prepare();
  const pid_t pid = fork();
  if (pid == 0) {
    Faults()->failRenameAt = 2;
    Faults()->dieAtFault = true;
    (void)ReplaceFilesTogether(&journal, files, 2);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_EQ(State(), "mixed");
  const Bytes journalName = PStr("pair.journal"), lockName = PStr("pair.lock");
  int16_t outcome = -1;
  EXPECT_EQ(PlatformSettleJournalInFolder(prefsDir.c_str(), journalName.data(), lockName.data(), &outcome), noErr);
  EXPECT_EQ(outcome, kJournalFinished);
  EXPECT_EQ(State(), "new");
  EXPECT_EQ(Others(), std::vector<std::string>{"pair.lock"});
  EXPECT_EQ(PlatformSettleJournalInFolder(prefsDir.c_str(), journalName.data(), lockName.data(), &outcome), noErr);
  EXPECT_EQ(outcome, kJournalNone);
  EXPECT_EQ(PlatformSettleJournalInFolder((rootDir + "/none").c_str(), journalName.data(), lockName.data(), &outcome), noErr);
  EXPECT_EQ(outcome, kJournalNone);
}

}  // namespace

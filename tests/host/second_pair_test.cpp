// The second image's pair through the host driver and the built plug-ins: a store cancelled at
// each of its abort polls in turn (the host answering "cancel" from that poll on, or only at
// that poll) says -128 and keeps the old pair byte for byte, and one that is not cancelled
// stores the new pair; a pipe or folder under either name of the pair is refused (-1302)
// without being opened or replaced; a header of no pixels (16x0, 0x16) is damaged at either
// depth; a store that dies at any of its steps is finished or undone by the next overlay.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/host_driver.h"
#include "host/host_test_kit.h"
#include "imagestore/named_image.h"
#include "platform/faults.h"

namespace {

class SecondPairTest : public LoadedPluginsTest {
 protected:
  struct Pair {
    std::vector<unsigned char> eight, sixteen;
    bool operator==(const Pair& o) const { return eight == o.eight && sixteen == o.sixteen; }
  };
  // The pair's bytes (a name that is not a regular file reads as empty, and is never opened).
  Pair Files() { return {Bytes("PSsecImage"), Bytes("PSsecImageDup16")}; }
  std::vector<unsigned char> Bytes(const char* name) {
    struct stat st;
    if (lstat(PrefsPath(name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return ReadFileBytes(PrefsPath(name));
  }
  void Put(const Pair& p) {
    for (const std::string& name : ListFolder(prefsDir)) RemoveTree(PrefsPath(name.c_str()));
    ASSERT_TRUE(WriteFileBytes(PrefsPath("PSsecImage"), p.eight));
    ASSERT_TRUE(WriteFileBytes(PrefsPath("PSsecImageDup16"), p.sixteen));
  }
  // Names in the folder other than the pair, the lock and the preference file.
  std::vector<std::string> Strays() {
    std::vector<std::string> s;
    for (const std::string& n : ListFolder(prefsDir))
      if (n != "PSsecImage" && n != "PSsecImageDup16" && n != "PSsecImage.lock" && n != "VELKpref")
        s.push_back(n);
    return s;
  }
  // A two-level mark of the depth and planes whose pattern follows `seed`.
  static HostDocument Mark(int16_t depth, int16_t planes, int seed, int16_t width = 5, int16_t height = 4) {
    const int16_t mode = planes == 1 ? (depth == 8 ? plugInModeGrayScale : plugInModeGray16)
                                     : (depth == 8 ? plugInModeRGBColor : plugInModeRGB48);
    return MakeDocumentOf(mode, depth, planes, width, height, [depth, seed](int x, int y, int p) {
      const bool set = (x * 7 + y * 13 + p * 5 + seed * 11) % 3 == 0;
      return set ? (depth == 8 ? 255.0 : 32768.0) : 0.0;
    });
  }
};

uint8_t gCancelOnlyAt = 0;
int32_t gHookPolls = 0, gHookCancelAt = -1;
// An abort hook that answers "cancel" at one poll only (a host whose user pressed the button
// once), or from that poll on.
uint8_t CancelAtPoll(void*) {
  ++gHookPolls;
  return gCancelOnlyAt ? gHookPolls == gHookCancelAt : gHookPolls >= gHookCancelAt;
}

// A store cancelled at any poll says so and stores nothing; one never cancelled stores the new
// pair; the result is never success with the old pair left, nor -128 with the new one.
TEST_F(SecondPairTest, AStoreCancelledAtEachPollSaysCancelledAndKeepsTheOldPair) {
  struct Geometry {
    int16_t depth, planes, width, height;
  };
  const Geometry cases[] = {{8, 1, 5, 4}, {16, 1, 5, 4}, {8, 3, 3, 2}, {16, 3, 3, 2}, {8, 1, 4, 1}, {16, 1, 4, 1}};
  for (const Geometry& g : cases) {
    SCOPED_TRACE(std::to_string(g.depth) + "-bit, " + std::to_string(g.planes) + " planes, " +
                 std::to_string(g.height) + " rows");
    for (const std::string& name : ListFolder(prefsDir)) RemoveTree(PrefsPath(name.c_str()));
    HostDocument old = Mark(g.depth, g.planes, 1, g.width, g.height);
    options.cancelAfterPolls = -1;
    options.abortHook = nullptr;
    ASSERT_EQ(Run(&store, &old), noErr);
    const Pair before = Files();
    HostDocument doc = Mark(g.depth, g.planes, 2, g.width, g.height);
    const std::vector<uint8_t> docBefore = DocumentBytes(doc);
    ASSERT_EQ(Run(&store, &doc), noErr);
    const Pair after = Files();
    ASSERT_FALSE(after == before);
    const int32_t polls = log.abortPolls;
    EXPECT_GE(polls, g.height);  // at least one poll a row
    for (int mechanism = 0; mechanism < 3; ++mechanism) {
      for (int32_t at = 1; at <= polls + 1; ++at) {
        SCOPED_TRACE((mechanism == 0 ? "cancel from poll " : mechanism == 1 ? "hook from poll " : "hook at poll only ") +
                     std::to_string(at));
        Put(before);
        options.cancelAfterPolls = mechanism == 0 ? at - 1 : -1;
        options.abortHook = mechanism == 0 ? nullptr : CancelAtPoll;
        gCancelOnlyAt = mechanism == 2 ? 1 : 0;
        gHookPolls = 0;
        gHookCancelAt = at;
        const OSErr result = Run(&store, &doc);
        if (at <= polls) {
          EXPECT_EQ(result, userCanceledErr);
          EXPECT_EQ(log.abortPolls, at);  // nothing polled after the cancel
          EXPECT_TRUE(Files() == before) << "the old pair is not kept";
        } else {
          EXPECT_EQ(result, noErr);
          EXPECT_TRUE(Files() == after);
        }
        EXPECT_EQ(DocumentBytes(doc), docBefore);
        EXPECT_TRUE(Strays().empty()) << Strays()[0];
        if (HasFailure()) break;
      }
    }
    options.abortHook = nullptr;
    options.cancelAfterPolls = -1;
    HostFreeDocument(&old);
    HostFreeDocument(&doc);
    if (HasFailure()) return;
  }
}

// A pipe or a folder under either name of the pair: the store says -1302 at once (a pipe is
// never opened, so nothing waits on it), the pipe or folder stays, the other file is kept as it
// was, and nothing is left behind.
TEST_F(SecondPairTest, APipeOrFolderUnderEitherNameIsRefused) {
  for (const char* name : {"PSsecImage", "PSsecImageDup16"}) {
    for (const bool pipe : {true, false}) {
      SCOPED_TRACE(std::string(name) + (pipe ? ": a pipe" : ": a folder"));
      for (const std::string& n : ListFolder(prefsDir)) RemoveTree(PrefsPath(n.c_str()));
      HostDocument old = Mark(8, 1, 1);
      ASSERT_EQ(Run(&store, &old), noErr);
      const Pair before = Files();
      ASSERT_EQ(std::remove(PrefsPath(name).c_str()), 0);
      if (pipe) {
        ASSERT_EQ(mkfifo(PrefsPath(name).c_str(), 0644), 0);
      } else {
        ASSERT_EQ(mkdir(PrefsPath(name).c_str(), 0755), 0);
      }
      for (int16_t depth : {int16_t(8), int16_t(16)}) {
        HostDocument doc = Mark(depth, 1, 2);
        EXPECT_EQ(Run(&store, &doc), notAFileErr) << depth;
        struct stat st;
        ASSERT_EQ(lstat(PrefsPath(name).c_str(), &st), 0);
        EXPECT_TRUE(pipe ? S_ISFIFO(st.st_mode) : S_ISDIR(st.st_mode));
        const Pair now = Files();
        if (std::string(name) == "PSsecImage") {
          EXPECT_EQ(now.sixteen, before.sixteen);
        } else {
          EXPECT_EQ(now.eight, before.eight);
        }
        EXPECT_TRUE(Strays().empty()) << Strays()[0];
        HostFreeDocument(&doc);
      }
      HostFreeDocument(&old);
    }
  }
}

// A header of no pixels is damaged like any header no store writes: the overlay says -39 at
// the depth whose file it is, changes nothing and deletes nothing.
TEST_F(SecondPairTest, AHeaderOfNoPixelsIsDamaged) {
  struct Case {
    const char* name;
    int16_t depth, width, height;  // the file's header
    int16_t passDepth;
  };
  const Case cases[] = {{"PSsecImage", 1, 16, 0, 8},      {"PSsecImage", 1, 0, 16, 8},
                        {"PSsecImage", 3, 16, 0, 8},      {"PSsecImageDup16", 2, 16, 0, 16},
                        {"PSsecImageDup16", 2, 0, 16, 16}, {"PSsecImageDup16", 6, 0, 16, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
    for (const std::string& n : ListFolder(prefsDir)) RemoveTree(PrefsPath(n.c_str()));
    std::vector<unsigned char> header(6);
    const int16_t h[3] = {c.depth, c.width, c.height};
    std::memcpy(header.data(), h, 6);
    ASSERT_TRUE(WriteFileBytes(PrefsPath(c.name), header));
    HostDocument doc = Mark(c.passDepth, 1, 3);
    const std::vector<uint8_t> docBefore = DocumentBytes(doc);
    EXPECT_EQ(Run(&overlay, &doc), kNamedImageCorrupt);
    EXPECT_EQ(DocumentBytes(doc), docBefore);
    EXPECT_EQ(ReadFileBytes(PrefsPath(c.name)), header);
    HostFreeDocument(&doc);
  }
}

// A store that dies at each of its steps in turn (its Nth write, open, rename, flush or
// allocation ends the process, as a kill would): after the next overlay, at 8 bits or at 16 in
// turn, the folder holds the old pair or the new one, never one of each, with no journal left,
// and overlays at both depths then use the same mark.
TEST_F(SecondPairTest, AStoreDyingAtEachStepIsSettledByTheNextRun) {
  enum Kind { kWrite, kOpen, kRename, kFlush, kAllocation };
  const char* const names[] = {"write", "open", "rename", "flush", "allocation"};
  PlatformFaults* faults = HostPluginFaults(&store);
  ASSERT_NE(faults, nullptr);
  auto arm = [faults](Kind kind, int64_t n, bool die) {
    *faults = PlatformFaults{0, 0, false, 0, 0, 0, 0, ioErr, 0, 0, 0, 0, 0, die};
    if (kind == kWrite) faults->failWriteAt = n;
    if (kind == kOpen) faults->failOpenAt = n;
    if (kind == kRename) faults->failRenameAt = n;
    if (kind == kFlush) faults->failFlushAt = n;
    if (kind == kAllocation) faults->failAllocationAt = n;
  };
  auto seen = [faults](Kind kind) {
    return kind == kWrite ? faults->writeCount : kind == kOpen ? faults->openCount
         : kind == kRename ? faults->renameCount : kind == kFlush ? faults->flushCount
                           : faults->allocationCount;
  };
  for (int16_t depth : {int16_t(8), int16_t(16)}) {
    SCOPED_TRACE(std::to_string(depth) + "-bit store");
    for (const std::string& n : ListFolder(prefsDir)) RemoveTree(PrefsPath(n.c_str()));
    HostDocument oldMark = Mark(depth, 1, 1), newMark = Mark(depth, 1, 2);
    HostDocument picture8 = MakeDocumentOf(plugInModeGrayScale, 8, 1, 5, 4, [](int x, int y, int) { return 10.0 + 9 * x + 40 * y; });
    HostDocument picture16 = MakeDocumentOf(plugInModeGray16, 16, 1, 5, 4, [](int x, int y, int) { return 1000.0 + 900 * x + 4000 * y; });
    const std::vector<uint8_t> p8 = DocumentBytes(picture8), p16 = DocumentBytes(picture16);
    auto overlays = [&](std::vector<uint8_t>* out8, std::vector<uint8_t>* out16, bool sixteenFirst) {
      for (int k = 0; k < 2; ++k) {
        const bool sixteen = (k == 0) == sixteenFirst;
        HostDocument* doc = sixteen ? &picture16 : &picture8;
        SetDocumentBytes(doc, sixteen ? p16 : p8);
        EXPECT_EQ(Run(&overlay, doc), noErr);
        *(sixteen ? out16 : out8) = DocumentBytes(*doc);
      }
    };
    ASSERT_EQ(Run(&store, &newMark), noErr);
    const Pair fresh = Files();
    std::vector<uint8_t> new8, new16, old8, old16;
    overlays(&new8, &new16, false);
    ASSERT_EQ(Run(&store, &oldMark), noErr);
    const Pair old = Files();
    overlays(&old8, &old16, false);
    ASSERT_NE(new8, old8);
    ASSERT_NE(new16, old16);

    int endedOld = 0, endedNew = 0, torn = 0, step = 0;
    for (Kind kind : {kWrite, kOpen, kRename, kFlush, kAllocation}) {
      Put(old);
      arm(kind, INT64_MAX, false);
      ASSERT_EQ(Run(&store, &newMark), noErr);
      const int64_t count = seen(kind);
      arm(kind, 0, false);
      ASSERT_TRUE(Files() == fresh);
      for (int64_t n = 1; n <= count; ++n, ++step) {
        SCOPED_TRACE(std::string(names[kind]) + " " + std::to_string(n) + " of " + std::to_string(count));
        Put(old);
        const pid_t pid = fork();
        if (pid == 0) {
          arm(kind, n, true);
          const OSErr result = Run(&store, &newMark);
          _exit(result == noErr ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), kFaultDeathStatus) << "the store did not reach the step";
        const Pair left = Files();
        torn += !(left == old) && !(left == fresh);
        std::vector<uint8_t> got8, got16;
        overlays(&got8, &got16, step % 2 == 1);  // the first of them settles
        const Pair now = Files();
        const bool isOld = now == old, isNew = now == fresh;
        EXPECT_TRUE(isOld || isNew) << "one of each";
        EXPECT_FALSE(FileExists(PrefsPath("PSsecImage.journal")));
        for (const std::string& name : Strays())
          EXPECT_NE(name.find(".new-"), std::string::npos) << "left behind " << name;
        EXPECT_EQ(got8, isNew ? new8 : old8);
        EXPECT_EQ(got16, isNew ? new16 : old16);
        endedOld += isOld;
        endedNew += isNew;
        if (HasFailure()) return;
      }
    }
    RecordProperty(std::to_string(depth) + "_bit_torn_old_new",
                   std::to_string(torn) + " " + std::to_string(endedOld) + " " + std::to_string(endedNew));
    EXPECT_GT(torn, 0);  // some death fell between the renames
    EXPECT_GT(endedOld, 0);
    EXPECT_GT(endedNew, 0);
    for (HostDocument* d : {&oldMark, &newMark, &picture8, &picture16}) HostFreeDocument(d);
  }
}

}  // namespace

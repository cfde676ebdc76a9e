// The fault sweep: whole runs of the built plug-ins in which the plug-in's Nth allocation, then
// its Nth file write, then its Nth open, its Nth rename and its Nth flush (of a file or a
// folder) fails, for every N up to the number the run makes.
// Each scenario is a few runs on tiny documents (an 8-bit store then overlay; the same at 16
// bits; RGB with an extra plane and a selection; a run with the text and HTML logs on), and
// every faulted run must end cleanly (the sanitizer build finds a crash or a leak) with success
// or a code the host program reports, and leave the second image's pair, the preference file
// and the document each exactly as before the run or as after a run without a fault: never
// anything in between, and no temporary file behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/host_driver.h"
#include "host/host_test_kit.h"
#include "platform/faults.h"

namespace {

enum FaultKind { kAllocation, kWrite, kOpen, kRename, kFlush };
const char* const kKindNames[] = {"allocation", "write", "open", "rename", "flush"};
constexpr FaultKind kKinds[] = {kAllocation, kWrite, kOpen, kRename, kFlush};

// The files of the preferences folder that must survive whole.
const char* const kKeptFiles[] = {"PSsecImage", "PSsecImageDup16", "VELKpref"};

// One run of a scenario: the plug-in and a document made fresh for every try.
struct Step {
  HostPlugin* plugin;
  std::function<HostDocument()> document;
};

using Snapshot = std::map<std::string, std::vector<unsigned char>>;

class FaultSweepTest : public LoadedPluginsTest {
 protected:
  // The kept files as they are now (absent files are left out).
  Snapshot Take() {
    Snapshot s;
    for (const char* name : kKeptFiles)
      if (FileExists(PrefsPath(name))) s[name] = ReadFileBytes(PrefsPath(name));
    return s;
  }
  // Makes the folder hold exactly the snapshot's files (and the lock file, if one was made).
  void Restore(const Snapshot& s) {
    for (const std::string& name : ListFolder(prefsDir))
      if (name != "PSsecImage.lock") RemoveTree(PrefsPath(name.c_str()));
    for (const auto& [name, bytes] : s) ASSERT_TRUE(WriteFileBytes(PrefsPath(name.c_str()), bytes));
  }
  // Arms one fault of the plug-in's own platform: the Nth event of the kind from now fails.
  // n = 0 disarms; a huge n only counts.
  static void Arm(PlatformFaults* f, FaultKind kind, int64_t n) {
    *f = PlatformFaults{0, 0, false, 0, 0, 0, 0, ioErr, 0, 0, 0, 0, 0, false};
    if (kind == kAllocation) f->failAllocationAt = n;
    if (kind == kWrite) f->failWriteAt = n;
    if (kind == kOpen) f->failOpenAt = n;
    if (kind == kRename) f->failRenameAt = n;
    if (kind == kFlush) f->failFlushAt = n;
  }
  static int64_t Seen(const PlatformFaults* f, FaultKind kind) {
    switch (kind) {
      case kAllocation: return f->allocationCount;
      case kWrite: return f->writeCount;
      case kOpen: return f->openCount;
      case kRename: return f->renameCount;
      case kFlush: return f->flushCount;
    }
    return 0;
  }

  // Runs the scenario's steps in order; for each, first cleanly (to learn what it leaves and
  // how many events of each kind it makes), then once for every N and kind with the fault.
  void Sweep(const std::vector<Step>& steps) {
    for (size_t k = 0; k < steps.size(); ++k) {
      const Step& step = steps[k];
      PlatformFaults* faults = HostPluginFaults(step.plugin);
      ASSERT_NE(faults, nullptr);
      const Snapshot before = Take();
      HostDocument doc = step.document();
      const std::vector<uint8_t> docBefore = DocumentBytes(doc);
      int64_t counts[5] = {0, 0, 0, 0, 0};
      for (FaultKind kind : kKinds) {
        Restore(before);
        Arm(faults, kind, INT64_MAX);
        SetDocumentBytes(&doc, docBefore);
        ASSERT_EQ(Run(step.plugin, &doc), noErr) << "step " << k;
        counts[kind] = Seen(faults, kind);
        Arm(faults, kind, 0);
      }
      const Snapshot after = Take();
      const std::vector<uint8_t> docAfter = DocumentBytes(doc);
      RecordProperty("step" + std::to_string(k) + "_allocations_writes_opens",
                     std::to_string(counts[kAllocation]) + " " + std::to_string(counts[kWrite]) +
                         " " + std::to_string(counts[kOpen]));
      RecordProperty("step" + std::to_string(k) + "_renames_flushes",
                     std::to_string(counts[kRename]) + " " + std::to_string(counts[kFlush]));
      EXPECT_GT(counts[kAllocation], 0) << "step " << k;
      EXPECT_GT(counts[kOpen], 0) << "step " << k;

      for (FaultKind kind : kKinds) {
        for (int64_t n = 1; n <= counts[kind]; ++n) {
          const std::string where = "step " + std::to_string(k) + ", " + kKindNames[kind] + " " +
                                    std::to_string(n) + " of " + std::to_string(counts[kind]);
          Restore(before);
          SetDocumentBytes(&doc, docBefore);
          Arm(faults, kind, n);
          const OSErr result = Run(step.plugin, &doc);
          Arm(faults, kind, 0);
          // Success, or a failure the host program puts in words for its user.
          EXPECT_TRUE(result == noErr || result == memFullErr || result == dskFulErr ||
                      result == ioErr)
              << where << ": result " << result;
          const Snapshot now = Take();
          EXPECT_TRUE(now == before || now == after) << where << ": the kept files are neither";
          if (result == noErr) {
            EXPECT_TRUE(now == after) << where;
          }
          const std::vector<uint8_t> docNow = DocumentBytes(doc);
          EXPECT_TRUE(docNow == docBefore || docNow == docAfter) << where << ": the document";
          std::vector<std::string> names = ListFolder(prefsDir);
          for (const std::string& name : names)
            EXPECT_TRUE(name == "PSsecImage" || name == "PSsecImageDup16" || name == "VELKpref" ||
                        name == "PSsecImage.lock")
                << where << ": left behind " << name;
          if (HasFailure()) {
            HostFreeDocument(&doc);
            return;  // one clear report, not hundreds
          }
        }
      }
      // The next step starts from the clean run's state.
      Restore(after);
      HostFreeDocument(&doc);
    }
  }

  // The state a scenario starts from: an earlier second image (so that "as before" is a pair
  // that must survive) and a preference file.
  void SeedEarlierImage(int16_t mode, int16_t depth, int16_t planes) {
    HostDocument old = MakeDocumentOf(mode, depth, planes, 5, 4, [depth](int x, int y, int) {
      return (x + y) % 2 ? (depth == 8 ? 255.0 : 32768.0) : 0.0;
    });
    ASSERT_EQ(Run(&store, &old), noErr);
    HostFreeDocument(&old);
  }
};

// A two-level mark and a grey picture of the same small size, at either depth.
HostDocument Mark(int16_t mode, int16_t depth, int16_t planes) {
  return MakeDocumentOf(mode, depth, planes, 6, 5, [depth](int x, int y, int) {
    return (x / 2 + y) % 3 == 0 ? (depth == 8 ? 255.0 : 32768.0) : 0.0;
  });
}
HostDocument Picture(int16_t mode, int16_t depth, int16_t planes) {
  return MakeDocumentOf(mode, depth, planes, 6, 5, [depth](int x, int y, int p) {
    return double((x * 37 + y * 11 + p * 5) % (depth == 8 ? 250 : 32000));
  });
}

TEST_F(FaultSweepTest, EightBitStoreThenOverlay) {
  SeedEarlierImage(plugInModeGrayScale, 8, 1);
  Sweep({{&store, [] { return Mark(plugInModeGrayScale, 8, 1); }},
         {&overlay, [] { return Picture(plugInModeGrayScale, 8, 1); }}});
}

TEST_F(FaultSweepTest, SixteenBitStoreThenOverlay) {
  SeedEarlierImage(plugInModeGray16, 16, 1);
  Sweep({{&store, [] { return Mark(plugInModeGray16, 16, 1); }},
         {&overlay, [] { return Picture(plugInModeGray16, 16, 1); }}});
}

// RGB with one extra plane, and a selection over part of the picture.
TEST_F(FaultSweepTest, RGBWithAnExtraPlaneAndASelection) {
  SeedEarlierImage(plugInModeRGBColor, 8, 3);
  auto selected = [](HostDocument doc) {
    EXPECT_EQ(HostAddDocumentMask(&doc), noErr);
    for (int y = 0; y < doc.height; ++y)
      for (int x = 0; x < doc.width; ++x) doc.mask[size_t(y) * doc.width + x] = x < 4 ? 255 : (x == 4 ? 128 : 0);
    return doc;
  };
  Sweep({{&store, [] { return Mark(plugInModeRGBColor, 8, 3); }},
         {&overlay, [selected] { return selected(Picture(plugInModeRGBColor, 8, 4)); }}});
}

// The preference file names a text log (and so the HTML log beside it): the runs load, carry
// and save it, and the logs' code runs.
TEST_F(FaultSweepTest, RunWithTheLogsOn) {
  std::vector<unsigned char> prefs(53248, 0);
  std::string path = "Root" + rootDir + "/runs.txt";
  for (char& c : path)
    if (c == '/') c = ':';
  std::memcpy(prefs.data() + 1024 + 2 * 1024, path.data(), path.size());
  ASSERT_TRUE(WriteFileBytes(PrefsPath("VELKpref"), prefs));
  SeedEarlierImage(plugInModeGrayScale, 8, 1);
  Sweep({{&store, [] { return Mark(plugInModeGrayScale, 8, 1); }},
         {&overlay, [] { return Picture(plugInModeGrayScale, 8, 1); }}});
}

// A second image the plug-in may not read (its open refused with -54, as for a file without
// read permission, which a test run as root cannot make): the overlay says so with -54, leaves
// the document and the file as they were, and deletes nothing.
TEST_F(FaultSweepTest, ASecondImageThatMayNotBeReadIsReportedAndKept) {
  SeedEarlierImage(plugInModeGrayScale, 8, 1);
  const Snapshot before = Take();
  HostDocument doc = Picture(plugInModeGrayScale, 8, 1);
  const std::vector<uint8_t> docBefore = DocumentBytes(doc);
  PlatformFaults* faults = HostPluginFaults(&overlay);
  ASSERT_NE(faults, nullptr);
  Arm(faults, kOpen, 2);  // the preference file is opened first, the second image next
  faults->openError = permErr;
  EXPECT_EQ(Run(&overlay, &doc), permErr);
  Arm(faults, kOpen, 0);
  EXPECT_EQ(DocumentBytes(doc), docBefore);
  EXPECT_TRUE(Take() == before);
  HostFreeDocument(&doc);
}

}  // namespace

// Runs that share one preferences folder at the same time, as a batch run or two terminals do:
// processes that store one of two second images over and over, and processes that overlay the
// stored image on a black picture at 8 and at 16 bits (which shows exactly the image they read).
// Every reader must succeed and get exactly one of the two images, never a part, a mix or
// "nothing stored". The run starts with the 8-bit file alone, so the first 16-bit readers also
// race to derive the 16-bit copy. Bounded in rounds and in time.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "host/host_driver.h"
#include "host/host_test_kit.h"

namespace {

constexpr int16_t kWidth = 23, kHeight = 17;
constexpr int kRounds = 60;
constexpr auto kTimeLimit = std::chrono::seconds(20);

// The two images the stores alternate: two-level patterns that differ almost everywhere.
bool SetInA(int x, int y) { return (x + 2 * y) % 3 == 0; }
bool SetInB(int x, int y) { return (x * y + x) % 4 == 1; }

HostDocument Pattern(bool (*set)(int, int)) {
  return MakeDocument(plugInModeGrayScale, 8, 1, kWidth, kHeight,
                      [set](int x, int y, int) { return uint8_t(set(x, y) ? 255 : 0); });
}

// What an overlay on black shows of an image, at a depth (set: 255 or 32768, else 0).
std::vector<uint8_t> Shown(bool (*set)(int, int), int16_t depth) {
  HostDocument d = MakeDocumentOf(depth == 8 ? plugInModeGrayScale : plugInModeGray16, depth, 1,
                                  kWidth, kHeight, [set, depth](int x, int y, int) {
                                    return set(x, y) ? (depth == 8 ? 255.0 : 32768.0) : 0.0;
                                  });
  std::vector<uint8_t> bytes = DocumentBytes(d);
  HostFreeDocument(&d);
  return bytes;
}

class ConcurrencyTest : public LoadedPluginsTest {
 protected:
  // One process's work: `rounds` runs, stopping early at the time limit. Returns 0, or 1 after
  // a failed run, 2 after a reader saw neither image (the reason on standard error).
  int Work(char role, int index, std::chrono::steady_clock::time_point until) {
    const auto a8 = Shown(SetInA, 8), b8 = Shown(SetInB, 8);
    const auto a16 = Shown(SetInA, 16), b16 = Shown(SetInB, 16);
    for (int round = 0; round < kRounds && std::chrono::steady_clock::now() < until; ++round) {
      HostDocument doc;
      HostPlugin* plugin = &overlay;
      if (role == 's') {
        doc = Pattern((round + index) % 2 ? SetInA : SetInB);
        plugin = &store;
      } else {
        doc = MakeDocumentOf(role == '8' ? plugInModeGrayScale : plugInModeGray16, role == '8' ? 8 : 16,
                             1, kWidth, kHeight, [](int, int, int) { return 0.0; });
      }
      HostRunLog runLog{};
      const OSErr result = HostRunFilter(plugin, &doc, &options, &runLog);
      HostFreeRunLog(&runLog);
      int status = 0;
      if (result != noErr) {
        std::fprintf(stderr, "%c%d round %d: result %d\n", role, index, round, result);
        status = 1;
      } else if (role != 's') {
        const auto seen = DocumentBytes(doc);
        if (seen != (role == '8' ? a8 : a16) && seen != (role == '8' ? b8 : b16)) {
          std::fprintf(stderr, "%c%d round %d: neither image\n", role, index, round);
          status = 2;
        }
      }
      HostFreeDocument(&doc);
      if (status) return status;
    }
    return 0;
  }
};

TEST_F(ConcurrencyTest, EveryReaderGetsTheOldOrTheNewImage) {
  HostDocument first = Pattern(SetInA);
  ASSERT_EQ(Run(&store, &first), noErr);
  HostFreeDocument(&first);
  ASSERT_EQ(std::remove(PrefsPath("PSsecImageDup16").c_str()), 0);

  const std::string roles = "sss8882222";  // 3 stores, 3 8-bit readers, 4 16-bit readers
  const auto until = std::chrono::steady_clock::now() + kTimeLimit;
  std::vector<pid_t> children;
  for (size_t i = 0; i < roles.size(); ++i) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(Work(roles[i], int(i), until));
    children.push_back(pid);
  }
  for (size_t i = 0; i < children.size(); ++i) {
    int status = 0;
    ASSERT_EQ(waitpid(children[i], &status, 0), children[i]);
    EXPECT_TRUE(WIFEXITED(status)) << "process " << i << " ended by signal";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "process " << i << " (" << roles[i] << ")";
  }
  // The pair is whole at the end: both files of one of the images.
  EXPECT_TRUE(FileExists(PrefsPath("PSsecImage")));
  EXPECT_TRUE(FileExists(PrefsPath("PSsecImageDup16")));
  std::vector<std::string> names = ListFolder(prefsDir);
  EXPECT_EQ(names, (std::vector<std::string>{"PSsecImage", "PSsecImage.lock", "PSsecImageDup16",
                                             "VELKpref"}));
}

}  // namespace

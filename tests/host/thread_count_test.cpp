// The pass gives the same bytes whatever the thread count: the built plug-ins (overlay, or, and,
// equivalence) run through the host driver on grey, RGB, CMYK and Lab documents of 8 and 16
// bits with MASKKIT_THREADS at 1, 2, 3 and 7 (the plug-ins read it at each run), and every
// result, the second image's files and the progress the host saw are compared with those of
// one thread; so are the rows a cancel leaves combined, and the code it gives. Relies on the host test kit and the built plug-ins.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/host_test_kit.h"

namespace {

struct Kind {
  const char* name;
  int16_t mode, depth, planes;
};

constexpr Kind kKinds[] = {
    {"grey8", plugInModeGrayScale, 8, 1},  {"grey16", plugInModeGray16, 16, 1},
    {"rgb8", plugInModeRGBColor, 8, 3},    {"rgb16", plugInModeRGB48, 16, 3},
    {"cmyk8", plugInModeCMYKColor, 8, 4},  {"cmyk16", plugInModeCMYK64, 16, 4},
    {"lab8", plugInModeLabColor, 8, 3},    {"lab16", plugInModeLab48, 16, 3},
};

// A page with white, black and mixed pixels, so that every rule changes some and leaves some.
double Sample(int x, int y, int p, int16_t depth) {
  const double top = depth == 16 ? 32768.0 : 255.0;
  const int k = (x * 7 + y * 13) % 5;
  if (k == 0) return top;
  if (k == 1) return 0.0;
  return double((x * 31 + y * 17 + p * 11) % 256) * (top / 255.0);
}

class ThreadCountTest : public LoadedPluginsTest {
 protected:
  void SetUp() override {
    LoadedPluginsTest::SetUp();
    ASSERT_EQ(HostLoadPlugin(MASKKIT_PLUGIN_OR, &orPlugin), noErr) << HostLoadError();
    ASSERT_EQ(HostLoadPlugin(MASKKIT_PLUGIN_AND, &andPlugin), noErr) << HostLoadError();
    ASSERT_EQ(HostLoadPlugin(MASKKIT_PLUGIN_EQUIVALENCE, &equivalence), noErr) << HostLoadError();
    const char* was = std::getenv("MASKKIT_THREADS");
    hadThreads = was != nullptr;
    if (was) savedThreads = was;
  }
  void TearDown() override {
    if (hadThreads)
      setenv("MASKKIT_THREADS", savedThreads.c_str(), 1);
    else
      unsetenv("MASKKIT_THREADS");
    HostUnloadPlugin(&orPlugin);
    HostUnloadPlugin(&andPlugin);
    HostUnloadPlugin(&equivalence);
    LoadedPluginsTest::TearDown();
  }
  HostPlugin orPlugin{}, andPlugin{}, equivalence{};
  bool hadThreads = false;
  std::string savedThreads;
};

// Two shapes: more rows than chunks and a width not a multiple of 16; and a tall, narrow page
// whose rows the pass converts in several batches, the last one short.
class ThreadCountShapes : public ThreadCountTest, public testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(ThreadCountShapes, EveryModeGivesTheBytesOfOneThreadAtAnyCount) {
  const int16_t W = int16_t(GetParam().first), H = int16_t(GetParam().second);
  // The mark: set on a pattern unrelated to the page's.
  HostDocument mark = MakeDocument(plugInModeGrayScale, 8, 1, W, H, [](int x, int y, int) {
    return uint8_t(((x / 3 + y / 2) % 3 == 0) ? 255 : 0);
  });
  ASSERT_EQ(Run(&store, &mark), noErr);
  HostFreeDocument(&mark);
  const std::vector<uint8_t> stored8 = FileBody("PSsecImage");

  struct Op {
    const char* name;
    HostPlugin* plugin;
  } ops[] = {{"overlay", &overlay}, {"or", &orPlugin}, {"and", &andPlugin},
             {"equivalence", &equivalence}};
  for (const Kind& kind : kKinds) {
    for (const Op& op : ops) {
      std::vector<uint8_t> one;
      std::vector<std::pair<int32_t, int32_t>> oneProgress;
      for (const char* threads : {"1", "2", "3", "7"}) {
        SCOPED_TRACE(std::string(kind.name) + " " + op.name + " at " + threads + " threads");
        setenv("MASKKIT_THREADS", threads, 1);
        HostDocument doc = MakeDocumentOf(kind.mode, kind.depth, kind.planes, W, H,
                                          [&](int x, int y, int p) { return Sample(x, y, p, kind.depth); });
        const std::vector<uint8_t> before = DocumentBytes(doc);
        ASSERT_EQ(Run(op.plugin, &doc), noErr);
        const std::vector<uint8_t> after = DocumentBytes(doc);
        if (std::string(threads) == "1") {
          one = after;
          oneProgress = ProgressOf(log);
          EXPECT_NE(one, before);  // the rule changed something
        } else {
          EXPECT_EQ(after, one);
          EXPECT_EQ(ProgressOf(log), oneProgress);
        }
        HostFreeDocument(&doc);
        EXPECT_EQ(FileBody("PSsecImage"), stored8);  // combining leaves the second image
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ThreadCountShapes,
                         testing::Values(std::make_pair(45, 71), std::make_pair(3, 530)));

// A cancel in the middle of the combination (after the reading step's polls and some of the
// operation's) leaves the document as one thread leaves it, whatever the count.
TEST_F(ThreadCountTest, ACancelLeavesWhatOneThreadLeaves) {
  constexpr int16_t W = 33, H = 64;
  HostDocument mark = MakeDocument(plugInModeGrayScale, 8, 1, W, H, [](int x, int y, int) {
    return uint8_t(((x + y) % 3 == 0) ? 255 : 0);
  });
  ASSERT_EQ(Run(&store, &mark), noErr);
  HostFreeDocument(&mark);
  for (const Kind& kind : {kKinds[0], kKinds[2], kKinds[5]}) {
    for (int32_t polls : {1, 17, 40, 90, 200}) {
      std::vector<uint8_t> one;
      std::vector<std::pair<int32_t, int32_t>> oneProgress;
      OSErr oneResult = noErr;
      int32_t onePolls = 0;
      for (const char* threads : {"1", "2", "3", "7"}) {
        SCOPED_TRACE(std::string(kind.name) + " cancel after " + std::to_string(polls) +
                     " polls at " + threads + " threads");
        setenv("MASKKIT_THREADS", threads, 1);
        HostDocument doc = MakeDocumentOf(kind.mode, kind.depth, kind.planes, W, H,
                                          [&](int x, int y, int p) { return Sample(x, y, p, kind.depth); });
        options.cancelAfterPolls = polls;
        const OSErr result = Run(&overlay, &doc);
        if (std::string(threads) == "1") {
          one = DocumentBytes(doc);
          oneProgress = ProgressOf(log);
          oneResult = result;
          onePolls = log.abortPolls;
        } else {
          EXPECT_EQ(result, oneResult);
          EXPECT_EQ(DocumentBytes(doc), one);
          EXPECT_EQ(ProgressOf(log), oneProgress);
          EXPECT_EQ(log.abortPolls, onePolls);
        }
        HostFreeDocument(&doc);
      }
    }
  }
}

}  // namespace

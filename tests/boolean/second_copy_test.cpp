// The copies of the second image between its 8-bit file and its 16-bit copy: the conversion
// rules, the round trip, the geometry of the copy, progress placement, cancel and missing files;
// and the operation's set-up calls.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "boolean/boolean.h"
#include "boolean/worker_rig.h"
#include "platform/faults.h"
#include "settings/settings_block.h"
#include "support/fixtures.h"

namespace {

// The 16-bit copy's file: header (depth, width, height) then native 16-bit samples.
void StoreDup16(int16_t width, int16_t height, int16_t depth, const std::vector<uint16_t>& samples) {
  NamedImage* im = nullptr;
  ASSERT_EQ(MakeImage2Dup16(width, height, depth, &im), noErr);
  const int32_t rowBytes = int32_t(width) * depth;
  for (int32_t y = 0; y < height; ++y)
    PutLine(im, 0, y, rowBytes, reinterpret_cast<const uint8_t*>(samples.data()) + size_t(y) * rowBytes);
  ASSERT_EQ(CloseImage2Dup16(im), noErr);
}

std::vector<uint16_t> Samples16(const std::vector<uint8_t>& file) {
  std::vector<uint16_t> v((file.size() - 6) / 2);
  std::memcpy(v.data(), file.data() + 6, v.size() * 2);
  return v;
}

std::vector<int16_t> Header(const std::vector<uint8_t>& file) {
  std::vector<int16_t> h(3);
  std::memcpy(h.data(), file.data(), 6);
  return h;
}

using SecondCopyTest = TempPrefsTest;

TEST_F(SecondCopyTest, EightToSixteenBits) {
  // 0..254 step by 128; 255 (whose product 32640 is above 32512) becomes 32768.
  StoreSecond(2, 2, 3, {0, 1, 2, 127, 128, 200, 253, 254, 255, 64, 10, 255});
  WorkerRig rig;
  RigInit(&rig, 2, 2, 3);
  ASSERT_EQ(CopyImage2ToDup16(&rig.info, 0, 1), noErr);
  const auto file = ReadFileBytes(PrefsPath("PSsecImageDup16"));
  EXPECT_EQ(Header(file), (std::vector<int16_t>{6, 2, 2}));
  EXPECT_EQ(Samples16(file), (std::vector<uint16_t>{0, 128, 256, 16256, 16384, 25600, 32384, 32512,
                                                     32768, 8192, 1280, 32768}));
}

TEST_F(SecondCopyTest, SixteenToEightBits) {
  // (v + 64) / 128, remainder dropped, at most 255: 63 -> 0, 64 -> 1, 16448 -> 129,
  // 32704 -> 256 capped to 255, 32768 -> 255, 65535 -> 255.
  StoreDup16(4, 1, 2, {0, 63, 64, 16448});
  WorkerRig rig;
  RigInit(&rig, 4, 1, 1);
  ASSERT_EQ(CopyDup16ToImage2(&rig.info, 0, 1), noErr);
  auto file = ReadFileBytes(PrefsPath("PSsecImage"));
  EXPECT_EQ(Header(file), (std::vector<int16_t>{1, 4, 1}));
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 6, file.end()), (std::vector<uint8_t>{0, 0, 1, 129}));

  StoreDup16(2, 2, 2, {32703, 32704, 32768, 65535});
  ASSERT_EQ(CopyDup16ToImage2(&rig.info, 0, 1), noErr);
  file = ReadFileBytes(PrefsPath("PSsecImage"));
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 6, file.end()), (std::vector<uint8_t>{255, 255, 255, 255}));
}

// Every 8-bit value survives the trip through 16 bits, for one and three planes.
TEST_F(SecondCopyTest, RoundTripKeepsEveryEightBitValue) {
  std::vector<uint8_t> all(256 * 3);
  for (int i = 0; i < 256 * 3; ++i) all[i] = uint8_t(i % 256);
  StoreSecond(16, 16, 3, all);
  WorkerRig rig;
  RigInit(&rig, 16, 16, 3);
  ASSERT_EQ(CopyImage2ToDup16(&rig.info, 0, 1), noErr);
  ASSERT_EQ(CopyDup16ToImage2(&rig.info, 0, 1), noErr);
  const auto file = ReadFileBytes(PrefsPath("PSsecImage"));
  EXPECT_EQ(Header(file), (std::vector<int16_t>{3, 16, 16}));
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 6, file.end()), all);
}

// Row r of h is reported as done r + h k of h m, which DoProgress maps to (hm + 4(r + hk), 6hm).
TEST_F(SecondCopyTest, ProgressIsPlacedByPhase) {
  StoreSecond(2, 3, 1, {1, 2, 3, 4, 5, 6});
  WorkerRig rig;
  RigInit(&rig, 2, 3, 1);
  ASSERT_EQ(CopyImage2ToDup16(&rig.info, 0, 10), noErr);
  const std::vector<std::pair<int32_t, int32_t>> firstTenth = {{30, 180}, {34, 180}, {38, 180}};
  EXPECT_EQ(rig.progress, firstTenth);
  rig.progress.clear();
  ASSERT_EQ(CopyDup16ToImage2(&rig.info, 1, 2), noErr);
  const std::vector<std::pair<int32_t, int32_t>> secondHalf = {{18, 36}, {22, 36}, {26, 36}};
  EXPECT_EQ(rig.progress, secondHalf);
}

TEST_F(SecondCopyTest, MissingSourceGivesNotFound) {
  WorkerRig rig;
  RigInit(&rig, 1, 1, 1);
  EXPECT_EQ(CopyImage2ToDup16(&rig.info, 0, 1), fnfErr);
  EXPECT_EQ(CopyDup16ToImage2(&rig.info, 0, 1), fnfErr);
  EXPECT_FALSE(FileExists(PrefsPath("PSsecImage")));
  EXPECT_FALSE(FileExists(PrefsPath("PSsecImageDup16")));
}

// A derivation that cannot be made leaves the earlier copy as it was (it is replaced only by a
// whole new one): a missing source, a damaged one, a cancel. No temporary file is left.
TEST_F(SecondCopyTest, FailedDerivationKeepsTheEarlierCopy) {
  StoreDup16(1, 1, 2, {7});
  const auto earlier = ReadFileBytes(PrefsPath("PSsecImageDup16"));
  WorkerRig rig;
  RigInit(&rig, 1, 1, 1);
  EXPECT_EQ(CopyImage2ToDup16(&rig.info, 0, 1), fnfErr);
  EXPECT_EQ(ReadFileBytes(PrefsPath("PSsecImageDup16")), earlier);

  ASSERT_TRUE(WriteFileBytes(PrefsPath("PSsecImage"), {1, 0, 1, 0}));  // shorter than a header
  EXPECT_EQ(CopyImage2ToDup16(&rig.info, 0, 1), kNamedImageCorrupt);
  EXPECT_EQ(ReadFileBytes(PrefsPath("PSsecImageDup16")), earlier);

  StoreSecond(2, 3, 1, {255, 255, 255, 255, 255, 255});
  RigInit(&rig, 2, 3, 1);
  rig.cancelAfterPolls = 1;  // the second row
  EXPECT_EQ(CopyImage2ToDup16(&rig.info, 0, 1), userCanceledErr);
  EXPECT_EQ(ReadFileBytes(PrefsPath("PSsecImageDup16")), earlier);
  EXPECT_EQ(ListFolder(prefsDir), (std::vector<std::string>{"PSsecImage", "PSsecImage.lock",
                                                            "PSsecImageDup16"}));
}

TEST_F(SecondCopyTest, RowBuffersUnavailable) {
  StoreSecond(2, 1, 1, {1, 2});
  WorkerRig rig;
  RigInit(&rig, 2, 1, 1);
  // The first allocations are the deleted copy's record and the source's record and memory.
  // Count forward until a row buffer is the one that fails.
  OSErr err = noErr;
  for (int64_t n = 1; n <= 8 && err != memFullErr; ++n) {
    FaultsFailNthAllocation(n);
    err = CopyImage2ToDup16(&rig.info, 0, 1);
    FaultsReset();
  }
  EXPECT_EQ(err, memFullErr);
  // The 8-bit file is intact whatever failed.
  const auto file = ReadFileBytes(PrefsPath("PSsecImage"));
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 6, file.end()), (std::vector<uint8_t>{1, 2}));
}

// ---- set-up calls ---------------------------------------------------------------------------------
TEST(BooleanSetUp, DefaultSettingsDeclareNothing) {
  SPBlock* block = _AllocateSPBlock(22);
  ASSERT_NE(block, nullptr);
  InitializeSPSettings(block, FourCC("udef"), true, true);
  AddSPInputSettingLong(block, FourCC("abcd"), 0, 9, 3);
  EXPECT_EQ(GetDefaultSettings(nullptr, block, 0), noErr);
  EXPECT_EQ(GetSPVELKSignature(block), FourCC("Bmsk"));
  EXPECT_EQ(CountSPInputs(block), 0);
  EXPECT_EQ(CountSPOutputs(block), 0);
  EXPECT_FALSE(SPNeedsMaskImage(block));
  EXPECT_FALSE(SPSkipWritebackStatus(block));
  _DisposeSPBlock(block);
}

TEST(BooleanSetUp, ParametersOfThisBuild) {
  const BooleanParams saved = *BooleanBuildParams();
  Handle params = nullptr;
  SetBooleanBuildCode(kBooleanOverlay);
  ASSERT_EQ(GetParameters(nullptr, nullptr, &params, nullptr, false), noErr);
  ASSERT_NE(params, nullptr);
  EXPECT_EQ(GetHandleSize(params), 6);
  const auto* p = reinterpret_cast<const BooleanParams*>(*params);
  EXPECT_EQ(p->mode, 8);
  EXPECT_EQ(p->invertCurrent, 0);
  EXPECT_EQ(p->invertSecond, 0);
  EXPECT_EQ(p->invertResult, 0);
  // A second call makes a new block from the record of the build.
  const BooleanParams variant{7, 1, 0, 1};
  SetBooleanBuildParams(&variant);
  ASSERT_EQ(GetParameters(nullptr, nullptr, &params, nullptr, false), noErr);
  p = reinterpret_cast<const BooleanParams*>(*params);
  EXPECT_EQ(p->mode, 7);
  EXPECT_EQ(p->invertCurrent, 1);
  EXPECT_EQ(p->invertResult, 1);
  DisposeHandle(params);
  SetBooleanBuildParams(&saved);
}

TEST(BooleanSetUp, ParametersOutOfMemory) {
  FaultsReset();
  Handle params = nullptr;
  FaultsFailNthAllocation(1);
  EXPECT_EQ(GetParameters(nullptr, nullptr, &params, nullptr, false), memFullErr);
  FaultsReset();
  EXPECT_EQ(params, nullptr);
}

}  // namespace

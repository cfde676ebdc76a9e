// The settings dump: the exact line of every kind of setting (tabs, carriage return, numbers
// through the value writers, reals in the real format), the numbering of output lines after the
// inputs, STRING cuts and nulls, and a failing write that does not stop the later pieces.
#include <gtest/gtest.h>

#include <string>

#include "platform/faults.h"
#include "platform/files.h"
#include "settings/settings_block.h"
#include "settings/settings_dump.h"
#include "support/fixtures.h"

namespace {

class SettingsDump : public TempPrefsTest {
 protected:
  void SetUp() override {
    TempPrefsTest::SetUp();
    int16_t vRef = 0;
    int32_t dirID = 0;
    ASSERT_EQ(PlatformFolderOfPosixDir(rootDir.c_str(), &vRef, &dirID), noErr);
    FSSpec spec;
    ASSERT_EQ(FSMakeFSSpec(vRef, dirID, reinterpret_cast<const unsigned char*>("\x08" "dump.txt"), &spec), fnfErr);
    ASSERT_EQ(FSpCreate(&spec, 0, FourCC("TEXT"), -1), noErr);
    ASSERT_EQ(FSpOpenDF(&spec, fsRdWrPerm, &ref), noErr);
    block = _AllocateSPBlock(22);
    ASSERT_NE(block, nullptr);
    InitializeSPSettings(block, FourCC("udef"), false, false);
  }
  void TearDown() override {
    _DisposeSPBlock(block);
    FSClose(ref);
    TempPrefsTest::TearDown();
  }
  // What the file holds now, emptied for the next line.
  std::string TakeLine() {
    int64_t eof = 0;
    GetEOF(ref, &eof);
    std::string s(static_cast<size_t>(eof), '\0');
    SetFPos(ref, fsFromStart, 0);
    int32_t n = int32_t(eof);
    if (n) FSRead(ref, &n, s.data());
    SetEOF(ref, 0);
    SetFPos(ref, fsFromStart, 0);
    return s;
  }
  int16_t ref = 0;
  SPBlock* block = nullptr;
};

TEST_F(SettingsDump, EveryKindOfSetting) {
  AddSPInputSettingLong(block, FourCC("iter"), 1, 100, 10);
  AddSPInputSettingBoolean(block, FourCC("invA"), 7);
  AddSPInputSettingBoolean(block, FourCC("invB"), 0);
  AddSPInputSettingFloat(block, FourCC("gain"), 0.0f, 2.5f, 0.05f);
  AddSPInputSettingCString(block, FourCC("path"), "HD:Data:log.txt");
  AddSPInputSettingRadio(block, FourCC("mode"), FourCC("rBmd"), -3, 9, -2);
  const std::string expected[] = {
      "0: Type = LONG\tKey = iter\tMin = 1\tMax = 100\tValue = 10\r",
      "1: Type = BOOLEAN\tKey = invA\tValue = TRUE\r",  // any non-zero value is true
      "2: Type = BOOLEAN\tKey = invB\tValue = FALSE\r",
      "3: Type = FLOAT\tKey = gain\tMin = 0.0\tMax = 2.50000\tValue = 0.05000\r",
      "4: Type = STRING\tKey = path\tValue = HD:Data:log.txt\r",
      "5: Type = RADIO/rBmd\tKey = mode\tMin = -3\tMax = 9\tValue = -2\r",
  };
  for (int32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(_WriteSPInputParam(block, i, ref), noErr);
    EXPECT_EQ(TakeLine(), expected[i]) << i;
  }
}

TEST_F(SettingsDump, StringSettingsNullEmptyAndLong) {
  std::string text(300, 'x');
  for (size_t i = 0; i < text.size(); ++i) text[i] = char('a' + i % 26);
  AddSPInputSettingCString(block, FourCC("none"), nullptr);
  AddSPInputSettingCString(block, FourCC("empt"), "");
  AddSPInputSettingCString(block, FourCC("long"), text.c_str());
  _WriteSPInputParam(block, 0, ref);
  EXPECT_EQ(TakeLine(), "0: Type = STRING\tKey = none\tValue = NULL\r");
  _WriteSPInputParam(block, 1, ref);
  EXPECT_EQ(TakeLine(), "1: Type = STRING\tKey = empt\tValue = \r");
  _WriteSPInputParam(block, 2, ref);
  EXPECT_EQ(TakeLine(), "2: Type = STRING\tKey = long\tValue = " + text.substr(0, 255) + "\r");
  EXPECT_EQ(std::string(GetSPInputSettingCString(block, 2)), text);  // the setting is unchanged
}

TEST_F(SettingsDump, OutputLinesContinueTheNumbering) {
  AddSPInputSettingLong(block, FourCC("in0a"), 0, 1, 0);
  AddSPInputSettingLong(block, FourCC("in1a"), 0, 1, 1);
  AddSPInputSettingLong(block, FourCC("in2a"), 0, 1, 1);
  AddSPOutputSettingFloat(block, FourCC("out0"), -1.0f, 1.0f, -0.5f);
  AddSPOutputSettingLong(block, FourCC("out1"), -2147483647 - 1, 2147483647, -42);
  EXPECT_EQ(_WriteSPOutputParam(block, 1, ref), noErr);
  EXPECT_EQ(TakeLine(),
            "4: Type = LONG\tKey = out1\tMin = -2147483648\tMax = 2147483647\tValue = -42\r");
  _WriteSPOutputParam(block, 0, ref);
  EXPECT_EQ(TakeLine(), "3: Type = FLOAT\tKey = out0\tMin = -1.00000\tMax = 1.00000\tValue = -0.50000\r");
}

TEST_F(SettingsDump, AFailingWriteDoesNotStopTheLaterPieces) {
  AddSPInputSettingLong(block, FourCC("iter"), 1, 100, 10);
  // The pieces, one write each: "0", ": ", "Type = LONG", tab, "Key = ", "iter", tab, "Min = ",
  // "1", tab, "Max = ", "100", tab, "Value = ", "10", CR: sixteen writes.
  FaultsFailNthWrite(1);  // the number: lost, the rest follows, the last write succeeds
  EXPECT_EQ(_WriteSPInputParam(block, 0, ref), noErr);
  EXPECT_EQ(TakeLine(), ": Type = LONG\tKey = iter\tMin = 1\tMax = 100\tValue = 10\r");
  FaultsFailNthWrite(5);  // "Key = "
  EXPECT_EQ(_WriteSPInputParam(block, 0, ref), noErr);
  EXPECT_EQ(TakeLine(), "0: Type = LONG\titer\tMin = 1\tMax = 100\tValue = 10\r");
  FaultsFailNthWrite(16);  // the carriage return: its code is the result
  EXPECT_EQ(_WriteSPInputParam(block, 0, ref), dskFulErr);
  EXPECT_EQ(TakeLine(), "0: Type = LONG\tKey = iter\tMin = 1\tMax = 100\tValue = 10");
  FaultsFailNthWrite(15);  // the value: its writer stops before the carriage return
  EXPECT_EQ(_WriteSPInputParam(block, 0, ref), dskFulErr);
  EXPECT_EQ(TakeLine(), "0: Type = LONG\tKey = iter\tMin = 1\tMax = 100\tValue = ");
}

}  // namespace

// Value writers: the exact bytes each writer puts in a file (tab 9, line end 13), the units,
// the big-endian binary writers, and what a failed write leaves: the bytes before it, nothing
// after it, and the platform's disk-full code.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "platform/faults.h"
#include "support/fixtures.h"
#include "text/text_test_util.h"
#include "text/value_writers.h"

namespace {

class ValueWriters : public TempPrefsTest {
 protected:
  void SetUp() override {
    TempPrefsTest::SetUp();
    ref = OpenScratchFile(rootDir, "out.txt");
    ASSERT_NE(ref, 0);
  }
  void TearDown() override {
    FSClose(ref);
    TempPrefsTest::TearDown();
  }
  std::string Written() {
    std::vector<unsigned char> b = FileContents(ref);
    return std::string(b.begin(), b.end());
  }
  int16_t ref = 0;
};

TEST_F(ValueWriters, TextIntegersAndRealsWithTabsAndLineEnds) {
  EXPECT_EQ(WriteVal(ref, -42, true, true), noErr);
  EXPECT_EQ(Written(), "-42\t\r");
  EXPECT_EQ(WriteStr(ref, PText(""), false, true), noErr);
  EXPECT_EQ(Written(), "-42\t\r\r");
  EXPECT_EQ(WriteCString(ref, nullptr, true, false), noErr);
  EXPECT_EQ(Written(), "-42\t\r\r\t");
  EXPECT_EQ(WriteCString(ref, "", false, false), noErr);
  EXPECT_EQ(WriteStr(ref, nullptr, false, false), noErr);
  EXPECT_EQ(Written(), "-42\t\r\r\t");
  EXPECT_EQ(WriteStr(ref, PText("ab c"), true, false), noErr);
  EXPECT_EQ(WriteCString(ref, "xyz", false, true), noErr);
  EXPECT_EQ(WriteReal(ref, 1.5f, true, true), noErr);
  EXPECT_EQ(Written(), "-42\t\r\r\tab c\txyz\r1.50000\t\r");
}

TEST_F(ValueWriters, IntegersInDecimalWithoutPadding) {
  const struct {
    int32_t value;
    const char* text;
  } cases[] = {{0, "0"}, {7, "7"}, {-1, "-1"}, {1000000, "1000000"},
               {INT32_MAX, "2147483647"}, {INT32_MIN, "-2147483648"}};
  std::string expected;
  for (const auto& c : cases) {
    ASSERT_EQ(WriteVal(ref, c.value, false, true), noErr);
    expected += std::string(c.text) + "\r";
  }
  EXPECT_EQ(Written(), expected);
}

TEST_F(ValueWriters, StringsWithUnits) {
  EXPECT_EQ(WriteStrUnits(ref, PText("Area "), false, false, 2, 2), noErr);
  EXPECT_EQ(Written(), "Area (mm^2)");
  EXPECT_EQ(WriteStrUnits(ref, PText("W"), true, false, 1, 1), noErr);   // micro sign, byte 0xB5
  EXPECT_EQ(WriteStrUnits(ref, PText("L"), false, false, 4, 1), noErr);  // "m" and a blank
  EXPECT_EQ(WriteStrUnits(ref, PText("N"), false, true, 10, 3), noErr);  // power 3: no unit
  EXPECT_EQ(WriteStrUnits(ref, PText("P"), false, false, 0, 0), noErr);  // power 0: no unit
  EXPECT_EQ(WriteStrUnits(ref, PText("Q"), false, false, 11, 1), noErr); // no such unit
  EXPECT_EQ(WriteStrUnits(ref, PText("R"), false, false, 9, 2), noErr);
  EXPECT_EQ(Written(), "Area (mm^2)W(\xB5m)\tL(m )N\rPQR(th^2)");
  EXPECT_STREQ(UnitAbbreviation(0), "px");
  EXPECT_STREQ(UnitAbbreviation(8), "mi");
  EXPECT_EQ(UnitAbbreviation(-1), nullptr);
}

TEST_F(ValueWriters, BinaryWritersAreBigEndian) {
  EXPECT_EQ(_WriteShort(ref, 0x1234), noErr);
  EXPECT_EQ(_WriteShort(ref, -2), noErr);
  EXPECT_EQ(_WriteLong(ref, 0x01020304), noErr);
  EXPECT_EQ(_WriteLong(ref, -1), noErr);
  _WriteHexPString(ref, PText("0aFf7"));  // the odd last digit is ignored
  _WriteHexPString(ref, PText("4D4d"));
  _WriteHexPString(ref, PText("zz"));     // not digits: (122 - 87) * 16 + 35 = 595, byte 0x53
  _WriteHexPString(ref, PText("8"));      // nothing
  std::vector<unsigned char> expected = {0x12, 0x34, 0xFF, 0xFE, 0x01, 0x02, 0x03, 0x04,
                                         0xFF, 0xFF, 0xFF, 0xFF, 0x0A, 0xFF, 0x4D, 0x4D, 0x53};
  EXPECT_EQ(FileContents(ref), expected);
}

TEST_F(ValueWriters, AFailedWriteEndsTheWriterWithTheDiskFullCode) {
  // The value's characters are the first write, the tab the second, the line end the third.
  FaultsFailNthWrite(2);
  EXPECT_EQ(WriteVal(ref, -42, true, true), dskFulErr);
  EXPECT_EQ(Written(), "-42");  // nothing after the failed tab
  FaultsFailNthWrite(1);
  EXPECT_EQ(WriteStr(ref, PText("lost"), true, true), dskFulErr);
  EXPECT_EQ(Written(), "-42");
  FaultsFailNthWrite(3);
  EXPECT_EQ(WriteReal(ref, 2.0f, true, true), dskFulErr);
  EXPECT_EQ(Written(), "-422.00000\t");
  FaultsFailNthWrite(2);  // the unit suffix is the second write
  EXPECT_EQ(WriteStrUnits(ref, PText("A"), true, true, 3, 1), dskFulErr);
  EXPECT_EQ(Written(), "-422.00000\tA");
  FaultsFailNthWrite(1);
  EXPECT_EQ(_WriteLong(ref, 5), dskFulErr);
  FaultsFailNthWrite(1);
  EXPECT_EQ(WriteCString(ref, nullptr, false, true), dskFulErr);  // the line end itself
  EXPECT_EQ(Written(), "-422.00000\tA");
}

TEST_F(ValueWriters, ABadFileReferenceIsReported) {
  EXPECT_EQ(WriteVal(999, 1, false, false), rfNumErr);
  EXPECT_EQ(WriteStr(999, PText(""), true, false), rfNumErr);
}

}  // namespace

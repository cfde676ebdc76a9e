// The token reader and the value readers over small files: blanks, commas, tabs, CR, LF, form
// feeds and zero bytes, tokens longer than 41 characters, and the end of the file.
#include <gtest/gtest.h>

#include <string>

#include "support/fixtures.h"
#include "text/text_test_util.h"
#include "text/value_readers.h"

namespace {

class ValueReaders : public TempPrefsTest {
 protected:
  int16_t Open(const std::string& bytes) {
    int16_t r = OpenScratchFile(rootDir, "values.txt", Bytes(bytes));
    EXPECT_NE(r, 0);
    refs.push_back(r);
    return r;
  }
  void TearDown() override {
    for (int16_t r : refs) FSClose(r);
    TempPrefsTest::TearDown();
  }
  std::vector<int16_t> refs;
};

struct Token {
  std::string text;
  bool eol;
  bool eof;
};

TEST_F(ValueReaders, ReadCHFlagsLineEndsAndTheEndOfTheFile) {
  int16_t ref = Open("a\r");
  unsigned char c = 0;
  bool eol = true, eof = true;
  EXPECT_EQ(ReadCH(ref, &c, &eol, &eof), noErr);
  EXPECT_EQ(c, 'a');
  EXPECT_FALSE(eol);
  EXPECT_FALSE(eof);
  ReadCH(ref, &c, &eol, &eof);
  EXPECT_EQ(c, 13);
  EXPECT_TRUE(eol);
  EXPECT_FALSE(eof);
  EXPECT_EQ(ReadCH(ref, &c, &eol, &eof), noErr);
  EXPECT_EQ(c, kEndOfFileChar);
  EXPECT_TRUE(eol);
  EXPECT_TRUE(eof);
  // A read error at the platform (here a file that is not open) reads as the end.
  c = 0;
  EXPECT_EQ(ReadCH(999, &c, &eol, &eof), noErr);
  EXPECT_EQ(c, kEndOfFileChar);
  EXPECT_TRUE(eof);
}

TEST_F(ValueReaders, TokensOfAValueFile) {
  std::string file = "12 7,3\r";
  int16_t ref = Open(file);
  const Token expected[] = {{"12", false, false}, {"7", false, false}, {"3", true, false},
                            {"", true, true}};
  for (const Token& t : expected) {
    unsigned char token[256];
    bool eol = false, eof = false;
    EXPECT_EQ(ReadStr(ref, token, &eol, &eof), noErr);
    EXPECT_EQ(FromP(token), t.text);
    EXPECT_EQ(eol, t.eol) << t.text;
    EXPECT_EQ(eof, t.eof) << t.text;
  }
}

TEST_F(ValueReaders, SeparatorsSkippedBytesLongTokensAndTheEnd) {
  const std::string a45(45, 'A');
  std::string file = "  12\t-3.5\r\n4e2,,7\r" + a45 + "\n z\x0cq" + std::string(1, '\0') + "r";
  int16_t ref = Open(file);
  const Token expected[] = {
      {"12", false, false},    // leading blanks skipped, ended by the tab
      {"-3.5", true, false},   // ended by CR
      {"4e2", false, false},   // the LF after the CR is skipped
      {"", false, false},      // two commas: an empty token between them
      {"7", true, false},
      {std::string(41, 'A'), false, false},  // cut at 41 characters
      {"AAAA", false, false},  // the rest; the LF is passed over, the blank ends it
      {"zqr", true, true},     // form feed and zero byte passed over; the end of the file
      {"", true, true},
  };
  for (const Token& t : expected) {
    unsigned char token[256];
    std::memset(token, 0xEE, sizeof token);
    bool eol = false, eof = false;
    ReadStr(ref, token, &eol, &eof);
    EXPECT_EQ(FromP(token), t.text);
    EXPECT_EQ(eol, t.eol) << t.text;
    EXPECT_EQ(eof, t.eof) << t.text;
    EXPECT_EQ(token[42], 0xEE) << "nothing written past the 41st character";
  }
}

TEST_F(ValueReaders, ReadNumChecksItsCharacters) {
  int16_t ref = Open("5 x7 -8\r-e,");
  int32_t v = 99;
  bool eol = false, eof = false;
  EXPECT_EQ(ReadNum(ref, &v, &eol, &eof), noErr);
  EXPECT_EQ(v, 5);
  v = 99;
  EXPECT_EQ(ReadNum(ref, &v, &eol, &eof), -1);  // a letter other than e or E
  EXPECT_EQ(v, 0);
  EXPECT_EQ(ReadNum(ref, &v, &eol, &eof), noErr);
  EXPECT_EQ(v, -8);
  EXPECT_TRUE(eol);
  EXPECT_EQ(ReadNum(ref, &v, &eol, &eof), noErr);  // "-e": number characters only
  EXPECT_EQ(v, 0);
  EXPECT_FALSE(eol);
  EXPECT_EQ(ReadNum(ref, &v, &eol, &eof), noErr);  // the end: an empty token
  EXPECT_EQ(v, 0);
  EXPECT_TRUE(eof);
}

TEST_F(ValueReaders, ReadFloatParsesTokensAsReals) {
  int16_t ref = Open("1.5,-2e-1,,3\t1e45\r\n");
  const float expected[] = {1.5f, -0.2f, 0.0f, 3.0f, 1e38f, 0.0f};
  for (float e : expected) {
    float v = 99;
    bool eol = false, eof = false;
    EXPECT_EQ(ReadFloat(ref, &v, &eol, &eof), noErr);
    EXPECT_EQ(v, e);
  }
}

}  // namespace

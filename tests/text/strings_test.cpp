// Counted and zero-terminated strings: the cuts at 255 characters and at the capacity, null
// arguments, joins into the first buffer, and four-character codes. Buffers carry a guard byte
// pattern after the room they are given, so a write past the capacity shows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/faults.h"
#include "text/strings.h"
#include "text/text_test_util.h"

namespace {

constexpr unsigned char kGuard = 0xEE;

TEST(Strings, AllocateGivesAZeroFilledBufferAndNullWhenMemoryIsExhausted) {
  FaultsReset();
  char* s = AllocateCString(kLongCStringSize);
  ASSERT_NE(s, nullptr);
  for (int i = 0; i < kLongCStringSize; ++i) ASSERT_EQ(s[i], 0);
  DisposeCString(s);
  DisposeCString(nullptr);
  char* tiny = AllocateCString(3);  // too small for "<deleted>": emptied, then freed
  ASSERT_NE(tiny, nullptr);
  DisposeCString(tiny);
  FaultsFailNthAllocation(1);
  EXPECT_EQ(AllocateCString(514), nullptr);
  FaultsReset();
}

TEST(Strings, ConversionsInPlaceCutAt255) {
  char buf[512];
  std::string text(300, 'x');
  for (int i = 0; i < 300; ++i) text[i] = char('A' + i % 26);
  std::memcpy(buf, text.c_str(), 301);
  ConvertCStringToPString(buf);
  unsigned char* p = reinterpret_cast<unsigned char*>(buf);
  EXPECT_EQ(p[0], 255);
  EXPECT_EQ(FromP(p), text.substr(0, 255));

  ConvertPStringToCString(p);
  EXPECT_EQ(std::string(buf), text.substr(0, 255));

  unsigned char empty[4] = {0, 'q', 'q', 'q'};
  ConvertPStringToCString(empty);
  EXPECT_EQ(empty[0], 0);

  char abc[8] = "abc";
  ConvertCStringToPString(abc);
  EXPECT_EQ(FromP(reinterpret_cast<unsigned char*>(abc)), "abc");
  ConvertCStringToPString(nullptr);
  ConvertPStringToCString(nullptr);
}

TEST(Strings, DuplicateCStringStaysWithinItsCapacity) {
  struct Case {
    const char* src;
    int32_t capacity;
    const char* expected;  // null: destination untouched
  };
  const Case cases[] = {
      {"abcdef", 4, "abc"},      // capacity - 1 characters and the terminator
      {"abcdef", 7, "abcdef"},   // exactly fits
      {"abcdef", 6, "abcde"},
      {"abcdef", 1, ""},
      {"abcdef", 0, nullptr},    // copies nothing
      {"abcdef", -5, nullptr},
      {nullptr, 8, ""},          // a null source empties the destination
  };
  for (const Case& c : cases) {
    unsigned char dst[16];
    std::memset(dst, kGuard, sizeof dst);
    DuplicateCString(c.src, reinterpret_cast<char*>(dst), c.capacity);
    if (!c.expected) {
      EXPECT_EQ(dst[0], kGuard);
      continue;
    }
    EXPECT_STREQ(reinterpret_cast<char*>(dst), c.expected) << c.capacity;
    for (int i = c.capacity; i < 16; ++i) EXPECT_EQ(dst[i], kGuard) << "byte " << i;
  }
  DuplicateCString("abc", nullptr, 10);  // a null destination does nothing
}

TEST(Strings, DuplicatePStringCopiesLengthAndCharacters) {
  unsigned char dst[256];
  DuplicatePString(PText("hello"), dst);
  EXPECT_EQ(FromP(dst), "hello");
  DuplicatePString(nullptr, dst);
  EXPECT_EQ(dst[0], 0);
  DuplicatePString(PText("x"), nullptr);
}

TEST(Strings, ConcatPStringsCutsTheSecondAt255) {
  std::string a(200, 'a'), b(100, 'b');
  unsigned char dst[256];
  ConcatPStrings(PText(a), PText(b), dst);
  EXPECT_EQ(dst[0], 255);
  EXPECT_EQ(FromP(dst), a + std::string(55, 'b'));

  // Into the first buffer.
  PText first("left");
  ConcatPStrings(first.s, PText("+right"), first.s);
  EXPECT_EQ(FromP(first.s), "left+right");
  // Into the second buffer.
  PText second("tail");
  ConcatPStrings(PText("head-"), second.s, second.s);
  EXPECT_EQ(FromP(second.s), "head-tail");

  ConcatPStrings(nullptr, PText("only"), dst);
  EXPECT_EQ(FromP(dst), "only");
  ConcatPStrings(PText("only"), nullptr, dst);
  EXPECT_EQ(FromP(dst), "only");
  ConcatPStrings(PText(std::string(255, 'z')), PText("more"), dst);
  EXPECT_EQ(FromP(dst), std::string(255, 'z'));
  ConcatPStrings(PText("a"), PText("b"), nullptr);
}

TEST(Strings, ConcatCStringsKeepsTheFirstAndCutsTheSecond) {
  const std::string path = "HD:Logs:results";
  struct Case {
    const char* first;
    const char* second;
    int32_t capacity;
    std::string expected;
  };
  const Case cases[] = {
      {path.c_str(), "+HTML", 514, path + "+HTML"},
      {path.c_str(), "+HTML", int32_t(path.size()) + 3, path + "+H"},
      {path.c_str(), "+HTML", int32_t(path.size()) + 1, path},
      {path.c_str(), "+HTML", 5, "HD:L"},  // the first alone is cut to capacity - 1
      {nullptr, "abc", 10, "abc"},
      {"abc", nullptr, 10, "abc"},
      {nullptr, nullptr, 10, ""},
  };
  for (const Case& c : cases) {
    unsigned char dst[600];
    std::memset(dst, kGuard, sizeof dst);
    ConcatCStrings(c.first, c.second, reinterpret_cast<char*>(dst), c.capacity);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(dst)), c.expected) << c.capacity;
    EXPECT_EQ(dst[c.capacity], kGuard);
  }
  // Into the first buffer, with a capacity of 514 as the toolkit passes.
  std::vector<char> buf(kLongCStringSize, 0);
  std::strcpy(buf.data(), path.c_str());
  ConcatCStrings(buf.data(), "+HTML", buf.data(), kLongCStringSize);
  EXPECT_EQ(std::string(buf.data()), path + "+HTML");
  // A capacity of 0 or less writes nothing.
  char untouched[4] = {'k', 'k', 'k', 0};
  ConcatCStrings("a", "b", untouched, 0);
  EXPECT_EQ(untouched[0], 'k');
}

TEST(Strings, FourCharacterCodes) {
  unsigned char s[256];
  OSTypeToString(FourCC("TEXT"), s);
  EXPECT_EQ(s[0], 4);
  EXPECT_EQ(FromP(s), "TEXT");
  EXPECT_EQ(CStringToOSType("TEXT"), FourCC("TEXT"));
  EXPECT_EQ(CStringToOSType("TEXTfile"), FourCC("TEXT"));  // only the first four bytes
  EXPECT_EQ(CStringToOSType("long"), 0x6C6F6E67u);
  EXPECT_EQ(PStringToOSType(PText("Pth ")), FourCC("Pth "));
  EXPECT_EQ(PStringToOSType(s), FourCC("TEXT"));
  // Short texts contribute zero bytes; nothing past the terminator or the length is read.
  EXPECT_EQ(CStringToOSType("ab"), 0x61620000u);
  EXPECT_EQ(CStringToOSType(""), 0u);
  EXPECT_EQ(CStringToOSType(nullptr), 0u);
  const unsigned char twoChars[3] = {2, 'r', 'B'};
  EXPECT_EQ(PStringToOSType(twoChars), 0x72420000u);
  // High-bit characters keep their byte.
  OSTypeToString(0xA5C9B500u, s);
  EXPECT_EQ(s[1], 0xA5);
  EXPECT_EQ(s[2], 0xC9);
  EXPECT_EQ(s[3], 0xB5);
  EXPECT_EQ(s[4], 0x00);
}

}  // namespace

// HTML escaping: the 87-byte table exactly, the bytes that pass unchanged, the cut at 255
// characters, and the zero-terminated form.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "log/html_log.h"

namespace {

// Turns a counted string, whose first byte is its length, into a std::string; zero bytes inside
// the text survive.
std::string P(const unsigned char* s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }

// Source text in counted form: the length in s[0], then up to 255 characters.
struct Counted {
  unsigned char s[256];
  explicit Counted(const std::string& t) {
    // Without the limit a length of 300 would wrap to 44 in the single length byte.
    s[0] = static_cast<unsigned char>(t.size() > 255 ? 255 : t.size());
    std::memcpy(s + 1, t.data(), s[0]);
  }
};

// The output buffer holds the length byte and the longest possible result, 255 characters, so
// growing text cannot outrun it.
std::string Escape(const std::string& text) {
  Counted src(text);
  unsigned char out[256];
  _FixHTMLPString(src.s, out);
  return P(out);
}

// The escape table as the log's readers know it, byte and entity in hexadecimal pairs.
const char* kTable =
    "22 &quot; 26 &amp; 3C &lt; 3E &gt; 5C &#92; 80 &Auml; 81 &Aring; 82 &Ccedil; "
    "83 &Eacute; 84 &Ntilde; 85 &Ouml; 86 &Uuml; 87 &aacute; 88 &agrave; 89 &acirc; 8A &auml; "
    "8B &atilde; 8C &aring; 8D &ccedil; 8E &eacute; 8F &egrave; 90 &ecirc; 91 &euml; "
    "92 &iacute; 93 &igrave; 94 &icirc; 95 &iuml; 96 &ntilde; 97 &oacute; 98 &ograve; "
    "99 &ocirc; 9A &ouml; 9B &otilde; 9C &uacute; 9D &ugrave; 9E &ucirc; 9F &uuml; A1 &deg; "
    "A2 &cent; A3 &pound; A4 &sect; A5 &middot; A6 &para; A7 &szlig; A8 &reg; A9 &copy; "
    "AB &acute; AC &uml; AE &AElig; AF &Oslash; B1 &plusmn; B4 &yen; B5 &micro; BB &ordf; "
    "BC &ordm; BE &aelig; BF &oslash; C0 &iquest; C1 &iexcl; C2 &not; C7 &laquo; C8 &raquo; "
    "CA &nbsp; CB &Agrave; CC &Atilde; CD &Otilde; D0 &shy; D6 &divide; D8 &yuml; E1 &middot; "
    "E5 &Acirc; E6 &Ecirc; E7 &Aacute; E8 &Euml; E9 &Egrave; EA &Iacute; EB &Icirc; EC &Iuml; "
    "ED &Igrave; EE &Oacute; EF &Ocirc; F1 &Ograve; F2 &Uacute; F3 &Ucirc; F4 &Ugrave; "
    "F8 &macr; FC &cedil;";

// The high bytes that pass unchanged.
const unsigned char kUnchangedHigh[] = {
    0xA0, 0xAA, 0xAD, 0xB0, 0xB2, 0xB3, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBD, 0xC3, 0xC4, 0xC5,
    0xC6, 0xC9, 0xCE, 0xCF, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD7, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD,
    0xDE, 0xDF, 0xE0, 0xE2, 0xE3, 0xE4, 0xF0, 0xF5, 0xF6, 0xF7, 0xF9, 0xFA, 0xFB, 0xFD, 0xFE, 0xFF};

// Reads alternating pairs of hexadecimal byte and entity, so "8E &eacute;" becomes key 142. A byte
// listed twice would overwrite its first entry and show up as a size below 87.
std::map<int, std::string> ExpectedTable() {
  std::map<int, std::string> table;
  std::istringstream in(kTable);
  std::string hex, entity;
  while (in >> hex >> entity) table[std::stoi(hex, nullptr, 16)] = entity;
  return table;
}

TEST(HTMLEscape, EveryByteAsTheTableSays) {
  std::map<int, std::string> table = ExpectedTable();
  ASSERT_EQ(table.size(), 87u);
  // 87 mapped bytes, 46 high bytes that pass and 123 ASCII bytes (128 less the five for quote,
  // ampersand, both angle brackets and backslash) make 256. The sum alone would not reveal a byte
  // in both lists; the last loop of this test does.
  EXPECT_EQ(table.size() + sizeof kUnchangedHigh + (128 - 5), 256u);  // the lists cover all bytes
  int mapped = 0;
  for (int b = 0; b < 256; ++b) {
    // Built with a length, so byte 0 is tested as a one-character text and not as an empty one.
    std::string one(1, char(b));
    auto it = table.find(b);
    std::string expected = it != table.end() ? it->second : one;
    EXPECT_EQ(Escape(one), expected) << "byte " << b;
    const char* entity = _HTMLEntityOf(static_cast<unsigned char>(b));
    EXPECT_EQ(entity ? std::string(entity) : one, expected) << "byte " << b;
    // Counting separately catches a lookup that returns a byte's own character as an entity, which
    // the comparison above would accept.
    mapped += entity != nullptr;
  }
  EXPECT_EQ(mapped, 87);
  for (unsigned char b : kUnchangedHigh) EXPECT_EQ(_HTMLEntityOf(b), nullptr) << int(b);
}

TEST(HTMLEscape, Examples) {
  EXPECT_EQ(Escape("a<b & \"c\""), "a&lt;b &amp; &quot;c&quot;");
  EXPECT_EQ(Escape("\x8E"), "&eacute;");
  EXPECT_EQ(Escape("\xDB"), "\xDB");
  // Apostrophe, tab and carriage return are not in the table and must come through untouched.
  EXPECT_EQ(Escape("it's\ta\rline"), "it's\ta\rline");
  EXPECT_EQ(Escape("C:\\dir>"), "C:&#92;dir&gt;");
}

TEST(HTMLEscape, CutAt255Characters) {
  std::string plain(200, 'x');
  EXPECT_EQ(Escape(plain), plain);
  std::string amps;
  for (int i = 0; i < 50; ++i) amps += "&y";
  std::string whole;
  for (int i = 0; i < 50; ++i) whole += "&amp;y";  // 300 characters before the cut
  // Each pair grows to 6 characters, and 255 = 42 * 6 + 3, so the result ends after 42 whole pairs
  // with "&am".
  EXPECT_EQ(Escape(amps), whole.substr(0, 255));
  EXPECT_EQ(Escape(amps).size(), 255u);
  // An entity that does not fit whole is cut at the 255th character.
  std::string near(252, 'z');
  EXPECT_EQ(Escape(near + "<"), near + "&lt");
}

TEST(HTMLEscape, NullAndEmpty) {
  // The length starts at 7 so that the expected 0 proves the function wrote it.
  unsigned char out[256] = {7, 'x'};
  _FixHTMLPString(nullptr, out);
  EXPECT_EQ(out[0], 0);
  unsigned char empty[1] = {0};
  out[0] = 3;
  _FixHTMLPString(empty, out);
  EXPECT_EQ(out[0], 0);
  Counted src("<");
  // The source must stay "<" here, because the in-place call that follows starts from it.
  _FixHTMLPString(src.s, nullptr);  // nothing happens
  // The destination may be the source itself.
  _FixHTMLPString(src.s, src.s);
  // The text grows from 1 to 4 characters in its own buffer, which works because Counted reserves
  // all 256 bytes whatever the text's length.
  EXPECT_EQ(P(src.s), "&lt;");
}

// The input limit and the output limit both apply here: at most 255 characters are read, and at
// most 255 are written before the closing zero, which just fills the 256-byte buffer.
TEST(HTMLEscape, ZeroTerminatedForm) {
  char out[256];
  _FixHTMLCString("x > y \xB5m", out);
  EXPECT_STREQ(out, "x &gt; y &micro;m");
  std::string longText(300, 'a');
  longText[254] = '&';  // the 255th character is used, the 256th is not
  longText[255] = '&';
  _FixHTMLCString(longText.c_str(), out);
  EXPECT_EQ(std::string(out), std::string(254, 'a') + "&");  // "&amp;" cut to its first byte
  // A null source still leaves a valid empty string, while a null destination in the last call
  // must simply return.
  _FixHTMLCString(nullptr, out);
  EXPECT_STREQ(out, "");
  _FixHTMLCString("x", nullptr);
}

}  // namespace

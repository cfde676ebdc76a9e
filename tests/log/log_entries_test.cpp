// The entries of the HTML log byte for byte: integers, reals, texts, labelled values, and the
// one-, two- and three-column tables.
#include <filesystem>
#include <functional>

#include "log/log_test_util.h"

namespace {

// Counted string for the label and text arguments. The conversion lets a temporary be passed
// directly; it lives until the end of the full expression, which covers the logging call.
struct Counted {
  unsigned char s[256];
  explicit Counted(const std::string& t) {
    // Longer text is cut to 255, as the length must fit one byte.
    s[0] = static_cast<unsigned char>(t.size() > 255 ? 255 : t.size());
    std::memcpy(s + 1, t.data(), s[0]);
  }
  operator const unsigned char*() const { return s; }
};

// Fixture that isolates what a single call adds to the log, so the tests can compare entries byte
// for byte.
class LogEntries : public HTMLLogTest {
 protected:
  // The bytes one call writes into a new log: the file less its header and closing lines.
  std::string Entry(const std::function<void()>& write) {
    // The path is set before the call runs, because entries are refused without one.
    SetLogPath("run.txt");
    write();
    _CloseIndexHTML();
    std::string log = Disk("run/index.html");
    std::string head = HTMLHeader();
    // Both ends are checked before cutting, so an entry that damaged the header or the closing
    // lines is reported with the whole file instead of being trimmed wrongly.
    if (log.size() < head.size() + kHTMLClosing.size() || log.compare(0, head.size(), head) != 0 ||
        log.compare(log.size() - kHTMLClosing.size(), kHTMLClosing.size(), kHTMLClosing) != 0)
      return "<not a log: " + log + ">";
    std::string entry = log.substr(head.size(), log.size() - head.size() - kHTMLClosing.size());
    // Removing the folder makes the next call within the same test start a new log. Otherwise that
    // log would be reopened and would still hold the earlier entries.
    std::filesystem::remove_all(rootDir + "/run");
    return entry;
  }
};

TEST_F(LogEntries, IntegersAndReals) {
  // Starts at a value other than noErr, so the checks show that the call's own result arrived.
  OSErr err = 1;
  EXPECT_EQ(Entry([&] { err = LogVal(info, -12); }), "-12\r<br>\r");
  EXPECT_EQ(err, noErr);
  EXPECT_EQ(Entry([&] { err = Log2Vals(info, 3, -4); }), "3, -4\r<br>\r");
  EXPECT_EQ(err, noErr);
  // The smallest 32-bit integer is written as a subtraction because 2147483648 by itself does not
  // fit an int.
  EXPECT_EQ(Entry([&] { err = Log3Vals(info, 0, 2147483647, -2147483647 - 1); }),
            "0, 2147483647, -2147483648\r<br>\r");
  EXPECT_EQ(Entry([&] { err = LogReal(info, 0.5f); }), "0.50000\r<br>\r");
  EXPECT_EQ(err, noErr);
  EXPECT_EQ(Entry([&] { err = Log2Reals(info, 1.0f, -2.5f); }), "1.00000, -2.50000\r<br>\r");
  // The three reals show the three forms: plain digits, an exponent for 12345, and the short "0.0"
  // for zero. Plain values fill seven characters apart from the sign, as in 123.456 and 0.50000.
  EXPECT_EQ(Entry([&] { err = Log3Reals(info, 123.456f, 12345.0f, 0.0f); }),
            "123.456, 1.23450e+4, 0.0\r<br>\r");
  EXPECT_EQ(err, noErr);
}

TEST_F(LogEntries, Texts) {
  EXPECT_EQ(Entry([&] { LogCString(info, "a<b & \"c\""); }), "a&lt;b &amp; &quot;c&quot;\r<br>\r");
  EXPECT_EQ(Entry([&] { LogText(info, Counted("caf\x8E")); }), "caf&eacute;\r<br>\r");
  // A null text is logged like an empty one: the line end and break are still written.
  EXPECT_EQ(Entry([&] { LogCString(info, nullptr); }), "\r<br>\r");
  EXPECT_EQ(Entry([&] { LogText(info, nullptr); }), "\r<br>\r");
  // Of a 300-character text its first 255 characters are logged.
  std::string longText = std::string(255, 'q') + std::string(45, 'r');
  EXPECT_EQ(Entry([&] { LogCString(info, longText.c_str()); }), std::string(255, 'q') + "\r<br>\r");
}

TEST_F(LogEntries, LabelledValues) {
  OSErr err = 1;
  // With an integer, a carriage return stands between the number and the unit, so an empty unit
  // leaves two in a row. LogLabelReal below puts its unit directly after the number.
  EXPECT_EQ(Entry([&] { err = LogLabelVal(info, Counted("Count "), 12, Counted("")); }),
            "Count 12\r\r<br>\r");
  EXPECT_EQ(err, noErr);
  // Null label and null unit count as empty strings.
  EXPECT_EQ(Entry([&] { err = LogLabelVal(info, nullptr, -3, nullptr); }), "-3\r\r<br>\r");
  EXPECT_EQ(Entry([&] { err = LogLabelVal(info, Counted("Area "), 7, Counted("(\xB5m^2)")); }),
            "Area 7\r(&micro;m^2)\r<br>\r");
  EXPECT_EQ(Entry([&] { err = LogLabelReal(info, Counted("Length "), 2.5f, Counted("(mm)")); }),
            "Length 2.50000(mm)\r<br>\r");
  EXPECT_EQ(err, noErr);
  EXPECT_EQ(Entry([&] { err = LogLabelReal(info, Counted("a&b"), 1.0f, nullptr); }),
            "a&amp;b1.00000\r<br>\r");
}

// The markup of the tables, as a reader of the log sees it.
const std::string kTableStart =
    "<table style=\"text-align: left;\" border=\"0\" cellspacing=\"2\"cellpadding=\"2\">\r<tbody>\r";
const std::string kTableEnd = "</tbody>\r</table>\r";
// The cell is left open on purpose, because the tables close it differently: one column puts
// "</td></tr>" on one line, while two and three columns end each cell and then the row on separate
// lines.
std::string Title(const std::string& t) { return "<td style=\"vertical-align: top;\"><i>" + t + "</i><br>\r"; }
std::string Value(const std::string& v) { return "<td style=\"vertical-align: top;\">" + v + "<br>\r"; }

TEST_F(LogEntries, OneColumnTable) {
  const float values[] = {1.0f, 2.5f};
  OSErr err = 1;
  EXPECT_EQ(Entry([&] { err = LogArrayReal(info, Counted("Area"), values, 2); }),
            kTableStart + "<tr>\r" + Title("Area") + "</td></tr>\r" + "<tr>\r" + Value("1.00000") +
                "</td></tr>\r" + "<tr>\r" + Value("2.50000") + "</td></tr>\r" + kTableEnd);
  EXPECT_EQ(err, noErr);
  // With a count of 0 the title row remains; with a negative count, as in the next check, even
  // that is left out and just the empty table is written.
  EXPECT_EQ(Entry([&] { LogArrayReal(info, Counted("a<b"), values, 0); }),
            kTableStart + "<tr>\r" + Title("a&lt;b") + "</td></tr>\r" + kTableEnd);
  EXPECT_EQ(Entry([&] { LogArrayReal(info, Counted("x"), values, -1); }), kTableStart + kTableEnd);
}

TEST_F(LogEntries, TwoAndThreeColumnTables) {
  const float a[] = {1.0f, 0.05f};
  const float b[] = {-2.5f, 100.0f};
  const float c[] = {12345.0f, 0.0f};
  OSErr err = 1;
  // Each row takes the values of the same index from the arrays: the first is a[0], b[0], the
  // second a[1], b[1].
  EXPECT_EQ(Entry([&] { err = Log2ArraysReal(info, Counted("x"), Counted("y"), a, b, 2); }),
            kTableStart +
                "<tr>\r" + Title("x") + "</td>\r" + Title("y") + "</td>\r" + "</tr>\r" +
                "<tr>\r" + Value("1.00000") + "</td>\r" + Value("-2.50000") + "</td>\r" + "</tr>\r" +
                "<tr>\r" + Value("0.05000") + "</td>\r" + Value("100.000") + "</td>\r" + "</tr>\r" +
                kTableEnd);
  EXPECT_EQ(err, noErr);
  // The arrays hold two values but the count is 1, so just the first of each may appear; the
  // title's ">" is escaped like any other text.
  EXPECT_EQ(Entry([&] { err = Log3ArraysReal(info, Counted("x"), Counted("y"), Counted("z>0"), a, b, c, 1); }),
            kTableStart +
                "<tr>\r" + Title("x") + "</td>\r" + Title("y") + "</td>\r" + Title("z&gt;0") + "</td>\r" +
                "</tr>\r" +
                "<tr>\r" + Value("1.00000") + "</td>\r" + Value("-2.50000") + "</td>\r" +
                Value("1.23450e+4") + "</td>\r" + "</tr>\r" + kTableEnd);
  EXPECT_EQ(Entry([&] { Log2ArraysReal(info, Counted("x"), Counted("y"), a, b, 0); }),
            kTableStart + "<tr>\r" + Title("x") + "</td>\r" + Title("y") + "</td>\r" + "</tr>\r" +
                kTableEnd);
  // As with one column, a negative count drops the titles too.
  EXPECT_EQ(Entry([&] { Log3ArraysReal(info, Counted("x"), Counted("y"), Counted("z"), a, b, c, -5); }),
            kTableStart + kTableEnd);
}

}  // namespace

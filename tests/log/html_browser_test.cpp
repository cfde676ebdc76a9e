// The HTML log in a real browser: a written "index.html" is opened with headless Chromium and
// its DOM, as the browser built it, must hold the text entries, the labelled values and a table
// with its titles and values, every escaped character shown as itself; and a screenshot of a log
// with an image entry must show the image's own pixels (a checkerboard of two colours no page
// draws by itself), not the browser's box for a type it cannot show. Skipped when Chromium is not
// installed (Debian's package "chromium").
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <regex>

#include "log/image_log.h"
#include "log/log_test_util.h"

namespace {

struct Counted {
  unsigned char s[256];
  explicit Counted(const std::string& t) {
    s[0] = static_cast<unsigned char>(t.size());
    std::memcpy(s + 1, t.data(), s[0]);
  }
  operator const unsigned char*() const { return s; }
};

// The Chromium program, or "" when none is installed.
std::string FindChromium() {
  for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (access(candidate, X_OK) == 0) return candidate;
  return "";
}

// The DOM Chromium builds from a file, serialised; "" when it cannot be had.
std::string DumpDOM(const std::string& chromium, const std::string& file, const std::string& profile) {
  std::string command = "timeout 120 " + chromium +
                        " --headless --no-sandbox --disable-gpu --no-first-run --user-data-dir=" +
                        profile + " --dump-dom file://" + file + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  pclose(pipe);
  return out;
}

// A screenshot Chromium takes of a file, as RGB rows decoded by libpng; {} when it cannot be had.
std::vector<unsigned char> Screenshot(const std::string& chromium, const std::string& file, const std::string& profile,
                                      const std::string& shot) {
  std::remove(shot.c_str());
  const std::string command = "timeout 120 " + chromium +
                              " --headless --no-sandbox --disable-gpu --no-first-run --hide-scrollbars "
                              "--window-size=400,300 --user-data-dir=" + profile + " --screenshot=" + shot +
                              " file://" + file + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, shot.c_str())) return {};
  png.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> rows(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, rows.data(), 0, nullptr)) return {};
  return rows;
}

// Text as the DOM holds it: the serialiser writes "&", "<", ">" and the no-break space of text
// nodes as entities, everything else as the characters themselves (UTF-8).
std::string Unserialise(std::string s) {
  const std::pair<const char*, const char*> kBack[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&nbsp;", "\xC2\xA0"}, {"&amp;", "&"}};
  for (const auto& [from, to] : kBack)
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + std::strlen(to)))
      s.replace(at, std::strlen(from), to);
  return s;
}

using HTMLLogInBrowser = HTMLLogTest;

TEST_F(HTMLLogInBrowser, EntriesAndTableShowTheirCharacters) {
  std::string chromium = FindChromium();
  if (chromium.empty())
    GTEST_SKIP() << "headless Chromium is not installed (Debian package \"chromium\"); "
                    "the HTML log was not checked in a browser";

  SetLogPath("run.txt");
  LogCString(info, "a<b & \"c\" caf\x8E \\ 5\xB5m it's");
  ASSERT_EQ(LogLabelVal(info, Counted("Count "), 12, Counted("")), noErr);
  ASSERT_EQ(LogLabelReal(info, Counted("Length "), 2.5f, Counted("(\xB5m)")), noErr);
  const float area[] = {1.0f, 2.5f};
  const float ratio[] = {0.05f, 100.0f};
  ASSERT_EQ(Log2ArraysReal(info, Counted("Area (mm^2)"), Counted("T<1 & \xA1"), area, ratio, 2), noErr);
  _CloseIndexHTML();
  std::string raw = Disk("run/index.html");
  for (unsigned char c : raw) ASSERT_LT(c, 0x80) << "every non-ASCII character is escaped";

  std::string dom = DumpDOM(chromium, rootDir + "/run/index.html", rootDir + "/chromium-profile");
  ASSERT_NE(dom.find("<body>"), std::string::npos) << "no DOM from Chromium:\n" << dom;
  std::string text = Unserialise(dom);

  // The text entry, each escaped character shown as itself (é and µ in UTF-8).
  EXPECT_NE(text.find("a<b & \"c\" caf\xC3\xA9 \\ 5\xC2\xB5m it's"), std::string::npos) << dom;
  // The labelled values.
  EXPECT_NE(text.find("Count 12"), std::string::npos) << dom;
  EXPECT_NE(text.find("Length 2.50000(\xC2\xB5m)"), std::string::npos) << dom;
  // The table parsed as one, both attributes kept although no blank separates them.
  EXPECT_NE(dom.find("<table style=\"text-align: left;\" border=\"0\" cellspacing=\"2\" cellpadding=\"2\">\n<tbody>"),
            std::string::npos) << dom;
  std::regex titleCell("<td style=\"vertical-align: top;\"><i>([^<]*)</i><br>");
  std::vector<std::string> titles;
  for (std::sregex_iterator it(dom.begin(), dom.end(), titleCell), end; it != end; ++it)
    titles.push_back(Unserialise((*it)[1]));
  EXPECT_EQ(titles, (std::vector<std::string>{"Area (mm^2)", "T<1 & \xC2\xB0"}));
  std::regex valueCell("<td style=\"vertical-align: top;\">([^<]*)<br>");
  std::vector<std::string> values;
  for (std::sregex_iterator it(dom.begin(), dom.end(), valueCell), end; it != end; ++it)
    values.push_back((*it)[1]);
  EXPECT_EQ(values, (std::vector<std::string>{"1.00000", "0.05000", "2.50000", "100.000"}));
  // Two rows of values under the row of titles.
  std::regex row("<tr>");
  EXPECT_EQ(std::distance(std::sregex_iterator(dom.begin(), dom.end(), row), std::sregex_iterator()), 3);
}

TEST_F(HTMLLogInBrowser, AnImageEntryShowsItsPixels) {
  std::string chromium = FindChromium();
  if (chromium.empty())
    GTEST_SKIP() << "headless Chromium is not installed (Debian package \"chromium\"); "
                    "the HTML log's images were not checked in a browser";

  // A 64 x 48 checkerboard of 8-pixel squares, magenta and green.
  constexpr int kW = 64, kH = 48;
  std::vector<unsigned char> px;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const bool magenta = (x / 8 + y / 8) % 2 == 0;
      px.insert(px.end(), {uint8_t(magenta ? 255 : 0), uint8_t(magenta ? 0 : 255), uint8_t(magenta ? 255 : 0)});
    }
  NamedImage* image = nullptr;
  ASSERT_EQ(MakeNamedImage(PStr("logged").data(), false, kW, kH, 3, &image), noErr);
  for (int y = 0; y < kH; ++y) PutLine(image, 0, y, 3 * kW, px.data() + size_t(y) * 3 * kW);
  SetLogPath("run.txt");
  LogFREFimage(info, image, PStr("checkerboard").data());
  TossNamedImage(PStr("logged").data(), image);
  _CloseIndexHTML();
  ASSERT_TRUE(DiskExists("run/1embed.tif"));

  const std::vector<unsigned char> shot = Screenshot(chromium, rootDir + "/run/index.html",
                                                     rootDir + "/chromium-profile", rootDir + "/shot.png");
  ASSERT_FALSE(shot.empty()) << "no screenshot from Chromium";
  size_t magenta = 0, green = 0;
  for (size_t i = 0; i + 2 < shot.size(); i += 3) {
    if (shot[i] == 255 && shot[i + 1] == 0 && shot[i + 2] == 255) ++magenta;
    if (shot[i] == 0 && shot[i + 1] == 255 && shot[i + 2] == 0) ++green;
  }
  // Every pixel of the image, shown at its size: half of them of each colour.
  EXPECT_EQ(magenta, size_t(kW * kH / 2));
  EXPECT_EQ(green, size_t(kW * kH / 2));
}

}  // namespace

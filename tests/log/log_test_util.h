// Fixture for the HTML log tests: a scratch volume "HD" over the test's temporary folder, an
// ImageInfo whose string preference 2 names a text log on it, and the HTML log closed again at
// the end of every test (HTMLlogfref is one value for the whole program).
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "entry/image_info.h"
#include "entry/run_preferences.h"
#include "log/html_log.h"
#include "platform/files.h"
#include "support/fixtures.h"

class HTMLLogTest : public TempPrefsTest {
 protected:
  void SetUp() override {
    TempPrefsTest::SetUp();
    ASSERT_NE(PlatformAddVolume("HD", rootDir.c_str()), 0);
    info = new ImageInfo{};
  }
  void TearDown() override {
    _CloseIndexHTML();
    for (int i = 0; i < kStringPrefCount; ++i) SetCStrPref(info, i, nullptr);
    delete info;
    TempPrefsTest::TearDown();
  }
  // Sets the text log's colon path (relative to the volume HD).
  void SetLogPath(const std::string& rel) { SetCStrPref(info, kLogPathPref, ("HD:" + rel).c_str()); }
  // The bytes of a file of the volume, as a string.
  std::string Disk(const std::string& rel) const {
    std::vector<unsigned char> b = ReadFileBytes(rootDir + "/" + rel);
    return std::string(b.begin(), b.end());
  }
  bool DiskExists(const std::string& rel) const { return FileExists(rootDir + "/" + rel); }

  ImageInfo* info = nullptr;
};

// The header lines of a new log, each ending with a carriage return.
inline std::string HTMLHeader() {
  return "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" "
         "\"http://www.w3.org/TR/html4/loose.dtd\">\r<html>\r<head>\r</head>\r<body>\r";
}
inline const std::string kHTMLClosing = "<hr>\r</body>\r</html>\r";

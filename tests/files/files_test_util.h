// A scratch volume for the path tests: a temporary directory mapped as the volume "HD", with a
// small folder tree made on disk.
#pragma once
#include <sys/stat.h>

#include <string>

#include "platform/files.h"
#include "support/fixtures.h"

class ScratchVolumeTest : public TempPrefsTest {
 protected:
  void SetUp() override {
    TempPrefsTest::SetUp();
    vRefNum = PlatformAddVolume("HD", rootDir.c_str());
    ASSERT_NE(vRefNum, 0);
  }
  // Makes a folder of the volume by its POSIX path below the volume's directory.
  void MakeFolder(const std::string& rel) { ASSERT_EQ(mkdir((rootDir + "/" + rel).c_str(), 0755), 0); }
  void MakeFile(const std::string& rel, const std::string& bytes = "") {
    ASSERT_TRUE(WriteFileBytes(rootDir + "/" + rel, std::vector<unsigned char>(bytes.begin(), bytes.end())));
  }
  std::string Disk(const std::string& rel) const { return rootDir + "/" + rel; }
  int16_t vRefNum = 0;
};

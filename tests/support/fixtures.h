// Test fixtures shared by every test program: a temporary folder that serves as the preferences
// folder (and as a scratch volume), with the platform's fault switches reset before and after
// each test.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

// Makes a fresh empty directory under the system's temporary folder and returns its path.
std::string MakeTempDir(const char* tag);
// Removes a directory tree (used by the fixtures' tear-down).
void RemoveTree(const std::string& path);
// Reads a whole file into bytes; empty when it cannot be read.
std::vector<unsigned char> ReadFileBytes(const std::string& path);
// Writes bytes to a file, replacing it.
bool WriteFileBytes(const std::string& path, const std::vector<unsigned char>& bytes);
bool FileExists(const std::string& path);
// The names in a folder, sorted (empty when it cannot be read).
std::vector<std::string> ListFolder(const std::string& path);
// A counted string from a C string (for names in tests).
std::vector<unsigned char> PStr(const char* s);

// A test whose preferences folder is a new temporary directory, removed afterwards; every
// fault switch is off at the start and the end.
class TempPrefsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // POSIX path of a file of the preferences folder.
  std::string PrefsPath(const char* name) const { return prefsDir + "/" + name; }

  std::string rootDir;   // the temporary directory
  std::string prefsDir;  // rootDir + "/Preferences"
};

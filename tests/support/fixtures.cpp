// Temporary folders and the preferences-folder fixture for tests.
#include "support/fixtures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/faults.h"
#include "platform/files.h"

std::string MakeTempDir(const char* tag) {
  const char* base = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/maskkit-" + tag + "-XXXXXX";
  // mkdtemp writes the final name over the X characters, so it needs a writable buffer with its
  // own terminator. On failure the result is an empty string, which SetUp checks for.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) return std::string();
  return std::string(buf.data());
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  // An empty path, left by a failed MakeTempDir, is skipped. The error code overload reports a
  // failed removal without throwing, so a tear-down carries on.
  if (!path.empty()) std::filesystem::remove_all(path, ec);
}

std::vector<unsigned char> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
}

bool WriteFileBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out);
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

std::vector<std::string> ListFolder(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ec;
  // With an error code, a folder that cannot be opened gives an end iterator, so the list stays
  // empty. The order of entries is unspecified, hence the sort.
  for (const auto& e : std::filesystem::directory_iterator(path, ec))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<unsigned char> PStr(const char* s) {
  size_t n = std::strlen(s);
  // The length has to fit into one byte, so a longer text is cut to 255 characters.
  if (n > 255) n = 255;
  std::vector<unsigned char> p(256, 0);
  p[0] = static_cast<unsigned char>(n);
  std::memcpy(p.data() + 1, s, n);
  return p;
}

void TempPrefsTest::SetUp() {
  FaultsReset();
  rootDir = MakeTempDir("test");
  ASSERT_FALSE(rootDir.empty());
  prefsDir = rootDir + "/Preferences";
  std::error_code ec;
  std::filesystem::create_directory(prefsDir, ec);  // tests may write raw files there first
  PlatformSetPreferencesFolder(prefsDir.c_str());
}

void TempPrefsTest::TearDown() {
  FaultsReset();
  // The platform lets go of the folder before it is deleted.
  PlatformSetPreferencesFolder(nullptr);
  RemoveTree(rootDir);
}

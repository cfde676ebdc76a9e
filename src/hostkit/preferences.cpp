// The preferences folder, the preference file read and written whole in its layout, and the
// text log's path through the platform's colon-path converter. Relies on entry/preference_file.h
// for the layout, platform/files.h and platform/text_encoding.h, and POSIX files.
#include "hostkit/preferences.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/files.h"
#include "platform/text_encoding.h"

namespace {

// EEXIST is also reported when a plain file has the name, so stat decides whether a folder is
// really there. It follows links, so a link to a folder counts.
bool MakeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  return false;
}

}  // namespace

std::string DefaultPrefsFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A variable that is set but empty counts as unset; otherwise the path would start at the root.
  if (xdg && *xdg) return std::string(xdg) + "/maskkit/Preferences";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : ".") + "/.config/maskkit/Preferences";
}

bool MakePrefsFolder(const std::string& folder) {
  // Starts at index 1 so that the leading slash of an absolute path is not taken as a folder:
  // "/a/b/c" makes "/a", then "/a/b", and the whole path last. Failures on the way are ignored
  // because the final MakeFolder reports whether the folder exists.
  for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1))
    MakeFolder(folder.substr(0, slash));
  return MakeFolder(folder);
}

// Starts from a fully sized, cleared block and empty strings, so callers can index both whatever
// the file holds. A file shorter than the head still sets exists.
PreferenceFile ReadPreferenceFile(const std::string& folder) {
  PreferenceFile prefs;
  prefs.block.assign(kPrefBlockSize, 0);
  prefs.strings.assign(kStringPrefCount, std::string());
  std::ifstream in(folder + "/" + kPreferenceFileName, std::ios::binary);
  if (!in) return prefs;
  prefs.exists = true;
  // Only the bytes of the layout, whatever the file's length.
  std::vector<char> all(static_cast<size_t>(kPrefFileSize));
  in.read(all.data(), std::streamsize(all.size()));
  // A short file makes read fail, yet gcount still tells how many bytes arrived; trimming to that
  // count lets have() check each part against real data.
  all.resize(in.gcount() > 0 ? size_t(in.gcount()) : 0);
  auto have = [&](size_t at, size_t n) { return all.size() >= at + n; };
  if (!have(0, kPrefHeadSize)) return prefs;
  std::memcpy(prefs.block.data(), all.data(), kPrefHeadSize);
  for (int i = 0; i < kStringPrefCount; ++i) {
    const size_t at = size_t(PrefRecordAt(i));
    if (!have(at, 1)) break;
    // The length search is limited to the bytes left, so a string cut off by the end of the file
    // is not read past it.
    prefs.strings[size_t(i)].assign(all.data() + at, PrefStringLength(all.data() + at, all.size() - at));
  }
  // The block holds the tail directly after the head, while the file keeps it apart at
  // kPrefTailOffset. It is copied whole or not at all.
  if (have(kPrefTailOffset, kPrefTailSize))
    std::memcpy(prefs.block.data() + kPrefHeadSize, all.data() + kPrefTailOffset, kPrefTailSize);
  return prefs;
}

// prefs.block must hold the head and the tail, as ReadPreferenceFile sizes it; this is not checked
// here. Missing strings are written as zero bytes.
bool WritePreferenceFile(const std::string& folder, const PreferenceFile& prefs, std::string* why) {
  std::vector<uint8_t> bytes(kPrefFileSize, 0);
  std::memcpy(bytes.data(), prefs.block.data(), kPrefHeadSize);
  for (int i = 0; i < kStringPrefCount && size_t(i) < prefs.strings.size(); ++i) {
    const std::string& s = prefs.strings[size_t(i)];
    PutPrefString(s.data(), s.size(), reinterpret_cast<char*>(bytes.data() + PrefRecordAt(i)));
  }
  std::memcpy(bytes.data() + kPrefTailOffset, prefs.block.data() + kPrefHeadSize, kPrefTailSize);
  ::mkdir(folder.c_str(), 0755);
  // A temporary name of this process alone, renamed over the old file when complete.
  const std::string path = folder + "/" + kPreferenceFileName, part = path + ".part-" + std::to_string(::getpid());
  std::ofstream out(part, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  out.close();
  // Tested after close, because buffered bytes may only fail to reach the disk then. The rename
  // stays within one folder, so a reader finds either the old file or the complete new one.
  if (!out || std::rename(part.c_str(), path.c_str()) != 0) {
    *why = "cannot write " + path + ": " + std::strerror(errno);
    std::remove(part.c_str());
    return false;
  }
  return true;
}

float PrefUnitIndex(const PreferenceFile& prefs) {
  const float unit = PrefBlockFloat(prefs.block.data(), kUnitIndexOffset);
  // Must come before the zero test, or a pixel size of 0 would turn NaN into 6.
  if (std::isnan(unit)) return unit;
  // A zero in either field means unset. Otherwise the fraction is dropped, so 2.7 gives 2.
  return unit == 0.0f || PrefBlockFloat(prefs.block.data(), kPixelSizeOffset) == 0.0f ? 6.0f : std::trunc(unit);
}

float PrefPixelSize(const PreferenceFile& prefs) {
  return PrefBlockFloat(prefs.block.data(), kUnitIndexOffset) == 0.0f
             ? 1.0f / 72.0f
             : PrefBlockFloat(prefs.block.data(), kPixelSizeOffset);
}

OSErr LogPathForPreferences(const std::string& posixPath, std::string* colonPath) {
  char colon[kStringPrefSize];  // the longest string a preference holds, terminator included
  // *colonPath is changed only on success; a path too long for the buffer comes back as an error
  // instead of being cut.
  const OSErr err = PlatformColonPathOfPosixPath(posixPath.c_str(), colon, sizeof colon);
  if (err == noErr) *colonPath = colon;
  return err;
}

std::string PosixPathOfLogPreference(const std::string& colonPath) {
  char posix[4 * kStringPrefSize];  // each Mac OS Roman character is at most 3 bytes of UTF-8
  if (PlatformPosixPathOfColonPath(colonPath.c_str(), posix, sizeof posix) != noErr)
    return PreferenceTextUTF8(colonPath);
  return posix;
}

std::string PreferenceTextUTF8(const std::string& roman) {
  // Allows three bytes of UTF-8 for each character plus the terminator, so even an empty text has
  // a buffer. The result is read as a C string and ends at the first null byte.
  std::vector<char> out(roman.size() * 3 + 1);
  if (MacRomanToUTF8(reinterpret_cast<const unsigned char*>(roman.data()), roman.size(), out.data(), out.size()) < 0)
    return roman;
  return out.data();
}

// Helpers for the text tests: counted strings from literals and back.
#pragma once
#include <cstring>
#include <string>

// A counted string (256-byte buffer) holding the characters of s.
struct PText {
  unsigned char s[256];
  explicit PText(const std::string& text) {
    size_t n = text.size() > 255 ? 255 : text.size();
    s[0] = static_cast<unsigned char>(n);
    std::memcpy(s + 1, text.data(), n);
  }
  operator const unsigned char*() const { return s; }
};

// The characters of a counted string.
inline std::string FromP(const unsigned char* s) {
  return std::string(reinterpret_cast<const char*>(s + 1), s[0]);
}

#include <vector>

#include "platform/files.h"

// Creates (or empties) the file `name` in the POSIX directory dir, filled with `bytes`, and
// opens it for reading and writing with the mark at 0. Returns the reference, 0 on failure.
inline int16_t OpenScratchFile(const std::string& dir, const char* name,
                               const std::vector<unsigned char>& bytes = {}) {
  int16_t vRef = 0;
  int32_t dirID = 0;
  if (PlatformFolderOfPosixDir(dir.c_str(), &vRef, &dirID) != noErr) return 0;
  unsigned char pname[256];
  pname[0] = static_cast<unsigned char>(std::strlen(name));
  std::memcpy(pname + 1, name, pname[0]);
  FSSpec spec;
  OSErr err = FSMakeFSSpec(vRef, dirID, pname, &spec);
  if (err == fnfErr) err = FSpCreate(&spec, 0, FourCC("TEXT"), -1);
  if (err != noErr) return 0;
  int16_t ref = 0;
  if (FSpOpenDF(&spec, fsRdWrPerm, &ref) != noErr) return 0;
  SetEOF(ref, 0);
  if (!bytes.empty()) {
    int32_t n = int32_t(bytes.size());
    FSWrite(ref, &n, bytes.data());
    SetFPos(ref, fsFromStart, 0);
  }
  return ref;
}

// The bytes of an open file, from its start (the mark is left where it was).
inline std::vector<unsigned char> FileContents(int16_t ref) {
  int64_t mark = 0, eof = 0;
  GetFPos(ref, &mark);
  GetEOF(ref, &eof);
  std::vector<unsigned char> bytes(static_cast<size_t>(eof));
  SetFPos(ref, fsFromStart, 0);
  int32_t n = int32_t(eof);
  if (n > 0) FSRead(ref, &n, bytes.data());
  SetFPos(ref, fsFromStart, mark);
  return bytes;
}

inline std::vector<unsigned char> Bytes(const std::string& s) {
  return std::vector<unsigned char>(s.begin(), s.end());
}

// Resolving colon paths into file specifications and the file operations by path. A path is
// walked component by component over the platform's catalogue: the volume by name, each folder
// by GetSubfolderID, the last name by FSMakeFSSpec. A path that cannot be resolved leaves a
// specification that names no file, and the operations return the resolution's code rather than
// act on it; a missing last name (-43) is the one case that goes on, so a file can be created.
#include <cstring>

#include "files/file_paths.h"
#include "platform/memory.h"

namespace {

// The file specification of no file: the root of the system volume with an empty name.
void NoFileSpec(FSSpec* spec) {
  spec->vRefNum = -1;
  spec->parID = fsRtDirID;
  spec->name[0] = 0;
}

// A counted name from n characters (n <= 255).
void CountedName(const unsigned char* chars, size_t n, Str255 name) {
  name[0] = static_cast<unsigned char>(n);
  std::memcpy(name + 1, chars, n);
}

// Resolves a counted path against the default volume and folder.
OSErr ResolvePath(const unsigned char* path, FSSpec* spec) {
  size_t n = path[0];
  const unsigned char* chars = path + 1;
  const void* colon = std::memchr(chars, ':', n);
  if (!colon) return FSMakeFSSpec(0, 0, path, spec);  // a name in the default folder
  size_t first = size_t(static_cast<const unsigned char*>(colon) - chars);
  int16_t vRefNum = 0;
  int32_t dirID = 0;
  Str255 name;
  if (first > 0) {
    CountedName(chars, first, name);
    OSErr err = FindVolumeByName(name, &vRefNum);
    if (err) return err;
    dirID = fsRtDirID;
  }
  size_t pos = first + 1;
  while (true) {
    const void* next = std::memchr(chars + pos, ':', n - pos);
    if (!next) {
      // The last component: a file name, or nothing for a folder path ending with ":".
      CountedName(chars + pos, n - pos, name);
      return FSMakeFSSpec(vRefNum, dirID, name, spec);
    }
    size_t end = size_t(static_cast<const unsigned char*>(next) - chars);
    CountedName(chars + pos, end - pos, name);
    if (name[0] == 0) return bdNamErr;  // an empty folder name
    OSErr err = GetSubfolderID(vRefNum, dirID, name, &dirID);
    if (err) return err == fnfErr ? dirNFErr : err;
    pos = end + 1;
  }
}

// Resolution for the operations: 0 or -43 lets them go on with spec.
OSErr SpecForOperation(const char* path, FSSpec* spec) {
  OSErr err = CStringToFSSpec(path, spec);
  return err == fnfErr ? noErr : err;
}

}  // namespace

OSErr CStringToFSSpec(const char* path, FSSpec* spec) {
  if (!spec) return paramErr;
  NoFileSpec(spec);
  if (!path || !path[0]) return noErr;  // names no file; the operation reports it
  Str255 counted;
  CountedName(reinterpret_cast<const unsigned char*>(path), strnlen(path, 255), counted);
  FSSpec resolved;
  OSErr err = ResolvePath(counted, &resolved);
  if (err == noErr || err == fnfErr) *spec = resolved;
  return err;
}

OSErr FSOpenPath(const char* path, int16_t* refNum) {
  if (refNum) *refNum = 0;
  FSSpec spec;
  OSErr err = SpecForOperation(path, &spec);
  if (err) return err;
  return FSpOpenDF(&spec, fsCurPerm, refNum);
}

OSErr FSCreatePath(const char* path, OSType creator, OSType fileType) {
  FSSpec spec;
  OSErr err = SpecForOperation(path, &spec);
  if (err) return err;
  constexpr int16_t kSystemScript = -1;
  return FSpCreate(&spec, creator, fileType, kSystemScript);
}

OSErr FSDeletePath(const char* path) {
  FSSpec spec;
  OSErr err = SpecForOperation(path, &spec);
  if (err) return err;
  return FSpDelete(&spec);
}

OSErr FSOpenAndAppendPath(const char* path, int16_t* refNum, int32_t* lines) {
  if (lines) *lines = 0;
  if (refNum) *refNum = 0;
  FSSpec spec;
  OSErr err = SpecForOperation(path, &spec);
  if (err) return err;
  int16_t ref = 0;
  err = FSpOpenDF(&spec, fsRdWrPerm, &ref);
  if (err) return err;
  unsigned char* block = reinterpret_cast<unsigned char*>(NewPtr(kAppendBlockSize));
  if (!block) {
    FSClose(ref);
    return memFullErr;
  }
  int32_t count = 0;
  SetFPos(ref, fsFromStart, 0);
  while (true) {
    int32_t got = kAppendBlockSize;
    OSErr readErr = FSRead(ref, &got, block);
    for (int32_t i = 0; i < got; ++i) count += block[i] == 13;
    // The end of the file delivers its last bytes with -39; the next read delivers nothing.
    if (got == 0 || (readErr != noErr && readErr != eofErr)) break;
  }
  DisposePtr(reinterpret_cast<Ptr>(block));
  SetFPos(ref, fsFromLEOF, 0);
  if (lines) *lines = count;
  if (refNum) *refNum = ref;
  return noErr;
}

void SetDefaultPath(const char* path) {
  FSSpec spec;
  CStringToFSSpec(path, &spec);
}

void SFSetDefaultPath(const char* /*path*/) {}

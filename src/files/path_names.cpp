// The text of paths: the full path of a folder from the platform's catalogue (walking parent
// identifiers up to the volume's root), of a file specification, of the document being filtered,
// and the folder and file-name parts of a path. Every write is bounded by the caller's size; a
// text that does not fit is cut and marked with the ellipsis.
#include <cstring>

#include "entry/image_info.h"
#include "files/file_paths.h"
#include "host/filter_record.h"

namespace {

// Copies the n characters of part into out (max + 1 bytes), cut with the ellipsis when longer
// than max.
void CopyPart(const char* part, size_t n, char* out, int32_t max) {
  if (n <= size_t(max)) {
    std::memcpy(out, part, n);
    out[n] = '\0';
  } else if (max == 0) {
    out[0] = '\0';
  } else {
    std::memcpy(out, part, size_t(max) - 1);
    out[max - 1] = static_cast<char>(kEllipsis);
    out[max] = '\0';
  }
}

}  // namespace

OSErr PathFromDirID(int32_t dirID, int16_t vRefNum, char* out, int32_t size) {
  if (!out || size < 1) return paramErr;
  out[0] = '\0';
  // Walk up from the folder, noting each one, to the root (or the first failing look-up).
  int32_t chain[kMaxFolderDepth];
  int count = 0;
  int32_t id = dirID;
  while (true) {
    int32_t parent = 0;
    OSErr err = GetDirectoryInfo(vRefNum, id, nullptr, &parent);
    if (err) {
      if (count == 0) return err;
      break;
    }
    chain[count++] = id;
    if (id == fsRtDirID || count == kMaxFolderDepth) break;
    id = parent;
  }
  // From the top down, each name and its colon while they fit.
  int32_t len = 0;
  for (int k = count - 1; k >= 0; --k) {
    Str255 name;
    OSErr err = GetDirectoryInfo(vRefNum, chain[k], name, nullptr);
    if (err) return err;
    if (len + name[0] + 2 > size) break;
    std::memcpy(out + len, name + 1, name[0]);
    len += name[0];
    out[len++] = ':';
    out[len] = '\0';
  }
  return noErr;
}

OSErr FSSpecToCString(const FSSpec* spec, char* out, int32_t size) {
  if (!spec || !out || size < 1) return paramErr;
  OSErr err = PathFromDirID(spec->parID, spec->vRefNum, out, size);
  if (err) return err;
  int32_t len = int32_t(std::strlen(out));
  int32_t n = spec->name[0];
  if (len + n < size) {
    std::memcpy(out + len, spec->name + 1, size_t(n));
    out[len + n] = '\0';
    return noErr;
  }
  int32_t keep = size - len - 2;
  if (keep >= 0) {
    std::memcpy(out + len, spec->name + 1, size_t(keep));
    out[len + keep] = static_cast<char>(kEllipsis);
    out[len + keep + 1] = '\0';
  } else if (len > 0) {
    // The folder path alone fills the buffer (len == size - 1): no name character fits, so
    // the path's own last character gives way to the ellipsis.
    out[len - 1] = static_cast<char>(kEllipsis);
  }
  return noErr;
}

OSErr GetFilePathCString(ImageInfo* info, char* out, int32_t size) {
  if (!out) return noErr;
  const FSSpec* spec = nullptr;
  if (info && info->filterRecord && info->filterRecord->documentInfo)
    spec = info->filterRecord->documentInfo->fileSpec;
  if (!spec) {
    if (size > 0) out[0] = '\0';
    return fnfErr;
  }
  FSSpecToCString(spec, out, size);
  return noErr;
}

void FileNameFromPath(const char* path, char* out, int32_t max) {
  if (!out || max < 0) return;
  if (!path) {
    out[0] = '\0';
    return;
  }
  const char* part = std::strrchr(path, ':');
  if (!part) part = path;
  CopyPart(part, std::strlen(part), out, max);
}

void StripFileNameOffPath(const char* path, char* out, int32_t max) {
  if (!out || max < 0) return;
  const char* last = path ? std::strrchr(path, ':') : nullptr;
  if (!last) {
    out[0] = '\0';  // null, empty, or a bare name: no folder part
    return;
  }
  CopyPart(path, size_t(last - path) + 1, out, max);
}

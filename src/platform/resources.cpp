// Resource files beside the library. The default folder comes from dladdr on a function of this
// file: the platform library is linked into each plug-in, so the address lies in the plug-in's
// own shared library (or in the program, for a test), whose directory holds "resources".
#include "platform/resources.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "platform/memory.h"

namespace {

std::string gOverride;
std::string gDefault;
OSErr gResError = noErr;

// The directory of the module holding this code, or "." when it cannot be found.
std::string ModuleDirectory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ModuleDirectory), &info) == 0 || !info.dli_fname)
    return ".";
  std::string path = info.dli_fname;
  // The main program's name may be relative, or a bare name found on the PATH.
  char resolved[PATH_MAX];
  if (path.find('/') == std::string::npos) {
    const ssize_t n = readlink("/proc/self/exe", resolved, sizeof resolved - 1);
    if (n > 0) path.assign(resolved, size_t(n));
  } else if (realpath(path.c_str(), resolved)) {
    path = resolved;
  }
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

OSErr PlatformResourceFileName(OSType type, int16_t id, char* out, size_t cap) {
  if (!out || cap == 0) return paramErr;
  std::string name;
  for (int shift = 24; shift >= 0; shift -= 8) {
    unsigned char c = static_cast<unsigned char>(type >> shift);
    if (c < 0x20 || c > 0x7E || c == '/' || c == '%' || c == '\\') {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      name += hex;
    } else {
      name.push_back(char(c));
    }
  }
  name += "_" + std::to_string(id);
  if (name.size() + 1 > cap) {
    out[0] = 0;
    return paramErr;
  }
  name.copy(out, name.size());
  out[name.size()] = 0;
  return noErr;
}

void PlatformSetResourceFolder(const char* posixDir) {
  gOverride = posixDir ? posixDir : "";
}

const char* PlatformResourceFolderPath() {
  if (!gOverride.empty()) return gOverride.c_str();
  if (gDefault.empty()) {
    std::string dir = ModuleDirectory();
    gDefault = (dir == "/" ? std::string() : dir) + "/resources";
  }
  return gDefault.c_str();
}

Handle GetResource(OSType type, int16_t id) {
  char name[64];
  PlatformResourceFileName(type, id, name, sizeof name);
  std::string path = std::string(PlatformResourceFolderPath()) + "/" + name;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) close(fd);
    gResError = resNotFound;
    return nullptr;
  }
  Handle h = NewHandle(Size(st.st_size));
  if (!h) {
    close(fd);
    gResError = memFullErr;
    return nullptr;
  }
  // A file that shrinks while it is read keeps what was read; one that grows is cut.
  Size got = 0;
  while (got < Size(st.st_size)) {
    ssize_t n = read(fd, *h + got, size_t(Size(st.st_size) - got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
  }
  close(fd);
  if (got < Size(st.st_size)) SetHandleSize(h, got);
  gResError = noErr;
  return h;
}

void ReleaseResource(Handle resource) { DisposeHandle(resource); }

OSErr ResError() { return gResError; }

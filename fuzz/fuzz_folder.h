// What the file-reading fuzz targets share: one scratch folder per process (on a memory file
// system when there is one) that serves as the preferences folder, and a writer of a whole file
// into it. Relies on the platform's preferences-folder switch.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/files.h"

// The scratch preferences folder, made and installed on first use.
inline const std::string& FuzzFolder() {
  static const std::string folder = [] {
    std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string templ = base + "/maskkit-fuzz-XXXXXX";
    char* made = mkdtemp(templ.data());
    if (!made) std::abort();
    PlatformSetPreferencesFolder(made);
    return std::string(made);
  }();
  return folder;
}

// Replaces the file `name` of the scratch folder with the given bytes.
inline void FuzzWriteFile(const char* name, const uint8_t* data, size_t size) {
  const std::string path = FuzzFolder() + "/" + name;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += size_t(n);
  }
  close(fd);
}

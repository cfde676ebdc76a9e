// The host program's shared command-line services: strict numbers, file identity, the kinds of
// image the operation runs on and the run-log lock. Relies on POSIX calls only; the preference
// file is read through hostkit/preferences.h.
#include "command_line.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/filter_record.h"
#include "hostkit/preferences.h"

// Accepts digits alone, so a sign, a space, a decimal point or an empty text fails. *value is
// written only on success, so a caller's default survives a bad argument.
bool ParseWholeNumber(const char* text, int64_t min, int64_t max, int64_t* value) {
  if (!text || !*text) return false;
  int64_t v = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    const int digit = *p - '0';
    // Tested before the multiplication, because signed overflow is undefined: v * 10 + digit fits
    // exactly when v is at most (INT64_MAX - digit) / 10.
    if (v > (INT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  if (v < min || v > max) return false;
  *value = v;
  return true;
}

// One trailing letter scales the number by a power of 1024; without a letter the number is bytes.
// "4G" gives shift 30 and 4 << 30 = 4294967296.
bool ParseMemorySize(const char* text, int64_t* bytes) {
  if (!text || !*text) return false;
  std::string digits = text;
  int shift = 0;
  switch (digits.back()) {
    case 'k': case 'K': shift = 10; break;
    case 'm': case 'M': shift = 20; break;
    case 'g': case 'G': shift = 30; break;
    case 't': case 'T': shift = 40; break;
    default: break;
  }
  if (shift > 0) digits.pop_back();
  int64_t n = 0;
  // The ceiling of 2^50 bytes is shifted down to the unit first, so the shift back up cannot
  // overflow: with "t" the largest number taken is 1024.
  if (!ParseWholeNumber(digits.c_str(), 1, (int64_t(1) << 50) >> shift, &n)) return false;
  n <<= shift;
  // The floor is checked in bytes, after scaling: "64k" passes and "65535" does not.
  if (n < (int64_t(64) << 10)) return false;
  *bytes = n;
  return true;
}

// v is filled as the parts are read, so after a false return it may hold some of the new numbers.
bool ParseRectangle(const char* text, int32_t v[4]) {
  if (!text) return false;
  const std::string s = text;
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    const size_t comma = s.find(',', start);
    if ((i < 3) != (comma != std::string::npos)) return false;  // exactly three commas
    const std::string part = s.substr(start, i < 3 ? comma - start : std::string::npos);
    int64_t n = 0;
    // The first two numbers may be 0, the last two must be at least 1.
    if (!ParseWholeNumber(part.c_str(), i < 2 ? 0 : 1, int64_t(1) << 30, &n)) return false;  // a page's largest side
    v[i] = int32_t(n);
    start = comma + 1;
  }
  return true;
}

std::string AbsolutePath(const std::string& p) {
  if (!p.empty() && p[0] == '/') return p;
  char cwd[PATH_MAX];
  if (!::getcwd(cwd, sizeof cwd)) return p;
  return std::string(cwd) + "/" + p;
}

// Works one component at a time so that a path whose end does not exist yet can still be resolved.
// If /a/link points to /b, "/a/link/new.png" becomes "/b/new.png" even before new.png exists.
std::string ResolvedPath(const std::string& p) {
  const std::string absolute = AbsolutePath(p);
  std::string resolved = "/";
  bool real = true;  // resolved exists and has no links or dots in it
  size_t i = 0;
  while (i < absolute.size()) {
    while (i < absolute.size() && absolute[i] == '/') ++i;
    const size_t j = absolute.find('/', i);
    const std::string part = absolute.substr(i, j == std::string::npos ? std::string::npos : j - i);
    i = j == std::string::npos ? absolute.size() : j;
    if (part.empty() || part == ".") continue;
    // Links before this point are already followed, so ".." goes to the parent of the link's
    // target, as the kernel would. At the root it stays at the root.
    if (part == "..") {
      const size_t slash = resolved.rfind('/');
      resolved = slash == 0 || slash == std::string::npos ? "/" : resolved.substr(0, slash);
      continue;
    }
    const std::string candidate = (resolved == "/" ? "" : resolved) + "/" + part;
    char buffer[PATH_MAX];
    if (real && ::realpath(candidate.c_str(), buffer)) {
      resolved = buffer;
    } else {
      resolved = candidate;
      // Once a component cannot be resolved, the rest is appended as text, with no further
      // lookups.
      real = false;
    }
  }
  return resolved;
}

bool SameFile(const std::string& input, const std::string& output) {
  struct stat in {}, out {};
  if (::stat(input.c_str(), &in) != 0) return false;
  // Device and inode together identify a file, so hard links and symbolic links to the input count
  // as the same file.
  if (::stat(output.c_str(), &out) == 0) return in.st_dev == out.st_dev && in.st_ino == out.st_ino;
  struct stat link {};
  if (::lstat(output.c_str(), &link) == 0) return false;  // a dangling link: the write replaces the link
  return ResolvedPath(output) == ResolvedPath(input);
}

std::string NotARegularFile(const std::string& path) {
  struct stat st {};
  // An empty result also covers a path that stat cannot reach, so it does not prove that the file
  // exists.
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return std::string();
  if (S_ISDIR(st.st_mode)) return "is a folder";
  if (S_ISFIFO(st.st_mode)) return "is a FIFO";
  if (S_ISSOCK(st.st_mode)) return "is a socket";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "is a device";
  return "is not a regular file";
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  size_t end = folder.size();
  while (end > 1 && folder[end - 1] == '/') --end;
  // The root keeps its only slash and gets no second one: "/" and "a" give "/a", "out//" and "a"
  // give "out/a".
  return folder.substr(0, end) + (end == 1 && folder[0] == '/' ? "" : "/") + name;
}

// Trailing slashes are dropped first, so "a/b/" gives "b"; "/" alone gives an empty string.
std::string BaseName(const std::string& p) {
  std::string s = p;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  const size_t slash = s.rfind('/');
  return slash == std::string::npos ? s : s.substr(slash + 1);
}

bool RunLogIsSet(const std::string& prefs) { return !ReadPreferenceFile(prefs).strings[kPrefLogPathString].empty(); }

// Waits until any other holder lets go. The caller owns the returned descriptor and holds the lock
// until it passes it to ReleaseRunLogLock; -1 means no lock is held.
int TakeRunLogLock(const std::string& prefs) {
  const std::string path = prefs + "/maskkit-run-logs.lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX) != 0) {  // EINTR: interrupted while waiting
    ::close(fd);
    return -1;
  }
  return fd;
}

// Takes the -1 of a failed TakeRunLogLock too, and leaves the lock file in place for the next run.
void ReleaseRunLogLock(int fd) {
  if (fd >= 0) ::close(fd);  // closing releases the lock
}

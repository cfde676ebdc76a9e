// File stand-ins over POSIX. Volumes map names to directories, folder identifiers are handed out
// on first use and remembered for the life of the process, open files are a table of POSIX
// descriptors with a mark of our own (every read and write is positioned), and names are checked
// and converted between Mac OS Roman and UTF-8 at this boundary.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <deque>
#include <vector>

#include "platform/faults.h"
#include "platform/text_encoding.h"

namespace {

// Entries are added or given a new root by PlatformAddVolume and are not removed, so a vRefNum
// stays valid once handed out.
struct Volume {
  int16_t vRefNum;
  std::string name;       // Mac OS Roman
  std::string posixRoot;  // absolute, no trailing slash except "/"
};

// One folder known to the program. The pair of vRefNum and dirID identifies it; the record is kept
// in memory only, so finding one does not show that the folder still exists on disk.
struct Folder {
  int16_t vRefNum;
  int32_t dirID;
  int32_t parentID;
  std::string name;   // Mac OS Roman (the volume's name for a root folder)
  std::string posix;  // absolute POSIX path
};

// A slot of the open-file table. The mark is the byte offset of the next read or write; the
// descriptor's own offset plays no part, because pread and pwrite take the position as an
// argument.
struct OpenFile {
  bool inUse;
  int fd;
  int64_t mark;
};

constexpr int kMaxOpenFiles = 1024;

// This is a vector, so adding a volume can move the entries: do not keep a Volume pointer across
// PlatformAddVolume.
std::vector<Volume>& Volumes() {
  static std::vector<Volume> v = {{-1, "Root", "/"}};
  return v;
}

// A deque, because push_back leaves pointers to the existing records valid.
// PlatformFolderOfPosixDir depends on that when it holds a parent record while its subfolder is
// added. The erasing in PlatformAddVolume does invalidate such pointers.
std::deque<Folder>& Folders() {
  static std::deque<Folder> f;
  return f;
}

// One counter serves all volumes and never goes back, so the identifier of a forgotten folder is
// not given to another one.
int32_t gNextDirID = 100;
uint32_t gVolumeChanges = 0;  // counts the changes of the volumes' mapping (PlatformAddVolume)
uint32_t gPluginCalls = 0;    // counts the plug-in calls begun, so that each looks again
bool gInPluginCall = false;
// Reference number n uses slot n - 1. Static storage starts zeroed, so every slot begins free.
OpenFile gFiles[kMaxOpenFiles];
std::string gPrefsOverride;
// Worked out once from the environment and then kept, so later changes to the variables have no
// effect.
std::string gPrefsDefault;
const char* kFinderInfoAttr = "user.maskkit.finderinfo";

// Codes not listed become ioErr. FSWrite and AllocateContig build on this: they treat ioErr as the
// general case and replace it or fall back to it.
OSErr ErrnoToOSErr(int e) {
  switch (e) {
    case ENOENT: return fnfErr;
    case ENOTDIR: return dirNFErr;
    case EEXIST: return dupFNErr;
    case ENOSPC:
    case EDQUOT: return dskFulErr;
    case EACCES:
    case EPERM: return permErr;
    case EROFS: return wPrErr;
    case EBUSY:
    case ETXTBSY: return fBsyErr;
    case EMFILE:
    case ENFILE: return tmfoErr;
    case ENAMETOOLONG: return bdNamErr;
    case ENOMEM: return memFullErr;
    // Callers that want to report a folder as notAFileErr must test for EISDIR before they call
    // this.
    case EISDIR: return fnfErr;
    default: return ioErr;
  }
}

// The root already ends in a slash, so joining it like the others would give "//name".
std::string JoinPosix(const std::string& dir, const std::string& name) {
  if (dir == "/") return "/" + name;
  return dir + "/" + name;
}

// Checks a Mac OS Roman name and gives its on-disk UTF-8 form ("/" stored as ":").
OSErr DiskNameOf(const unsigned char* chars, size_t n, std::string* disk) {
  // Empty, "." and ".." are refused because on disk they would mean the folder itself or its
  // parent instead of an item in it.
  if (n == 0) return bdNamErr;
  if (n == 1 && chars[0] == '.') return bdNamErr;
  if (n == 2 && chars[0] == '.' && chars[1] == '.') return bdNamErr;
  std::string mac;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = chars[i];
    // A zero byte would cut the POSIX path short, and a colon separates the parts of a colon path,
    // so neither can be part of a name.
    if (c == 0 || c == ':') return bdNamErr;
    mac.push_back(c == '/' ? ':' : char(c));
  }
  char utf8[1024];
  long len = MacRomanToUTF8(reinterpret_cast<const unsigned char*>(mac.data()), mac.size(), utf8,
                            sizeof utf8);
  // The limit counts UTF-8 bytes, not characters. Accented letters take more than one byte, so a
  // name full of them reaches it sooner than a plain one.
  if (len < 0 || len > kMaxNameBytes) return bdNamErr;
  disk->assign(utf8, size_t(len));
  return noErr;
}

// The Mac OS Roman form of an on-disk name (":" shown as "/").
std::string MacNameOf(const std::string& disk) {
  unsigned char buf[1024];
  long n = UTF8ToMacRoman(disk.c_str(), buf, sizeof buf);
  std::string mac;
  if (n < 0) {
    for (unsigned char c : disk) mac.push_back(c < 0x80 ? char(c) : '?');
  } else {
    mac.assign(reinterpret_cast<char*>(buf), size_t(n));
  }
  for (char& c : mac)
    if (c == ':') c = '/';
  return mac;
}

const Volume* FindVolume(int16_t vRefNum) {
  // Zero and kOnSystemDisk both stand for the system volume, whose number is -1.
  if (vRefNum == kOnSystemDisk || vRefNum == 0) vRefNum = -1;
  for (const Volume& v : Volumes())
    if (v.vRefNum == vRefNum) return &v;
  return nullptr;
}

// Both keys are needed: every volume's root has the same dirID, fsRtDirID.
const Folder* FindFolderRec(int16_t vRefNum, int32_t dirID) {
  if (vRefNum == kOnSystemDisk || vRefNum == 0) vRefNum = -1;
  for (const Folder& f : Folders())
    if (f.vRefNum == vRefNum && f.dirID == dirID) return &f;
  return nullptr;
}

// The folder record of a volume's root, made on first use.
const Folder* RootFolder(const Volume* v) {
  if (const Folder* f = FindFolderRec(v->vRefNum, fsRtDirID)) return f;
  Folders().push_back({v->vRefNum, fsRtDirID, fsRtParID, v->name, v->posixRoot});
  return &Folders().back();
}

// Writes *err only on failure, so callers set it to noErr first. A dirID of 0 means the volume's
// root. The disk is not consulted.
const Folder* LookupFolder(int16_t vRefNum, int32_t dirID, OSErr* err) {
  const Volume* v = FindVolume(vRefNum);
  if (!v) {
    *err = nsvErr;
    return nullptr;
  }
  if (dirID == fsRtDirID || dirID == 0) return RootFolder(v);
  const Folder* f = FindFolderRec(v->vRefNum, dirID);
  if (!f) *err = dirNFErr;
  return f;
}

// Registers (or finds) the subfolder of `parent` whose on-disk name is diskName.
const Folder* RegisterSubfolder(const Folder* parent, const std::string& diskName) {
  // Does not check the disk, so callers first make sure that the folder exists, by mkdir or stat.
  // Asking again for the same parent and path returns the same record, which keeps a folder's
  // identifier stable.
  std::string posix = JoinPosix(parent->posix, diskName);
  int16_t vRef = parent->vRefNum;
  int32_t parentID = parent->dirID;
  for (const Folder& f : Folders())
    if (f.vRefNum == vRef && f.parentID == parentID && f.posix == posix) return &f;
  Folders().push_back({vRef, gNextDirID++, parentID, MacNameOf(diskName), posix});
  return &Folders().back();
}

OpenFile* FileOf(int16_t refNum) {
  // Reference numbers out of range and those of closed files both give null, which the callers
  // turn into rfNumErr.
  if (refNum < 1 || refNum > kMaxOpenFiles) return nullptr;
  OpenFile* f = &gFiles[refNum - 1];
  return f->inUse ? f : nullptr;
}

// POSIX path of the item a spec names; checks the name.
OSErr PosixOfSpec(const FSSpec* spec, std::string* path) {
  // The item need not exist: only its folder must be known and its name acceptable. name[0] holds
  // the length, and the characters follow it.
  if (!spec) return paramErr;
  OSErr err = noErr;
  const Folder* dir = LookupFolder(spec->vRefNum, spec->parID, &err);
  if (!dir) return err;
  std::string disk;
  err = DiskNameOf(spec->name + 1, spec->name[0], &disk);
  if (err) return err;
  *path = JoinPosix(dir->posix, disk);
  return noErr;
}

// Makes an absolute path with no ".", "..", doubled or trailing slashes, by text alone. For
// example "/a/./b//../c/" collects a and b, drops b at "..", adds c and gives "/a/c". Since links
// are not followed, ".." after a symbolic link removes the link's name.
std::string NormalisePosix(const char* p) {
  std::string in = p;
  if (in.empty() || in[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) in = std::string(cwd) + "/" + in;
  }
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < in.size()) {
    size_t j = in.find('/', i);
    if (j == std::string::npos) j = in.size();
    std::string part = in.substr(i, j - i);
    if (part == "..") {
      // At the root there is nothing left to drop, so ".." stays at the root.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

bool MakeDirectories(const std::string& path) {
  std::string partial;
  // The path must be absolute; starting at 1 skips the leading slash. "/a/b" makes "/a" first and
  // then "/a/b".
  size_t i = 1;
  while (true) {
    size_t j = path.find('/', i);
    partial = path.substr(0, j);
    if (!partial.empty() && mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
    if (j == std::string::npos) break;
    i = j + 1;
  }
  // mkdir reports EEXIST for a plain file of that name too, so the last step checks that the
  // result really is a folder.
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void CopyToStr255(const std::string& s, Str255 out) {
  // Longer strings are cut to 255 characters, the most a length byte can express. No terminator is
  // written.
  size_t n = s.size() > 255 ? 255 : s.size();
  out[0] = static_cast<unsigned char>(n);
  std::memcpy(out + 1, s.data(), n);
}

}  // namespace

// ---- specifications and files by specification -----------------------------------------------

OSErr FSMakeFSSpec(int16_t vRefNum, int32_t dirID, ConstStr255Param name, FSSpec* spec) {
  // When only the item itself is missing, the result is fnfErr but the spec is completely filled
  // in, so it can still be handed to FSpCreate or FSpDirCreate. With earlier errors it is not
  // complete.
  if (!spec) return paramErr;
  OSErr err = noErr;
  const Folder* dir = LookupFolder(vRefNum, dirID, &err);
  if (!dir) return err;
  spec->vRefNum = dir->vRefNum;
  // A missing or empty name asks for the folder dirID itself, so the spec names it from its
  // parent. For a root that gives fsRtParID and the volume's name.
  if (!name || name[0] == 0) {
    // The folder itself.
    spec->parID = dir->parentID;
    CopyToStr255(dir->name, spec->name);
    return noErr;
  }
  std::string disk;
  err = DiskNameOf(name + 1, name[0], &disk);
  if (err) return err;
  spec->parID = dir->dirID;
  std::memcpy(spec->name, name, size_t(name[0]) + 1);
  struct stat st;
  // lstat does not follow links, so a symbolic link whose target is gone still counts as present.
  if (lstat(JoinPosix(dir->posix, disk).c_str(), &st) != 0) return fnfErr;
  return noErr;
}

OSErr FSpCreate(const FSSpec* spec, OSType creator, OSType fileType, int16_t /*scriptTag*/) {
  std::string path;
  OSErr err = PosixOfSpec(spec, &path);
  if (err) return err;
  // O_EXCL makes an existing item fail with dupFNErr and leaves its contents alone. The new file
  // is not left open; FSpOpenDF does that separately.
  int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) return ErrnoToOSErr(errno);
  unsigned char info[8];
  for (int i = 0; i < 4; ++i) {
    // Bytes 0 to 3 hold the type and 4 to 7 the creator, highest byte first: for i = 0 the shift
    // is 24, for i = 3 it is 0. FSpGetFInfo reads them back in this order.
    info[i] = static_cast<unsigned char>(fileType >> (24 - 8 * i));
    info[4 + i] = static_cast<unsigned char>(creator >> (24 - 8 * i));
  }
  (void)fsetxattr(fd, kFinderInfoAttr, info, sizeof info, 0);  // kept where the system allows
  close(fd);
  return noErr;
}

OSErr FSpGetFInfo(const FSSpec* spec, OSType* creator, OSType* fileType) {
  std::string path;
  OSErr err = PosixOfSpec(spec, &path);
  if (err) return err;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return ErrnoToOSErr(errno);
  // A file without the attribute, or with one of another size, is no error: both codes are then 0.
  unsigned char info[8] = {0};
  OSType t = 0, c = 0;
  if (getxattr(path.c_str(), kFinderInfoAttr, info, sizeof info) == 8) {
    for (int i = 0; i < 4; ++i) {
      t = (t << 8) | info[i];
      c = (c << 8) | info[4 + i];
    }
  }
  if (creator) *creator = c;
  if (fileType) *fileType = t;
  return noErr;
}

OSErr FSpOpenDF(const FSSpec* spec, int8_t permission, int16_t* refNum) {
  // Cleared first, so that after any failure the caller holds 0, a number FileOf refuses.
  if (refNum) *refNum = 0;
  std::string path;
  OSErr err = PosixOfSpec(spec, &path);
  if (err) return err;
  OSErr forced;
  // Asked after the name check, so an open refused for its name is not counted. The code is set
  // only when the result is true.
  if (FaultsOpenFails(&forced)) return forced;
  int slot = -1;
  // The lowest free slot is taken, so the number of a closed file is soon given out again.
  for (int i = 0; i < kMaxOpenFiles; ++i)
    if (!gFiles[i].inUse) {
      slot = i;
      break;
    }
  if (slot < 0) return tmfoErr;
  // Anything but a regular file is refused before it is opened (opening a device can act on
  // it); the open itself neither waits on a pipe nor takes a terminal, should one take the
  // name in between.
  struct stat before;
  // If stat fails, nothing is decided here; the open below fails in turn and supplies the error
  // code.
  if (stat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) return notAFileErr;
  int flags = (permission == fsRdPerm ? O_RDONLY : O_RDWR) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = open(path.c_str(), flags);
  // Only fsCurPerm, which accepts whatever access there is, falls back to reading. Other requests
  // for writing report the error.
  if (fd < 0 && permission == fsCurPerm && (errno == EACCES || errno == EROFS))
    fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == EISDIR ? notAFileErr : ErrnoToOSErr(errno);
  struct stat st;
  // Checked again on the descriptor, because the name may have come to mean something else since
  // the stat above.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return notAFileErr;
  }
  // Waiting was switched off for the open alone; reads and writes use the descriptor in its usual
  // blocking state.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  gFiles[slot] = {true, fd, 0};
  if (refNum) *refNum = int16_t(slot + 1);
  return noErr;
}

OSErr FSpDelete(const FSSpec* spec) {
  std::string path;
  OSErr err = PosixOfSpec(spec, &path);
  if (err) return err;
  struct stat st;
  // lstat makes a symbolic link count as itself, so the link is removed and its target stays.
  if (lstat(path.c_str(), &st) != 0) return ErrnoToOSErr(errno);
  int rc = S_ISDIR(st.st_mode) ? rmdir(path.c_str()) : unlink(path.c_str());
  // A folder must be empty. ENOTEMPTY is handled here because ErrnoToOSErr would turn it into
  // ioErr.
  if (rc != 0) return errno == ENOTEMPTY ? fBsyErr : ErrnoToOSErr(errno);
  return noErr;
}

namespace {

// The disk paths of a rename: the file `spec` names, and `newName` in the same folder.
OSErr RenamePaths(const FSSpec* spec, ConstStr255Param newName, std::string* path, std::string* target) {
  // PosixOfSpec comes first because it also refuses a null spec, which the look-up further down
  // reads without a check.
  OSErr err = PosixOfSpec(spec, path);
  if (err) return err;
  if (!newName) return paramErr;
  std::string disk;
  err = DiskNameOf(newName + 1, newName[0], &disk);
  if (err) return err;
  OSErr dirErr = noErr;
  const Folder* dir = LookupFolder(spec->vRefNum, spec->parID, &dirErr);
  if (!dir) return dirErr ? dirErr : dirNFErr;
  *target = JoinPosix(dir->posix, disk);
  return noErr;
}

}  // namespace

OSErr FSpRename(const FSSpec* spec, ConstStr255Param newName) {
  std::string path, target;
  const OSErr err = RenamePaths(spec, newName, &path, &target);
  if (err) return err;
  if (FaultsRenameFails()) return ioErr;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return ErrnoToOSErr(errno);
  // POSIX rename would silently replace an existing target, so a taken name is refused here.
  // Renaming an item to its own name is let through.
  if (target != path && lstat(target.c_str(), &st) == 0) return dupFNErr;
  if (rename(path.c_str(), target.c_str()) != 0) return ErrnoToOSErr(errno);
  return noErr;
}

OSErr FSpRenameReplacing(const FSSpec* spec, ConstStr255Param newName) {
  std::string path, target;
  const OSErr err = RenamePaths(spec, newName, &path, &target);
  if (err) return err;
  if (FaultsRenameFails()) return ioErr;
  // The target changes from the old file to the new one in a single step, so its name is at no
  // time missing. Unlike FSpRename, an existing target is expected here.
  if (rename(path.c_str(), target.c_str()) != 0) {
    const int e = errno;
    // EISDIR means that the target is a folder while the source is not.
    return e == EISDIR ? notAFileErr : ErrnoToOSErr(e);
  }
  return noErr;
}

OSErr FSpMakeLink(const FSSpec* spec, ConstStr255Param newName) {
  std::string path, target;
  const OSErr err = RenamePaths(spec, newName, &path, &target);
  if (err) return err;
  // Gives the file a second name in the same folder. link does not replace anything: a taken name
  // fails with dupFNErr, with no separate check before it.
  if (link(path.c_str(), target.c_str()) != 0) return ErrnoToOSErr(errno);
  return noErr;
}

OSErr FSpCheckRegularFile(const FSSpec* spec) {
  std::string path;
  const OSErr err = PosixOfSpec(spec, &path);
  if (err) return err;
  struct stat st;
  // stat follows links, so a symbolic link to a regular file passes.
  if (stat(path.c_str(), &st) != 0) return errno == ENOENT ? fnfErr : ErrnoToOSErr(errno);
  return S_ISREG(st.st_mode) ? noErr : notAFileErr;
}

namespace {

OSErr IdentityOf(const struct stat& st, FileIdentity* id) {
  // Anything but a regular file is refused before *id is touched.
  if (!S_ISREG(st.st_mode)) return notAFileErr;
  id->device = uint64_t(st.st_dev);
  id->inode = uint64_t(st.st_ino);
  id->size = int64_t(st.st_size);
  id->modifiedNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  id->changedNs = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  // Whole seconds only: the file system may keep no finer times, so a change within the same
  // second would not show.
  const bool wholeSeconds = st.st_mtim.tv_nsec == 0 && st.st_ctim.tv_nsec == 0;
  // With whole-second times the margin is 2 s. A file last changed at 10 s is not settled at 11.5
  // s, since 10 > 9.5, but is at 12 s, since 10 <= 10.
  const int64_t margin = wholeSeconds ? 2000000000 : kFileIdentitySettledNs;
  struct timespec now;
  id->settled = false;
  if (clock_gettime(CLOCK_REALTIME, &now) == 0) {
    const int64_t nowNs = int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
    // The later time counts, because a program can set the modification time back while the change
    // time still moves on. A time in the future leaves the file unsettled, as does a clock that
    // cannot be read.
    const int64_t latest = id->modifiedNs > id->changedNs ? id->modifiedNs : id->changedNs;
    id->settled = latest <= nowNs - margin;
  }
  return noErr;
}

}  // namespace

OSErr PlatformFileIdentityOfPath(const char* posixPath, FileIdentity* id) {
  if (!posixPath || !id) return paramErr;
  struct stat st;
  if (stat(posixPath, &st) != 0) return errno == ENOENT ? fnfErr : ErrnoToOSErr(errno);
  return IdentityOf(st, id);
}

OSErr FSpFileIdentity(const FSSpec* spec, FileIdentity* id) {
  std::string path;
  const OSErr err = PosixOfSpec(spec, &path);
  if (err) return err;
  return PlatformFileIdentityOfPath(path.c_str(), id);
}

OSErr PlatformFileIdentityOfRef(int16_t refNum, FileIdentity* id) {
  OpenFile* f = FileOf(refNum);
  if (!f) return rfNumErr;
  if (!id) return paramErr;
  struct stat st;
  // Asks the descriptor and not a path, so this describes the file that is open even if its name
  // now belongs to another.
  if (fstat(f->fd, &st) != 0) return ioErr;
  return IdentityOf(st, id);
}

bool SameSettledFile(const FileIdentity& a, const FileIdentity& b) {
  // False means "not known to be unchanged", not "different". Two identities taken of an untouched
  // file still compare false while either is unsettled, since a quick later change might leave the
  // times alike.
  return a.settled && b.settled && a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.modifiedNs == b.modifiedNs && a.changedNs == b.changedNs;
}

bool FSpSameFile(const FSSpec* a, const FSSpec* b) {
  std::string pa, pb;
  if (PosixOfSpec(a, &pa) != noErr || PosixOfSpec(b, &pb) != noErr) return false;
  struct stat sa, sb;
  if (lstat(pa.c_str(), &sa) != 0 || lstat(pb.c_str(), &sb) != 0) return false;
  // Device and inode decide, so two hard links to one file are the same, while a symbolic link and
  // its target are not. If either item is missing the answer is false.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

OSErr FlushFolder(int16_t vRefNum, int32_t dirID) {
  OSErr err = noErr;
  const Folder* dir = LookupFolder(vRefNum, dirID, &err);
  if (!dir) return err ? err : dirNFErr;
  if (FaultsFlushFails()) return ioErr;
  // Syncing the folder makes its entries lasting, such as a new or changed name; FlushFile covers
  // only the contents of a file.
  const int fd = open(dir->posix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return ErrnoToOSErr(errno);
  const int rc = fsync(fd);
  close(fd);
  return rc == 0 ? noErr : ioErr;
}

void MakeTemporaryName(ConstStr255Param name, Str255 temporary) {
  static unsigned gCount = 0;
  char tail[48];
  // The process number separates running processes and the count separates calls within one.
  // "Prefs" in process 1234 becomes "Prefs.new-1234-1" on the first call. RemoveLeftTemporaries
  // looks for the same ".new-" part, so the two must change together.
  const int n = std::snprintf(tail, sizeof tail, ".new-%ld-%u", long(getpid()), ++gCount);
  size_t keep = name[0];
  // The name is shortened, never the tail that makes it unique. A name of 250 characters with an
  // 11-character tail keeps 244.
  if (keep + size_t(n) > 255) keep = 255 - size_t(n);
  temporary[0] = uint8_t(keep + size_t(n));
  std::memcpy(temporary + 1, name + 1, keep);
  std::memcpy(temporary + 1 + keep, tail, size_t(n));
}

int32_t RemoveLeftTemporaries(const FSSpec* spec) {
  OSErr err = noErr;
  const Folder* dir = LookupFolder(spec->vRefNum, spec->parID, &err);
  std::string disk;
  if (!dir || DiskNameOf(spec->name + 1, spec->name[0], &disk) != noErr) return 0;
  // Built from the on-disk form of the name, because readdir returns on-disk names. The process
  // number after it is not looked at, so a temporary that a running process is still writing
  // matches too.
  const std::string prefix = disk + ".new-";
  DIR* d = opendir(dir->posix.c_str());
  if (!d) return 0;
  // Names are gathered first and removed after the folder is closed, as POSIX does not settle what
  // readdir shows when entries vanish during the scan.
  std::vector<std::string> left;
  while (const dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n.size() > prefix.size() && n.compare(0, prefix.size(), prefix) == 0) left.push_back(n);
  }
  closedir(d);
  int32_t removed = 0;
  for (const std::string& n : left) {
    const std::string path = JoinPosix(dir->posix, n);
    struct stat st;
    // Folders and links that happen to match are left alone, and a file that cannot be removed is
    // simply not counted.
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && unlink(path.c_str()) == 0) ++removed;
  }
  return removed;
}

OSErr PlatformLockFile(const FSSpec* spec, bool exclusive, int32_t* lock) {
  *lock = -1;
  std::string path;
  OSErr err = PosixOfSpec(spec, &path);
  if (err) return err;
  // Read-only is enough for flock, so a lock file another user made serves as well.
  const int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
  // The file is created when missing and stays on disk after the unlock. On success *lock is the
  // open descriptor, which the caller must give to PlatformUnlockFile; on failure it stays -1,
  // which that call ignores.
  if (fd < 0) return errno == EISDIR ? notAFileErr : ErrnoToOSErr(errno);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return notAFileErr;
  }
  // Waits as long as another holder has a conflicting lock; O_NONBLOCK affects only the open. A
  // signal can break the wait, so it starts again on EINTR.
  while (flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0) {
    if (errno == EINTR) continue;
    const OSErr e = ErrnoToOSErr(errno);
    close(fd);
    return e;
  }
  *lock = fd;
  return noErr;
}

void PlatformUnlockFile(int32_t lock) {
  if (lock < 0) return;
  // An explicit unlock frees the lock even if a child process still holds a copy of the
  // descriptor; close alone would not.
  flock(lock, LOCK_UN);
  close(lock);
}

OSErr FSpDirCreate(const FSSpec* spec, int32_t* createdDirID) {
  std::string path;
  OSErr err = PosixOfSpec(spec, &path);
  if (err) return err;
  if (mkdir(path.c_str(), 0755) != 0) return ErrnoToOSErr(errno);
  OSErr dirErr = noErr;
  // This look-up and the name conversion below cannot fail, since PosixOfSpec has already done
  // both for the same spec.
  const Folder* parent = LookupFolder(spec->vRefNum, spec->parID, &dirErr);
  std::string disk;
  DiskNameOf(spec->name + 1, spec->name[0], &disk);
  const Folder* made = RegisterSubfolder(parent, disk);
  if (createdDirID) *createdDirID = made->dirID;
  return noErr;
}

// ---- open files ----------------------------------------------------------------------------

OSErr FSRead(int16_t refNum, int32_t* count, void* buffer) {
  // *count goes in as the bytes wanted and comes back as the bytes read. With the mark at 4 in a
  // 10-byte file, asking for 8 gives 6, moves the mark to 10 and returns eofErr.
  OpenFile* f = FileOf(refNum);
  if (!f) {
    if (count) *count = 0;
    return rfNumErr;
  }
  if (!count || *count < 0) return paramErr;
  int64_t want = *count, got = 0;
  auto* out = static_cast<char*>(buffer);
  while (got < want) {
    // pread may deliver less than asked, so the loop goes on until the request is met or 0 bytes
    // mark the end of the file.
    ssize_t n = pread(f->fd, out + got, size_t(want - got), off_t(f->mark + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      *count = int32_t(got);
      // What arrived before the error still counts: the mark and *count both cover it.
      f->mark += got;
      return ioErr;
    }
    if (n == 0) break;
    got += n;
  }
  f->mark += got;
  *count = int32_t(got);
  return got < want ? eofErr : noErr;
}

OSErr FSWrite(int16_t refNum, int32_t* count, const void* buffer) {
  OpenFile* f = FileOf(refNum);
  if (!f) {
    if (count) *count = 0;
    return rfNumErr;
  }
  if (!count || *count < 0) return paramErr;
  // Comes after the argument checks, so refused calls do not advance the write count. Nothing is
  // written and the mark stays put.
  if (FaultsWriteFails()) {
    *count = 0;
    return dskFulErr;
  }
  int64_t want = *count, put = 0;
  const auto* in = static_cast<const char*>(buffer);
  while (put < want) {
    // Writing past the end makes the file longer. A short write is continued from where it
    // stopped.
    ssize_t n = pwrite(f->fd, in + put, size_t(want - put), off_t(f->mark + put));
    if (n < 0) {
      if (errno == EINTR) continue;
      *count = int32_t(put);
      f->mark += put;
      // Only a full disk, or a used-up quota, is told apart; other failures become ioErr. *count
      // and the mark already cover the bytes that were written.
      return ErrnoToOSErr(errno) == dskFulErr ? dskFulErr : ioErr;
    }
    put += n;
  }
  f->mark += put;
  return noErr;
}

OSErr GetEOF(int16_t refNum, int64_t* logicalEOF) {
  OpenFile* f = FileOf(refNum);
  if (!f) return rfNumErr;
  struct stat st;
  // Read from the system on each call, so growth through another descriptor shows as well.
  if (fstat(f->fd, &st) != 0) return ioErr;
  if (logicalEOF) *logicalEOF = st.st_size;
  return noErr;
}

OSErr SetFPos(int16_t refNum, int16_t posMode, int64_t posOffset) {
  OpenFile* f = FileOf(refNum);
  if (!f) return rfNumErr;
  int64_t eof = 0;
  OSErr err = GetEOF(refNum, &eof);
  if (err) return err;
  int64_t target;
  switch (posMode) {
    case fsAtMark: return noErr;
    case fsFromStart: target = posOffset; break;
    case fsFromLEOF: target = eof + posOffset; break;
    case fsFromMark: target = f->mark + posOffset; break;
    default: return paramErr;
  }
  // A position before the start is refused and the mark stays where it was.
  if (target < 0) return posErr;
  // The mark cannot pass the end. In a 100-byte file, fsFromStart with 120 sets it to 100 and
  // returns eofErr, while fsFromLEOF with -10 sets it to 90.
  if (target > eof) {
    f->mark = eof;
    return eofErr;
  }
  f->mark = target;
  return noErr;
}

OSErr GetFPos(int16_t refNum, int64_t* position) {
  OpenFile* f = FileOf(refNum);
  if (!f) return rfNumErr;
  if (position) *position = f->mark;
  return noErr;
}

OSErr SetEOF(int16_t refNum, int64_t logicalEOF) {
  OpenFile* f = FileOf(refNum);
  if (!f) return rfNumErr;
  if (logicalEOF < 0) return paramErr;
  // Growing the file fills the new part with zeros; shrinking it pulls the mark back to the new
  // end.
  if (ftruncate(f->fd, off_t(logicalEOF)) != 0) return ErrnoToOSErr(errno);
  if (f->mark > logicalEOF) f->mark = logicalEOF;
  return noErr;
}

OSErr AllocateContig(int16_t refNum, int64_t* count) {
  OpenFile* f = FileOf(refNum);
  if (!f) return rfNumErr;
  if (!count || *count <= 0) return noErr;
  int64_t eof = 0;
  GetEOF(refNum, &eof);
  // Reserves space from the end of the file onwards without changing its length, so GetEOF gives
  // the same answer afterwards. The request is met in full or *count becomes 0.
  if (fallocate(f->fd, FALLOC_FL_KEEP_SIZE, off_t(eof), off_t(*count)) != 0) {
    OSErr err = ErrnoToOSErr(errno);
    *count = 0;
    // Errors with no code of their own, such as a file system that cannot reserve space, are
    // reported as a full disk.
    return err == ioErr ? dskFulErr : err;
  }
  return noErr;
}

OSErr FSClose(int16_t refNum) {
  OpenFile* f = FileOf(refNum);
  if (!f) return rfNumErr;
  // The slot is freed even if close reports an error, because Linux has released the descriptor by
  // then. Closing it again could hit a file opened since.
  int rc = close(f->fd);
  *f = OpenFile{false, -1, 0};
  return rc == 0 ? noErr : ioErr;
}

OSErr FlushFile(int16_t refNum) {
  OpenFile* f = FileOf(refNum);
  if (!f) return rfNumErr;
  if (FaultsFlushFails()) return ioErr;
  return fsync(f->fd) == 0 ? noErr : ioErr;
}

// ---- folders and volumes ---------------------------------------------------------------------

const char* PlatformPreferencesFolderPath() {
  // The result points into a string kept here, so use or copy it before
  // PlatformSetPreferencesFolder is called again.
  if (!gPrefsOverride.empty()) return gPrefsOverride.c_str();
  if (gPrefsDefault.empty()) {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    // A relative XDG_CONFIG_HOME is ignored. With HOME set to "/home/u" the result is
    // "/home/u/.config/maskkit/Preferences"; without HOME, "/tmp" takes its place.
    if (xdg && xdg[0] == '/') {
      base = xdg;
    } else {
      const char* home = std::getenv("HOME");
      base = std::string(home && *home ? home : "/tmp") + "/.config";
    }
    gPrefsDefault = NormalisePosix((base + "/maskkit/Preferences").c_str());
  }
  return gPrefsDefault.c_str();
}

void PlatformSetPreferencesFolder(const char* posixDir) {
  // Null or an empty string drops the override and brings the default back. FindFolder notices the
  // change by comparing paths.
  gPrefsOverride = posixDir && *posixDir ? NormalisePosix(posixDir) : std::string();
}

OSErr PlatformFolderOfPosixDir(const char* posixDir, int16_t* vRefNum, int32_t* dirID) {
  if (!posixDir) return paramErr;
  // The folder must exist. Each part of its path below the volume's root is registered in turn, so
  // its parents get identifiers too.
  std::string path = NormalisePosix(posixDir);
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return dirNFErr;
  // The volume whose root is the longest leading part of the path.
  const Volume* best = nullptr;
  for (const Volume& v : Volumes()) {
    const std::string& r = v.posixRoot;
    // The slash after the root's length matters: without it a volume at "/data" would also claim
    // "/database".
    bool inside = r == "/" || path == r || (path.compare(0, r.size(), r) == 0 && path[r.size()] == '/');
    if (inside && (!best || r.size() > best->posixRoot.size())) best = &v;
  }
  if (!best) return nsvErr;
  const Folder* f = RootFolder(best);
  // For the root "/" the single slash is cut off; for others the rest begins with a slash, or is
  // empty for the root itself. The loop skips slashes, so both forms work.
  std::string rest = best->posixRoot == "/" ? path.substr(1) : path.substr(best->posixRoot.size());
  size_t i = 0;
  while (i < rest.size()) {
    if (rest[i] == '/') {
      ++i;
      continue;
    }
    size_t j = rest.find('/', i);
    if (j == std::string::npos) j = rest.size();
    f = RegisterSubfolder(f, rest.substr(i, j - i));
    i = j;
  }
  if (vRefNum) *vRefNum = f->vRefNum;
  if (dirID) *dirID = f->dirID;
  return noErr;
}

void PlatformBeginPluginCall() {
  // Calls must come in pairs and do not nest: a single flag records the state, so an inner
  // PlatformEndPluginCall would end the outer call as well.
  ++gPluginCalls;
  if (gPluginCalls == 0) ++gPluginCalls;  // 0 stands for no call
  gInPluginCall = true;
}

void PlatformEndPluginCall() { gInPluginCall = false; }

OSErr FindFolder(int16_t vRefNum, OSType folderType, bool /*createFolder*/, int16_t* foundVRefNum,
                 int32_t* foundDirID) {
  // Only the preferences folder of the system volume can be found. It is created whenever it is
  // missing, whatever the caller passes for createFolder.
  if (vRefNum != kOnSystemDisk && vRefNum != SystemVolumeRefNum()) return nsvErr;
  if (folderType != kPreferencesFolderType) return fnfErr;
  const char* path = PlatformPreferencesFolderPath();
  // The folder found last: while it is still a folder of the same path, one look-up says so
  // (its identifiers stay those of the path); otherwise it is made again and registered anew.
  static std::string seenPath;
  static int16_t seenVRef = 0;
  static int32_t seenDirID = 0;
  static uint32_t seenVolumeChanges = 0;
  static uint32_t seenInCall = 0;  // the plug-in call in which it was last looked at (0: none)
  struct stat st;
  // What is remembered holds only for the same path and the same volume mapping, as either change
  // could give the folder other identifiers.
  if (!seenPath.empty() && seenPath == path && seenVolumeChanges == gVolumeChanges) {
    // Within one plug-in call the disk is looked at once, so a folder deleted during the call goes
    // unnoticed until the next. Outside such calls stat runs every time.
    const bool lookedThisCall = gInPluginCall && seenInCall == gPluginCalls;
    if (lookedThisCall || (stat(path, &st) == 0 && S_ISDIR(st.st_mode))) {
      seenInCall = gInPluginCall ? gPluginCalls : 0;
      if (foundVRefNum) *foundVRefNum = seenVRef;
      if (foundDirID) *foundDirID = seenDirID;
      return noErr;
    }
  }
  // Forgotten before the work starts, so that a failure below leaves nothing stale behind for the
  // next call.
  seenPath.clear();
  if (!MakeDirectories(path)) return dirNFErr;
  int16_t vRef = 0;
  int32_t dirID = 0;
  const OSErr err = PlatformFolderOfPosixDir(path, &vRef, &dirID);
  if (err) return err;
  seenPath = path;
  seenVolumeChanges = gVolumeChanges;
  seenInCall = gInPluginCall ? gPluginCalls : 0;
  seenVRef = vRef;
  seenDirID = dirID;
  if (foundVRefNum) *foundVRefNum = vRef;
  if (foundDirID) *foundDirID = dirID;
  return noErr;
}

OSErr GetDirectoryInfo(int16_t vRefNum, int32_t dirID, Str255 name, int32_t* parentDirID) {
  OSErr err = noErr;
  // For a root, the name is the volume's and the parent is fsRtParID.
  const Folder* f = LookupFolder(vRefNum, dirID, &err);
  if (!f) return err;
  if (name) CopyToStr255(f->name, name);
  if (parentDirID) *parentDirID = f->parentID;
  return noErr;
}

OSErr GetSubfolderID(int16_t vRefNum, int32_t parentDirID, ConstStr255Param name, int32_t* dirID) {
  OSErr err = noErr;
  const Folder* parent = LookupFolder(vRefNum, parentDirID, &err);
  if (!parent) return err;
  if (!name) return paramErr;
  std::string disk;
  err = DiskNameOf(name + 1, name[0], &disk);
  if (err) return err;
  struct stat st;
  std::string path = JoinPosix(parent->posix, disk);
  // Any failure of stat counts as not found; an item that exists but is no folder gives dirNFErr
  // instead.
  if (stat(path.c_str(), &st) != 0) return fnfErr;
  if (!S_ISDIR(st.st_mode)) return dirNFErr;
  const Folder* f = RegisterSubfolder(parent, disk);
  if (dirID) *dirID = f->dirID;
  return noErr;
}

OSErr GetVolumeName(int16_t vRefNum, Str255 name) {
  const Volume* v = FindVolume(vRefNum);
  if (!v) return nsvErr;
  if (name) CopyToStr255(v->name, name);
  return noErr;
}

OSErr FindVolumeByName(ConstStr255Param name, int16_t* vRefNum) {
  if (!name) return paramErr;
  std::string wanted(reinterpret_cast<const char*>(name + 1), name[0]);
  for (const Volume& v : Volumes())
    if (v.name.size() == wanted.size() && strncasecmp(v.name.c_str(), wanted.c_str(), wanted.size()) == 0) {
      if (vRefNum) *vRefNum = v.vRefNum;
      return noErr;
    }
  return nsvErr;
}

int16_t SystemVolumeRefNum() { return -1; }

int16_t PlatformAddVolume(const char* name, const char* posixRoot) {
  // 0 reports a refusal; it cannot be mistaken for a new volume, whose numbers are negative.
  if (!name || !*name || !posixRoot || std::strlen(name) > 255) return 0;
  ++gVolumeChanges;  // a folder found before may now lie on another volume
  std::string root = NormalisePosix(posixRoot);
  // A known name, compared exactly here, keeps its vRefNum and gets the new root. Folder
  // identifiers from the old mapping then fail with dirNFErr, apart from the root's, which is made
  // afresh on its next use.
  for (Volume& v : Volumes())
    if (v.name == name) {
      v.posixRoot = root;
      // Forget the folders of the old mapping.
      std::deque<Folder>& fs = Folders();
      // Runs backwards, so erasing an entry does not shift those still to be visited.
      for (size_t i = fs.size(); i-- > 0;)
        if (fs[i].vRefNum == v.vRefNum) fs.erase(fs.begin() + long(i));
      return v.vRefNum;
    }
  if (Volumes().size() >= 64) return 0;
  // Numbers go down from the system volume's -1: with one volume present the next is -2, then -3.
  int16_t ref = int16_t(-1 - int16_t(Volumes().size()));
  Volumes().push_back({ref, name, root});
  return ref;
}

OSErr PlatformPosixPathOfSpec(const FSSpec* spec, char* out, size_t cap) {
  std::string path;
  OSErr err = PosixOfSpec(spec, &path);
  if (err) return err;
  // cap includes the terminator. If the path does not fit, out is left as it was.
  if (path.size() + 1 > cap) return paramErr;
  std::memcpy(out, path.c_str(), path.size() + 1);
  return noErr;
}

OSErr PlatformPosixPathOfFolder(int16_t vRefNum, int32_t dirID, char* out, size_t cap) {
  OSErr err = noErr;
  const Folder* f = LookupFolder(vRefNum, dirID, &err);
  if (!f) return err;
  if (f->posix.size() + 1 > cap) return paramErr;
  std::memcpy(out, f->posix.c_str(), f->posix.size() + 1);
  return noErr;
}

// ---- colon paths and POSIX paths ---------------------------------------------------------------

namespace {

// The volume of a colon path's first component (names compare without regard to case).
const Volume* VolumeNamed(const std::string& name) {
  for (const Volume& v : Volumes())
    if (v.name.size() == name.size() && strncasecmp(v.name.c_str(), name.c_str(), name.size()) == 0)
      return &v;
  return nullptr;
}

// Copies s and its terminator into out, or empties out and returns -50 when it does not fit.
OSErr CopyOut(const std::string& s, char* out, size_t cap) {
  if (s.size() + 1 > cap) {
    if (cap > 0) out[0] = '\0';
    return paramErr;
  }
  std::memcpy(out, s.c_str(), s.size() + 1);
  return noErr;
}

}  // namespace

OSErr PlatformColonPathOfPosixPath(const char* posixPath, char* out, size_t cap) {
  if (!posixPath || !out) return paramErr;
  if (cap > 0) out[0] = '\0';
  size_t inLen = std::strlen(posixPath);
  // Noted before normalising, which drops the slash. It lets the path of a folder that does not
  // exist yet keep its folder form.
  bool folderForm = inLen > 0 && posixPath[inLen - 1] == '/';
  std::string path = NormalisePosix(posixPath);
  // The volume with the longest matching root wins, as in PlatformFolderOfPosixDir. With "Root" at
  // "/", the file "/a/b" becomes "Root:a:b" and the folder "/a/b" becomes "Root:a:b:".
  const Volume* best = nullptr;
  for (const Volume& v : Volumes()) {
    const std::string& r = v.posixRoot;
    bool inside = r == "/" || path == r || (path.compare(0, r.size(), r) == 0 && path[r.size()] == '/');
    if (inside && (!best || r.size() > best->posixRoot.size())) best = &v;
  }
  if (!best) return nsvErr;
  std::string rest = best->posixRoot == "/" ? path.substr(1) : path.substr(best->posixRoot.size());
  std::string colon = best->name + ":";
  bool any = false;
  size_t i = 0;
  while (i < rest.size()) {
    if (rest[i] == '/') {
      ++i;
      continue;
    }
    size_t j = rest.find('/', i);
    if (j == std::string::npos) j = rest.size();
    std::string disk = rest.substr(i, j - i);
    std::string mac = MacNameOf(disk);
    // The name must come back to the same bytes on disk: no lossy names, no refused names.
    std::string again;
    if (DiskNameOf(reinterpret_cast<const unsigned char*>(mac.data()), mac.size(), &again) ||
        again != disk)
      return bdNamErr;
    if (any) colon += ":";
    colon += mac;
    any = true;
    i = j;
  }
  struct stat st;
  // Without any part below the root, the path already ends in the colon after the volume's name,
  // so no second one is added.
  if (any && (folderForm || (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))) colon += ":";
  return CopyOut(colon, out, cap);
}

OSErr PlatformPosixPathOfColonPath(const char* colonPath, char* out, size_t cap) {
  if (!colonPath || !out) return paramErr;
  if (cap > 0) out[0] = '\0';
  std::string p = colonPath;
  if (p.empty()) return bdNamErr;
  size_t first = p.find(':');
  const Volume* vol;
  size_t pos;
  // A colon path names a volume only if text stands before its first colon. With "Root" at "/",
  // "Root:a:b" and ":a:b" both give "/a/b", and plain "a" gives "/a".
  if (first == std::string::npos || first == 0) {
    vol = FindVolume(0);  // relative: the default folder, the root of the system volume
    pos = first == 0 ? 1 : 0;
  } else {
    vol = VolumeNamed(p.substr(0, first));
    pos = first + 1;
  }
  if (!vol) return nsvErr;
  std::string posix = vol->posixRoot;
  while (pos < p.size()) {
    size_t j = p.find(':', pos);
    if (j == std::string::npos) j = p.size();
    std::string disk;
    // Two colons in a row leave an empty name, which DiskNameOf refuses, so "::" is an error and
    // does not lead to the parent folder.
    OSErr err = DiskNameOf(reinterpret_cast<const unsigned char*>(p.data() + pos), j - pos, &disk);
    if (err) return err;
    posix = JoinPosix(posix, disk);
    pos = j + 1;
  }
  // A closing colon marks a folder and becomes a closing slash, unless the path is just "/".
  // Whether the item exists is not checked.
  if (p.back() == ':' && posix.back() != '/') posix += "/";
  return CopyOut(posix, out, cap);
}

int PlatformFileDescriptor(int16_t refNum) {
  // The descriptor still belongs to the table, so the caller must not close it; FSClose does.
  // Moving its offset does not affect the mark.
  OpenFile* f = FileOf(refNum);
  return f ? f->fd : -1;
}

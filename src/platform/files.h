// File stand-ins: volumes, folders by identifier, files by file specification and by 16-bit
// reference number, and the preferences folder of the system disk.
//
// A volume table maps volume names to directories; the system disk is the volume "Root" mapped
// to "/", so "Root:home:ana:run.txt" is /home/ana/run.txt. Folder identifiers are handed out on
// first use (each volume's root folder is 2, its parent 1). Names are Mac OS Roman inside the
// toolkit and UTF-8 on disk; a "/" inside a name is stored as ":" on disk. A name that is empty,
// ".", "..", holds a ":" or a zero byte, or is too long is refused with -37 (bdNamErr), so no
// name resolves outside the directory of the volume it names. Creator and type are kept in an
// extended attribute where the file system allows and never make an operation fail.
#pragma once
#include <cstddef>
#include "platform/types.h"

// A file specification: volume, parent folder identifier and name (counted, Mac OS Roman).
struct FSSpec {
  int16_t vRefNum;   // volume reference number (negative)
  int32_t parID;     // folder identifier of the parent folder
  Str255 name;       // the item's name
};

constexpr int8_t fsCurPerm = 0, fsRdPerm = 1, fsWrPerm = 2, fsRdWrPerm = 3;
constexpr int16_t fsAtMark = 0, fsFromStart = 1, fsFromLEOF = 2, fsFromMark = 3;

constexpr int16_t kOnSystemDisk = -32768;            // FindFolder: the system disk
constexpr OSType kPreferencesFolderType = FourCC("pref");
constexpr bool kCreateFolder = true;
constexpr bool kDontCreateFolder = false;
constexpr int32_t fsRtParID = 1;                     // parent of a volume's root folder
constexpr int32_t fsRtDirID = 2;                     // a volume's root folder
constexpr int kMaxNameBytes = 255;                   // longest name, in UTF-8 bytes on disk

// ---- file specifications and files by specification ----------------------------------------
// Fills spec from a volume, folder and counted name. Returns 0 when the item exists, -43 when
// the folder exists but the item does not (spec still filled), -120 for an unknown folder, -35
// for an unknown volume, -37 for a bad name.
OSErr FSMakeFSSpec(int16_t vRefNum, int32_t dirID, ConstStr255Param name, FSSpec* spec);
OSErr FSpCreate(const FSSpec* spec, OSType creator, OSType fileType, int16_t scriptTag); // -48 if it exists
// Opens a file's data: -43 when it is missing, -54 when permission is refused, -1302
// (notAFileErr) when the name is a folder, device or anything else but a regular file (never
// waiting on a pipe). fsRdPerm opens for reading only; a file opened so cannot be written.
OSErr FSpOpenDF(const FSSpec* spec, int8_t permission, int16_t* refNum);
OSErr FSpDelete(const FSSpec* spec);                                        // -43 if missing
OSErr FSpRename(const FSSpec* spec, ConstStr255Param newName);              // -48 if taken
// Renames a file within its folder over any file of the new name, in one step: a reader of
// the new name sees either the old file or the renamed one, never neither and never a part.
OSErr FSpRenameReplacing(const FSSpec* spec, ConstStr255Param newName);
// Gives the file spec names a second name in its folder (a hard link): both names then name
// the same file. -48 if the new name is taken; the file system's code where it has no links.
OSErr FSpMakeLink(const FSSpec* spec, ConstStr255Param newName);
// Whether spec names a regular file (a link followed), looked up without opening anything: 0,
// -43 when nothing has the name, -1302 for a folder, device, pipe or any other non-file.
OSErr FSpCheckRegularFile(const FSSpec* spec);

// What tells one version of a file from another without reading it: the file's device and
// inode, size, and the times of its last change of contents and of its record, and whether
// those times were old enough, when they were taken, that any later change must show in them
// (a change within the file system's timestamp granularity of the last one might not).
struct FileIdentity {
  uint64_t device;
  uint64_t inode;
  int64_t size;
  int64_t modifiedNs;  // contents' last change, ns since the epoch
  int64_t changedNs;   // the file's record's last change (a rename, a write, a chmod)
  bool settled;        // both times at least kFileIdentitySettledNs before the look-up
};
// How far in the past both times must lie for an identity to be settled; 2 s where the file
// system keeps whole seconds only (no file time with a fraction).
constexpr int64_t kFileIdentitySettledNs = 100000000;
// The identity of the regular file spec names (a link followed): 0, -43 when nothing has the
// name, -1302 for a non-file, else the file system's code.
OSErr FSpFileIdentity(const FSSpec* spec, FileIdentity* id);
// The same of the open file refNum (the version that reads through it see).
OSErr PlatformFileIdentityOfRef(int16_t refNum, FileIdentity* id);
// The same by POSIX path.
OSErr PlatformFileIdentityOfPath(const char* posixPath, FileIdentity* id);
// Whether two identities name the same version of a file: every figure equal and both settled
// (an unsettled one is never trusted to show a later change).
bool SameSettledFile(const FileIdentity& a, const FileIdentity& b);
// Whether two specifications name one file (the same file system object); false when either
// is missing.
bool FSpSameFile(const FSSpec* a, const FSSpec* b);
OSErr FSpGetFInfo(const FSSpec* spec, OSType* creator, OSType* fileType);   // 0 codes if unknown
OSErr FSpDirCreate(const FSSpec* spec, int32_t* createdDirID);              // -48 if it exists

// ---- writing a file whole: temporary names and a folder's lock -----------------------------
// Data that must survive is written under a temporary name in its folder and renamed over the
// old file (FSpRenameReplacing). The temporary name of `name` is `name` followed by ".new-",
// the process identifier and a count, so that no two writers (processes or calls) share one;
// it is cut to fit 255 characters. Writers of several files that belong together serialise on a
// lock file of the folder.
void MakeTemporaryName(ConstStr255Param name, Str255 temporary);
// Deletes every regular file in the folder of the file `spec` names whose name is a temporary
// name of that file's name (as MakeTemporaryName makes them): what writers killed before they could clean up left
// behind. Only a caller that holds the lock every writer of that name takes may call it. Returns
// how many were deleted.
int32_t RemoveLeftTemporaries(const FSSpec* spec);
// Takes an advisory lock (flock) on the file spec names, making it when it is missing; waits
// until it is granted. exclusive: one holder at a time; otherwise shared with other shared
// holders. *lock receives a token for PlatformUnlockFile (-1 on failure). Returns 0 or the
// file system's code.
OSErr PlatformLockFile(const FSSpec* spec, bool exclusive, int32_t* lock);
// Releases a lock from PlatformLockFile (a token of -1 is ignored).
void PlatformUnlockFile(int32_t lock);

// ---- open files by reference number ----------------------------------------------------------
// Reads *count bytes at the mark; at the end of the file returns -39 with *count set to the
// bytes actually read.
OSErr FSRead(int16_t refNum, int32_t* count, void* buffer);
// Writes *count bytes at the mark; -34 with *count 0 when the disk is full.
OSErr FSWrite(int16_t refNum, int32_t* count, const void* buffer);
// Sets the mark. Before the start: -40; beyond the end of file: the mark goes to the end, -39.
OSErr SetFPos(int16_t refNum, int16_t posMode, int64_t posOffset);
OSErr GetFPos(int16_t refNum, int64_t* position);
OSErr GetEOF(int16_t refNum, int64_t* logicalEOF);
OSErr SetEOF(int16_t refNum, int64_t logicalEOF);
// Reserves *count bytes beyond the current end contiguously, without changing the end of file.
// A refusal returns a nonzero code that callers may ignore.
OSErr AllocateContig(int16_t refNum, int64_t* count);
OSErr FSClose(int16_t refNum);
// Makes the file's bytes durable (fsync); -36 when the system cannot.
OSErr FlushFile(int16_t refNum);
// Makes a folder's entries durable (fsync of the directory): the names made, renamed and
// deleted in it survive a crash of the system once this returns 0.
OSErr FlushFolder(int16_t vRefNum, int32_t dirID);

// ---- folders and volumes ----------------------------------------------------------------------
// The preferences folder of the system disk (folderType "pref"). The directory it maps to is
// made on first use, so a new user has one (and again when it was removed: each call looks,
// except within one call of a plug-in, below); createFolder is accepted for form.
// Within one call of a plug-in by its host (between these two, which the plug-in's entry calls),
// the preferences folder once found is taken to stay: FindFolder looks at it once, not at every
// file it names. Outside such a call it looks each time.
void PlatformBeginPluginCall();
void PlatformEndPluginCall();
OSErr FindFolder(int16_t vRefNum, OSType folderType, bool createFolder, int16_t* foundVRefNum,
                 int32_t* foundDirID);
// Catalogue look-up of a folder: its name and its parent's identifier. For a volume's root
// (2) the name is the volume's and the parent is 1.
OSErr GetDirectoryInfo(int16_t vRefNum, int32_t dirID, Str255 name, int32_t* parentDirID);
// Identifier of the subfolder `name` of folder parentDirID: -43 if absent, -120 if not a folder.
OSErr GetSubfolderID(int16_t vRefNum, int32_t parentDirID, ConstStr255Param name, int32_t* dirID);
OSErr GetVolumeName(int16_t vRefNum, Str255 name);
OSErr FindVolumeByName(ConstStr255Param name, int16_t* vRefNum);   // -35 if unknown
int16_t SystemVolumeRefNum();                                       // the volume "Root"

// ---- the host's and tests' side -------------------------------------------------------------
// Adds a volume named `name` (zero-terminated Mac OS Roman) mapped to the POSIX directory
// posixRoot; returns its reference number, or 0 if the table is full. A name already present
// is remapped.
int16_t PlatformAddVolume(const char* name, const char* posixRoot);
// Maps the preferences folder to posixDir (made on first use); null restores the default
// $XDG_CONFIG_HOME/maskkit/Preferences (~/.config/maskkit/Preferences when unset).
void PlatformSetPreferencesFolder(const char* posixDir);
// The POSIX directory the preferences folder maps to now (not created).
const char* PlatformPreferencesFolderPath();
// The folder identifier of a POSIX directory that lies inside a volume; handed out on first
// use. Returns -120 when the directory does not exist, -35 when no volume holds it.
OSErr PlatformFolderOfPosixDir(const char* posixDir, int16_t* vRefNum, int32_t* dirID);
// The POSIX path of the item a specification names (UTF-8); -50 if it does not fit in cap.
OSErr PlatformPosixPathOfSpec(const FSSpec* spec, char* out, size_t cap);
// The POSIX path of a folder; -120 if unknown.
OSErr PlatformPosixPathOfFolder(int16_t vRefNum, int32_t dirID, char* out, size_t cap);

// ---- colon paths and POSIX paths (hosts and tests) ---------------------------------------
// The toolkit names files by colon path (Mac OS Roman): the volume name, each folder followed
// by ":", the file name last ("Root:home:ana:run.txt"); a folder path ends with ":". A path
// without any ":" or starting with ":" is relative to the default folder (the root of the
// volume "Root"). These two turn such paths into POSIX paths (UTF-8) and back by text alone:
// the items need not exist. Every name follows the name rules above (a "/" inside a name is
// ":" on disk, a name that is empty, ".", "..", too long or, from POSIX, without a Mac OS Roman
// form is refused with -37). Both give -35 for a path that no volume holds and -50 when the
// result does not fit in cap bytes (out is then empty when cap > 0).
//
// POSIX to colon: a relative POSIX path is taken from the working directory, "." and ".." are
// resolved by text; the volume whose directory is the longest leading part of the path names
// it. The colon path ends with ":" when the POSIX path ends with "/", is a volume's directory
// or names an existing directory.
OSErr PlatformColonPathOfPosixPath(const char* posixPath, char* out, size_t cap);
// Colon to POSIX: a folder path (ending with ":") gives a POSIX path ending with "/" (a
// volume's root mapped to "/" gives "/").
OSErr PlatformPosixPathOfColonPath(const char* colonPath, char* out, size_t cap);

// The system's descriptor of an open file (for memory views of it), or -1 for an unknown
// reference number.
int PlatformFileDescriptor(int16_t refNum);

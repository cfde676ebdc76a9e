// What the host program's commands share beyond the host driver: strict numbers from the command
// line, the identity of files (so an output never replaces an input under another spelling),
// the kinds of image the Boolean operation really runs on, and the lock that keeps concurrent
// runs from interleaving their log entries (the stored second image's size is
// hostkit/second_image.h's). Relies on POSIX (stat, realpath, flock) and the filter interface's
// mode numbering.
#pragma once
#include <cstdint>
#include <string>

#include "imagefile/image_file.h"

// ---- numbers --------------------------------------------------------------------------------------
// A whole decimal number of ASCII digits only (no sign, space, base prefix or trailing text),
// within min..max. false for anything else, including overflow.
bool ParseWholeNumber(const char* text, int64_t min, int64_t max, int64_t* value);
// "X,Y,W,H": X and Y 0..2^30, W and H 1..2^30 (a page's largest side), each a whole number as
// above.
bool ParseRectangle(const char* text, int32_t v[4]);
// A memory size: a whole number of bytes, or of K, M, G or T (any case, binary multiples: 300M
// is 300 MiB), from 64K to 1P. false for anything else.
bool ParseMemorySize(const char* text, int64_t* bytes);

// ---- paths and files ---------------------------------------------------------------------------
// An absolute path for p (the working directory in front of a relative one; nothing resolved).
std::string AbsolutePath(const std::string& p);
// p with its folders, "." and ".." resolved as far as they exist (realpath of the longest
// existing prefix, the rest folded lexically).
std::string ResolvedPath(const std::string& p);
// Whether writing `output` would replace the file `input`: the same device and inode when both
// exist (links followed, hard links included), or the same resolved path when output does not
// exist yet.
bool SameFile(const std::string& input, const std::string& output);
// Why an existing path is no file to read or replace ("is a folder", "is a FIFO", "is a device",
// "is a socket"), or "" for a regular file or a path that does not exist. Never opens the path, so
// a FIFO with no writer cannot block the program.
std::string NotARegularFile(const std::string& path);
// A file name in a folder: "dir/name", with one slash however the folder ends ("dir/" too).
std::string JoinPath(const std::string& folder, const std::string& name);
// The last component of a path ("b.tif" for "a/b.tif").
std::string BaseName(const std::string& p);

// ---- the run logs -----------------------------------------------------------------------------------
// Whether the preference file of the folder names a text log (runs then append to it and to the
// HTML log beside it).
bool RunLogIsSet(const std::string& prefs);
// Takes the folder's log lock (an advisory lock on "maskkit-run-logs.lock" in it), waiting for
// other runs that hold it. Returns its descriptor, or -1 when it cannot be had (an interrupting
// signal, or a folder where it cannot be made). ReleaseRunLogLock(-1) does nothing.
int TakeRunLogLock(const std::string& prefs);
void ReleaseRunLogLock(int fd);

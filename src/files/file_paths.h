// Files named by path. User-visible files (the text and HTML logs, the key-name rules file, the
// log's image files) are named by full colon paths held as zero-terminated strings: the volume
// name, each folder followed by ":", the file name last (HD:Data:log.txt); a folder path ends
// with ":"; a path that starts with ":" (or holds no ":") is relative to the default folder.
// This is the bridge between such paths and the platform's file specifications: resolving,
// opening, creating, deleting and appending by path, writing the path of a specification or a
// folder, and splitting a path into folder and file name.
//
// Before resolution a path is cut to its first 255 characters (the platform's counted form).
// Where a written path or name does not fit its buffer, the text is cut and its last kept
// character replaced by the ellipsis kEllipsis (0xC9), followed by the terminator.
#pragma once
#include <cstdint>

#include "platform/files.h"
#include "platform/types.h"

struct ImageInfo;

constexpr unsigned char kEllipsis = 0xC9;   // the horizontal ellipsis of Mac OS Roman
constexpr int32_t kAppendBlockSize = 32768; // bytes per read while counting lines
constexpr int kMaxFolderDepth = 63;         // folders PathFromDirID walks up at most

// ---- resolving and files by path -----------------------------------------------------------
// Resolves a path against the default volume and folder. Returns 0 when the item exists, -43
// when only its last name is missing (spec filled, ready for a create), or the platform's code
// when a folder, the volume or a name cannot be resolved (-120, -35, -37); then, as for a null
// or empty path, spec is {volume -1, folder 2, empty name}, which names no file.
OSErr CStringToFSSpec(const char* path, FSSpec* spec);
// Opens the file's data fork with the current permission.
OSErr FSOpenPath(const char* path, int16_t* refNum);
// Creates an empty file with the given creator and type (-48 when the name exists).
OSErr FSCreatePath(const char* path, OSType creator, OSType fileType);
// Deletes the file (-43 when it does not exist).
OSErr FSDeletePath(const char* path);
// Opens the file for reading and writing, counts the carriage returns it holds (its lines) and
// leaves it open with the mark at its end, so that what the caller writes next is appended.
// A failure to open is returned (-43 for a missing file) with *lines 0 and *refNum 0; once open,
// read errors end the count and 0 is returned with the lines counted so far. -108 (file closed
// again) when the read buffer cannot be allocated.
OSErr FSOpenAndAppendPath(const char* path, int16_t* refNum, int32_t* lines);

// ---- path text -------------------------------------------------------------------------------
// Writes the full path of folder dirID of volume vRefNum into out (size bytes, terminator
// included), ending with ":": the volume name, then each folder down to dirID. Folders that do
// not fit are left off the end (the leading folders that fit are kept, each with its ":").
// Returns the first look-up's error when the folder is unknown (out empty), else 0.
OSErr PathFromDirID(int32_t dirID, int16_t vRefNum, char* out, int32_t size);
// Writes the full path of the item spec names. When the name does not fit, its first
// characters that do are followed by the ellipsis and the terminator, filling exactly size
// bytes; when the folder path alone fills the buffer, the path's last character becomes the
// ellipsis. Returns PathFromDirID's error when the folder is unknown (out empty), else 0.
OSErr FSSpecToCString(const FSSpec* spec, char* out, int32_t size);
// Writes the full path of the document being filtered, from the file specification in the
// host's document description. A null out does nothing and returns 0; no document description
// or no file specification gives an empty out and -43.
OSErr GetFilePathCString(ImageInfo* info, char* out, int32_t size);
// Copies the file-name part of a path: from its last ":" (included) to the end, or the whole
// path without any ":" (so Vol:Dir:file gives :file). out holds max + 1 bytes; a longer part
// keeps max - 1 characters, then the ellipsis and the terminator. A null path gives "".
void FileNameFromPath(const char* path, char* out, int32_t max);
// Copies the folder part of a path: from the start up to and including the last ":" (so
// Vol:Dir:file gives Vol:Dir: and :file gives :). A null or empty path, or a bare name without
// any ":", gives "". out holds max + 1 bytes; cut as FileNameFromPath does.
void StripFileNameOffPath(const char* path, char* out, int32_t max);
// Resolves the path and discards the result: there is no default folder to set here.
void SetDefaultPath(const char* path);
// Does nothing: the default folder of file dialogs is the platform's.
void SFSetDefaultPath(const char* path);

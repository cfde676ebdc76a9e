// Resource stand-ins: a plug-in's resources (its key-name table, dialog templates, version) are
// plain files in its resource folder, loaded by type and number into a handle.
//
// The resource folder is the folder "resources" in the directory of the shared library (or
// program) that holds this code, found from the library's own location at the first call; a
// host or a test can point it elsewhere with PlatformSetResourceFolder.
//
// On-disk naming: the resource of type TYPE and number ID is the file
//     <resource folder>/TYPE_ID
// where TYPE is the type's four characters (most significant first) and ID the number in
// decimal, a "-" before negative numbers: "TEXT" 9999 is resources/TEXT_9999. A character of the
// type that is not printable ASCII, or is "/", "%" or "\", is written as "%" and two upper-case
// hexadecimal digits ("Pth " keeps its blank: "Pth _128"). The file's bytes are the resource's
// data, nothing more.
//
// Every GetResource gives a new handle holding a copy of the file; ReleaseResource frees it.
#pragma once
#include <cstddef>

#include "platform/types.h"

// The resource's data in a new handle, or null: ResError() then says why (-192 when there is
// no such resource, -108 when memory ran out).
Handle GetResource(OSType type, int16_t id);
// Frees a handle from GetResource; null is ignored.
void ReleaseResource(Handle resource);
// Result of the last GetResource: 0, -192 or -108.
OSErr ResError();

// ---- the host's and tests' side -------------------------------------------------------------
// Makes posixDir the resource folder; null restores the folder beside the library.
void PlatformSetResourceFolder(const char* posixDir);
// The POSIX directory resources are read from now (the folder need not exist).
const char* PlatformResourceFolderPath();
// The file name (no folder) of a resource, as above; -50 when it does not fit in cap bytes.
OSErr PlatformResourceFileName(OSType type, int16_t id, char* out, size_t cap);

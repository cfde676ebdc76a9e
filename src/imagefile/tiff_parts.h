// What the TIFF module's files share: libtiff's messages and handles (tiff_handles.cpp), the
// tags a page carries (tiff_tags.cpp), and the entry points of its reader (tiff_read.cpp) and
// writer (tiff_write.cpp) that its record in the table of formats (tiff_format.cpp) points to.
// Internal to the library; relies on libtiff 4.5 and image_format.h.
#pragma once
#include <tiffio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imagefile/image_format.h"

// ---- messages and handles (tiff_handles.cpp) ----------------------------------------------------

// Makes libtiff's errors land in a message of ours (the first since this call) and its warnings
// go unsaid. The program is single-threaded.
void QuietTiff();
// libtiff's first error since QuietTiff, or "".
const std::string& TiffErrorSaid();
// `s` with libtiff's first error after it in parentheses, when there is one.
std::string WithTiffError(std::string s);
// How every input is opened: read, never mapped into memory (a mapped file that another program
// shrinks while it is read ends the process with SIGBUS; a read of it fails with a reason).
constexpr const char kTiffReadMode[] = "rm";
// Opens a file with libtiff (kTiffReadMode, "w", "w8"), no single allocation inside libtiff above
// kMaxLibraryAlloc. Null when it cannot.
// With fd (a descriptor open for reading and writing), libtiff takes that file instead of opening
// `path` (which then only names it in messages), and closes it with the handle.
TIFF* OpenTIFF(const std::string& path, const char* mode, int fd = -1);
// The pages of an open file, every one reachable: -1 with a reason naming the first page whose
// directory cannot be read (the count would stop before it). Leaves page 1 current.
int32_t CountDirectories(TIFF* tif, const std::string& path, std::string* why);

// The file open for reading its pages, and how many it has; null with a reason when it cannot be
// opened or one of its directories cannot be read. While keeping is on (KeepTIFFsOpen), the
// handle of the last page read of the same unchanged file is taken up again, so that reading the
// pages one after the other neither counts them again nor walks the directories from the first.
TIFF* OpenTIFFPages(const std::string& path, const char* mode, int32_t* pages, std::string* why);
// Makes page `page` the current directory of a handle from OpenTIFFPages.
bool GoToPage(TIFF* tif, int32_t page);
// Done with a handle from OpenTIFFPages after a page read in full: kept for the next page while
// keeping is on, else closed. `broken`: the handle's state is in doubt, so it is closed.
void DoneWithTIFF(TIFF* tif, bool broken = false);
// Keeping on (true) or off (false); calls nest, and the kept handle closes when the last is off.
void KeepTIFFsOpen(bool keep);
int32_t CountTIFFPages(const std::string& path, std::string* why);  // -1 on failure
uint64_t TiffHeaderBytes(const std::string& path);                 // 0 when unreadable

// ---- what a page carries (tiff_tags.cpp) ----------------------------------------------------------

// Whether a compression scheme takes a predictor.
bool HasPredictor(uint32_t compression);
// Reads the current directory's metadata (kind, orientation, ICC profile, XMP packet and the TIFF
// extras) into *m.
void ReadTiffMeta(TIFF* tif, ImageFileMeta* m);
// A palette page's colour map with `bps` bits an index, as stored (the extras) and as the RGB its
// pixels are read as (the neutral palette).
void KeepColormap(TIFF* tif, uint16_t bps, ImageFileMeta* m);
// The page's EXIF and GPS directories, tag by tag; the page's directory is current again after.
// False when it cannot be made current again.
bool ReadTiffSubDirectories(TIFF* tif, tdir_t page, ImageFileMeta* m);
// Writes a page's EXIF and GPS directories ahead of the page; their places in the file, 0 for
// none. Leaves a fresh page directory current.
void WriteTiffSubDirectories(TIFF* tif, const ImageFileMeta& m, uint64_t* exif, uint64_t* gps);
// Sets what the page carries beside its layout on the page about to be written: its resolution
// (its own as stored, or another format's in the neutral form), subfile type and page number,
// text tags, ICC profile, XMP packet and every other tag carried as it came. `fromTiff`: the
// page was read from a TIFF, whose extras are written back.
void WriteTiffTags(TIFF* tif, const ImageFileMeta& m, bool fromTiff);

// ---- cloud-optimised layout (tiff_cloud.cpp) ------------------------------------------------------

// The structural text GDAL puts right after the header of a cloud-optimised file (LAYOUT=..., one
// key a line), or "" when the file has none.
std::string ReadCloudLayout(const std::string& path, bool bigTiff);
// Whether a file of that text can be written in its layout here (directories before data, no
// masks interleaved with the pixels).
bool CloudLayoutKept(const std::string& layout);
// Lays the finished file `part` out again as the text says: its structural text, every
// directory, then each directory's blocks from the last directory's to the first's, in order,
// with the size before each and its last 4 bytes after it where the text names them. 1 when
// done; 0 when the file holds what the layout does not carry (it is left as it is); -1 with a
// reason when writing fails (the file is left as it was).
int LayOutForTheCloud(const std::string& part, const std::string& layout, std::string* why);

// ---- reading (tiff_read.cpp) and writing (tiff_write.cpp) ---------------------------------------

bool ReadTIFFPage(const std::string& path, int32_t page, int depth, ImageFile* im, std::string* why);
struct TiffRowReading;
TiffRowReading* BeginTIFFRows(const std::string& path, int32_t page, ImageFile* im, std::string* why,
                              bool anySide);
bool ReadTIFFRows(TiffRowReading* r, ImageFile* band, int32_t* top, std::string* why);
void EndTIFFRows(TiffRowReading* r);

struct TiffWriting;
TiffWriting* BeginTIFF(const std::string& part, std::string* why);
bool WriteTIFFPage(TiffWriting* w, const ImageFile& im, const ImageRowSupply& rows, const ImageWriteOptions& options,
                   const std::string& path, std::vector<std::string>* notes, std::string* why);
bool EndTIFF(TiffWriting* w, std::string* why);  // closes; false when the directory cannot be written

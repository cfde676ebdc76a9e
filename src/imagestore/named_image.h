// The image store: named images kept in memory, in a file of the preferences folder, or both.
//
// A named image is width x height pixels of `depth` bytes, rows top first, no padding. Its file
// (and its memory copy, which has the same layout) starts with a 6-byte header of three native
// signed 16-bit values (depth, width, height) followed by the rows; byte x of row y lies at
// offset 6 + y*depth*width + x. In the memory copy the header slot is reserved and never read.
//
// Working images ("BackingStore", "TempImage", "AlphaImage", "SelectionImage") live in memory
// when memory allows and get a file only when it does not. Kept images ("PSsecImage",
// "PSsecImageDup16", "FFTImage") always have a file and are written to it when closed. Having no
// memory copy is benign: the image then works from its file. Having no record is not.
//
// Pixels are written only through the store's functions (PutLine, _CopyFile, _ClearFile): a kept
// image opened from its file and never written is not written back when it is closed.
//
// Every size is computed in 64 bits. All results are the platform's signed 16-bit codes.
#pragma once
#include "imagestore/second_image_file.h"
#include "platform/types.h"

struct NamedImage {
  uint8_t fileOpen;      // nonzero when a file is open for this image
  uint8_t keep;          // nonzero when the file survives closing
  int16_t fileRef;       // reference number of the open file; -1 when there is none
  int16_t depth;         // bytes per pixel
  int16_t width;         // pixels per row
  int16_t height;        // rows
  Handle memoryCopy;     // whole file image (header slot included), locked; null if file only
  Ptr memory;            // address of the locked memory copy
  Str255 name;           // the image's file name (counted)
  uint8_t pivoted;       // set by the transforms when the image is stored transposed
  uint8_t changed;       // the memory copy differs from the file (cleared when loaded from it)
  uint8_t readOnly;      // opened for reading only: never written back, its file never changed
};

// Geometry handed out by GetImageData, in this order.
struct ImageData {
  int16_t depth;
  int16_t width;
  int16_t height;
};

// The largest memory copy (header included); the file's header is second_image_file.h's.
constexpr int64_t kNamedImageMaxMemory = 0x20000008;
constexpr int32_t kNamedImagePiece = 0x80000;   // 512 KiB file pieces

// Code returned by OpenNamedImage for a file whose header cannot be trusted: shorter than the
// 6-byte header, a negative depth, width or height, or shorter than the rows its header
// promises. The image handed out then has no file and no memory copy (free it with the
// matching Toss, or TossNamedImage with the record). The second image's opens also refuse so a
// header whose depth is not that of 1 or 3 planes (1 or 3 bytes a pixel for "PSsecImage", 2 or
// 6 for "PSsecImageDup16"), or whose width or height is 0 (an image of no pixels, which no
// store makes).
constexpr OSErr kNamedImageCorrupt = eofErr;   // -39

// Why an image file cannot be opened, as the open functions return it (and the Boolean
// operation passes it to the host unchanged), so that a host can tell its user which it is:
//   -43  (fnfErr)       there is no file of that name: nothing is stored
//   -39  (kNamedImageCorrupt) the file is there but damaged (header above)
//   -54  (permErr)      the file is there but may not be read (or, for a write, written)
//   -1302 (notAFileErr) the name is a folder, a device or another non-file
//   others              the file system's own code (-36 input/output error, -42 too many
//                       files open, ...)
// No open ever deletes or changes a file it could not open.

// The file specification of a named image's file (in the preferences folder), whether or not it
// exists. 0, or the file system's code when the folder cannot be found.
OSErr NamedImageFileSpec(ConstStr255Param name, struct FSSpec* spec);

// ---- lifecycle ------------------------------------------------------------------------------
// Makes a new zero-filled image (replacing any file of the same name). -108 when the record
// cannot be had (*out is then null); the file system's code when its file cannot be made; -34
// when zeroing fails (the new file is deleted).
OSErr MakeNamedImage(ConstStr255Param name, bool keep, int16_t width, int16_t height,
                     int16_t depth, NamedImage** out);
// A working image (not kept) as MakeNamedImage makes one, whose memory copy may be larger than
// kNamedImageMaxMemory, up to `memoryCap` bytes (header included): for a caller that has checked
// that the memory budget (TempMemoryAvailable, platform/memory.h) holds it. Beyond the cap, or
// when temporary memory refuses it, the image lives in its file as MakeNamedImage's does.
OSErr MakeLargeWorkingImage(ConstStr255Param name, int16_t width, int16_t height, int16_t depth,
                            int64_t memoryCap, NamedImage** out);
// The same with a memory copy that is not zeroed first (it may hold bytes of a block disposed
// earlier in the process; a file is zeroed all the same): for a caller that writes every pixel
// before it reads any, so that a large block is neither zeroed on one thread nor touched
// before the threads that fill it.
OSErr MakeLargeWorkingImageUncleared(ConstStr255Param name, int16_t width, int16_t height,
                                     int16_t depth, int64_t memoryCap, NamedImage** out);
// Opens an existing image file for reading and writing, loading it into memory when memory
// allows. -43 when it does not exist; kNamedImageCorrupt for an untrustworthy file; the codes
// above otherwise. On failure *out still receives a record with no file and no memory copy
// (null only when even the record could not be had, with -108); the file is left alone.
OSErr OpenNamedImage(ConstStr255Param name, NamedImage** out);
// The same for reading only: the file is opened read-only (so a file the user may read but not
// write is still read), and closing the image never writes it back.
OSErr OpenNamedImageForReading(ConstStr255Param name, NamedImage** out);
// Ends the use of an image; a kept image is written to its file first. Frees the record.
OSErr CloseNamedImage(NamedImage* image);
// Ends the use of an image and deletes its file (a memory-only image deletes none). With a
// null record only the file of that name is deleted.
OSErr TossNamedImage(ConstStr255Param name, NamedImage* image);
// Reads the header of an image file (opened for reading only) without opening the image; three
// zeros on failure.
OSErr GetNamedImageDimensions(ConstStr255Param name, int16_t* width, int16_t* height,
                              int16_t* depth);
// Zeroes the pixel area of a new image (memory copy, or file when there is none).
OSErr _ClearFile(NamedImage* image);
// Copies the pixel area of one image to another of the same geometry.
OSErr _CopyFile(NamedImage* source, NamedImage* destination);
// Makes sure the kept image `name` is at least width x height and of the given depth, keeping
// its old bytes at the top left and zero elsewhere; never shrinks it.
OSErr ResizeNamedImage(ConstStr255Param name, int16_t width, int16_t height, int16_t depth);

// ---- line access ----------------------------------------------------------------------------
// Copies `count` bytes of row `row` from byte `offset` of the row into buffer. The run is cut at
// the row's end; a request outside the row or the image moves nothing and returns 1 when
// row >= height, 0 otherwise (a negative count moves nothing).
OSErr GetLine(NamedImage* image, int32_t offset, int32_t row, int32_t count, void* buffer);
// Copies bytes from buffer into row `row`, with the same rules as GetLine.
OSErr PutLine(NamedImage* image, int32_t offset, int32_t row, int32_t count, const void* buffer);
// The address of row `row` in the image's memory copy, for reading and writing in place: null
// when the image works from its file (use GetLine and PutLine then) or the row is outside the
// image. The address stays valid until the image is closed or tossed. An image whose row may be
// written through it counts as changed (written back when a kept image is closed) unless it was
// opened for reading only, whose rows must then only be read.
uint8_t* GetLinePointer(NamedImage* image, int32_t row);
// Copies depth, width and height into dims.
void GetImageData(const NamedImage* image, ImageData* dims);

// ---- the fixed-name images --------------------------------------------------------------------
OSErr MakeImage(int16_t width, int16_t height, int16_t depth, NamedImage** out);  // "BackingStore"
// "BackingStore" for a caller that writes every row before it reads any: the memory copy is not
// cleared first and may hold old bytes (a file, when the image gets one, is zeroed as always).
// With memoryCap above kNamedImageMaxMemory its memory copy may be that large (a caller that has
// checked the memory budget, as for MakeLargeWorkingImage).
OSErr MakeImageToBeWritten(int16_t width, int16_t height, int16_t depth, NamedImage** out,
                           int64_t memoryCap = 0);
OSErr TossImage(NamedImage* image);                   // tosses under the record's own name
OSErr MakeTempImage(int16_t width, int16_t height, int16_t depth, NamedImage** out);
OSErr TossTempImage(NamedImage* image);
OSErr MakeAlphaImage(int16_t width, int16_t height, int16_t depth, NamedImage** out);
OSErr TossAlphaImage(NamedImage* image);
OSErr MakeSelectionImage(int16_t width, int16_t height, int16_t depth, NamedImage** out);
OSErr TossSelectionImage(NamedImage* image);
OSErr MakeImageFFT(int16_t width, int16_t height, int16_t depth, NamedImage** out); // kept
OSErr OpenImageFFT(NamedImage** out);
OSErr CloseImageFFT(NamedImage* image);
OSErr TossImageFFT(NamedImage* image);
OSErr MakeImage2(int16_t width, int16_t height, int16_t depth, NamedImage** out);   // "PSsecImage"
// The second image's opens are for reading (OpenNamedImageForReading) and refuse a depth of
// other than 1 or 3 (2 or 6 for the 16-bit copy), and a width or height of 0, as
// kNamedImageCorrupt. Each settles an interrupted store of the pair first (SettleImage2Pair):
// its code, when that fails, is returned with *out null.
OSErr OpenImage2(NamedImage** out);
OSErr CloseImage2(NamedImage* image);
OSErr TossImage2(NamedImage* image);
OSErr MakeImage2Dup16(int16_t width, int16_t height, int16_t depth, NamedImage** out);
OSErr OpenImage2Dup16(NamedImage** out);
OSErr CloseImage2Dup16(NamedImage* image);
OSErr TossImage2Dup16(NamedImage* image);

// Opens a file of the second image, or a temporary one of either depth, for reading and checks
// its header as OpenImage2 does: one or three planes of sampleBytes bytes (1 or 2), a width and
// a height above 0. Settles nothing. On failure *out receives a record without a file (free it
// with CloseNamedImage), or null with -108.
OSErr OpenImage2File(ConstStr255Param name, int16_t sampleBytes, NamedImage** out);

// An image held in memory only, opened for reading as if from a file, whose rows are the given
// bytes (depth * width * height of them, row after row): no file is made, read or written.
// Closing it frees it. 0, -50 for a size of no pixels, or -108.
OSErr MakeReadOnlyMemoryImage(int16_t width, int16_t height, int16_t depth, const void* rows,
                              NamedImage** out);
// The bytes of the rows of an image held in memory (row after row), or null when it works from
// its file.
const uint8_t* MemoryImageRows(const NamedImage* image);

// ---- the second image's pair (second_image_files.cpp) ----------------------------------------
// "PSsecImage" and "PSsecImageDup16" are one pair: every writer replaces them under the lock file
// "PSsecImage.lock" of the preferences folder, and a store replaces both as one step through the
// journal "PSsecImage.journal" (platform/folder_journal.h), so that a store killed at any point
// leaves the old pair or the new one once the next run has settled the journal. The lock is not
// re-entrant: a holder never calls the functions that take it (the opens above, SettleImage2Pair).
extern const unsigned char kImage2LockName[];       // "PSsecImage.lock"
extern const unsigned char kImage2JournalName[];    // "PSsecImage.journal"
// Takes the pair's lock (exclusive, waiting for it); *lock is the token for the unlock (-1 on
// failure). 0 or the file system's code.
OSErr LockImage2Pair(int32_t* lock);
void UnlockImage2Pair(int32_t lock);
// Under the lock: finishes or undoes a store that a journal says was interrupted. 0 when there
// was none or it was settled, or the code of the step that could not be done.
OSErr SettleImage2PairLocked();
// Without the lock: the same, taking the lock only when a journal is there (a look-up otherwise).
OSErr SettleImage2Pair();
// Under the lock: puts two whole temporary files (temporary names of the pair's names, as
// MakeTemporaryName makes them) in place as the pair, in one step. A folder, pipe or device
// under either name is not replaced: -1302 before anything changes. 0 or the first failure,
// the old pair then as it was; the caller deletes its temporaries either way.
OSErr PublishImage2Pair(ConstStr255Param temporary8, ConstStr255Param temporary16);

// Counted names of the fixed-name images.
extern const unsigned char kBackingStoreName[];     // "BackingStore"
extern const unsigned char kTempImageName[];        // "TempImage"
extern const unsigned char kAlphaImageName[];       // "AlphaImage"
extern const unsigned char kSelectionImageName[];   // "SelectionImage"
extern const unsigned char kFFTImageName[];         // "FFTImage"
extern const unsigned char kImage2Name[];           // "PSsecImage"
extern const unsigned char kImage2Dup16Name[];      // "PSsecImageDup16"
extern const unsigned char kResizingImageName[];    // "ResizingImage"

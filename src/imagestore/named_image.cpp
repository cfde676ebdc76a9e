// Named images: making, opening, closing and tossing them, zeroing and copying their pixel areas,
// and line access. An image lives in a memory copy when memory allows (the normal case) and in
// its file of the preferences folder otherwise; kept images always have a file and are written to
// it when closed. The memory copy has the file's layout, header slot included, so one position
// formula serves both backings.
//
// A file's header is checked when the image is opened: a file shorter than its header, with a
// negative field, or shorter than the rows the header promises is refused (kNamedImageCorrupt),
// so that nothing ever reads or writes outside a memory copy sized from that header.
#include "imagestore/named_image.h"

#include <cstring>

#include "platform/files.h"
#include "platform/memory.h"

const unsigned char kBackingStoreName[] = "\x0C" "BackingStore";
const unsigned char kTempImageName[] = "\x09" "TempImage";
const unsigned char kAlphaImageName[] = "\x0A" "AlphaImage";
const unsigned char kSelectionImageName[] = "\x0E" "SelectionImage";
const unsigned char kFFTImageName[] = "\x08" "FFTImage";
const unsigned char kImage2Name[] = "\x0A" "PSsecImage";
const unsigned char kImage2Dup16Name[] = "\x0F" "PSsecImageDup16";
static_assert(sizeof kSecondImageFileName == 11 && sizeof kSecondImage16FileName == 16,
              "the counted names above are the second image's file names");
const unsigned char kResizingImageName[] = "\x0D" "ResizingImage";

OSErr NamedImageFileSpec(ConstStr255Param name, FSSpec* spec) {
  int16_t vRef = 0;
  int32_t dirID = 0;
  OSErr err = FindFolder(kOnSystemDisk, kPreferencesFolderType, kDontCreateFolder, &vRef, &dirID);
  if (err) return err;
  err = FSMakeFSSpec(vRef, dirID, name, spec);
  return err == fnfErr ? noErr : err;
}

namespace {

constexpr OSType kCreator = FourCC("CREA");
constexpr OSType kFileType = FourCC("TYPE");

// A memory copy made here has room for kPixelAlignment more bytes, and its header slot is placed
// so that the first pixel starts on a cache line: row runs and vector loads then touch as few
// lines as the row's bytes need. (A private view of a file keeps the file's layout.)
constexpr int64_t kPixelAlignment = 64;

char* AlignedMemoryStart(Handle h) {
  const uintptr_t first = reinterpret_cast<uintptr_t>(*h) + uintptr_t(kNamedImageHeaderSize);
  return *h + ((uintptr_t(kPixelAlignment) - (first & uintptr_t(kPixelAlignment - 1))) &
               uintptr_t(kPixelAlignment - 1));
}

int64_t PixelBytes(const NamedImage* im) {
  return int64_t(im->depth) * int64_t(im->width) * int64_t(im->height);
}

int64_t RowBytes(const NamedImage* im) { return int64_t(im->depth) * int64_t(im->width); }

// A memory copy is written to its file (and read from it) in stretches of 2 MiB that start on
// multiples of 2 MiB in the file. The system's cache of the file then holds it in pieces of that
// size, which a later private view of the file maps a whole piece at a time: opening a large
// image for reading then costs a few dozen faults instead of several hundred, and reading it
// misses few address translations.
constexpr int64_t kFileStretch = int64_t(2) << 20;

OSErr DeletePrefsFile(ConstStr255Param name) {
  FSSpec spec;
  OSErr err = NamedImageFileSpec(name, &spec);
  if (err) return err;
  return FSpDelete(&spec);
}

void WriteHeaderBytes(const NamedImage* im, unsigned char out[6]) {
  WriteNamedImageHeader(NamedImageHeader{im->depth, im->width, im->height}, out);
}

// Rewrites the file's header from the record; leaves the mark at the first pixel.
OSErr WriteFileHeader(const NamedImage* im) {
  unsigned char header[6];
  WriteHeaderBytes(im, header);
  OSErr err = SetFPos(im->fileRef, fsFromStart, 0);
  if (err) return err;
  int32_t n = 6;
  return FSWrite(im->fileRef, &n, header);
}

OSErr ReadAt(int16_t ref, int64_t pos, int32_t n, void* buf) {
  OSErr err = SetFPos(ref, fsFromStart, pos);
  if (err) return err;
  return FSRead(ref, &n, buf);
}

OSErr WriteAt(int16_t ref, int64_t pos, int32_t n, const void* buf) {
  OSErr err = SetFPos(ref, fsFromStart, pos);
  if (err) return err;
  return FSWrite(ref, &n, buf);
}

void FreeMemoryCopy(NamedImage* im) {
  if (im->memoryCopy) {
    HUnlock(im->memoryCopy);
    DisposeHandle(im->memoryCopy);
  }
  im->memoryCopy = nullptr;
  im->memory = nullptr;
}

// Moves n bytes of one row between an image and a caller's buffer.
template <bool kWrite>
OSErr MoveLine(NamedImage* im, int32_t offset, int32_t row, int32_t count, void* buffer) {
  if (!im) return paramErr;
  const int64_t rowLength = RowBytes(im);
  if (row >= im->height) return 1;
  if (count < 0 || offset < 0 || int64_t(offset) >= rowLength || row < 0) return noErr;
  int64_t n = count;
  if (int64_t(offset) + n > rowLength) n = rowLength - offset;
  const int64_t position = kNamedImageHeaderSize + int64_t(row) * rowLength + offset;
  if (im->memory) {
    if (kWrite) {
      std::memcpy(im->memory + position, buffer, size_t(n));
      im->changed = 1;
    } else {
      std::memcpy(buffer, im->memory + position, size_t(n));
    }
    return noErr;
  }
  if (im->fileRef < 0) return fnOpnErr;
  if (kWrite) return WriteAt(im->fileRef, position, int32_t(n), buffer);
  return ReadAt(im->fileRef, position, int32_t(n), buffer);
}

}  // namespace

// ---- line access ----------------------------------------------------------------------------

OSErr GetLine(NamedImage* image, int32_t offset, int32_t row, int32_t count, void* buffer) {
  return MoveLine<false>(image, offset, row, count, buffer);
}

OSErr PutLine(NamedImage* image, int32_t offset, int32_t row, int32_t count, const void* buffer) {
  return MoveLine<true>(image, offset, row, count, const_cast<void*>(buffer));
}

uint8_t* GetLinePointer(NamedImage* image, int32_t row) {
  if (!image || !image->memory || row < 0 || row >= image->height) return nullptr;
  if (!image->readOnly) image->changed = 1;
  return reinterpret_cast<uint8_t*>(image->memory) + kNamedImageHeaderSize +
         size_t(row) * size_t(RowBytes(image));
}

void GetImageData(const NamedImage* image, ImageData* dims) {
  dims->depth = image->depth;
  dims->width = image->width;
  dims->height = image->height;
}

// ---- zeroing and copying --------------------------------------------------------------------

OSErr _ClearFile(NamedImage* image) {
  const int64_t total = PixelBytes(image);
  image->changed = 1;
  const bool inFile = image->memory == nullptr;
  if (inFile && image->fileRef < 0) return fnOpnErr;
  Ptr zeros = NewPtrClear(kNamedImagePiece);
  if (zeros) {
    OSErr err = noErr;
    if (inFile) {
      err = WriteFileHeader(image);
      for (int64_t done = 0; err == noErr && done < total; done += kNamedImagePiece) {
        int32_t n = int32_t(total - done < kNamedImagePiece ? total - done : kNamedImagePiece);
        err = FSWrite(image->fileRef, &n, zeros);
      }
    } else if (total > 0) {
      std::memset(image->memory + kNamedImageHeaderSize, 0, size_t(total));
    }
    DisposePtr(zeros);
    return err;
  }
  // No room for the large buffer: one zero row at a time.
  const int64_t rowLength = RowBytes(image);
  Ptr row = NewPtrClear(rowLength);
  if (!row) return memFullErr;
  OSErr err = noErr;
  if (inFile) err = WriteFileHeader(image);
  for (int32_t y = 0; err == noErr && y < image->height; ++y)
    err = PutLine(image, 0, y, int32_t(rowLength), row);
  DisposePtr(row);
  return err;
}

OSErr _CopyFile(NamedImage* source, NamedImage* destination) {
  if (!source || !destination) return paramErr;
  int64_t total = PixelBytes(source);
  // Never move more than either memory copy holds.
  if (destination->memory && PixelBytes(destination) < total) total = PixelBytes(destination);
  if (source->memory && PixelBytes(source) < total) total = PixelBytes(source);
  if (total < 0) total = 0;
  destination->changed = 1;
  // A staging buffer only between two files: a memory copy is read or written in place.
  const bool inMemory = source->memory || destination->memory;
  Ptr staging = inMemory ? nullptr : NewPtr(kNamedImagePiece);
  if (staging || inMemory) {
    OSErr err = noErr;
    // (A source opened for reading is never written: its header is the file's already.)
    if (!source->memory && !source->readOnly) err = WriteFileHeader(source);
    if (err == noErr && !destination->memory) err = WriteFileHeader(destination);
    // Each piece ends on a multiple of its length in the file: between a memory copy and a
    // file, stretches of kFileStretch (the first one shorter by the header); through the
    // staging buffer, of its size.
    const int64_t piece = inMemory ? kFileStretch : kNamedImagePiece;
    int32_t n = 0;
    for (int64_t done = 0; err == noErr && done < total; done += n) {
      const int64_t at = kNamedImageHeaderSize + done;
      const int64_t toBoundary = piece - at % piece;
      n = int32_t(total - done < toBoundary ? total - done : toBoundary);
      if (source->memory && destination->memory) {
        std::memcpy(destination->memory + at, source->memory + at, size_t(n));
      } else if (destination->memory) {
        err = ReadAt(source->fileRef, at, n, destination->memory + at);
      } else if (source->memory) {
        err = WriteAt(destination->fileRef, at, n, source->memory + at);
      } else {
        err = ReadAt(source->fileRef, at, n, staging);
        if (err == noErr) err = WriteAt(destination->fileRef, at, n, staging);
      }
    }
    DisposePtr(staging);
    return err;
  }
  // No room for the staging buffer: row by row, each cut to the shorter row.
  const int64_t sourceRow = RowBytes(source);
  const int64_t destRow = RowBytes(destination);
  Ptr row = NewPtr(sourceRow);
  if (!row) return memFullErr;
  OSErr err = noErr;
  for (int32_t y = 0; err == noErr && y < source->height && y < destination->height; ++y) {
    err = GetLine(source, 0, y, int32_t(sourceRow), row);
    if (err == noErr)
      err = PutLine(destination, 0, y, int32_t(sourceRow < destRow ? sourceRow : destRow), row);
  }
  DisposePtr(row);
  return err;
}

// ---- lifecycle ----------------------------------------------------------------------------

namespace {

// MakeNamedImage; with !clear the memory copy is not cleared (MakeImageToBeWritten); a memory
// copy of up to maxMemory bytes (header included).
OSErr MakeImageWith(ConstStr255Param name, bool keep, int16_t width, int16_t height,
                    int16_t depth, bool clear, NamedImage** out,
                    int64_t maxMemory = kNamedImageMaxMemory) {
  auto* image = reinterpret_cast<NamedImage*>(NewPtrClear(sizeof(NamedImage)));
  *out = image;
  if (!image) return memFullErr;
  image->fileRef = -1;
  DeletePrefsFile(name);  // a missing file is no error
  image->depth = depth;
  image->width = width;
  image->height = height;
  image->keep = keep ? 1 : 0;
  image->pivoted = 0;
  std::memcpy(image->name, name, size_t(name[0]) + 1);

  const int64_t size = PixelBytes(image) + kNamedImageHeaderSize;
  if (size >= kNamedImageHeaderSize && size <= maxMemory) {
    OSErr memErr = noErr;
    Handle h = clear ? TempNewHandle(size + kPixelAlignment, &memErr)
                     : TempNewHandleUncleared(size + kPixelAlignment, &memErr);
    if (h) {
      HLock(h);
      image->memoryCopy = h;
      image->memory = AlignedMemoryStart(h);
    }
  }
  // A memory copy is made zero-filled: zeroing it again would change nothing, so only a file
  // is zeroed below. The image counts as changed: its file holds no pixels yet.
  image->changed = 1;
  if (!keep && image->memory) return noErr;  // a working image in memory: no file

  FSSpec spec;
  OSErr err = NamedImageFileSpec(name, &spec);
  if (err == noErr) err = FSpCreate(&spec, kCreator, kFileType, 0);
  if (err) return err;
  int16_t ref = -1;
  err = FSpOpenDF(&spec, fsRdWrPerm, &ref);
  if (err) {
    FSpDelete(&spec);
    return err;
  }
  image->fileRef = ref;
  image->fileOpen = 1;
  err = WriteFileHeader(image);
  int64_t reserve = size;
  (void)AllocateContig(ref, &reserve);  // a refusal is no error
  if (err == noErr && !image->memory) err = _ClearFile(image);
  if (err) {
    FSClose(ref);
    FSpDelete(&spec);
    image->fileRef = -1;
    image->fileOpen = 0;
    return dskFulErr;
  }
  return noErr;
}

}  // namespace

OSErr MakeNamedImage(ConstStr255Param name, bool keep, int16_t width, int16_t height,
                     int16_t depth, NamedImage** out) {
  return MakeImageWith(name, keep, width, height, depth, true, out);
}

OSErr MakeLargeWorkingImage(ConstStr255Param name, int16_t width, int16_t height, int16_t depth,
                            int64_t memoryCap, NamedImage** out) {
  return MakeImageWith(name, false, width, height, depth, true, out,
                       memoryCap > kNamedImageMaxMemory ? memoryCap : kNamedImageMaxMemory);
}

OSErr MakeLargeWorkingImageUncleared(ConstStr255Param name, int16_t width, int16_t height,
                                     int16_t depth, int64_t memoryCap, NamedImage** out) {
  return MakeImageWith(name, false, width, height, depth, false, out,
                       memoryCap > kNamedImageMaxMemory ? memoryCap : kNamedImageMaxMemory);
}

namespace {

// Opens an image file with the given permission (OpenNamedImage, OpenNamedImageForReading). A
// file that cannot be opened is left as it is, whatever the reason.
OSErr OpenImageFile(ConstStr255Param name, int8_t permission, NamedImage** out) {
  auto* image = reinterpret_cast<NamedImage*>(NewPtrClear(sizeof(NamedImage)));
  *out = image;
  if (!image) return memFullErr;
  image->fileRef = -1;
  FSSpec spec;
  OSErr err = NamedImageFileSpec(name, &spec);
  int16_t ref = -1;
  if (err == noErr) err = FSpOpenDF(&spec, permission, &ref);
  if (err) return err;
  image->readOnly = permission == fsRdPerm ? 1 : 0;
  unsigned char bytes[kNamedImageHeaderSize] = {};
  int32_t n = int32_t(kNamedImageHeaderSize);
  err = FSRead(ref, &n, bytes);
  const NamedImageHeader header = ReadNamedImageHeader(bytes);
  int64_t eof = 0;
  if (err == noErr) err = GetEOF(ref, &eof);
  if (err == noErr && !NamedImageHeaderFits(header, eof)) err = kNamedImageCorrupt;
  if (err) {
    FSClose(ref);
    return err == eofErr ? kNamedImageCorrupt : err;
  }
  image->depth = header.depth;
  image->width = header.width;
  image->height = header.height;
  image->fileRef = ref;
  image->fileOpen = 1;
  image->keep = 1;
  image->pivoted = 0;
  image->name[0] = 0;

  const int64_t size = PixelBytes(image) + kNamedImageHeaderSize;
  // An image opened for reading may be a view of its file past the usual largest copy when the
  // memory budget holds it (its pages are the file's, loaded as they are read).
  const bool viewOnly = size > kNamedImageMaxMemory;
  if (viewOnly && (permission != fsRdPerm || size > int64_t(TempMemoryAvailable()))) return noErr;
  // A large image's memory copy can be a private view of its file: the same bytes, loaded
  // without a copy (the header slot is the file's header, which the memory copy never reads).
  if (Handle view = TempNewFileViewHandle(PlatformFileDescriptor(ref), size)) {
    HLock(view);
    image->memoryCopy = view;
    image->memory = *view;
    image->changed = 0;
    return noErr;
  }
  if (viewOnly) return noErr;  // no view: works from its file
  OSErr memErr = noErr;
  Handle h = TempNewHandle(size + kPixelAlignment, &memErr);
  if (!h) return noErr;  // works from its file
  HLock(h);
  NamedImage fileView = *image;  // the same image, seen without its memory copy
  image->memoryCopy = h;
  image->memory = AlignedMemoryStart(h);
  if (_CopyFile(&fileView, image) != noErr) FreeMemoryCopy(image);  // read from the file instead
  image->changed = 0;  // the memory copy is the file's
  return noErr;
}

}  // namespace

OSErr OpenNamedImage(ConstStr255Param name, NamedImage** out) {
  return OpenImageFile(name, fsRdWrPerm, out);
}

OSErr OpenNamedImageForReading(ConstStr255Param name, NamedImage** out) {
  return OpenImageFile(name, fsRdPerm, out);
}

OSErr CloseNamedImage(NamedImage* image) {
  if (!image) return noErr;
  if (!image->keep) return TossNamedImage(image->name, image);
  OSErr err = noErr;
  if (image->fileOpen) {
    // An unchanged copy is the file's already; an image opened for reading is never written.
    if (image->memory && image->changed && !image->readOnly) {
      NamedImage fileView = *image;
      fileView.memoryCopy = nullptr;
      fileView.memory = nullptr;
      err = _CopyFile(image, &fileView);
    }
    FreeMemoryCopy(image);
    OSErr closeErr = FSClose(image->fileRef);
    if (err == noErr) err = closeErr;
  } else {
    FreeMemoryCopy(image);
  }
  DisposePtr(reinterpret_cast<Ptr>(image));
  return err;
}

OSErr TossNamedImage(ConstStr255Param name, NamedImage* image) {
  // The name may be the record's own (TossImage): keep a copy before the record is freed.
  Str255 kept;
  std::memcpy(kept, name, size_t(name[0]) + 1);
  name = kept;
  if (image) {
    FreeMemoryCopy(image);
    if (!image->fileOpen) {
      DisposePtr(reinterpret_cast<Ptr>(image));
      return noErr;
    }
    FSClose(image->fileRef);
    DisposePtr(reinterpret_cast<Ptr>(image));
  }
  return DeletePrefsFile(name);
}

OSErr GetNamedImageDimensions(ConstStr255Param name, int16_t* width, int16_t* height,
                              int16_t* depth) {
  *width = *height = *depth = 0;
  FSSpec spec;
  OSErr err = NamedImageFileSpec(name, &spec);
  int16_t ref = -1;
  if (err == noErr) err = FSpOpenDF(&spec, fsRdPerm, &ref);
  if (err) return err;
  unsigned char bytes[kNamedImageHeaderSize] = {};
  int32_t n = int32_t(kNamedImageHeaderSize);
  err = FSRead(ref, &n, bytes);
  FSClose(ref);
  const NamedImageHeader header = ReadNamedImageHeader(bytes);
  *depth = header.depth;
  *width = header.width;
  *height = header.height;
  return err;
}

// ---- fixed-name images --------------------------------------------------------------------

OSErr MakeImage(int16_t w, int16_t h, int16_t d, NamedImage** out) {
  return MakeNamedImage(kBackingStoreName, false, w, h, d, out);
}
OSErr MakeImageToBeWritten(int16_t w, int16_t h, int16_t d, NamedImage** out, int64_t memoryCap) {
  return MakeImageWith(kBackingStoreName, false, w, h, d, false, out,
                       memoryCap > kNamedImageMaxMemory ? memoryCap : kNamedImageMaxMemory);
}
OSErr TossImage(NamedImage* image) {  // TossNamedImage copies the record's name before freeing it
  return TossNamedImage(image ? image->name : kBackingStoreName, image);
}
OSErr MakeTempImage(int16_t w, int16_t h, int16_t d, NamedImage** out) {
  return MakeNamedImage(kTempImageName, false, w, h, d, out);
}
OSErr TossTempImage(NamedImage* image) { return TossNamedImage(kTempImageName, image); }
OSErr MakeAlphaImage(int16_t w, int16_t h, int16_t d, NamedImage** out) {
  return MakeNamedImage(kAlphaImageName, false, w, h, d, out);
}
OSErr TossAlphaImage(NamedImage* image) { return TossNamedImage(kAlphaImageName, image); }
OSErr MakeSelectionImage(int16_t w, int16_t h, int16_t d, NamedImage** out) {
  return MakeNamedImage(kSelectionImageName, false, w, h, d, out);
}
OSErr TossSelectionImage(NamedImage* image) { return TossNamedImage(kSelectionImageName, image); }
OSErr MakeImageFFT(int16_t w, int16_t h, int16_t d, NamedImage** out) {
  return MakeNamedImage(kFFTImageName, true, w, h, d, out);
}
OSErr OpenImageFFT(NamedImage** out) { return OpenNamedImage(kFFTImageName, out); }
OSErr CloseImageFFT(NamedImage* image) { return CloseNamedImage(image); }
OSErr TossImageFFT(NamedImage* image) { return TossNamedImage(kFFTImageName, image); }
OSErr MakeImage2(int16_t w, int16_t h, int16_t d, NamedImage** out) {
  return MakeNamedImage(kImage2Name, true, w, h, d, out);
}
OSErr OpenImage2File(ConstStr255Param name, int16_t sampleBytes, NamedImage** out) {
  OSErr err = OpenNamedImageForReading(name, out);
  if (err != noErr || !*out) return err;
  NamedImage* im = *out;
  if (SecondImageDepthFits(im->depth, sampleBytes) && im->width > 0 && im->height > 0) return noErr;
  // Damaged: the record is handed back without its file, as for any refused open.
  FreeMemoryCopy(im);
  FSClose(im->fileRef);
  im->fileRef = -1;
  im->fileOpen = 0;
  im->depth = im->width = im->height = 0;
  return kNamedImageCorrupt;
}

OSErr MakeReadOnlyMemoryImage(int16_t width, int16_t height, int16_t depth, const void* rows,
                              NamedImage** out) {
  *out = nullptr;
  if (width <= 0 || height <= 0 || depth <= 0 || !rows) return paramErr;
  auto* image = reinterpret_cast<NamedImage*>(NewPtrClear(sizeof(NamedImage)));
  if (!image) return memFullErr;
  image->fileRef = -1;
  image->depth = depth;
  image->width = width;
  image->height = height;
  image->keep = 1;  // closing it neither deletes nor writes anything: it has no file
  image->readOnly = 1;
  const int64_t bytes = PixelBytes(image);
  OSErr memErr = noErr;
  Handle h = TempNewHandleUncleared(bytes + kNamedImageHeaderSize + kPixelAlignment, &memErr);
  if (!h) {
    DisposePtr(reinterpret_cast<Ptr>(image));
    return memFullErr;
  }
  HLock(h);
  image->memoryCopy = h;
  image->memory = AlignedMemoryStart(h);
  WriteHeaderBytes(image, reinterpret_cast<unsigned char*>(image->memory));
  std::memcpy(image->memory + kNamedImageHeaderSize, rows, size_t(bytes));
  *out = image;
  return noErr;
}

const uint8_t* MemoryImageRows(const NamedImage* image) {
  if (!image || !image->memory) return nullptr;
  return reinterpret_cast<const uint8_t*>(image->memory) + kNamedImageHeaderSize;
}

namespace {

// Settles the pair, then opens one of its files.
OSErr OpenSecondImageFile(ConstStr255Param name, int16_t sampleBytes, NamedImage** out) {
  *out = nullptr;
  const OSErr err = SettleImage2Pair();
  if (err != noErr) return err;
  return OpenImage2File(name, sampleBytes, out);
}

}  // namespace

OSErr OpenImage2(NamedImage** out) { return OpenSecondImageFile(kImage2Name, 1, out); }
OSErr CloseImage2(NamedImage* image) { return CloseNamedImage(image); }
OSErr TossImage2(NamedImage* image) { return TossNamedImage(kImage2Name, image); }
OSErr MakeImage2Dup16(int16_t w, int16_t h, int16_t d, NamedImage** out) {
  return MakeNamedImage(kImage2Dup16Name, true, w, h, d, out);
}
OSErr OpenImage2Dup16(NamedImage** out) { return OpenSecondImageFile(kImage2Dup16Name, 2, out); }
OSErr CloseImage2Dup16(NamedImage* image) { return CloseNamedImage(image); }
OSErr TossImage2Dup16(NamedImage* image) { return TossNamedImage(kImage2Dup16Name, image); }

// ---- resizing -------------------------------------------------------------------------------
// The old file is renamed "ResizingImage", a new zero-filled kept image is made under the name,
// and the old rows are copied into its top-left corner. When the new image cannot be made, or
// its rows cannot be written, the new file is removed and the old one gets its name back, so a
// failed resize never loses the image.

namespace {

OSErr RenameInPrefs(ConstStr255Param from, ConstStr255Param to) {
  FSSpec spec;
  OSErr err = NamedImageFileSpec(from, &spec);
  if (err) return err;
  return FSpRename(&spec, to);
}

// Puts the old image back under its own name after a failed resize.
void RestoreResized(ConstStr255Param name) {
  DeletePrefsFile(name);
  RenameInPrefs(kResizingImageName, name);
}

}  // namespace

OSErr ResizeNamedImage(ConstStr255Param name, int16_t width, int16_t height, int16_t depth) {
  int16_t oldWidth = 0, oldHeight = 0, oldDepth = 0;
  OSErr err = GetNamedImageDimensions(name, &oldWidth, &oldHeight, &oldDepth);
  if (err) {  // no image of that name: a new zero-filled one of the requested size
    NamedImage* made = nullptr;
    err = MakeNamedImage(name, true, width, height, depth, &made);
    if (made) {
      OSErr closeErr = CloseNamedImage(made);
      if (err == noErr) err = closeErr;
    }
    return err;
  }
  if (width <= oldWidth && height <= oldHeight && depth == oldDepth) return noErr;

  const int64_t oldRow = int64_t(oldDepth) * oldWidth;
  const int64_t newRow = int64_t(depth) * width;
  const int64_t bufferBytes = oldRow > newRow ? oldRow : newRow;
  Ptr row = NewPtr(bufferBytes > 0 ? bufferBytes : 1);
  if (!row) return memFullErr;  // nothing touched yet

  DeletePrefsFile(kResizingImageName);
  err = RenameInPrefs(name, kResizingImageName);
  if (err) {
    DisposePtr(row);
    return err;
  }
  NamedImage* fresh = nullptr;
  err = MakeNamedImage(name, true, width, height, depth, &fresh);
  if (err) {
    if (fresh) TossNamedImage(name, fresh);
    RestoreResized(name);
    DisposePtr(row);
    return err;
  }
  NamedImage* old = nullptr;
  const OSErr openErr = OpenNamedImage(kResizingImageName, &old);
  OSErr copyErr = noErr;
  if (openErr == noErr) {
    const int32_t moved = int32_t(oldRow < newRow ? oldRow : newRow);
    for (int32_t y = 0; copyErr == noErr && y < old->height && y < height; ++y) {
      copyErr = GetLine(old, 0, y, int32_t(oldRow), row);
      if (copyErr == noErr) copyErr = PutLine(fresh, 0, y, moved, row);
    }
  }
  OSErr closeErr = CloseNamedImage(fresh);
  if (copyErr == noErr) copyErr = closeErr;
  DisposePtr(row);
  if (openErr == noErr && copyErr != noErr) {  // the new image is incomplete: keep the old
    if (old) CloseNamedImage(old);
    RestoreResized(name);
    return copyErr;
  }
  if (old) TossNamedImage(kResizingImageName, old);
  if (openErr) DeletePrefsFile(kResizingImageName);  // an unreadable old file is dropped too
  return openErr;
}

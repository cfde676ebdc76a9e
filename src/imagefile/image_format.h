// The table of image-file formats: one record a format, saying how a file of it is recognised,
// read (a page whole, or a band of rows at a time), written (page by page into a temporary file)
// and what its metadata extras mean to the other formats. image_file.cpp goes through the table
// and names no format; a format is one module holding its record beside its reader and writer,
// and one row of kImageFormats (image_formats.cpp).
//
// Lossy formats (JPEG, WebP) fit the same record: their writer takes its quality from
// ImageWriteOptions (the input's own from its extras when none is asked), and keeps the blocks
// the filter left alone without coding them again (jpegtran's coefficients) by reading the
// input's coded blocks again, as its extras name them, for every block whose rows still hold the
// samples they were read as (as the 16-bit writers do with a sample's file value).
// Internal to the library (image_file.h is the interface); relies on image_file_parts.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "imagefile/image_file_parts.h"

// How much of a page readPage reads: its samples, or only its description and metadata (and
// whether a picture larger than the machine's memory is refused then). kReadAnySide, added to a
// header read, describes a page with a side above 32767 too (such a page is read by rows, so it
// is never refused for the machine's memory).
constexpr int kReadSamples = 0, kReadHeader = 1, kReadHeaderAnySize = 2, kReadAnySide = 4;

// One format. Its reading and writing states are its own records, handed back to it as void*.
// Every function may throw std::bad_alloc; the front (image_file.cpp) catches it.
struct ImageFormat {
  ImageFileKind kind;               // the kind its pages' metadata names
  const char* name;                 // as messages name it ("TIFF")
  const char* const* extensions;    // file name endings, lower case with the dot, null-terminated
  bool onePage;                     // a file holds one page

  // Recognising a file: whether its first n bytes (up to signatureBytes) are this format's.
  size_t signatureBytes;
  bool (*signature)(const uint8_t* head, size_t n);

  // Reading. readPage reads page `page` (0 first; always 0 for a one-page format) into the empty
  // picture, or as much of it as `depth` says (kRead*), false with a reason naming the path.
  bool (*readPage)(const std::string& path, int32_t page, int depth, ImageFile* im, std::string* why);
  int32_t (*countPages)(const std::string& path, std::string* why);  // -1 with a reason; null: onePage
  uint64_t (*headerBytes)(const std::string& path);  // ImageFileHeaderBytes, for a file of this format
  void (*keepOpen)(bool keep);      // KeepImageFilesOpen; null: nothing stays open

  // Reading by rows. beginRows describes the page (no samples) and gives the format's reading
  // state, or null with a reason; readRows gives the next band of rows (a picture of the page's
  // kind, its height the band's, 0 past the last row; interface samples and, at 16 bits, the
  // file's values) and the band's first row; readRowsEnd reads on to the page's end and adds
  // what stands after the rows to *late (null: nothing does); endRows frees the state (null
  // included). With anySide a page with a side above 32767 is read too (RowPageRefusal).
  void* (*beginRows)(const std::string& path, int32_t page, ImageFile* im, std::string* why, bool anySide);
  bool (*readRows)(void* reading, ImageFile* band, int32_t* top, std::string* why);
  bool (*readRowsEnd)(void* reading, ImageFileMeta* late, std::string* why);
  void (*endRows)(void* reading);

  // Writing, into the temporary `part`: beginFile makes it (null with the system's reason, so
  // that an unwritable folder fails before any work), writePage adds a page whose rows come from
  // the supply (`path` is the name messages give; notes the user should read are added to
  // *notes), endFile closes it and frees the state (false with a reason when the file is not
  // whole).
  void* (*beginFile)(const std::string& part, std::string* why);
  bool (*writePage)(void* writing, const ImageFile& im, const ImageRowSupply& rows, const ImageWriteOptions& options,
                    const std::string& path, std::vector<std::string>* notes, std::string* why);
  bool (*endFile)(void* writing, std::string* why);

  // The metadata extras: the page's resolution in the neutral form (ImageFileResolution, for a
  // page of this format), and whether reading the page's rows again costs no more than reading
  // the file (plain samples), so that a run by rows need not keep them (null: never).
  bool (*resolution)(const ImageFileMeta& meta, ImageResolution* resolution);
  bool (*rowsCheapToReadAgain)(const ImageFileMeta& meta);
};

// The formats, in the order messages list them.
extern const ImageFormat* const kImageFormats[];
extern const size_t kImageFormatCount;

// The format of a kind, or null for kFileUnknown.
const ImageFormat* ImageFormatOfKind(ImageFileKind kind);
// The format a file name's ending names, or null.
const ImageFormat* ImageFormatOfName(const std::string& path);
// The format a file's first bytes show, or null (also when it cannot be read).
const ImageFormat* ImageFormatOfContent(const std::string& path);
// The formats' names for a message: "TIFF or PNG".
std::string ImageFormatNames();
// Their file name endings for a message: ".tif, .tiff or .png".
std::string ImageFormatExtensions();
// The first ending of the first format that holds several pages (".tif"), for a message.
const char* ManyPageExtension();

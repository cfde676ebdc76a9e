// Image files for the host program: pages read into, and written from, one in-memory picture
// whose samples are in the filter interface's ranges (8-bit 0..255, 16-bit 0..32768, 32-bit
// float as stored), pixels interleaved, colour planes first and extra planes (alpha) after, rows
// in the order the file stores them. Each format is one module behind the table of formats
// (image_format.h); the functions here know no format by name and go through the table.
//
// TIFF: grey (1, 8, 16 bits, or 32-bit float), RGB, CMYK (separated, 4 inks), Lab (CIE or ICC
// Lab, 8 or 16 bits), multichannel (grey photometric with several unmarked samples), any extra
// samples, strips or tiles, contiguous or separate planes, any compression libtiff decodes, every
// page of a multi-page file. Palette, YCbCr and other kinds are read as 8-bit RGB.
// PNG: grey, grey + alpha, RGB, RGBA, palette (expanded to RGB), 1 to 16 bits, interlaced or not.
//
// Samples at the edge: 16-bit file samples 0..65535 map to 0..32768 (to the nearest) and back;
// the file's own 16-bit values are kept beside the picture, and a sample that still holds the
// interface value it was read as is written back with the file's own value, so whatever the
// filter leaves alone comes back bit for bit. 8-bit CMYK is inverted (TIFF holds ink, the
// interface 255 for no ink); CIE Lab's signed a and b become the interface's neutral-centred
// values; white-is-zero grey is turned the right way up. Each is undone on writing.
//
// What the file carries beside the samples (resolution, ICC profile, compression and predictor,
// orientation, text tags and chunks, extra samples' meaning, planar configuration, interlacing)
// travels in the picture's ImageFileMeta (image_file_meta.h: a part every format shares and
// each format's extras) and is written back with it.
//
// Limits, so that no file can make the program allocate more than it can deliver: at most 32767
// pixels a side (larger pages only by rows, for a window of them: at most 2^30 a side, a row of
// at most 64 MiB, a band of at most 256 MiB) and 64 samples a pixel; a TIFF tile or strip buffer
// of at most 256 MiB; libtiff's own allocations at most 1 GiB each; a PNG chunk (text, profile)
// of at most 16 MiB. Rows are read as they come, the picture growing with them, so a file whose
// data is missing fails at the first missing row. A picture larger than the machine's memory is
// refused before reading with what it needs and what the machine has. No exception leaves these
// functions.
#pragma once
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "hostkit/picture.h"
#include "imagefile/image_file_meta.h"

// A page of an image file: its samples (rows as the file stores them) and what it carries beside
// them.
struct ImageFile : Picture {
  ImageFileMeta meta;  // what the page carries beside its samples
};

// The kind a file name's extension names (.tif, .tiff, .png, .jpg, .jpeg, .jpe, .webp, any case), or
// kFileUnknown.
ImageFileKind ImageFileKindOfName(const std::string& path);
// The kind a file's first bytes show, or kFileUnknown.
ImageFileKind ImageFileKindOfContent(const std::string& path);

// The bytes of the first page's samples as its header states them: width x height x samples a
// pixel as stored x bytes a sample (one for 8 bits or fewer); a PNG palette page counts as the
// RGB it is read as. From the header alone: nothing else is read or checked, so it is cheap, and
// a file whose header cannot be read gives 0. For sizing work before it is done.
uint64_t ImageFileHeaderBytes(const std::string& path);
// The pages of an image file (1 for a format that holds one), or -1 with a reason.
int32_t CountImageFilePages(const std::string& path, std::string* why);

// Reads the first page of an image file. On failure returns false with a one-line reason.
bool ReadImageFile(const std::string& path, ImageFile* image, std::string* why);
// Reads page `page` (0 first) of an image file.
bool ReadImageFilePage(const std::string& path, int32_t page, ImageFile* image, std::string* why);
// While on, a TIFF whose pages are read one after the other stays open between them (so that
// reading every page of a stack costs time in proportion to its pages); off closes it. For a run
// of the program, whose inputs do not change under it; off by default. Calls nest: keeping ends
// with the (false) that matches the first (true).
void KeepImageFilesOpen(bool keep);
// Reads what page `page` is (size, mode, bits, planes, metadata) without its samples, whatever
// the memory it would need; with anySide also a page with a side above 32767.
bool ReadImageFileHeader(const std::string& path, int32_t page, ImageFile* image, std::string* why,
                         bool anySide = false);
// Reads what every page is (size, mode, bits, planes, metadata) without its samples; the
// pictures come back with empty pixels. For refusing a file before anything is run or written.
// With anySize, a page larger than the machine's memory is described, not refused (for pages
// read by rows); with anySide (which implies anySize) so is a page with a side above 32767 (for
// pages run through a window of them, page_window.h).
bool ReadImageFilePages(const std::string& path, std::vector<ImageFile>* pages, std::string* why,
                        bool anySize = false, bool anySide = false);

// A page read a band of rows at a time, in order, with the same samples (and kept 16-bit file
// values) as reading it whole. Begin describes the page in *image (no pixels) and is null with a
// reason when it cannot be read by rows (an interlaced PNG, whose rows come only at the end).
// With anySide a page with a side above 32767 is read too (up to 2^30 pixels a side, a row of at
// most 64 MiB, a band of at most 256 MiB).
struct ImageRowReader;
ImageRowReader* BeginImageRows(const std::string& path, int32_t page, ImageFile* image, std::string* why,
                               bool anySide = false);
// The next band: *band becomes a picture of the page's kind holding rows [*top, *top +
// band->height) (height 0 past the last row), with original16 for 16-bit pages. False with a
// reason when the file is damaged or memory fails.
bool ReadImageRows(ImageRowReader* reader, ImageFile* band, int32_t* top, std::string* why);
// Reads on past the last row to the end of the page: what a PNG keeps after its pixels (texts,
// kept chunks) is appended to *late. A TIFF page has nothing there. False with a reason when
// the file is damaged there; no further rows can be read afterwards.
bool ReadImageRowsEnd(ImageRowReader* reader, ImageFileMeta* late, std::string* why);
void EndImageRows(ImageRowReader* reader);

// Where a page being written takes its rows: row y of the page into *row, a picture one row
// high of the page's kind (pixels, and original16 for 16-bit samples that have file values, or
// empty). Rows are asked for in order, possibly more than once. False with a reason stops the
// write.
// `late`, when set, is asked once after the last row for what the page keeps after its
// pixels (a PNG's texts and chunks after the image data), written there; false with a reason
// stops the write.
struct ImageRowSupply {
  bool (*row)(void* context, int32_t y, ImageFile* row, std::string* why);
  void* context;
  bool (*late)(void* context, ImageFileMeta* late, std::string* why) = nullptr;
};

// Pyramids (reduced_level.cpp). Whether `level` can be made again from `full` by
// RebuildReducedLevel: the same kind, bits (8 or 16) and planes, and no larger.
bool IsReducedLevelOf(const ImageFile& full, const ImageFile& level);
// Makes a smaller level of a page again where the filter changed the page (`before` and `after`
// the filter, the same size): each of its pixels whose area of the page holds a changed sample
// becomes the area's average of the filtered page (in the file's 16-bit values); every other
// pixel keeps its value. The caller marks the level rebuilt (its meta.tiff.rebuiltFrom).
void RebuildReducedLevel(const ImageFile& before, const ImageFile& after, ImageFile* level);

// How a file is written.
struct ImageWriteOptions {
  int32_t compression = -1;  // TIFF: COMPRESSION_* to use; -1: the input page's (lossless)
  uint64_t sampleBytes = 0;  // the samples of every page to be written, uncompressed, when known
                             // (a TIFF past 4 GB is written as a BigTIFF); 0: unknown
  int32_t quality = -1;      // JPEG, lossy WebP: 1..100, and a JPEG coded whole; -1: the input's
};

// A file being written page by page; it appears under its name only when ended with keep.
struct ImageFileWriter;
// Starts a file of the kind its name says, under a temporary name beside it. Null on failure.
ImageFileWriter* BeginImageFile(const std::string& path, const ImageWriteOptions& options, std::string* why);
// Adds one page (PNG holds one). A note that the user should read (the compression changed)
// is appended to *notes. On failure returns false with a reason.
bool WriteImagePage(ImageFileWriter* writer, const ImageFile& image, std::vector<std::string>* notes,
                    std::string* why);
// Adds one page described by `image` (its pixels unused) whose rows come from the supply.
bool WriteImagePageRows(ImageFileWriter* writer, const ImageFile& image, const ImageRowSupply& rows,
                        std::vector<std::string>* notes, std::string* why);
// Ends the file: with keep, renames it into place (false with a reason when that fails);
// without, removes the temporary. Frees the writer either way.
bool EndImageFile(ImageFileWriter* writer, bool keep, std::string* why);
// Writes a one-page file of the kind its name says (Begin, one page, End).
bool WriteImageFile(const std::string& path, const ImageFile& image, std::string* why);
// A flag the writers poll between rows (a signal handler sets it): once it is nonzero a write
// stops, removes its temporary file and fails with "cancelled", and no file appears. Null (the
// default) never cancels.
void SetImageWriteCancelFlag(const volatile sig_atomic_t* flag);
// The formats for a listing: "TIFF (.tif, .tiff), PNG (.png), ...".
std::string ImageFileFormatsLine();
// The file name endings the writers take, for a message: ".tif, .tiff, ... or .webp".
std::string ImageFileEndings();
// TIFF compression for a --compress word (none, lzw, deflate, packbits), or -1.
int32_t ImageCompressionNamed(const std::string& word);

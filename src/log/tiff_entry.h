// The file side of the HTML log's image entries: an image of the toolkit's gray or RGB formats
// (depth 1, 2, 3 or 6) written as an uncompressed 8-bit RGB TIFF file, big-endian ("MM"), one
// strip holding all rows, followed by a 14-entry directory and its four value arrays; the small
// big-endian writers it is made with; and the entry number and file name ("1embed.tif") taken
// from the image counter of the run preference block.
//
// File layout, with D = 3 * width * height and p = 1 when D is odd (else 0): header (8 bytes:
// "MM", 42, directory offset 8 + D + p), the pixels (D bytes, top row first, R, G, B), p zero
// bytes so that the directory starts on a word boundary, the directory (2 + 14 * 12 bytes), the
// next-directory offset 0 (4 bytes), then bits per sample 8,8,8, minimum sample values 0,0,0,
// maximum sample values 255,255,255 and sample format 1,1,1 (6 bytes each). The file is
// 206 + D + p bytes long.
#pragma once
#include <cstdint>

#include "entry/image_info.h"
#include "imagestore/named_image.h"
#include "platform/types.h"
#include "text/value_writers.h"

// Byte of the run preference block that holds the image counter (a native float).
constexpr int kImageCounterOffset = 192;

// The big-endian writers _WriteHexPString, _WriteShort and _WriteLong are the value writers'
// (text/value_writers.h).

// ---- the TIFF file -------------------------------------------------------------------------------
// True for the depths an image entry can show: 1 and 2 (gray), 3 and 6 (RGB).
bool _IsLoggableImageDepth(int32_t depth);
// Length of the TIFF file of an image of width x height pixels.
int64_t _EmbeddedTIFFSize(int32_t width, int32_t height);
// Writes the TIFF file of `image` at the mark of the open file `fileRef`. rowBuffer must hold
// 12 * width bytes. 16-bit samples s become trunc(s * 2/257) (32768 gives 255); gray images
// give R = G = B. Nothing is written for an image of another depth. Errors are not reported.
void _WriteEmbeddedTIFF(int16_t fileRef, NamedImage* image, unsigned char* rowBuffer);
// Row y of `image` (of a loggable depth, `width` pixels) as 8-bit RGB in rowBuffer (12 * width
// bytes), converted as for the TIFF file; the PNG copy (png_entry.h) uses the same rows.
void _EmbeddedRowRGB24(NamedImage* image, int32_t depth, int32_t width, int32_t y, unsigned char* rowBuffer);

// ---- entry numbers and file names ------------------------------------------------------------------
// Adds 1.0 to the image counter of info's preference block and returns its integer part
// (truncated; a counter no 32-bit integer can hold saturates, NaN gives 0). With a fresh block
// the first number is 1.
int32_t _NextImageEntryNumber(ImageInfo* info);
// The counted file name of entry `number`: the number in decimal, "embed", ".tif".
void _ImageEntryFileName(int32_t number, Str255 name);

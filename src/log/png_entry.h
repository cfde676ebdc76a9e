// The PNG copy of an image entry of the HTML log: browsers show no TIFF, so beside each entry's
// TIFF file ("1embed.tif") the same pixels are written as an 8-bit RGB PNG ("1embed.png") that
// the entry shows inside its object element. The pixels are those of the TIFF file (tiff_entry.h:
// gray spread to R = G = B, 16-bit samples divided down to 8 bits), one row at a time through the
// same row buffer. Relies on zlib for the compressed stream and its checksums, and on FSWrite.
//
// File layout: the 8-byte PNG signature; IHDR (width, height, 8 bits, colour type 2, deflate,
// adaptive filtering, no interlace); IDAT chunks of at most 32768 bytes holding one zlib stream of
// the rows, each row led by filter byte 0 (none); IEND.
#pragma once
#include <cstdint>

#include "imagestore/named_image.h"
#include "platform/types.h"

// Writes the PNG file of `image` at the mark of the open file `fileRef`. rowBuffer must hold
// 12 * width + 1 bytes. Returns 0, -50 for a null image or buffer or an image the entries do not
// show (its depth not 1, 2, 3 or 6, or a side below 1), -108 when zlib has no memory, or the first
// failing write's code.
OSErr _WriteEmbeddedPNG(int16_t fileRef, NamedImage* image, unsigned char* rowBuffer);

// The counted file name of entry `number`'s PNG copy: the number in decimal, "embed", ".png".
void _ImageEntryPNGName(int32_t number, Str255 name);

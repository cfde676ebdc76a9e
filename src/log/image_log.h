// Image entries of the HTML log: a picture written as a numbered TIFF file ("1embed.tif") and its
// PNG copy ("1embed.png", png_entry.h) in the HTML index's folder, shown by an object element of
// the TIFF whose fallback content (what browsers show, having no TIFF viewer) is the PNG inside a
// link to the TIFF, and followed by an italic caption. A named
// image of depth 1, 2, 3 or 6 is logged as it is; a dialog item is first captured from the
// dialog window's pixels into a scratch image ("HTMLfref") and logged from there.
//
// HTML written for one entry (each line ends with a carriage return):
//   <object width=W height=H data="Nembed.tif" type="image/tiff"><a href="Nembed.tif"><img
//   src="Nembed.png" width=W height=H></a></object><br>                       (one line)
//   <i>caption, escaped for HTML</i><br>
// The entry number N comes from the image counter of the run preference block
// (tiff_entry.h), so numbering goes on across runs while the block is saved.
#pragma once
#include <cstdint>

#include "platform/types.h"

struct ImageInfo;
struct NamedImage;
struct DialogRecord;

// Name of the scratch image a dialog item is captured into.
extern const unsigned char kDialogItemImageName[];  // "HTMLfref"

// Logs `image` with `caption` (a counted string, or null for none). Nothing is written, and no
// number is used, when the HTML log cannot be opened, image is null, its depth is not 1, 2, 3
// or 6, or there is no log path. When the TIFF or PNG file cannot be made or opened the HTML
// lines are still written; write errors are not reported.
void LogFREFimage(ImageInfo* info, NamedImage* image, const unsigned char* caption);

// Captures item `item` of `dialog` (the window's pixels inside the item's rectangle) and logs
// it with `caption`; with `border` the picture gets a black frame one pixel wide, so it is two
// pixels wider and higher than the item. Returns 0, or the nonzero result of opening the HTML
// log, of making the off-screen buffer or of making the scratch image; after logging, the
// result of tossing the scratch image.
OSErr LogDITLitem(DialogRecord* dialog, ImageInfo* info, int16_t item, const unsigned char* caption,
                  uint8_t border);

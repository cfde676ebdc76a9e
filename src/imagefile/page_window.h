// Pages with a side above 32767, for the combining filters. The filter interface's rectangles and
// sizes are signed 16-bit, so such a page cannot be one document; but a combine changes only the
// area the filter rectangle shares with the stored second image placed at the rectangle's top
// left, every step around it (the selection blend, the put-back of unchanged pixels, the colour
// conversions, transparency) works pixel by pixel, and the second image is at most 32767 a side.
// So the filter runs on a window document, the part of the page from the rectangle's top left,
// at most 32767 x 32767 and cut to the rectangle, which holds every pixel the combine can change;
// every other sample is written to the output exactly as read. The input is read once, by rows:
// rows above the window go straight to the output, the window's rows (whole rows, with their
// 16-bit file values) go to a nameless temporary file that the document reads and writes, rows
// below go straight through. A selection mask of the page's size is read by rows too; its window
// part is kept in a second nameless file, mapped for the host driver.
// Relies on the image files' row readers and row-supplied writers (image_file.h), the host
// driver's row-kept documents (host_driver.h), the nameless files and positioned reads and writes
// of page_stream.h, the selection blend of hostkit/documents.h, and POSIX mmap.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/host_driver.h"
#include "imagefile/image_file.h"

// The part of a page the filter runs on, in page coordinates.
struct PageWindow {
  int32_t left;    // its top left column
  int32_t top;     // its top row
  int32_t width;   // at most 32767
  int32_t height;  // at most 32767
};

// Whether a page has a side above 32767 (the filter interface's largest).
bool PageNeedsWindow(const ImageFile& page);
// The window of a page for the filter rectangle `rect` (x, y, width, height in page coordinates,
// inside the page; null: the whole page): from the rectangle's top left, at most 32767 a side.
PageWindow WindowOfPage(const ImageFile& page, const int32_t* rect);

// Runs the plug-in (a combining member) on page `page` of `input` through its window for `rect`
// (as WindowOfPage; null: the whole page), with the selection of the 8-bit grey file `maskPath`
// (of the page's size; empty: none) blended in, the window's rows in nameless files in `folder`,
// the plug-in's memory capped at `memoryLimit`, and adds the page to `writer` (null: nothing is
// written). *description gets the page's description and metadata (no pixels), *window the
// window used. Returns the run's result; *written is false, with *why, when the input or the mask
// could not be read, a temporary file failed, or the page could not be written.
OSErr RunFilterOnPageWindow(HostPlugin* plugin, const HostRunOptions* options, int64_t memoryLimit,
                            const int32_t* rect, const std::string& maskPath, const std::string& input, int32_t page,
                            const std::string& folder, ImageFileWriter* writer, ImageFile* description,
                            PageWindow* window, std::vector<std::string>* notes, bool* written, std::string* why);

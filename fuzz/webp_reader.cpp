// Fuzz target: the host program's WebP reader on arbitrary bytes, through what every one-page
// format's target does (one_page_reader.h): the description, the picture written back as a WebP
// and as a TIFF and read again, and the page read again by rows.
#include "one_page_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return FuzzOnePageFile(data, size, ".webp"); }

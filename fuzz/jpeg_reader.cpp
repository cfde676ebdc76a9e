// Fuzz target: the host program's JPEG reader on arbitrary bytes, through what every one-page
// format's target does (one_page_reader.h): the description, the picture written back as a JPEG
// and as a TIFF and read again, and the page read again by rows.
#include "one_page_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return FuzzOnePageFile(data, size, ".jpg"); }

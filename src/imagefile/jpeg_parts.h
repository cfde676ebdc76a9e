// What the JPEG module's files share: libjpeg's errors caught by longjmp into a message of ours
// (a warning of damaged data is an error too), the decoding settings that make every block's
// pixels depend on that block alone (no fancy upsampling, no block smoothing, the exact integer
// inverse transform), the conversion between what the file stores and interface samples, and
// the entry points of the reader (jpeg_read.cpp) and writer (jpeg_write.cpp) that its record
// (jpeg_format.cpp) points to. Internal to the library; relies on libjpeg(-turbo) and
// image_format.h.
#pragma once
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include <csetjmp>
#include <cstdint>
#include <string>
#include <vector>

#include "imagefile/image_format.h"

// Where libjpeg's errors land: the jump point of the function that called into libjpeg and the
// message. Each function that sets the jump point holds no C++ object that changes after it, and
// nothing beneath it holds one across a call into libjpeg.
struct JpegError {
  jpeg_error_mgr mgr;  // first, so that libjpeg's pointer is ours
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX + 8];
};

// Points the object's errors at `e` (a damaged-data warning jumps as an error does).
jpeg_error_mgr* JpegErrors(JpegError* e);

// The decoding settings of every reader: output in the page's kind, each block decoded alone.
// False when the stored colour space is none the interface has.
bool SetJpegDecoding(jpeg_decompress_struct* d);
// The interface mode and colour planes of a stored colour space (grey, RGB, CMYK), or false.
bool JpegPageKind(int colourSpace, int components, int16_t* mode, int16_t* planes);
// Whether the page's samples are inverted between the file and the interface: CMYK without an
// Adobe marker holds ink as 255 (the interface 255 for no ink); with one it is stored inverted.
inline bool JpegInverts(int colourSpace, bool adobe) {
  return (colourSpace == JCS_CMYK || colourSpace == JCS_YCCK) && !adobe;
}
// Which markers a reader keeps (every APPn and COM).
void SaveJpegMarkers(jpeg_decompress_struct* d);
// The quality (1..100) the luminance table shows against the standard table, or 0.
int32_t JpegQualityOfTable(const JQUANT_TBL* table);

// ---- reading (jpeg_read.cpp) --------------------------------------------------------------------

// An open file and its decompressor.
struct JpegOpen {
  FILE* fp = nullptr;
  jpeg_decompress_struct d{};
  JpegError err{};
  bool made = false;  // d created
};
// Opens the file and reads its header and markers; false with the reason (naming the path).
bool JpegHeader(JpegOpen* o, const std::string& path, std::string* why);
// Starts decoding with SetJpegDecoding's settings.
bool JpegStart(JpegOpen* o, const std::string& path, std::string* why);
// Reads `count` rows as the file stores them into `pixels`; with `finish`, ends the decoding.
bool JpegRows(JpegOpen* o, uint32_t count, size_t rowBytes, uint8_t* pixels, bool finish, const std::string& path,
              std::string* why);
// Frees the decompressor and closes the file (either may be missing).
void CloseJpeg(JpegOpen* o);
// What a failed read says: a refusal in one line, memory as memory, anything else as damage.
std::string JpegReadFailure(const std::string& path, const char* message);


bool ReadJPEGFile(const std::string& path, int depth, ImageFile* im, std::string* why);
struct JpegRowReading;
JpegRowReading* BeginJPEGRows(const std::string& path, ImageFile* im, std::string* why, bool anySide);
bool ReadJPEGRowBand(JpegRowReading* r, ImageFile* band, int32_t* top, std::string* why);
void EndJPEGRows(JpegRowReading* r);

// ---- writing (jpeg_write.cpp) -------------------------------------------------------------------

// Writes the file's one page to `fp`, its rows from the supply: the blocks the filter left alone
// as the source file codes them, the others coded again with its tables; or the whole page at a
// quality (the options', the input's, or 90), with a note saying so.
bool WriteJPEGFile(FILE* fp, const ImageFile& im, const ImageRowSupply& rows, const ImageWriteOptions& options,
                   const std::string& path, std::vector<std::string>* notes, std::string* why);

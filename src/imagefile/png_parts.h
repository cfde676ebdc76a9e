// What the PNG module's files share: libpng's errors caught by longjmp into a message of ours,
// the chunks kept as they came rather than interpreted, and the entry points of its reader
// (png_read.cpp) and writer (png_write.cpp) that its record in the table of formats
// (png_format.cpp) points to. Internal to the library; relies on libpng 1.6 and image_format.h.
#pragma once
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "imagefile/image_format.h"

// Where libpng's errors land: the jump point of the function that called into libpng and the
// message. libpng reports errors by longjmp: each function that sets the jump point holds no C++
// object that changes after it.
struct PngError {
  std::jmp_buf jump;
  char message[256];
};

// libpng's error and warning functions (png_read.cpp): PngFail jumps back with the message,
// PngWarn says nothing.
void PngFail(png_structp png, png_const_charp msg);
void PngWarn(png_structp, png_const_charp);

// The chunks kept as they came rather than interpreted: the colour chunks, and the ones libpng
// knows that a user's file may carry and no change of samples makes wrong. (bKGD and sBIT are
// written back only when the samples keep their colour type and bit depth.)
inline constexpr png_byte kRawChunks[] = "gAMA\0cHRM\0sRGB\0eXIf\0bKGD\0sBIT\0oFFs\0pCAL\0sCAL\0sPLT\0";
constexpr int kRawChunkCount = 10;

// ---- reading (png_read.cpp) ---------------------------------------------------------------------

bool ReadPNGFile(const std::string& path, int depth, ImageFile* im, std::string* why);
struct PngRowReading;  // an interlaced file is refused
PngRowReading* BeginPNGRows(const std::string& path, ImageFile* im, std::string* why, bool anySide);
bool ReadPNGRowBand(PngRowReading* r, ImageFile* band, int32_t* top, std::string* why);
// Reads what follows the rows (skipping rows not read yet) up to the file's end: the texts and
// kept chunks that stand after the pixels, appended to *late. False with a reason when the
// file is damaged there.
bool EndPNGRowsChunks(PngRowReading* r, ImageFileMeta* late, std::string* why);
void EndPNGRows(PngRowReading* r);

// ---- writing (png_write.cpp) --------------------------------------------------------------------

// Writes the file's one page to `fp`, its rows from the supply.
// Notes the user should read (a form of the samples not kept) are added to *notes.
bool WritePNGFile(FILE* fp, const ImageFile& im, const ImageRowSupply& rows, const std::string& path,
                  std::vector<std::string>* notes, std::string* why);

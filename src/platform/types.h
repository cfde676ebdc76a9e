// Basic types and result codes of the platform stand-ins. The toolkit was written against a
// classic desktop operating system's services; these are our own definitions of the few types
// and codes it relies on, in that system's numbering so that results pass up unchanged.
#pragma once
#include <cstdint>

typedef int16_t OSErr;             // signed 16-bit result code, 0 for success
typedef uint32_t OSType;           // four-character code, first character in the high byte
typedef int64_t Size;              // byte count of a memory block
typedef char* Ptr;                 // nonrelocatable block
typedef char** Handle;             // relocatable block: pointer to its master pointer
typedef unsigned char Str255[256]; // counted string: length byte then up to 255 characters
typedef unsigned char Str63[64];
typedef unsigned char Str31[32];
typedef const unsigned char* ConstStr255Param;

// Result codes, the platform's numbering.
constexpr OSErr noErr = 0;
constexpr OSErr dirFulErr = -33;  // directory full
constexpr OSErr dskFulErr = -34;  // disk full
constexpr OSErr nsvErr = -35;  // no such volume
constexpr OSErr ioErr = -36;  // input/output error
constexpr OSErr bdNamErr = -37;  // bad file name
constexpr OSErr fnOpnErr = -38;  // file not open
constexpr OSErr eofErr = -39;  // end of file reached
constexpr OSErr posErr = -40;  // position before the start of the file
constexpr OSErr tmfoErr = -42;  // too many files open
constexpr OSErr fnfErr = -43;  // file not found
constexpr OSErr wPrErr = -44;  // volume locked
constexpr OSErr fLckdErr = -45;  // file locked
constexpr OSErr fBsyErr = -47;  // file busy
constexpr OSErr dupFNErr = -48;  // duplicate file name
constexpr OSErr opWrErr = -49;  // file already open for writing
constexpr OSErr paramErr = -50;  // bad parameter
constexpr OSErr rfNumErr = -51;  // bad file reference number
constexpr OSErr permErr = -54;  // permission denied
constexpr OSErr memFullErr = -108;  // out of memory
constexpr OSErr nilHandleErr = -109;  // null handle
constexpr OSErr memWZErr = -111;  // disposed block
constexpr OSErr dirNFErr = -120;  // directory not found
constexpr OSErr userCanceledErr = -128;  // cancelled by the user
constexpr OSErr resNotFound = -192;  // resource not found
constexpr OSErr notAFileErr = -1302;  // a folder, device or other non-file where a file was expected

// Four-character code from a string literal of four characters: FourCC("long") == 0x6C6F6E67.
constexpr OSType FourCC(const char (&s)[5]) {
  return (OSType(uint8_t(s[0])) << 24) | (OSType(uint8_t(s[1])) << 16) |
         (OSType(uint8_t(s[2])) << 8) | OSType(uint8_t(s[3]));
}

// A rectangle: top, left, bottom, right; bottom and right exclusive.
struct Rect {
  int16_t top;
  int16_t left;
  int16_t bottom;
  int16_t right;
};

struct Point {
  int16_t v;
  int16_t h;
};

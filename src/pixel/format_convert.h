// In-place conversions of a row buffer between the toolkit's six pixel formats, named by their
// bytes per pixel: 1 (8-bit gray), 2 (16-bit gray, 0 to 32768), 3 (8-bit RGB), 4 (float gray on
// the 0 to 255 scale), 6 (16-bit RGB) and 12 (float RGB). The caller's buffer must hold the
// larger of the two formats. A widening conversion walks from the last element down, a narrowing
// one from the first up, so that no value is overwritten before it is read. Every count is a
// number of values (or, for the gray/RGB conversions, of pixels); a count below 1 does nothing.
#pragma once
#include <cstdint>

// ---- between sample sizes -------------------------------------------------------------------
void _DivideDownTo8Bit(void* buffer, int32_t count);      // 16-bit to 8-bit: trunc(v / 128.5)
// The same rule over elements start to start + count - 1; element i is written at byte i, so a
// buffer converted piecewise in ascending ranges ends up packed. `unused` is ignored.
void _DivideDownTo8BitPartialFast(void* buffer, int32_t unused, int32_t start, int32_t count);
void _MultiplyUpTo16Bit(void* buffer, int32_t count);     // 8-bit to 16-bit: trunc(v * 128.5)
void _ConvertUInt8ToFloat(void* buffer, int32_t count);   // 8-bit to float: v
void _ConvertFloatToUInt8(void* buffer, int32_t count);   // float to 8-bit: clamped to 0..255, truncated
void _ConvertUInt16ToFloat(void* buffer, int32_t count);  // 16-bit to float: v * 255/32768
void _ConvertFloatToUInt16(void* buffer, int32_t count);  // float to 16-bit: trunc(v * 32768/255), 0..32768

// ---- gray to RGB (count = pixels) -----------------------------------------------------------
void _ExpandToRGB24(void* buffer, int32_t count);         // 8-bit gray to 8-bit RGB
void _ExpandToRGB48(void* buffer, int32_t count);         // 16-bit gray to 16-bit RGB
void _ExpandToFloatRGB(void* buffer, int32_t count);      // float gray to float RGB

// ---- RGB to gray (count = pixels) -----------------------------------------------------------
void _CompressToGray8(void* buffer, int32_t count);       // floor((R + G + B + 1) / 3)
void _CompressToGray16(void* buffer, int32_t count);      // floor((R + G + B + 1) / 3)
void _CompressToGrayFloat(void* buffer, int32_t count);   // (R + G + B) / 3

// Numpy-style sample arrays to the host program's pictures and back, for the Python module.
//
// An array is rows top first, samples interleaved, 8 or 16 bits per sample, 1 to 4 channels:
// 1 grey, 2 grey + alpha, 3 RGB, 4 RGB + alpha (the alpha an extra plane after the colours).
// 8-bit samples pass unchanged. 16-bit arrays hold 0..65535, the filter interface 0..32768: on
// the way in a sample v becomes (32768 v + 32767) / 65535 (as the host program reads 16-bit
// files, 65535 becoming 32768 full white); on the way out a sample the filter left at the value
// it was handed comes back as the caller's own original value, exactly, and any other sample r
// becomes (65535 r + 16384) / 32768, rounded to the nearest. Relies on hostkit/picture.h, and on
// fft/fft_threads.h to write large arrays back on threads.
#pragma once
#include <cstdint>

#include "hostkit/picture.h"

// The interface's 16-bit sample for an array's (0..65535 to 0..32768).
uint16_t ArraySampleIn16(uint16_t v);
// The array's sample for a filtered interface sample, given the caller's original sample.
uint16_t ArraySampleOut16(uint16_t filtered, uint16_t original);

// Makes the picture of an array: width x height pixels of `channels` samples of `bits` (8 or 16)
// each, contiguous. False for a geometry or depth no picture can hold (the picture is then left
// empty). The samples may lie at any address (16-bit ones are read unaligned). The memory of the
// picture's pixels, when it holds enough, is used again instead of a fresh block.
bool PictureFromArray(const void* samples, int bits, int32_t height, int32_t width, int channels,
                      Picture* picture);
// Writes the picture's samples into an array of its geometry; `original` is the array the
// picture was made from (same geometry), so that unchanged 16-bit samples come back exactly.
void ArrayFromPicture(const Picture& picture, const void* original, void* samples);

// Pixel-by-pixel operations on transform images in the centred spectrum layout (image_ft.h):
// products (convolution, cross-correlation), three spectral divisions (deconvolution) with
// different guards against small divisors, weighting by a mask image, and duplication.
//
// Each operation reads the first image A and the second operand row by row, writes its result
// into A and leaves the second operand unchanged. A's width W and height H decide what is
// processed; the second transform image's rows are read with A's row length (8 W bytes) and its
// geometry is not compared with A's. For one pixel a = ar + i ai is A's value, b = br + i bi the
// second image's, m = br^2 + bi^2 in single precision. The minus sign of the products and
// divisions is part of each result.
//
// Progress window (start, end, total) as for the transforms: with showProgress set, row r is
// reported as done = 100 start + 100 (end - start) r / H of 100 total and a cancel is polled.
// Results: 0; -128 when cancelled (rows done keep their results); -108 when a row buffer
// cannot be had (nothing touched); -50 for an unusable mask or a missing image.
// The products, divisions and mask weighting of large images held in memory (65536 pixels or
// more, the second image or mask of A's geometry) run on the transforms' threads
// (FFTThreadCount(), fft_threads.h), the rows shared out among them; with progress the calling
// thread makes the same reports and polls as the row-by-row path. The result is the same bytes
// for every thread count.
#pragma once
#include "entry/image_info.h"
#include "imagestore/named_image.h"
#include "platform/types.h"

// Thresholds of DivideFT: T = float(H H W W * K) * 16 with K as below.
constexpr double kDivideLowK = 0.000004;    // highThreshold clear
constexpr double kDivideHighK = 0.001024;   // highThreshold set

// A becomes -(a b).
OSErr ConvolveFT(NamedImage* a, NamedImage* b, uint8_t showProgress, ImageInfo* info,
                 int32_t start, int32_t end, int32_t total);
// A becomes -(a conj(b)).
OSErr CrossCorrelateFT(NamedImage* a, NamedImage* b, uint8_t showProgress, ImageInfo* info,
                       int32_t start, int32_t end, int32_t total);
// A becomes -(a conj(b))/m = -a/b where m > T, else 0. `unused` has no effect.
OSErr DivideFT(NamedImage* a, NamedImage* b, int32_t unused, uint8_t highThreshold,
               uint8_t showProgress, ImageInfo* info, int32_t start, int32_t end, int32_t total);
// As DivideFT with T multiplied by `factor`; a negative (or not-a-number) factor counts as 0, so
// that a zero divisor is never divided by.
OSErr DivideFTVariableApodization(NamedImage* a, NamedImage* b, float factor,
                                  uint8_t highThreshold, uint8_t showProgress, ImageInfo* info,
                                  int32_t start, int32_t end, int32_t total);
// A becomes -(a conj(b))/(m + k), a Wiener-type division without threshold or window; where b
// is exactly 0 and k > 0 it becomes 0 (the formula's limit). `unused` has no effect.
OSErr DivideWeinerFTNoApodization(NamedImage* a, NamedImage* b, float k, int32_t unused,
                                  uint8_t showProgress, ImageInfo* info, int32_t start,
                                  int32_t end, int32_t total);
// A becomes a f with f from the mask pixel: depth 1 (8-bit grey g) 1 - g/255, depth 2 (16-bit
// grey, 0..32768) 1 - g/32768, depth 3 (8-bit RGB) 1 - (r+g+b)/765, depth 6 (16-bit RGB)
// 1 - (r+g+b)/98304, depth 4 (one float v) v. White removes a frequency, black keeps it. -50,
// nothing changed, when the mask's size differs from A's or its depth is another.
OSErr ApplyMaskFT(NamedImage* a, NamedImage* mask, uint8_t showProgress, ImageInfo* info,
                  int32_t start, int32_t end, int32_t total);
// Copies the source's pixel area into the destination (same geometry) with _CopyFile.
OSErr DuplicateComplex(NamedImage* source, NamedImage* destination);

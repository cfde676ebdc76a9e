// Two-dimensional Fourier transforms of transform images, in place, with the spectrum centred.
//
// A transform image is a NamedImage of depth 8: each pixel one complex value as two native
// floats (real, imaginary); width W and height H are powers of two of at least 8. After
// ForwardFT the value of frequency (u, v) (u along a row) lies at column (u + W/2) mod W, row
// (v + H/2) mod H, so the zero frequency sits at (W/2, H/2); the forward transform is unscaled
// and InverseFT scales by 1/(W H). Pixels move only through the image store's line access, so
// images that live in their files are transformed from them: square images of 32 x 32 and more
// transpose themselves in 32 x 32 tiles between two row passes; the others read their columns
// eight at a time, and large file-backed ones are rewritten meanwhile with every 256 x 256 tile
// transposed (the pivoted layout, flagged in the image's record) so that a column comes in
// 2048-byte pieces. A single-precision transform of an image held in memory with both sides of
// 64 or more works on its memory copy instead, in a row pass and a column pass on threads, with
// the same result bytes and the same progress reports as the path its file would take.
//
// Progress window: every call takes (start, end, total) and reports, when showProgress is set,
// done = 100 start + 100 (end - start) units / all and 100 total to DoProgress, polling
// CommandPeriod each time; with showProgress clear there are no reports and no cancel.
//
// Results: 0; -128 when cancelled (or when a square transposition failed); -108 when the
// working buffers cannot be had (the image untouched); paramErr (-50) for an image that is not a
// transform image of supported size (untouched).
#pragma once
#include "entry/image_info.h"
#include "fft/fft_threads.h"
#include "imagestore/named_image.h"
#include "platform/types.h"

// Counted name of the scratch image used while switching to and from the pivoted layout.
extern const unsigned char kPivotStripImageName[];   // "PivotStripImage"

// ---- the transforms ---------------------------------------------------------------------------
// Forward transform in place, centred. useDouble: rows and columns through _DoubleFFT.
OSErr ForwardFT(NamedImage* image, uint8_t showProgress, uint8_t useDouble, ImageInfo* info,
                int32_t start, int32_t end, int32_t total);
// Inverse of ForwardFT (expects the centred layout), scaled by 1/(W H).
OSErr InverseFT(NamedImage* image, uint8_t showProgress, uint8_t useDouble, ImageInfo* info,
                int32_t start, int32_t end, int32_t total);
// The transform ForwardFT (forward set) or InverseFT makes of a transform image held in memory,
// on W x H complex values in plain memory (two floats each, rows back to back, no alignment
// needed), without progress: the same bytes, read from src and written to dst (src itself, or a
// buffer that does not overlap it), the rows of dst first written by the threads that compute
// them. Both sides powers of two from 64 to 2^19. 0; paramErr (nothing touched) for other sizes
// or a null pointer; -108 (nothing touched) when the work rows cannot be had.
OSErr _FFTPixelsFT(const float* src, float* dst, int32_t width, int32_t height, uint8_t forward);
// The general paths (images that are not square or smaller than 32 x 32): rows, then columns
// eight at a time.
OSErr _ForwardFT(NamedImage* image, uint8_t showProgress, uint8_t useDouble, ImageInfo* info,
                 int32_t start, int32_t end, int32_t total);
OSErr _InverseFT(NamedImage* image, uint8_t showProgress, uint8_t useDouble, ImageInfo* info,
                 int32_t start, int32_t end, int32_t total);

// ---- threads --------------------------------------------------------------------------------------
// ForwardFT and InverseFT split the row and column passes of an image held in memory among
// the threads of FFTThreadCount() (fft_threads.h: FFTSetThreads, MASKKIT_THREADS, the processors
// the process may use), with or without progress: every row and column is transformed by the
// same code whichever thread runs it, so the result is the same bytes for every thread count. With progress the calling thread makes every report and cancel
// poll, in the same order and number as on one thread, while the workers compute.
//
// Runs work(context, begin, end, slot) over [0, units), one unit at a time, on the threads of
// FFTThreadCount() (at most units) through _FFTRunPieces, slot 0 on the calling thread. Used by the
// row-by-row spectral products for images in memory.
void _FFTRunSplit(int32_t units, void (*work)(void* context, int32_t begin, int32_t end,
                                              int32_t slot),
                  void* context);
// The same on worker threads while the calling thread reports unit r of `units` in the window
// (start, end, total) before unit r is begun or once r units are finished, polling for a cancel
// each time. True when cancelled (the units not yet begun are left undone).
bool _FFTRunSplitShown(int32_t units, void (*work)(void* context, int32_t begin, int32_t end,
                                                   int32_t slot),
                       void* context, ImageInfo* info, int32_t start, int32_t end, int32_t total);

// The in-memory path keeps the work rows of large images (256 KiB to 8 MiB) from one
// transform to the next. This frees them (when no transform is using them); a later transform
// makes them again. The block is also freed when the program ends or the library holding the
// toolkit is unloaded.
void FFTReleaseKeptWork();

// ---- column access and transposition ------------------------------------------------------------
// Transposes a square transform image in place in 32 x 32 tiles; the caller is in its phase
// `phase` of `phases`. 0, -128 when cancelled, -108 without tile buffers, paramErr when the image
// is not square with a side that is a multiple of 32.
OSErr _PivotSquareFT(NamedImage* image, int32_t phase, int32_t phases, ImageInfo* info,
                     uint8_t showProgress, int32_t start, int32_t end, int32_t total);
// Reads columns column .. column + 7 into eight buffers of `height` complex floats (from the
// normal or the pivoted layout; the first strip of a large file-backed image switches it to the
// pivoted layout).
void Get8ColumnsFFT(NamedImage* image, int32_t column, float* c0, float* c1, float* c2, float* c3,
                    float* c4, float* c5, float* c6, float* c7);
// Writes the eight columns back; the last strip of a pivoted image restores the normal layout.
void Put8ColumnsFFT(NamedImage* image, int32_t column, const float* c0, const float* c1,
                    const float* c2, const float* c3, const float* c4, const float* c5,
                    const float* c6, const float* c7);
// Switches a file-backed transform image (both sides multiples of 256) between the normal and
// the pivoted layout and inverts its pivoted flag; does nothing for other images or when its
// scratch image or buffer cannot be had.
void _PivotFFTImage(NamedImage* image);

// ---- progress -------------------------------------------------------------------------------------
// Reports `units` of `all` within the window (start, end, total) and polls for cancel; true
// when the user cancelled. Used by the transforms and the spectral products.
bool _FFTProgress(ImageInfo* info, int32_t start, int32_t end, int32_t total, int64_t units,
                  int64_t all);

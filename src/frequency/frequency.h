// The frequency-domain filters of the plug-in family: convolve, correlate, deconvolve, Wiener,
// frequency mask and power spectrum. Each is the Boolean operation's sibling: the same entry,
// pass and settings block; its operation code (frequency_settings.h) picks it, and the Boolean
// operation's set-up calls and workers hand these codes to the calls below. The stored second
// image (the file of the pass's depth, "PSsecImageDup16" in a 16-bit pass and "PSsecImage"
// otherwise, or the other file of the pair when that one is missing) is the second operand:
// the kernel, the template, the point-spread function or the mask.
//
// Conventions (what a user sees):
// - Each channel of a grey or RGB image (8 or 16 bits) is filtered on its own; Lab and CMYK
//   come as RGB through the pass's conversion. A second image with three channels counts by
//   the mean of its channels.
// - The image is padded to the next power of two on each side (at least 8, at most 16384): by
//   mirroring its edges (default) or with zeros; the result is cropped back. Filtering is
//   periodic over the padded size, so an image whose sides are already powers of two wraps
//   around at its edges.
// - The kernel's origin is the second image's centre pixel (column width/2, row height/2), so a
//   single white centre pixel returns the image unchanged. A kernel larger than the padded
//   size wraps around. Convolve and Wiener normalise the kernel to unit sum, deconvolve to a
//   sum of (padded width x padded height), the scale its thresholds are made for; a kernel
//   whose sum is 0 is refused (-50). Correlate removes the template's mean over its own
//   pixels (a flat template is refused), so the peak marks where the template fits rather
//   than where the image is bright; the peak lies at the template's centre over the match.
// - The real result goes back into the image's range (0..255, 0..32768): clipped (default) or
//   stretched from its least to its greatest value; correlate maps 0 to its peak onto the
//   range (negative values become 0); spectrum shows log(1 + |F|^2) from 0 to its greatest
//   value, centred, the centre W x H part of the padded spectrum.
// - Outputs: the settings again, then the real result's least, greatest and mean value (before
//   the scaling; the spectrum's in log power), for correlate the peak and its position in
//   document pixels, then the date-and-time stamp. With a log path set the result image is
//   embedded in the HTML log.
// - Working images: every transform image is a working named image, kept whole in memory
//   (however large) while the memory budget holds it: the host's limit (maxSpace) when it sets
//   one, else what the machine has available. Only what the budget does not hold spills into a
//   file of the preferences folder, which the transforms then work through by line access.
// - Threads: the transforms, the products and the whole-image row loops run on the transforms'
//   threads (fft_threads.h) with the same bytes on any number of them; the calling thread makes
//   every progress report and cancel poll.
//
// Relies on the transforms and products (fft/), the image store, the settings block, the HTML
// log's image entries and the pass's progress and cancel bridges.
#pragma once
#include "entry/image_info.h"
#include "frequency/frequency_settings.h"
#include "imagestore/named_image.h"
#include "platform/types.h"
#include "settings/settings_block.h"

// Largest padded side (the image store's sides are signed 16-bit).
constexpr int32_t kFrequencyMaxSide = 16384;
// Signature of a frequency filter's settings block.
constexpr OSType kFrequencySignature = FourCC("Freq");

// Re-initialises the block with the signature "Freq" and adds the filter's input settings (in
// table order, at their defaults), then its outputs (the settings again, min, max, mean, for
// correlate the peak and its position, and the stamp). Returns 0, -50 for a null block or a
// code that is not a frequency filter's.
OSErr FrequencyDefaultSettings(int16_t code, SPBlock* block);

// The input values of a run, read from the block (or the table's defaults with a null block).
struct FrequencyParams {
  uint8_t zeroPadding;   // pad with zeros instead of mirroring
  uint8_t stretch;       // stretch min..max onto the range instead of clipping
  uint8_t highThreshold; // deconvolve: the high threshold
  float apodization;     // deconvolve: factor on the threshold
  float wienerK;         // Wiener constant
};
FrequencyParams FrequencyReadParams(int16_t code, SPBlock* block);

// Figures of a run (also written to the block's outputs).
struct FrequencyFigures {
  float min, max, mean;  // the real result before scaling
  float peak;            // correlate: the greatest correlation value
  int32_t peakX, peakY;  // its position in document pixels (filter rectangle's left/top added)
};

// Runs filter `code` on the working image (info->width x info->height pixels of |info->planes|
// channels, bytesPerSample 1 or 2) in place, with the parameters read from the block, and
// writes the figures to the block's outputs (a null block: defaults, no outputs). `figures`,
// when not null, receives them. Progress runs over the whole call (DoProgress) and cancel is
// polled throughout. Returns 0; -43 when the filter needs a second image and none is stored;
// -39 for a damaged second image (its file of the pass's depth, or the other when that one is
// missing: a bad header, an unusable depth); the open's code for one that is there but cannot
// be read (-54, -1302, ...); -50 for a kernel that cannot be normalised, an
// image of other than 1 or 3 channels or a side above 16384; -108 when memory (and the disk)
// cannot hold the transforms; -128 when cancelled (the image is then unchanged); a file error
// as it comes.
OSErr FrequencyProcessImage(NamedImage* image, ImageInfo* info, int16_t code,
                            int16_t bytesPerSample, SPBlock* block, FrequencyFigures* figures);

// Smallest power of two at least n and at least 8.
int32_t FrequencyPaddedSide(int32_t n);

// The Boolean combination operation: its parameter record, its codes, the two set-up calls the
// filter pass makes before every combination, the 8-bit worker, and the copies of the second
// image between its 8-bit file and its 16-bit copy.
//
// The operation combines the current image of the pass (the working image "BackingStore") with a
// stored second image pixel by pixel under a rule chosen by a code, or stores the current image
// as the second image, or discards the stored one. The second image lives between runs in the
// kept named images "PSsecImage" (8 bits) and "PSsecImageDup16" (16 bits) of the preferences
// folder. Relies on the image store (named_image.h), the settings block (settings_block.h) and
// the pass's progress and cancel bridges (entry/image_info.h).
#pragma once
#include "entry/image_info.h"
#include "entry/members.h"
#include "host/filter_record.h"
#include "imagestore/named_image.h"
#include "platform/types.h"
#include "settings/settings_block.h"

// ---- the parameter record -----------------------------------------------------------------------
// Kept in a 6-byte relocatable block made by GetParameters and held by the pass.
struct BooleanParams {
  int16_t mode;           // operation code (below)
  uint8_t invertCurrent;  // invert the current pixels before the rule (and, on three-channel
                          // images, again after it)
  uint8_t invertSecond;   // invert the second image's pixels before the rule
  uint8_t invertResult;   // invert the current pixels after the rule (one-channel images only)
};
static_assert(sizeof(BooleanParams) == 6, "the parameter block is 6 bytes");

// Operation codes. Any other value applies no rule: the second image is still opened and read
// and the invert flags still act.
constexpr int16_t kBooleanStore = 3;        // the current image becomes the second image
constexpr int16_t kBooleanDiscard = 4;      // the second image and its 16-bit copy are deleted
constexpr int16_t kBooleanOr = 5;           // set where either is set, clear elsewhere
constexpr int16_t kBooleanAnd = 6;          // set where both are set, clear elsewhere
constexpr int16_t kBooleanEquivalence = 7;  // set where both agree, clear where one is set
constexpr int16_t kBooleanOverlay = 8;      // set where the second image is set, unchanged
                                            // elsewhere (the current image is not thresholded)
static_assert(FamilyKindOf(kBooleanStore) == kPluginStores && FamilyKindOf(kBooleanDiscard) == kPluginDiscards &&
                  FamilyKindOf(kBooleanOr) == kPluginCombines && FamilyKindOf(kBooleanAnd) == kPluginCombines &&
                  FamilyKindOf(kBooleanEquivalence) == kPluginCombines && FamilyKindOf(kBooleanOverlay) == kPluginCombines,
              "the Boolean codes are the family table's (entry/members.def)");

// Signature of the operation's settings block.
constexpr OSType kBooleanSignature = FourCC("Bmsk");

// The second image's file says more bytes per pixel than a row of the worker can hold (4 at 8
// bits, 8 in the 16-bit copy: only a corrupt or foreign file does): the combination is refused
// with this code and the current image is left as it was. It is the image store's code for an
// untrustworthy header.
constexpr OSErr kSecondImageUnusable = kNamedImageCorrupt;  // -39
constexpr int16_t kSecondImageMaxDepth8 = 4;   // bytes per pixel of "PSsecImage"
constexpr int16_t kSecondImageMaxDepth16 = 8;  // bytes per pixel of "PSsecImageDup16"

// Image modes every member of the family declares: grey, RGB, CMYK, Lab and multichannel at the
// depths the filter pass carries.
constexpr uint32_t kBooleanSupportedModes =
    PlugInModeBit(plugInModeGrayScale) | PlugInModeBit(plugInModeGray16) |
    PlugInModeBit(plugInModeGray32) | PlugInModeBit(plugInModeRGBColor) |
    PlugInModeBit(plugInModeRGB48) | PlugInModeBit(plugInModeRGB96) |
    PlugInModeBit(plugInModeCMYKColor) | PlugInModeBit(plugInModeCMYK64) |
    PlugInModeBit(plugInModeLabColor) | PlugInModeBit(plugInModeLab48) |
    PlugInModeBit(plugInModeMultichannel) | PlugInModeBit(plugInModeDeepMultichannel);

// ---- the parameters this build yields -------------------------------------------------------------
// GetParameters asks the user nothing: it hands out the record of this build, by default code 8
// (overlay) with all flags clear. Each plug-in of the family sets its own code once, when its
// library is loaded; tests set any record.
const BooleanParams* BooleanBuildParams();
void SetBooleanBuildParams(const BooleanParams* params);
// Sets only the code (flags clear); returns the code, so a plug-in can call it in an initialiser.
int16_t SetBooleanBuildCode(int16_t code);

// ---- a member from outside the family --------------------------------------------------------------
// A plug-in built with the kit for new filters (libmaskkit-dev) brings its own operation under its
// own code, on the same pass (modes and depths, selection, extra planes, unchanged pixels, logs):
// it declares its settings in the block and works on the working image. Registered once, when
// its library is loaded, in place of SetBooleanBuildCode; the Boolean and frequency-domain codes
// are left to their own workers.
struct PluginOperation {
  OSErr (*defaultSettings)(SPBlock* block);  // re-initialises the block and adds its settings
  OSErr (*process)(NamedImage* image, ImageInfo* info, int16_t bytesPerSample, SPBlock* block);
                                             // works on the working image (1 or 2 bytes a sample,
                                             // |info->planes| channels); the result goes to the host
};
// Makes `operation` the one of this build under `code` (the record must outlive the library);
// returns the code, so a plug-in can call it in an initialiser.
int16_t SetPluginOperation(int16_t code, const PluginOperation* operation);

// ---- the log record of a combination -----------------------------------------------------------
// Key of the member's name in a combination's log record ("Filter" in the key-name table).
constexpr OSType kBooleanRecordMemberKey = FourCC("Bmem");
// With a text log set (string preference 2), a combining member's run that succeeded writes a
// record to the text log and the HTML log: "Filter", the member's name, the document and the date
// and time, as the frequency filters' records end. Nothing for store, discard, other codes or no
// log path. Called by both workers. Returns 0, or -108 when the record cannot be made.
OSErr _WriteBooleanRunRecord(ImageInfo* info, int16_t code);

// ---- set-up calls of the pass -----------------------------------------------------------------------
// Re-initialises the settings block with the signature "Bmsk", no settings and both flags clear:
// the operation records and replays nothing through host scripting. info and flag are not used.
// A build whose code is a frequency-domain filter's (20 to 25, frequency/frequency.h) declares
// that filter's settings instead (FrequencyDefaultSettings), and a build with its own operation
// (SetPluginOperation) that operation's. Returns 0 (-50 for a null block).
OSErr GetDefaultSettings(ImageInfo* info, SPBlock* block, uint8_t flag);
// Makes a new 6-byte parameter block holding this build's record and stores its handle in
// *params (a handle already there is released first). The other arguments are not used.
// Returns 0, or -108 when the block cannot be made (*params is then null).
OSErr GetParameters(NamedImage* image, ImageInfo* info, Handle* params, SPBlock* block,
                    bool scriptFlag);

// ---- the 8-bit worker ----------------------------------------------------------------------------
// (Both workers hand a frequency-domain code to FrequencyProcessImage with the settings block,
// and the code of a build's own operation to that operation, and return its result.)
// Carries the operation out on the 8-bit working image, whose rows hold |info->planes| bytes per
// pixel and info->width pixels. Code 3 stores the image as "PSsecImage" with its 16-bit copy;
// code 4 deletes both files; every other code combines the image with "PSsecImage" over the
// rows and columns the two share (a one-channel second image is spread to three channels for an
// RGB image, a three-channel one averaged for a grey image). Progress runs over the rows
// combined (DoProgress(info, row, height)) and every row polls for a cancel.
//
// The second image is replaced whole or not at all (second_image_copy.cpp): a store writes both
// files under temporary names and renames them into place under the folder's lock, so on any
// failure or cancel the pair stored before stays as it was. A run that combines only reads the
// files and never deletes or changes one; when "PSsecImage" is missing but the 16-bit copy is
// there, the 8-bit file is derived from it first (and kept).
//
// Results, passed to the host unchanged so that it can say which it is:
//   0      done
//   -128   cancelled (combining: the rows done stay combined; storing: nothing is stored)
//   -43    combining: no second image is stored (neither file is there); discarding: there was
//          nothing to discard (the end state is the one asked for)
//   -39    the second image's file is damaged: too short, a bad header, a depth other than 1 or
//          3 bytes a pixel (2 or 6 in the 16-bit copy)
//   -54    a file of the pair may not be read, written or deleted (permission denied)
//   -1302  a file of the pair is a folder, a device or another non-file
//   -34    storing: the disk is full
//   -108   out of memory
//   -50    a missing parameter block; storing an image of other than 1 or 3 planes
//   others the file system's code as it came
// block and scriptFlag are not used.
OSErr ProcessImage(NamedImage* image, ImageInfo* info, Handle params, SPBlock* block,
                   bool scriptFlag);

// ---- the 16-bit worker ---------------------------------------------------------------------------
// Carries the operation out on the 16-bit working image (|info->planes| channels of 2 bytes,
// values 0..32768). Code 3 stores the image as "PSsecImageDup16" (progress DoProgress(info, row,
// 2 * height), a cancel poll per row) and derives "PSsecImage" from it over the second half of
// the bar, both published together as in ProcessImage; code 4 deletes both files; every other
// code combines the image with the 16-bit copy, which is first derived from "PSsecImage"
// (progress over the first tenth) and kept when it is missing. A pixel counts as set from 32672
// (one channel) or a channel sum of 98016 (three); the set value written is 32768; inversion is
// 32768 - v. Overlay tests only the second image's pixels, so a current pixel that counts as set
// but is not full white keeps its value unless the second image sets it. Results as
// ProcessImage (a cancelled store or derivation leaves nothing behind).
OSErr ProcessImage16_48(NamedImage* image, ImageInfo* info, Handle params, SPBlock* block,
                        bool scriptFlag);

// ---- the two copies of the second image ------------------------------------------------------------
// Derives "PSsecImageDup16" from "PSsecImage" (v becomes v * 128, and 255 becomes 32768) under
// the folder's lock, into a temporary file renamed over any earlier copy. Row r of h is reported
// as DoProgress(info, r + h * phase, h * phases) and polls for a cancel. Returns 0, -128 when
// cancelled, -43 when there is no "PSsecImage", the reason it cannot be read (-39, -54, ...),
// -108 when the row buffers cannot be made, or the error of making the copy; on any failure
// the earlier copy (or its absence) is left as it was.
OSErr CopyImage2ToDup16(ImageInfo* info, int16_t phase, int16_t phases);
// Derives "PSsecImage" from "PSsecImageDup16" (v becomes (v + 64) / 128, at most 255) in the
// same way; progress, cancel and results as CopyImage2ToDup16.
OSErr CopyDup16ToImage2(ImageInfo* info, int16_t phase, int16_t phases);

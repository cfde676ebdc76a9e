// The stored second image as a host sees it without running a plug-in: reading either copy of
// it from the preferences folder (to show it, export it or hand it to a caller), checking that a
// store left what it was given and that a discard left nothing, and its size for the note a
// combining run gives when the sizes differ. The files are read with the image store's own
// header checks (imagestore/second_image_file.h), so a file a plug-in would refuse as damaged is
// damaged here too, and before anything is allocated for its rows.
//
// Relies on imagestore/second_image_file.h, POSIX files and the host layer's sentences.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "hostkit/picture.h"
#include "hostkit/sentences.h"
#include "platform/types.h"

// ---- one copy, as stored --------------------------------------------------------------------
// One file of the second image as it was found.
struct StoredSecondImage {
  enum State { kMissing, kPresent, kUnreadable, kDamaged } state = kMissing;
  OSErr code = fnfErr;  // -43 missing, 0 present, -39 damaged; unreadable: -54 permission denied,
                        // -1302 not a regular file, -108 no memory for its rows, or the file
                        // system's code
  std::string why;      // kUnreadable: the reason in words ("permission denied", ...)
  int16_t depth = 0, width = 0, height = 0;  // its header (bytes a pixel, pixels, rows)
  std::vector<uint8_t> rows;                 // with rows asked for: depth * width * height bytes
};

// Finishes or undoes a store that was stopped while publishing the pair (its journal in the
// folder), as the plug-ins do before they read it, so that a reader sees the old pair or the
// new one. noErr when there was nothing to settle.
OSErr SettleSecondImagePair(const std::string& prefs);
// Reads the copy of `bits` (8: "PSsecImage", 16: "PSsecImageDup16") of the preferences folder:
// its header, which must say one or three planes and promise no more rows than the file holds,
// and with `withRows` its rows.
StoredSecondImage ReadStoredSecondImage(const std::string& prefs, int bits, bool withRows);
// The picture of a copy read with its rows (grey or RGB, `bits` 8 or 16, the 16-bit samples in
// the interface's 0..32768), for exporting it or handing it to a caller.
void SecondImagePicture(const StoredSecondImage& stored, int bits, Picture* picture);

// ---- for a host's caller --------------------------------------------------------------------
// Reads the copy of `bits` of the folder into the picture, under the process-wide lock. *present
// is false, and the outcome done, when none is stored at that depth (or the folder does not
// exist); a damaged or unreadable copy (or one of no pixels) fails with DescribeResult's
// sentence.
HostOutcome ReadSecondImage(const std::string& prefs, int bits, Picture* picture, bool* present);
// The same for a caller that holds HostProcessLock().
HostOutcome ReadSecondImageHeld(const std::string& prefs, int bits, Picture* picture, bool* present);
// Checks that the copy at the picture's depth holds the picture as a store of it leaves it: its
// colour planes, white where the first extra plane is 0. The store filter itself reports no
// failure to write its files; this makes such a failure an error (ioErr) instead of a silent
// success. Takes the process-wide lock; a store and its check belong under one hold of it (else
// another thread's store between them makes the check fail): the caller that holds it across
// both calls CheckStoredSecondImageHeld.
HostOutcome CheckStoredSecondImage(const std::string& prefs, const Picture& picture);
HostOutcome CheckStoredSecondImageHeld(const std::string& prefs, const Picture& picture);
// Checks that neither copy is left after a discard (ioErr when one is, or cannot be read).
HostOutcome CheckDiscardedSecondImage(const std::string& prefs);
// Whether a run of the discard member (operation code 4) failed only because nothing was stored:
// that leaves the state asked for, so every host takes it as no failure.
bool DiscardFoundNothing(const HostOutcome& outcome, int16_t operationCode);

// ---- its size -------------------------------------------------------------------------------
// The width and height in the header of a copy ("PSsecImageDup16" for sixteen when it exists,
// else "PSsecImage"). false when there is none to read.
bool StoredSecondImageSize(const std::string& prefs, bool sixteen, int32_t* width, int32_t* height);

// ---- a mark that cannot work -----------------------------------------------------------------
// The combining filters act only where the mark is full white (all colour samples at their
// greatest, or transparent: the first extra plane 0). A mark with no such pixel (a 0/1 image, as
// thresholding gives) changes nothing; hosts warn when one is stored, in these words.
constexpr char kNoFullWhiteNote[] =
    "the mark has no full-white pixel, so overlay, or, and and equivalence will change nothing "
    "(a 0/1 image? multiply it by 255)";
// Whether a grey or RGB picture (8 or 16 bits) has a pixel the combining filters count as set;
// true for other kinds (not checked).
bool PictureHasFullWhite(const Picture& picture);
// The same for a stored copy read with its rows (bits 8 or 16); true when its rows were not read.
bool StoredSecondImageHasFullWhite(const StoredSecondImage& stored, int bits);

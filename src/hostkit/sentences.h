// The host layer's words for the user: how a host call ended (with its sentence), the result
// codes a user can meet said in the user's terms, and descriptions of pictures and of the image
// modes a plug-in declares. Every front-end says the same thing for the same failure; a front-end
// only decides how to deliver it (a line on standard error, an exception, a message box). Relies
// on the filter interface's mode numbering and the frequency filters' settings table.
#pragma once
#include <cstdint>
#include <string>

#include "host/filter_record.h"
#include "hostkit/picture.h"
#include "platform/types.h"

// ---- how a call ended -----------------------------------------------------------------------
enum HostOutcomeKind : int16_t {
  kHostDone = 0,            // success
  kHostBadArgument = 1,     // the caller asked for something impossible (the message says what)
  kHostFailed = 2,          // the host or the filter failed (the code and the message)
  kHostUnknownSetting = 3,  // a setting the filter does not have (the message names its settings)
};

struct HostOutcome {
  HostOutcomeKind kind;  // what kind of ending
  OSErr code;            // the result code of a failure (-50 for a bad argument), 0 when done
  std::string message;   // the sentence for the user; empty when done
};

HostOutcome HostDone();
HostOutcome HostBadArgument(const std::string& message);  // code -50
HostOutcome HostFailed(OSErr code, const std::string& message);

// ---- result codes ---------------------------------------------------------------------------
// A sentence for a result code of a run of the family member operationCode, in the user's terms:
// -43 "no second image is stored" (discard: "nothing was stored"), -39 "... is damaged", -54
// "... permission denied", -1302 a non-file of that name, -34 a full disk, and so on.
std::string DescribeResult(OSErr code, int16_t operationCode);
// A sentence for a failed run of a frequency filter, or DescribeResult's for other plug-ins.
std::string DescribeFilterResult(OSErr result, int16_t operationCode);
// The same for a run on width x height pixels: a refusal of a frequency filter names the one
// cause that applies (the size, or else the stored second image).
std::string DescribeFilterResult(OSErr result, int16_t operationCode, int32_t width, int32_t height);

// ---- pictures and modes ---------------------------------------------------------------------
// A short description such as "RGB, 16 bits, 1 extra plane".
std::string DescribePicture(const Picture& image);
// Names of the modes a plug-in declares, e.g. "grey 8/16/32, RGB 8/16/32, CMYK 8/16".
std::string DescribeModes(uint32_t supportedModes);
// Why the plug-in cannot run on the picture, or empty when it can: "<picture> images are not
// supported" for a picture the filter interface has no document for (its mode, depth or a side
// above 32767), "<plug-in> does not accept <picture> images (it accepts <modes>)" for one the
// plug-in does not declare.
std::string PictureRefusal(const PluginProperties* properties, const Picture& picture);

// ---- what the operation runs on ---------------------------------------------------------------
// The Boolean worker runs on grey, RGB, CMYK and Lab at 8 and 16 bits (CMYK and Lab through the
// pass's RGB conversion). Multichannel images and 32-bit images are carried by the pass but come
// back unchanged, and the worker never sees them: the store stores nothing from them.
bool ModeIsOperated(int16_t imageMode);
// The bits of supportedModes that the operation runs on.
uint32_t OperatedModes(uint32_t supportedModes);
// "8- and 16-bit grey, RGB, CMYK and Lab images" for a set of modes (filter interface bits).
std::string DescribeOperatedModes(uint32_t modes);
// "32-bit grey", "16-bit multichannel (5 planes)", "8-bit RGB with 1 extra plane".
std::string ShortPictureKind(const Picture& image);

// One member of the frequency-domain filter family (convolve, correlate, deconvolve, Wiener,
// frequency mask, power spectrum). The build names the member by its operation code
// (MASKKIT_OPERATION_CODE, frequency/frequency_settings.h); all else is shared with the Boolean
// members: the entry PluginMain and the pass come from the toolkit, and this file adds the
// plug-in's properties and, when the library is loaded, sets the code that the operation's
// GetParameters hands out.
#include "boolean/boolean.h"
#include "entry/members.h"
#include "frequency/frequency_settings.h"
#include "host/filter_record.h"

#ifndef MASKKIT_OPERATION_CODE
#error "MASKKIT_OPERATION_CODE names the member of the family"
#endif
#ifndef MASKKIT_VERSION
#define MASKKIT_VERSION "0"
#endif

static_assert(IsFrequencyCode(MASKKIT_OPERATION_CODE),
              "a frequency-domain member's code");

namespace {

// Grey and RGB at 8 and 16 bits, and CMYK and Lab through the pass's conversion to RGB. 32-bit
// and multichannel images are not declared: the pass hands them back unfiltered, which a
// filter that changes every pixel must not pretend to have done.
constexpr uint32_t kFrequencySupportedModes =
    PlugInModeBit(plugInModeGrayScale) | PlugInModeBit(plugInModeGray16) |
    PlugInModeBit(plugInModeRGBColor) | PlugInModeBit(plugInModeRGB48) |
    PlugInModeBit(plugInModeCMYKColor) | PlugInModeBit(plugInModeCMYK64) |
    PlugInModeBit(plugInModeLabColor) | PlugInModeBit(plugInModeLab48);

// Sets the operation's code when the library is loaded, before the host can call the entry.
[[maybe_unused]] const int16_t gOperationCode = SetBooleanBuildCode(MASKKIT_OPERATION_CODE);

}  // namespace

extern "C" __attribute__((visibility("default"))) const struct PluginProperties PluginProperties = {
    FamilyMemberOf(MASKKIT_OPERATION_CODE)->title,
    "maskkit",
    kFrequencySupportedModes,
    MASKKIT_OPERATION_CODE,
    MASKKIT_VERSION,
    FamilyMemberOf(MASKKIT_OPERATION_CODE)->kind,
    FamilyMemberOf(MASKKIT_OPERATION_CODE)->needsSecond,
};

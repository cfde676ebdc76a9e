// One member of the Boolean filter family. The build names the member by its operation code
// (MASKKIT_OPERATION_CODE); all else is shared: the entry PluginMain comes from the toolkit, and
// this file adds the plug-in's properties and, when the library is loaded, sets the code that the
// operation's GetParameters hands out. It also exports the plug-in's own fault switches
// (platform/faults.h), so that a test host can make the plug-in's Nth allocation, write or open
// fail: the plug-in carries its own copy of the platform, whose switches the host's copy does
// not reach. All switches are off unless a host turns them on.
#include "boolean/boolean.h"
#include "entry/members.h"
#include "host/filter_record.h"
#include "platform/faults.h"

#ifndef MASKKIT_OPERATION_CODE
#error "MASKKIT_OPERATION_CODE names the member of the family"
#endif
#ifndef MASKKIT_VERSION
#define MASKKIT_VERSION "0"
#endif

namespace {

constexpr const FamilyMember* kMember = FamilyMemberOf(MASKKIT_OPERATION_CODE);
static_assert(FamilyKindOf(MASKKIT_OPERATION_CODE) != kPluginKindOther,
              "MASKKIT_OPERATION_CODE is a member of the family (entry/members.def)");

// Sets the operation's code when the library is loaded, before the host can call the entry.
[[maybe_unused]] const int16_t gOperationCode = SetBooleanBuildCode(MASKKIT_OPERATION_CODE);

}  // namespace

extern "C" __attribute__((visibility("default"))) const struct PluginProperties PluginProperties = {
    kMember->title,
    "maskkit",
    kBooleanSupportedModes,
    MASKKIT_OPERATION_CODE,
    MASKKIT_VERSION,
    kMember->kind,
    kMember->needsSecond,
};

// The plug-in's fault switches, for test hosts (looked up with dlsym).
extern "C" __attribute__((visibility("default"))) PlatformFaults* PluginPlatformFaults() {
  return Faults();
}

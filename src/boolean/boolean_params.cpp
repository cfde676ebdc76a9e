// The operation's set-up calls: the default settings (none for the Boolean codes: they record
// and replay nothing; the frequency-domain codes declare theirs, frequency/frequency.h; a
// plug-in's own operation declares its own) and the parameter record of this build, which each
// plug-in of the family sets once when its library is loaded. Relies on the settings block and
// the platform's handles.
#include "boolean/boolean.h"
#include "boolean/combine_rows.h"
#include "frequency/frequency.h"
#include "platform/memory.h"

namespace {

// Constant-initialised, so a plug-in's load-time initialiser may set it before any other code
// of the library runs.
BooleanParams gBuildParams = {kBooleanOverlay, 0, 0, 0};
// A plug-in's own operation (SetPluginOperation), or null.
const PluginOperation* gPluginOperation = nullptr;

}  // namespace

const BooleanParams* BooleanBuildParams() { return &gBuildParams; }

void SetBooleanBuildParams(const BooleanParams* params) {
  if (params) gBuildParams = *params;
}

int16_t SetBooleanBuildCode(int16_t code) {
  gBuildParams = BooleanParams{code, 0, 0, 0};
  return code;
}

int16_t SetPluginOperation(int16_t code, const PluginOperation* operation) {
  gBuildParams = BooleanParams{code, 0, 0, 0};
  gPluginOperation = operation;
  return code;
}

const PluginOperation* _PluginOperationOf(int16_t code) {
  if (!gPluginOperation || code != gBuildParams.mode || IsFrequencyCode(code)) return nullptr;
  return gPluginOperation;
}

OSErr GetDefaultSettings(ImageInfo* info, SPBlock* block, uint8_t flag) {
  (void)info;
  (void)flag;
  if (!block) return paramErr;
  // A frequency-domain member declares its settings; the Boolean codes declare none.
  if (IsFrequencyCode(gBuildParams.mode)) return FrequencyDefaultSettings(gBuildParams.mode, block);
  const PluginOperation* own = _PluginOperationOf(gBuildParams.mode);
  if (own && own->defaultSettings) return own->defaultSettings(block);
  InitializeSPSettings(block, kBooleanSignature, false, false);
  return noErr;
}

OSErr GetParameters(NamedImage* image, ImageInfo* info, Handle* params, SPBlock* block,
                    bool scriptFlag) {
  (void)image;
  (void)info;
  (void)block;
  (void)scriptFlag;
  if (!params) return paramErr;
  if (*params) {
    DisposeHandle(*params);
    *params = nullptr;
  }
  Handle h = NewHandle(sizeof(BooleanParams));
  if (!h) return memFullErr;
  *reinterpret_cast<BooleanParams*>(*h) = gBuildParams;
  *params = h;
  return noErr;
}

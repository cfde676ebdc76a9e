// Host scripting of the settings block: playback of recorded values into the input settings and
// recording of every setting, over the host's descriptor suites. Host handles (the playback
// descriptor, text handles) are made and released through the host's handle suite; a host that
// offers none gets the platform's handles, which are the same heap blocks. Relies on the filter
// record, the entry's Globals, the settings block and the bounded string copy.
#include "settings/script_params.h"

#include <cstring>

#include "entry/globals.h"
#include "platform/memory.h"
#include "settings/settings_block.h"
#include "text/strings.h"

namespace {

constexpr uint32_t kRadioPrefix = (uint32_t('r') << 8) | uint32_t('B');  // "rB" of a RADIO code

PIDescriptorParameters* ParametersOf(Globals* g) {
  return g && g->filterRecord ? g->filterRecord->descriptorParameters : nullptr;
}

HandleProcs* HandleProcsOf(Globals* g) {
  return g && g->filterRecord ? g->filterRecord->handleProcs : nullptr;
}

// ---- host handles ------------------------------------------------------------------------------

Handle NewHostHandle(HandleProcs* procs, int32_t size) {
  return procs && procs->newProc ? procs->newProc(size) : NewHandle(size);
}

void DisposeHostHandle(HandleProcs* procs, Handle h) {
  if (!h) return;
  if (procs && procs->disposeProc)
    procs->disposeProc(h);
  else
    DisposeHandle(h);
}

int32_t HostHandleSize(HandleProcs* procs, Handle h) {
  if (!h) return 0;
  return procs && procs->getSizeProc ? procs->getSizeProc(h) : int32_t(GetHandleSize(h));
}

// ---- reading ---------------------------------------------------------------------------------------

// min <= v <= max, unsigned (enumerations).
bool InUnsignedRange(uint32_t v, const SPSetting* s) {
  return uint32_t(_ByteSwapLong(s->min.l)) <= v && v <= uint32_t(_ByteSwapLong(s->max.l));
}

// Replaces input i's string by the host's text up to its first zero byte or the handle's end,
// then releases the host's handle.
void ReadText(ReadDescriptorProcs* procs, PIReadDescriptor token, HandleProcs* handles,
              SPBlock* block, int32_t i) {
  Handle text = nullptr;
  procs->getTextProc(token, &text);
  if (!text) return;
  const int32_t size = HostHandleSize(handles, text);
  const char* bytes = *text;
  const size_t n = bytes && size > 0 ? strnlen(bytes, size_t(size)) : 0;
  char* copy = NewPtr(Size(n) + 1);
  if (copy) {
    if (n > 0) std::memcpy(copy, bytes, n);
    copy[n] = '\0';
    SetSPInputSettingCString(block, i, copy);
    DisposePtr(copy);
  }
  DisposeHostHandle(handles, text);
}

// Reads the value of input i (whose key the reader has just yielded) by its kind. Each value
// starts as the setting's own, so a get procedure that fails leaves the default in place.
void ReadInput(ReadDescriptorProcs* procs, PIReadDescriptor token, HandleProcs* handles,
               SPBlock* block, int32_t i) {
  const SPSetting* s = SPInputEntry(block, i);
  const OSType key = _ByteSwapOSType(s->key);
  const OSType type = _ByteSwapOSType(s->type);
  if (type == kSPTypeString) {
    ReadText(procs, token, handles, block, i);
  } else if (type == kSPTypeBoolean) {
    uint8_t v = GetSPInputSettingBoolean(block, i) ? 1 : 0;
    procs->getBooleanProc(token, &v);
    SetSPInputSettingBoolean(block, i, v);
  } else if (type == kSPTypeFloat) {
    double d = GetSPInputSettingFloat(block, i);
    procs->getFloatProc(token, &d);
    const float v = float(d);
    // NaN fails both comparisons and keeps the default.
    if (_ByteSwapFloat(s->min.f) <= v && v <= _ByteSwapFloat(s->max.f))
      SetSPInputSettingFloat(block, i, _ByteSwapFloat(v));
  } else if (type == kSPTypeLong && key != kSPUnitCodeKey) {
    int32_t v = GetSPInputSettingLong(block, i);
    procs->getIntegerProc(token, &v);
    if (_ByteSwapLong(s->min.l) <= v && v <= _ByteSwapLong(s->max.l))
      SetSPInputSettingLong(block, i, _ByteSwapLong(v));
  } else if (type == kSPTypeLong || (type >> 16) == kRadioPrefix) {
    DescriptorEnumID v = DescriptorEnumID(GetSPInputSettingRadio(block, i));
    procs->getEnumeratedProc(token, &v);
    if (InUnsignedRange(v, s)) SetSPInputSettingRadio(block, i, _ByteSwapLong(int32_t(v)));
  }
  // Any other type code is written as an enumeration but never read back.
}

// ---- writing ---------------------------------------------------------------------------------------

// Puts one setting under its own key by its kind. A STRING whose 514-byte handle cannot be made
// is skipped.
void WriteSetting(WriteDescriptorProcs* procs, PIWriteDescriptor token, HandleProcs* handles,
                  const SPSetting* s) {
  const OSType key = _ByteSwapOSType(s->key);
  const OSType type = _ByteSwapOSType(s->type);
  if (type == kSPTypeString) {
    Handle h = NewHostHandle(handles, kScriptTextHandleSize);
    if (!h) return;
    std::memset(*h, 0, kScriptTextHandleSize);
    DuplicateCString(s->value.s, *h, kScriptTextHandleSize);
    procs->putTextProc(token, key, h);
    DisposeHostHandle(handles, h);
  } else if (type == kSPTypeBoolean) {
    procs->putBooleanProc(token, key, _ByteSwapLong(s->value.l) != 0 ? 1 : 0);
  } else if (type == kSPTypeFloat) {
    const double d = double(_ByteSwapFloat(s->value.f));
    procs->putFloatProc(token, key, &d);
  } else if (type == kSPTypeLong && key != kSPUnitCodeKey) {
    procs->putIntegerProc(token, key, _ByteSwapLong(s->value.l));
  } else if (type == kSPTypeLong) {
    procs->putEnumeratedProc(token, key, kSPUnitEnumType, DescriptorEnumID(_ByteSwapLong(s->value.l)));
  } else {
    procs->putEnumeratedProc(token, key, type, DescriptorEnumID(_ByteSwapLong(s->value.l)));
  }
}

}  // namespace

// ---- host utilities ------------------------------------------------------------------------------

bool HostDescriptorAvailable(PIDescriptorParameters* params, bool* outNewerVersion) {
  if (outNewerVersion) *outNewerVersion = false;
  if (!params) return false;
  const ReadDescriptorProcs* r = params->readDescriptorProcs;
  const WriteDescriptorProcs* w = params->writeDescriptorProcs;
  if (!r || !w) return false;
  return r->openReadDescriptorProc && r->closeReadDescriptorProc && r->getKeyProc &&
         r->getIntegerProc && r->getFloatProc && r->getBooleanProc && r->getTextProc &&
         r->getEnumeratedProc && w->openWriteDescriptorProc && w->closeWriteDescriptorProc &&
         w->putIntegerProc && w->putFloatProc && w->putBooleanProc && w->putTextProc &&
         w->putEnumeratedProc;
}

bool HostPlayDialog(PIDescriptorParameters* params) {
  return params && params->playInfo == plugInDialogDisplay;
}

OSErr HostCloseReader(PIDescriptorParameters* params, HandleProcs* handleProcs,
                      PIReadDescriptor* token) {
  OSErr err = params->readDescriptorProcs->closeReadDescriptorProc(*token);
  DisposeHostHandle(handleProcs, params->descriptor);
  params->descriptor = nullptr;
  *token = nullptr;
  return err;
}

OSErr HostCloseWriter(PIDescriptorParameters* params, HandleProcs* handleProcs,
                      PIWriteDescriptor* token) {
  DisposeHostHandle(handleProcs, params->descriptor);
  params->descriptor = nullptr;
  Handle written = nullptr;
  OSErr err = params->writeDescriptorProcs->closeWriteDescriptorProc(*token, &written);
  params->descriptor = written;
  params->recordInfo = plugInDialogOptional;
  *token = nullptr;
  return err;
}

// ---- the exchange ----------------------------------------------------------------------------------

bool _ReadScriptParamFromPS(Globals* globals, SPBlock* block) {
  PIDescriptorParameters* params = ParametersOf(globals);
  if (!HostDescriptorAvailable(params, nullptr)) return false;
  const int32_t n = block ? CountSPInputs(block) : 0;
  if (n > 0) {
    // The key list: every input's key in input order, then 0.
    auto* keys = reinterpret_cast<DescriptorKeyID*>(NewPtr(Size(n + 1) * Size(sizeof(DescriptorKeyID))));
    if (keys) {
      for (int32_t i = 0; i < n; ++i) keys[i] = _ByteSwapOSType(SPInputEntry(block, i)->key);
      keys[n] = 0;
      ReadDescriptorProcs* procs = params->readDescriptorProcs;
      HandleProcs* handles = HandleProcsOf(globals);
      PIReadDescriptor token = procs->openReadDescriptorProc(params->descriptor, keys);
      if (token) {
        DescriptorKeyID key = 0;
        DescriptorTypeID type = 0;
        int32_t flags = 0;
        while (procs->getKeyProc(token, &key, &type, &flags)) {
          for (int32_t i = 0; i < n; ++i)
            if (_ByteSwapOSType(SPInputEntry(block, i)->key) == key)
              ReadInput(procs, token, handles, block, i);
        }
        HostCloseReader(params, handles, &token);
      }
      DisposePtr(reinterpret_cast<Ptr>(keys));
    }
  }
  return !HostPlayDialog(params);
}

OSErr _WriteScriptParamToPS(Globals* globals, SPBlock* block) {
  if (!block) return noErr;
  const int32_t inputs = CountSPInputs(block);
  const int32_t outputs = CountSPOutputs(block);
  if (inputs + outputs == 0) return noErr;
  PIDescriptorParameters* params = ParametersOf(globals);
  if (!HostDescriptorAvailable(params, nullptr)) return noErr;
  WriteDescriptorProcs* procs = params->writeDescriptorProcs;
  PIWriteDescriptor token = procs->openWriteDescriptorProc();
  if (!token) return noErr;
  HandleProcs* handles = HandleProcsOf(globals);
  for (int32_t i = 0; i < inputs; ++i) WriteSetting(procs, token, handles, SPInputEntry(block, i));
  for (int32_t j = 0; j < outputs; ++j) WriteSetting(procs, token, handles, SPOutputEntry(block, j));
  return HostCloseWriter(params, handles, &token);
}

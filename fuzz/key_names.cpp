// Fuzz target: the key-name table of arbitrary bytes, as the plug-in's resource "TEXT" 9999 and
// as the older rules file "KVLogDef.rul" of the preferences folder. Every key the input names
// (each 64-byte record's first four bytes) and a few fixed ones are looked up with every unit
// index; names and units must come back terminated within their buffers.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_folder.h"
#include "platform/resources.h"
#include "settings/key_names.h"

namespace {

void Check(const char* text, size_t capacity) {
  if (!std::memchr(text, 0, capacity)) std::abort();
}

void LookUp(OSType key, int16_t unit) {
  char name[kStampCapacity], units[kKeyNameCapacity];
  std::memset(name, 'x', sizeof name);
  std::memset(units, 'x', sizeof units);
  name[sizeof name - 1] = units[sizeof units - 1] = 0;
  if (_LookupParamKeyName(key, name, units, unit) == noErr) {
    Check(name, sizeof name);
    Check(units, sizeof units);
  }
  if (_OLDLookupParamKeyName(key, name, units, unit) == noErr) {
    Check(name, sizeof name);
    Check(units, sizeof units);
  }
  (void)_LookupParamKeyName(key, nullptr, nullptr, unit);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    PlatformSetResourceFolder(FuzzFolder().c_str());
    return true;
  }();
  (void)ready;
  char resource[4096];
  if (PlatformResourceFileName(kKeyNameResourceType, kKeyNameResourceID, resource,
                               sizeof resource) != noErr)
    std::abort();
  FuzzWriteFile(resource, data, size);
  FuzzWriteFile("KVLogDef.rul", data, size);
  static const int16_t kUnits[] = {-1, 0, 3, 6, 10, 11, 32767};
  const OSType fixed[] = {FourCC("crlf"), FourCC("area"), 0};
  for (OSType key : fixed) LookUp(key, 6);
  for (size_t at = 0; at + 4 <= size && at < 64 * 16; at += 64) {
    const OSType key = (OSType(data[at]) << 24) | (OSType(data[at + 1]) << 16) |
                       (OSType(data[at + 2]) << 8) | OSType(data[at + 3]);
    for (int16_t unit : kUnits) LookUp(key, unit);
  }
  return 0;
}

// The settings block: entries, header and the owned strings of STRING settings. Indexes are not
// checked (callers pass indexes below their group's count), but the block's room is: an add
// that would land beyond the allocation is refused with -1.
#include "settings/settings_block.h"

#include <cstring>

#include "platform/memory.h"

namespace {

SPSetting* Entries(SPBlock* b) { return b->entry; }

// Makes a separate allocation with NewPtr, because ReplaceString and _DisposeSPBlock later release
// it with DisposePtr. A null result means either null text or a failed allocation, and callers do
// not tell the two apart.
char* CopyCString(const char* text) {
  if (!text) return nullptr;
  size_t n = std::strlen(text);
  char* s = NewPtr(Size(n) + 1);
  if (!s) return nullptr;
  // Copying n + 1 bytes carries the terminator along: "abc" takes 4 bytes.
  std::memcpy(s, text, n + 1);
  return s;
}

char* CopyPString(const unsigned char* text) {
  if (!text) return nullptr;
  // The first byte of a counted string is its length, so the text is at most 255 characters and
  // the copy at most 256 bytes.
  size_t n = text[0];
  char* s = NewPtr(Size(n) + 1);
  if (!s) return nullptr;
  std::memcpy(s, text + 1, n);
  // The counted source has no terminator to copy, so it is written here.
  s[n] = '\0';
  return s;
}

// The next free entry of a group, or null when the block has no room left.
SPSetting* NextEntry(SPBlock* b, bool output) {
  SPHeader* h = SPHeaderOf(b);
  // The 2 stands for the header's entries. In a block of 5 entries the third setting passes (2 + 2
  // < 5) and the fourth is refused (3 + 2 >= 5).
  if (h->inputCount + h->outputCount + 2 >= SPBlockCapacity(b)) return nullptr;
  // Outputs start right behind the inputs, so every input must be added before the first output.
  // With 2 inputs, output 0 sits in entry 4, the same entry a third input would take.
  return Entries(b) + 2 + h->inputCount + (output ? h->outputCount : 0);
}

int32_t Added(SPBlock* b, bool output) {
  SPHeader* h = SPHeaderOf(b);
  // The count before the increment is the index of the setting just stored.
  return output ? h->outputCount++ : h->inputCount++;
}

// Takes ownership of the string in value, whether or not the add succeeds.
int32_t AddEntry(SPBlock* b, bool output, OSType key, OSType type, SPValue min, SPValue max,
                 SPValue value) {
  SPSetting* e = NextEntry(b, output);
  if (!e) {
    // The text was copied before the room was checked, so a refused add has to release it here or
    // nobody would.
    if (type == kSPTypeString) DisposePtr(value.s);
    return -1;
  }
  e->key = key;
  e->type = type;
  e->flag = 1;
  e->min = min;
  e->max = max;
  e->value = value;
  // The count grows last, once the entry is completely filled.
  return Added(b, output);
}

SPValue L(int32_t v) {
  SPValue x;
  // Clearing the pointer member first zeroes the bytes that a 32-bit value does not cover where
  // pointers are wider.
  x.s = nullptr;
  x.l = v;
  return x;
}
SPValue F(float v) {
  SPValue x;
  x.s = nullptr;
  x.f = v;
  return x;
}
SPValue S(char* v) {
  SPValue x;
  x.s = v;
  return x;
}

// The entry must be a STRING, since its value is released as a pointer. Callers build the fresh
// copy before this runs, so a setting can be given its own current text. If that copy failed, the
// setting ends up null.
void ReplaceString(SPSetting* e, char* fresh) {
  DisposePtr(e->value.s);
  e->value.s = fresh;
}

}  // namespace

SPBlock* _AllocateSPBlock(int32_t count) {
  if (count < 2) return nullptr;
  // Zero filling makes both counts 0, so a block disposed of before InitializeSPSettings has no
  // strings to release.
  return reinterpret_cast<SPBlock*>(NewPtrClear(Size(count) * Size(sizeof(SPSetting))));
}

int32_t SPBlockCapacity(SPBlock* block) {
  // Capacity comes from the allocation's size and is not kept in the header, so block must be the
  // pointer _AllocateSPBlock returned.
  return int32_t(GetPtrSize(reinterpret_cast<Ptr>(block)) / Size(sizeof(SPSetting)));
}

SPHeader* SPHeaderOf(SPBlock* block) { return reinterpret_cast<SPHeader*>(block); }

void _DisposeSPBlock(SPBlock* block) {
  if (!block) return;
  SPHeader* h = SPHeaderOf(block);
  int32_t used = h->inputCount + h->outputCount;
  int32_t room = SPBlockCapacity(block) - 2;
  // Limits the walk to the allocation even if the header's counts are too large.
  if (used > room) used = room;
  // Inputs and outputs are contiguous, so one loop covers both groups.
  for (int32_t i = 0; i < used; ++i) {
    SPSetting* e = Entries(block) + 2 + i;
    if (e->type == kSPTypeString) DisposePtr(e->value.s);
  }
  DisposePtr(reinterpret_cast<Ptr>(block));
}

// Writes the header only. Entries are left alone and their strings are not released, so call it
// before the first add.
void InitializeSPSettings(SPBlock* block, OSType signature, bool needsMaskImage, bool skipWriteback) {
  SPHeader* h = SPHeaderOf(block);
  h->signature = signature;
  h->needsMaskImage = needsMaskImage ? 1 : 0;
  h->skipWriteback = skipWriteback ? 1 : 0;
  h->inputCount = 0;
  h->outputCount = 0;
}

OSType GetSPVELKSignature(SPBlock* b) { return _ByteSwapOSType(SPHeaderOf(b)->signature); }
int32_t CountSPInputs(SPBlock* b) { return _ByteSwapLong(SPHeaderOf(b)->inputCount); }
int32_t CountSPOutputs(SPBlock* b) { return _ByteSwapLong(SPHeaderOf(b)->outputCount); }
// Higher bytes are ignored: 0x100 reads as false.
bool SPNeedsMaskImage(SPBlock* b) { return (SPHeaderOf(b)->needsMaskImage & 0xFF) != 0; }
bool SPSkipWritebackStatus(SPBlock* b) { return (SPHeaderOf(b)->skipWriteback & 0xFF) != 0; }

// An index of inputCount or more runs on into the outputs, which _WriteSPOutputParam relies on.
SPSetting* SPInputEntry(SPBlock* b, int32_t index) { return Entries(b) + 2 + index; }
SPSetting* SPOutputEntry(SPBlock* b, int32_t index) {
  // With 3 inputs, output 1 is entry 6.
  return Entries(b) + 2 + SPHeaderOf(b)->inputCount + index;
}

int32_t _ByteSwapLong(int32_t v) { return v; }
float _ByteSwapFloat(float v) { return v; }
OSType _ByteSwapOSType(OSType v) { return v; }

// ---- adding ----------------------------------------------------------------------------------

int32_t AddSPInputSettingLong(SPBlock* b, OSType key, int32_t min, int32_t max, int32_t value) {
  // The bounds are stored beside the value but not applied to it here.
  return AddEntry(b, false, key, kSPTypeLong, L(min), L(max), L(value));
}
int32_t AddSPOutputSettingLong(SPBlock* b, OSType key, int32_t min, int32_t max, int32_t value) {
  return AddEntry(b, true, key, kSPTypeLong, L(min), L(max), L(value));
}
int32_t AddSPInputSettingRadio(SPBlock* b, OSType key, OSType type, int32_t min, int32_t max,
                               int32_t value) {
  // The type must not be one of the four named kinds, because the type code alone decides how the
  // entry is later read and released.
  return AddEntry(b, false, key, type, L(min), L(max), L(value));
}
int32_t AddSPOutputSettingRadio(SPBlock* b, OSType key, OSType type, int32_t min, int32_t max,
                                int32_t value) {
  return AddEntry(b, true, key, type, L(min), L(max), L(value));
}
int32_t AddSPInputSettingBoolean(SPBlock* b, OSType key, uint8_t value) {
  return AddEntry(b, false, key, kSPTypeBoolean, L(0), L(1), L(value));
}
int32_t AddSPOutputSettingBoolean(SPBlock* b, OSType key, uint8_t value) {
  return AddEntry(b, true, key, kSPTypeBoolean, L(0), L(1), L(value));
}
int32_t AddSPInputSettingFloat(SPBlock* b, OSType key, float min, float max, float value) {
  return AddEntry(b, false, key, kSPTypeFloat, F(min), F(max), F(value));
}
int32_t AddSPOutputSettingFloat(SPBlock* b, OSType key, float min, float max, float value) {
  return AddEntry(b, true, key, kSPTypeFloat, F(min), F(max), F(value));
}
int32_t AddSPInputSettingCString(SPBlock* b, OSType key, const char* text) {
  // Null text or a failed copy still adds the setting, with a null value, and returns its index.
  return AddEntry(b, false, key, kSPTypeString, L(0), S(nullptr), S(CopyCString(text)));
}
int32_t AddSPOutputSettingCString(SPBlock* b, OSType key, const char* text) {
  return AddEntry(b, true, key, kSPTypeString, L(0), S(nullptr), S(CopyCString(text)));
}
int32_t AddSPInputSettingPString(SPBlock* b, OSType key, const unsigned char* text) {
  // The text is stored zero-terminated, so GetSPInputSettingCString reads it like any other
  // STRING.
  return AddEntry(b, false, key, kSPTypeString, L(0), S(nullptr), S(CopyPString(text)));
}
int32_t AddSPOutputSettingPString(SPBlock* b, OSType key, const unsigned char* text) {
  return AddEntry(b, true, key, kSPTypeString, L(0), S(nullptr), S(CopyPString(text)));
}

// ---- reading and setting -------------------------------------------------------------------

int32_t GetSPInputSettingLong(SPBlock* b, int32_t i) { return _ByteSwapLong(SPInputEntry(b, i)->value.l); }
int32_t GetSPInputSettingRadio(SPBlock* b, int32_t i) { return _ByteSwapLong(SPInputEntry(b, i)->value.l); }
bool GetSPInputSettingBoolean(SPBlock* b, int32_t i) { return SPInputEntry(b, i)->value.l != 0; }
float GetSPInputSettingFloat(SPBlock* b, int32_t i) { return _ByteSwapFloat(SPInputEntry(b, i)->value.f); }
// The pointer is good until this setting's text is replaced or the block is disposed of.
char* GetSPInputSettingCString(SPBlock* b, int32_t i) { return SPInputEntry(b, i)->value.s; }
int32_t GetSPOutputSettingLong(SPBlock* b, int32_t i) { return _ByteSwapLong(SPOutputEntry(b, i)->value.l); }
int32_t GetSPOutputSettingRadio(SPBlock* b, int32_t i) { return _ByteSwapLong(SPOutputEntry(b, i)->value.l); }
bool GetSPOutputSettingBoolean(SPBlock* b, int32_t i) { return SPOutputEntry(b, i)->value.l != 0; }
float GetSPOutputSettingFloat(SPBlock* b, int32_t i) { return _ByteSwapFloat(SPOutputEntry(b, i)->value.f); }
char* GetSPOutputSettingCString(SPBlock* b, int32_t i) { return SPOutputEntry(b, i)->value.s; }

// The new value is not compared with the entry's min and max.
void SetSPInputSettingLong(SPBlock* b, int32_t i, int32_t v) { SPInputEntry(b, i)->value.l = v; }
void SetSPInputSettingRadio(SPBlock* b, int32_t i, int32_t v) { SPInputEntry(b, i)->value.l = v; }
void SetSPInputSettingBoolean(SPBlock* b, int32_t i, uint8_t v) { SPInputEntry(b, i)->value.l = v; }
void SetSPInputSettingFloat(SPBlock* b, int32_t i, float v) { SPInputEntry(b, i)->value.f = v; }
void SetSPInputSettingCString(SPBlock* b, int32_t i, const char* t) { ReplaceString(SPInputEntry(b, i), CopyCString(t)); }
void SetSPInputSettingPString(SPBlock* b, int32_t i, const unsigned char* t) { ReplaceString(SPInputEntry(b, i), CopyPString(t)); }
void SetSPOutputSettingLong(SPBlock* b, int32_t i, int32_t v) { SPOutputEntry(b, i)->value.l = v; }
void SetSPOutputSettingRadio(SPBlock* b, int32_t i, int32_t v) { SPOutputEntry(b, i)->value.l = v; }
// Any nonzero v is stored as given and reads back as true.
void SetSPOutputSettingBoolean(SPBlock* b, int32_t i, uint8_t v) { SPOutputEntry(b, i)->value.l = v; }
void SetSPOutputSettingFloat(SPBlock* b, int32_t i, float v) { SPOutputEntry(b, i)->value.f = v; }
void SetSPOutputSettingCString(SPBlock* b, int32_t i, const char* t) { ReplaceString(SPOutputEntry(b, i), CopyCString(t)); }
void SetSPOutputSettingPString(SPBlock* b, int32_t i, const unsigned char* t) { ReplaceString(SPOutputEntry(b, i), CopyPString(t)); }

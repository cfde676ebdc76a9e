// The settings block: typed script parameters of an operation, in two groups. Input settings are
// values the operation reads (the host can record and play them back); output settings are
// values it reports after a run (to the host's recorder and the results log).
//
// The block is one allocation of equal-sized entries. The first two entries' room holds the
// header; input settings follow from entry 2, then the output settings. A block of `count`
// entries holds at most count - 2 settings; an add beyond that is refused with -1 and writes
// nothing. The block owns the strings of its STRING settings.
#pragma once
#include "platform/types.h"

// Kinds of setting, by type code.
constexpr OSType kSPTypeLong = FourCC("long");     // LONG: signed 32-bit
constexpr OSType kSPTypeBoolean = FourCC("bool");  // BOOLEAN: 0 or 1
constexpr OSType kSPTypeFloat = FourCC("doub");    // FLOAT: single precision
constexpr OSType kSPTypeString = FourCC("Pth ");   // STRING: zero-terminated text owned here
// Any other type code is a RADIO setting (an enumeration named by the code).
constexpr OSType kSPUnitCodeKey = FourCC("unCd");  // a LONG holding a unit enumeration "UniT"
constexpr OSType kSPUnitEnumType = FourCC("UniT");

// One bound or value of a setting; which member is live follows the kind.
union SPValue {
  int32_t l;  // LONG, RADIO, BOOLEAN
  float f;    // FLOAT
  char* s;    // STRING: owned zero-terminated text, or null
};

struct SPSetting {
  OSType key;      // four-character code naming the setting
  OSType type;     // kind (see above)
  int32_t flag;    // 1 once the entry is added
  SPValue min;     // lower bound (0 for BOOLEAN and STRING)
  SPValue max;     // upper bound (1 for BOOLEAN; unset for STRING)
  SPValue value;   // the value
};

// Header fields, kept in the room of the first two entries.
struct SPHeader {
  int32_t inputCount;      // input settings added since the last initialisation
  int32_t outputCount;     // output settings added since the last initialisation
  OSType signature;        // the owning operation ("udef" from the pass)
  int32_t needsMaskImage;  // low byte: the operation wants the selection mask as an image
  int32_t skipWriteback;   // low byte: the result is not written back to the host image
};
static_assert(sizeof(SPHeader) <= 2 * sizeof(SPSetting), "the header fits in two entries");

// A block is its array of entries; entry 0 and 1 hold the header.
struct SPBlock {
  SPSetting entry[2];
};

// ---- block and header -------------------------------------------------------------------
SPBlock* _AllocateSPBlock(int32_t count);   // count zero-filled entries, or null
void _DisposeSPBlock(SPBlock* block);       // frees the owned strings, then the block
void InitializeSPSettings(SPBlock* block, OSType signature, bool needsMaskImage, bool skipWriteback);
OSType GetSPVELKSignature(SPBlock* block);
int32_t CountSPInputs(SPBlock* block);
int32_t CountSPOutputs(SPBlock* block);
bool SPNeedsMaskImage(SPBlock* block);
bool SPSkipWritebackStatus(SPBlock* block);
int32_t SPBlockCapacity(SPBlock* block);    // entries the block was allocated with
SPSetting* SPInputEntry(SPBlock* block, int32_t index);   // entry i + 2
SPSetting* SPOutputEntry(SPBlock* block, int32_t index);  // entry inputCount + j + 2
SPHeader* SPHeaderOf(SPBlock* block);
// Byte-order hooks: the block is in the machine's order, so each returns its argument.
int32_t _ByteSwapLong(int32_t v);
float _ByteSwapFloat(float v);
OSType _ByteSwapOSType(OSType v);

// ---- adding settings: each returns the new setting's index in its group, -1 when full ----
int32_t AddSPInputSettingLong(SPBlock* b, OSType key, int32_t min, int32_t max, int32_t value);
int32_t AddSPOutputSettingLong(SPBlock* b, OSType key, int32_t min, int32_t max, int32_t value);
int32_t AddSPInputSettingRadio(SPBlock* b, OSType key, OSType type, int32_t min, int32_t max, int32_t value);
int32_t AddSPOutputSettingRadio(SPBlock* b, OSType key, OSType type, int32_t min, int32_t max, int32_t value);
int32_t AddSPInputSettingBoolean(SPBlock* b, OSType key, uint8_t value);
int32_t AddSPOutputSettingBoolean(SPBlock* b, OSType key, uint8_t value);
int32_t AddSPInputSettingFloat(SPBlock* b, OSType key, float min, float max, float value);
int32_t AddSPOutputSettingFloat(SPBlock* b, OSType key, float min, float max, float value);
int32_t AddSPInputSettingCString(SPBlock* b, OSType key, const char* text);
int32_t AddSPOutputSettingCString(SPBlock* b, OSType key, const char* text);
int32_t AddSPInputSettingPString(SPBlock* b, OSType key, const unsigned char* text);
int32_t AddSPOutputSettingPString(SPBlock* b, OSType key, const unsigned char* text);

// ---- reading and changing values (the kind is not checked) ---------------------------------
int32_t GetSPInputSettingLong(SPBlock* b, int32_t index);
int32_t GetSPInputSettingRadio(SPBlock* b, int32_t index);
bool GetSPInputSettingBoolean(SPBlock* b, int32_t index);
float GetSPInputSettingFloat(SPBlock* b, int32_t index);
char* GetSPInputSettingCString(SPBlock* b, int32_t index);   // borrowed; null if none
int32_t GetSPOutputSettingLong(SPBlock* b, int32_t index);
int32_t GetSPOutputSettingRadio(SPBlock* b, int32_t index);
bool GetSPOutputSettingBoolean(SPBlock* b, int32_t index);
float GetSPOutputSettingFloat(SPBlock* b, int32_t index);
char* GetSPOutputSettingCString(SPBlock* b, int32_t index);
void SetSPInputSettingLong(SPBlock* b, int32_t index, int32_t value);
void SetSPInputSettingRadio(SPBlock* b, int32_t index, int32_t value);
void SetSPInputSettingBoolean(SPBlock* b, int32_t index, uint8_t value);
void SetSPInputSettingFloat(SPBlock* b, int32_t index, float value);
void SetSPInputSettingCString(SPBlock* b, int32_t index, const char* text);
void SetSPInputSettingPString(SPBlock* b, int32_t index, const unsigned char* text);
void SetSPOutputSettingLong(SPBlock* b, int32_t index, int32_t value);
void SetSPOutputSettingRadio(SPBlock* b, int32_t index, int32_t value);
void SetSPOutputSettingBoolean(SPBlock* b, int32_t index, uint8_t value);
void SetSPOutputSettingFloat(SPBlock* b, int32_t index, float value);
void SetSPOutputSettingCString(SPBlock* b, int32_t index, const char* text);
void SetSPOutputSettingPString(SPBlock* b, int32_t index, const unsigned char* text);

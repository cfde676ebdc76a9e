// The host stand-in's descriptors and their read and write suites, and the scripting record of a
// run (what was played in, what was recorded). Descriptors are platform handles, so the handle
// suite a host offers releases them. Relies on the filter interface and the platform's handles.
#include "host/host_descriptors.h"

#include <cstdlib>
#include <cstring>

#include "platform/memory.h"

namespace {

// Three 32-bit words stand before each payload, so an integer entry takes 12 + 4 = 16 bytes:
// written first, right after the 4-byte code, it spans offsets 4 to 19 and the next entry starts
// at 20.
constexpr int32_t kEntryHeader = 12;  // key, type, payload size

// The scripting of the run under way (the open procedures carry no context).
HostScripting* gActive = nullptr;

// The token behind PIReadDescriptor. OpenRead allocates it zeroed, so have is false and the get
// procedures fail until GetKey has yielded an entry.
struct Reader {
  Handle descriptor;       // borrowed: the plug-in releases it after closing the reader
  int64_t next;            // offset of the next entry
  bool have;               // an entry has been yielded
  // For a text entry, item.text points into the descriptor's own block, so the descriptor must be
  // neither resized nor released while the reader is in use.
  HostDescriptorItem item; // the entry last yielded
};

// The token behind PIWriteDescriptor. It owns its descriptor until CloseWrite passes it to the
// caller or releases it.
struct Writer {
  Handle descriptor;       // the descriptor being written, handed over on close
};

// A null handle counts as size 0, which makes WellFormed refuse it without a check of its own.
int64_t SizeOf(Handle d) { return d ? int64_t(GetHandleSize(d)) : 0; }

bool WellFormed(Handle d) {
  if (SizeOf(d) < 4) return false;
  OSType magic;
  std::memcpy(&magic, *d, 4);
  return magic == kHostDescriptorMagic;
}

// Decodes the entry at *offset and moves past it; false at the end or at a malformed entry.
bool Decode(Handle d, int64_t* offset, HostDescriptorItem* item) {
  // Offsets are 64-bit so that adding a large payload size to one cannot wrap before it is
  // compared with the handle's size.
  const int64_t size = SizeOf(d);
  if (*offset + kEntryHeader > size) return false;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(*d) + *offset;
  uint32_t words[3];
  // Entries are packed without padding, so words are copied rather than read in place: a boolean
  // entry takes 13 bytes, and one at offset 4 puts the next at 17.
  std::memcpy(words, p, sizeof words);
  const int64_t payload = int32_t(words[2]);
  // A size word above 0x7FFFFFFF turns negative here and is refused, as is a payload that would
  // run past the handle.
  if (payload < 0 || *offset + kEntryHeader + payload > size) return false;
  const uint8_t* v = p + kEntryHeader;
  // Fields that don't belong to the entry's type read as zero. A false return from here on leaves
  // the caller's item changed but the offset where it was.
  std::memset(item, 0, sizeof *item);
  item->key = words[0];
  item->type = words[1];
  switch (item->type) {
    case kHostTypeInteger:
      if (payload != 4) return false;
      std::memcpy(&item->integer, v, 4);
      break;
    case kHostTypeFloat:
      if (payload != 8) return false;
      std::memcpy(&item->real, v, 8);
      break;
    case kHostTypeBoolean:
      if (payload != 1) return false;
      item->boolean = v[0];
      break;
    case kHostTypeEnumerated:
      if (payload != 8) return false;
      std::memcpy(&item->enumType, v, 4);
      std::memcpy(&item->enumValue, v + 4, 4);
      break;
    case kHostTypeText:
      item->text = v;
      item->textSize = int32_t(payload);
      break;
    default:
      // An unknown type ends the reading even though its size would allow a skip, so a new type
      // needs a case here before entries of it can be read.
      return false;
  }
  *offset += kEntryHeader + payload;
  return true;
}

// Appends key, type, size and the payload.
OSErr Append(Handle d, DescriptorKeyID key, DescriptorTypeID type, const void* payload,
             int32_t size) {
  // The put procedures rely on this test: Target turns a null token into a null handle, which ends
  // here as paramErr.
  if (!d || size < 0) return paramErr;
  const int64_t at = SizeOf(d);
  if (SetHandleSize(d, at + kEntryHeader + size) != noErr) return memFullErr;
  // The address is taken only after the resize, because growing a handle may move its block.
  uint8_t* p = reinterpret_cast<uint8_t*>(*d) + at;
  const uint32_t words[3] = {key, type, uint32_t(size)};
  std::memcpy(p, words, sizeof words);
  if (size > 0) std::memcpy(p + kEntryHeader, payload, size_t(size));
  return noErr;
}

// ---- read suite ---------------------------------------------------------------------------------

PIReadDescriptor OpenRead(Handle descriptor, const DescriptorKeyID* keys) {
  // The key list is recorded before the refusal and null tests, so it is kept even when no reader
  // results. Outside a run gActive is null and the procedures still work, only without refusals,
  // key lists or counts.
  if (gActive) {
    gActive->readKeyCount = 0;
    for (int32_t i = 0; keys && keys[i] != 0 && i < kHostMaxReadKeys; ++i)
      gActive->readKeys[gActive->readKeyCount++] = keys[i];
    if (gActive->refuseReader) return nullptr;
  }
  if (!descriptor) return nullptr;
  auto* r = static_cast<Reader*>(std::calloc(1, sizeof(Reader)));
  if (!r) return nullptr;
  r->descriptor = descriptor;
  // Offset 4 is the first entry, just past the format code.
  r->next = WellFormed(descriptor) ? 4 : SizeOf(descriptor);  // a foreign handle yields nothing
  if (gActive) ++gActive->readersOpened;
  return r;
}

OSErr CloseRead(PIReadDescriptor token) {
  if (!token) return paramErr;
  std::free(token);
  if (gActive) ++gActive->readersClosed;
  return noErr;
}

uint8_t GetKey(PIReadDescriptor token, DescriptorKeyID* key, DescriptorTypeID* type,
               int32_t* flags) {
  auto* r = static_cast<Reader*>(token);
  if (!r) return 0;
  r->have = Decode(r->descriptor, &r->next, &r->item);
  if (!r->have) {
    // Decode leaves the offset in place when it fails, so moving it to the end makes later calls
    // return 0 as well. With have now false, the get procedures fail too.
    r->next = SizeOf(r->descriptor);  // nothing after a malformed entry
    return 0;
  }
  if (key) *key = r->item.key;
  if (type) *type = r->item.type;
  if (flags) *flags = 0;
  return 1;
}

// The entry last yielded when it has the type asked for.
const HostDescriptorItem* Current(PIReadDescriptor token, DescriptorTypeID type) {
  // Null stands for a null token, no entry yielded yet, the end of the reading or another type.
  // The get procedures answer kHostWrongTypeErr for each of these.
  auto* r = static_cast<Reader*>(token);
  return r && r->have && r->item.type == type ? &r->item : nullptr;
}

OSErr GetInteger(PIReadDescriptor token, int32_t* value) {
  const HostDescriptorItem* it = Current(token, kHostTypeInteger);
  if (!it || !value) return kHostWrongTypeErr;
  *value = it->integer;
  return noErr;
}

OSErr GetFloat(PIReadDescriptor token, double* value) {
  const HostDescriptorItem* it = Current(token, kHostTypeFloat);
  if (!it || !value) return kHostWrongTypeErr;
  *value = it->real;
  return noErr;
}

OSErr GetBoolean(PIReadDescriptor token, uint8_t* value) {
  const HostDescriptorItem* it = Current(token, kHostTypeBoolean);
  if (!it || !value) return kHostWrongTypeErr;
  *value = it->boolean;
  return noErr;
}

OSErr GetText(PIReadDescriptor token, Handle* text) {
  const HostDescriptorItem* it = Current(token, kHostTypeText);
  if (!it || !text) return kHostWrongTypeErr;
  // The text is copied into a handle of its own, which the caller must release and which outlives
  // the reader. An empty text still yields a handle, of size 0.
  Handle h = NewHandle(it->textSize);
  if (!h) return memFullErr;
  if (it->textSize > 0) std::memcpy(*h, it->text, size_t(it->textSize));
  *text = h;
  if (gActive) ++gActive->textsHandedOut;
  return noErr;
}

OSErr GetEnumerated(PIReadDescriptor token, DescriptorEnumID* value) {
  const HostDescriptorItem* it = Current(token, kHostTypeEnumerated);
  if (!it || !value) return kHostWrongTypeErr;
  *value = it->enumValue;
  return noErr;
}

// ---- write suite --------------------------------------------------------------------------------

PIWriteDescriptor OpenWrite() {
  if (gActive && gActive->refuseWriter) return nullptr;
  auto* w = static_cast<Writer*>(std::calloc(1, sizeof(Writer)));
  if (!w) return nullptr;
  w->descriptor = HostNewDescriptor();
  if (!w->descriptor) {
    std::free(w);
    return nullptr;
  }
  // Counted only once a writer really exists, so a refused or failed open does not upset the
  // comparison with writersClosed.
  if (gActive) ++gActive->writersOpened;
  return w;
}

OSErr CloseWrite(PIWriteDescriptor token, Handle* newDescriptor) {
  auto* w = static_cast<Writer*>(token);
  if (!w) return paramErr;
  if (newDescriptor) {
    *newDescriptor = w->descriptor;
    // Remembered so that HostScriptingEndRun can tell a newly written descriptor from the playback
    // one. Ownership goes to the caller, not to the scripting record.
    if (gActive) gActive->written = w->descriptor;
  } else {
    // A caller that passes no place for the result gives up what was written.
    DisposeHandle(w->descriptor);
  }
  std::free(w);
  if (gActive) ++gActive->writersClosed;
  return noErr;
}

Handle Target(PIWriteDescriptor token) {
  auto* w = static_cast<Writer*>(token);
  return w ? w->descriptor : nullptr;
}

OSErr PutInteger(PIWriteDescriptor token, DescriptorKeyID key, int32_t value) {
  return HostDescriptorAddInteger(Target(token), key, value);
}

OSErr PutFloat(PIWriteDescriptor token, DescriptorKeyID key, const double* value) {
  if (!value) return paramErr;
  return HostDescriptorAddFloat(Target(token), key, *value);
}

OSErr PutBoolean(PIWriteDescriptor token, DescriptorKeyID key, uint8_t value) {
  return HostDescriptorAddBoolean(Target(token), key, value);
}

OSErr PutText(PIWriteDescriptor token, DescriptorKeyID key, Handle text) {
  if (!text) return nilHandleErr;
  return HostDescriptorAddText(Target(token), key, *text, int32_t(GetHandleSize(text)));
}

OSErr PutEnumerated(PIWriteDescriptor token, DescriptorKeyID key, DescriptorEnumTypeID type,
                    DescriptorEnumID value) {
  return HostDescriptorAddEnumerated(Target(token), key, type, value);
}

}  // namespace

// ---- descriptors ----------------------------------------------------------------------------------

Handle HostNewDescriptor() {
  Handle d = NewHandle(4);
  if (d) std::memcpy(*d, &kHostDescriptorMagic, 4);
  return d;
}

OSErr HostDescriptorAddInteger(Handle d, DescriptorKeyID key, int32_t value) {
  return Append(d, key, kHostTypeInteger, &value, 4);
}

OSErr HostDescriptorAddFloat(Handle d, DescriptorKeyID key, double value) {
  return Append(d, key, kHostTypeFloat, &value, 8);
}

OSErr HostDescriptorAddBoolean(Handle d, DescriptorKeyID key, uint8_t value) {
  // Any nonzero value is stored as 1, so a value of 255 reads back as 1.
  const uint8_t b = value ? 1 : 0;
  return Append(d, key, kHostTypeBoolean, &b, 1);
}

OSErr HostDescriptorAddText(Handle d, DescriptorKeyID key, const void* bytes, int32_t size) {
  if (size > 0 && !bytes) return paramErr;
  return Append(d, key, kHostTypeText, bytes, size);
}

OSErr HostDescriptorAddEnumerated(Handle d, DescriptorKeyID key, DescriptorEnumTypeID type,
                                  DescriptorEnumID value) {
  // The type goes first and the value second, the order in which Decode takes them apart.
  const uint32_t words[2] = {type, value};
  return Append(d, key, kHostTypeEnumerated, words, 8);
}

int32_t HostDescriptorCount(Handle d) {
  if (!WellFormed(d)) return 0;
  int64_t offset = 4;
  HostDescriptorItem item;
  int32_t n = 0;
  while (Decode(d, &offset, &item)) ++n;
  return n;
}

bool HostDescriptorEntry(Handle d, int32_t index, HostDescriptorItem* item) {
  if (!WellFormed(d) || index < 0) return false;
  // Entries have no index, so each lookup walks from the start and the item passes through every
  // earlier entry. After a false return its contents mean nothing.
  int64_t offset = 4;
  for (int32_t i = 0; Decode(d, &offset, item); ++i)
    if (i == index) return true;
  return false;
}

bool HostDescriptorFind(Handle d, DescriptorKeyID key, HostDescriptorItem* item) {
  if (!WellFormed(d)) return false;
  int64_t offset = 4;
  // With duplicate keys the earliest entry wins, and later ones can be reached only through
  // HostDescriptorEntry.
  while (Decode(d, &offset, item))
    if (item->key == key) return true;
  return false;
}

// ---- the suites -------------------------------------------------------------------------------------

ReadDescriptorProcs HostReadDescriptorProcs() {
  return ReadDescriptorProcs{OpenRead,   CloseRead,  GetKey,  GetInteger,
                             GetFloat,   GetBoolean, GetText, GetEnumerated};
}

WriteDescriptorProcs HostWriteDescriptorProcs() {
  return WriteDescriptorProcs{OpenWrite,  CloseWrite, PutInteger,   PutFloat,
                              PutBoolean, PutText,    PutEnumerated};
}

// ---- a host's scripting across runs -------------------------------------------------------------

void HostInitScripting(HostScripting* s) {
  // Handles already in the record are overwritten, not released, so a record in use must go
  // through HostFreeScripting first.
  std::memset(static_cast<void*>(s), 0, sizeof(HostScripting));
  s->playInfo = kHostPlayDialog;
  s->offerRead = 1;
  s->offerWrite = 1;
}

void HostFreeScripting(HostScripting* s) {
  // Detaches the record from the suites, which would otherwise go on counting into it after its
  // owner is done with it.
  if (gActive == s) gActive = nullptr;
  DisposeHandle(s->playback);
  DisposeHandle(s->recorded);
  s->playback = s->recorded = nullptr;
}

void HostPlayRecorded(HostScripting* s, int16_t playInfo) {
  DisposeHandle(s->playback);
  // The handle moves instead of being copied, so it has one owner. A second call without a run
  // between releases it and leaves nothing to play back.
  s->playback = s->recorded;
  s->recorded = nullptr;
  s->playInfo = playInfo;
}

void HostScriptingBeginRun(HostScripting* s, FilterRecord* record) {
  // The previous run's recording ends here. To replay it, call HostPlayRecorded before this.
  DisposeHandle(s->recorded);
  s->recorded = nullptr;
  s->written = nullptr;
  s->playbackLeft = 0;
  s->readKeyCount = 0;
  s->readersOpened = s->readersClosed = s->writersOpened = s->writersClosed = 0;
  s->textsHandedOut = 0;
  s->readProcs = HostReadDescriptorProcs();
  s->writeProcs = HostWriteDescriptorProcs();
  // The parameters point at the suites stored inside this same record, and the filter record
  // points at the parameters, so the scripting record must stay at its address until the run ends.
  s->parameters = PIDescriptorParameters{0, s->playInfo, kHostRecordDialogRequired, s->playback,
                                         s->offerWrite ? &s->writeProcs : nullptr,
                                         s->offerRead ? &s->readProcs : nullptr};
  s->playback = nullptr;  // the run holds it now
  s->recordInfo = s->parameters.recordInfo;
  record->descriptorParameters = &s->parameters;
  gActive = s;
}

void HostScriptingEndRun(HostScripting* s) {
  // Three outcomes: the handle CloseWrite gave out becomes recorded; another handle, such as an
  // untouched playback, is released and flagged in playbackLeft; null means the plug-in took the
  // playback and stored nothing, so recorded stays null.
  Handle left = s->parameters.descriptor;
  s->parameters.descriptor = nullptr;
  s->recordInfo = s->parameters.recordInfo;
  if (left && left == s->written) {
    s->recorded = left;
  } else if (left) {
    s->playbackLeft = 1;
    DisposeHandle(left);
  }
  s->written = nullptr;
  if (gActive == s) gActive = nullptr;
}

// Memory stand-ins. A pointer block carries a 16-byte prefix that records its size; a handle is
// the address of a small master record whose first field is the block's address, so that *h is
// the block as callers expect. Blocks never move; the lock state is only recorded.
#include "platform/memory.h"

#include <cstdlib>
#include <cstring>

#include "platform/faults.h"

namespace {

struct PtrPrefix {
  Size size;
  uint64_t magic;
};
constexpr uint64_t kPtrMagic = 0x4D4B5054524B4954ull;

struct HandleMaster {
  char* block;     // must stay first: a Handle points here
  Size size;
  bool locked;
  uint64_t magic;
};
constexpr uint64_t kHandleMagic = 0x4D4B48414E444C45ull;

OSErr gMemError = noErr;

bool SizeOk(Size size) { return size >= 0 && size <= (Size(1) << 46); }

}  // namespace

Ptr NewPtr(Size size) {
  if (!SizeOk(size) || FaultsAllocationFails(size)) {
    gMemError = memFullErr;
    return nullptr;
  }
  auto* p = static_cast<PtrPrefix*>(std::calloc(1, sizeof(PtrPrefix) + size_t(size)));
  if (!p) {
    gMemError = memFullErr;
    return nullptr;
  }
  p->size = size;
  p->magic = kPtrMagic;
  gMemError = noErr;
  return reinterpret_cast<Ptr>(p + 1);
}

Ptr NewPtrClear(Size size) { return NewPtr(size); }

void DisposePtr(Ptr p) {
  if (!p) return;
  auto* prefix = reinterpret_cast<PtrPrefix*>(p) - 1;
  prefix->magic = 0;
  std::free(prefix);
}

Size GetPtrSize(Ptr p) {
  if (!p) return 0;
  return (reinterpret_cast<PtrPrefix*>(p) - 1)->size;
}

static Handle AllocateHandle(Size size) {
  if (!SizeOk(size) || FaultsAllocationFails(size)) {
    gMemError = memFullErr;
    return nullptr;
  }
  auto* m = static_cast<HandleMaster*>(std::calloc(1, sizeof(HandleMaster)));
  if (!m) {
    gMemError = memFullErr;
    return nullptr;
  }
  // A zero-sized handle still gets a block so that *h is never null for a live handle.
  m->block = static_cast<char*>(std::calloc(1, size > 0 ? size_t(size) : 1));
  if (!m->block) {
    std::free(m);
    gMemError = memFullErr;
    return nullptr;
  }
  m->size = size;
  m->magic = kHandleMagic;
  gMemError = noErr;
  return &m->block;
}

Handle NewHandle(Size size) { return AllocateHandle(size); }
Handle NewHandleClear(Size size) { return AllocateHandle(size); }

static HandleMaster* MasterOf(Handle h) { return reinterpret_cast<HandleMaster*>(h); }

void DisposeHandle(Handle h) {
  if (!h) return;
  HandleMaster* m = MasterOf(h);
  std::free(m->block);
  m->magic = 0;
  std::free(m);
}

Size GetHandleSize(Handle h) { return h ? MasterOf(h)->size : 0; }

OSErr SetHandleSize(Handle h, Size n) {
  if (!h) return gMemError = nilHandleErr;
  HandleMaster* m = MasterOf(h);
  if (!SizeOk(n) || FaultsAllocationFails(n)) return gMemError = memFullErr;
  char* grown = static_cast<char*>(std::realloc(m->block, n > 0 ? size_t(n) : 1));
  if (!grown) return gMemError = memFullErr;
  if (n > m->size) std::memset(grown + m->size, 0, size_t(n - m->size));
  m->block = grown;
  m->size = n;
  return gMemError = noErr;
}

void HLock(Handle h) {
  if (h) MasterOf(h)->locked = true;
}

void HUnlock(Handle h) {
  if (h) MasterOf(h)->locked = false;
}

bool HIsLocked(Handle h) { return h && MasterOf(h)->locked; }

Handle TempNewHandle(Size size, OSErr* resultCode) {
  if (Faults()->failTemporaryMemory) {
    gMemError = memFullErr;
    if (resultCode) *resultCode = memFullErr;
    return nullptr;
  }
  Handle h = AllocateHandle(size);
  if (resultCode) *resultCode = h ? noErr : memFullErr;
  return h;
}

void BlockMove(const void* src, void* dst, Size count) {
  if (count > 0) std::memmove(dst, src, size_t(count));
}

void BlockMoveData(const void* src, void* dst, Size count) { BlockMove(src, dst, count); }

OSErr MemError() { return gMemError; }

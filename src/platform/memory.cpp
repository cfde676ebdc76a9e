// Memory stand-ins. A pointer block carries a 16-byte prefix that records its size; a handle is
// the address of a small master record whose first field is the block's address, so that *h is
// the block as callers expect. Blocks never move; the lock state is only recorded.
//
// A handle's block of 4 MiB or more (a whole image's memory copy, typically) is mapped directly
// from the system, and a few such blocks are kept when they are disposed, to be zeroed and handed
// out again. A host runs filter after filter in one process, and the pass makes and drops
// image-sized blocks on every run: touching fresh pages costs the system far more than clearing
// pages already held (on the machines measured, about 12 times more). Such blocks start on a
// 2 MiB boundary (not advised for huge pages: see MapHugeAligned); views of files are advised
// for them. A fresh block of 32 MiB or more is touched on threads from its making (the system's
// first touch of a page is dear, and threads take it side by side), and a large block is handed
// back to the system on threads before it is unmapped. The sanitizer builds keep
// every block on the heap, where the sanitizer watches them.
#include "platform/memory.h"

#include <sched.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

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
  size_t mapped;   // length of a block mapped from the system (large blocks); 0 for the heap
  bool fileView;   // the mapping is a view of a file: unmapped when disposed, never kept
  Size temporary;  // bytes counted against the temporary-memory limit (0 for ordinary blocks)
  PrefaultJob* prefault;  // the block's first touch, still going on threads; or null
};
constexpr uint64_t kHandleMagic = 0x4D4B48414E444C45ull;

OSErr gMemError = noErr;
Size gTempLimit = 0;  // most bytes temporary memory may hold at once; 0: no limit
Size gTempInUse = 0;  // bytes of temporary memory handed out and not yet disposed

// Whether `size` more bytes of temporary memory stay within the limit.
bool TempWithinLimit(Size size) { return gTempLimit <= 0 || size <= gTempLimit - gTempInUse; }

bool SizeOk(Size size) { return size >= 0 && size <= (Size(1) << 46); }

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMapLargeBlocks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kMapLargeBlocks = false;
#else
constexpr bool kMapLargeBlocks = true;
#endif
#else
constexpr bool kMapLargeBlocks = true;
#endif
constexpr Size kMapThreshold = Size(4) << 20;
constexpr size_t kPage = size_t(2) << 20;        // mapped blocks: whole huge pages
constexpr size_t kPrefaultThreshold = size_t(32) << 20;  // fresh blocks prefaulted on threads
constexpr int kKeptBlocks = 4;                     // disposed large blocks kept for reuse
constexpr size_t kKeptBytesMax = size_t(1) << 30;  // and at most this much memory in them

size_t MappedLength(Size size) { return (size_t(size) + kPage - 1) & ~(kPage - 1); }

// Maps `length` bytes (a multiple of kPage) starting on a 2 MiB boundary. The blocks are not
// advised for huge pages: measured on whole runs of the host program (8000 x 8000 pages), the
// system's zeroing of a fresh huge page at its first touch cost more than the missed address
// translations it saves (an 8-bit grey overlay took about twice as long with the advice), and a
// system whose setting is "always" still gives them. Null when the system refuses the mapping.
char* MapHugeAligned(size_t length) {
  const size_t span = length + kPage;
  void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kPage - 1) & ~uintptr_t(kPage - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t end = aligned + length;
  if (start + span > end) munmap(reinterpret_cast<void*>(end), start + span - end);
  return reinterpret_cast<char*>(aligned);
}

struct KeptBlock {
  char* block;
  size_t length;
};
struct BlockCache {
  std::mutex lock;
  KeptBlock kept[kKeptBlocks];
  size_t keptBytes;
};
BlockCache& Cache() {
  static BlockCache cache{};
  return cache;
}

// A kept block of at least `length` bytes and not more than twice that, or null.
char* TakeKeptBlock(size_t length, size_t* actual) {
  BlockCache& c = Cache();
  std::lock_guard<std::mutex> guard(c.lock);
  int best = -1;
  for (int i = 0; i < kKeptBlocks; ++i) {
    const size_t l = c.kept[i].length;
    if (c.kept[i].block && l >= length && l / 2 <= length && (best < 0 || l < c.kept[best].length)) best = i;
  }
  if (best < 0) return nullptr;
  char* block = c.kept[best].block;
  *actual = c.kept[best].length;
  c.keptBytes -= *actual;
  c.kept[best] = KeptBlock{nullptr, 0};
  return block;
}

// Keeps a disposed block for reuse when there is room; false when the caller must unmap it.
bool KeepBlock(char* block, size_t length) {
  BlockCache& c = Cache();
  std::lock_guard<std::mutex> guard(c.lock);
  if (c.keptBytes + length > kKeptBytesMax) return false;
  for (auto& k : c.kept)
    if (!k.block) {
      k = KeptBlock{block, length};
      c.keptBytes += length;
      return true;
    }
  return false;
}

// Unmaps the kept blocks when the program ends or the library holding this copy of the platform
// is unloaded (a plug-in carries its own copy, and a host may load and unload it many times:
// its kept blocks would stay mapped with nothing left to reuse or free them).
__attribute__((destructor)) void ReleaseKeptBlocks() {
  BlockCache& c = Cache();
  std::lock_guard<std::mutex> guard(c.lock);
  for (auto& k : c.kept) {
    if (k.block) {
      ReleaseMemory(k.block, k.length, PrefaultThreads());
      munmap(k.block, k.length);
    }
    k = KeptBlock{nullptr, 0};
  }
  c.keptBytes = 0;
}

// A zero-filled block of size bytes (at least one), from the heap or, when large, mapped; a
// reused kept block is left as it was when !clear. *mapped receives the mapped length (0 for a
// heap block).
char* AllocateBlock(Size size, size_t* mapped, bool clear = true, PrefaultJob** job = nullptr) {
  *mapped = 0;
  if (kMapLargeBlocks && size >= kMapThreshold) {
    const size_t length = MappedLength(size);
    size_t actual = 0;
    if (char* reused = TakeKeptBlock(length, &actual)) {
      if (clear) std::memset(reused, 0, size_t(size));
      *mapped = actual;
      return reused;
    }
    if (char* fresh = MapHugeAligned(length)) {
      *mapped = length;
      // A block this large is an image's memory, written whole soon after it is made: its first
      // touch goes on on threads while the caller begins writing it (a handle's), or now.
      if (length >= kPrefaultThreshold) {
        if (job) *job = StartPrefault(fresh, length, PrefaultThreads());
        else PrefaultMemory(fresh, length, PrefaultThreads());
      }
      return fresh;
    }
  }
  return static_cast<char*>(std::calloc(1, size > 0 ? size_t(size) : 1));
}

void FreeBlock(char* block, size_t mapped) {
  if (!mapped) {
    std::free(block);
  } else if (!KeepBlock(block, mapped)) {
    if (mapped >= kPrefaultThreshold) ReleaseMemory(block, mapped, PrefaultThreads());
    munmap(block, mapped);
  }
}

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

static Handle AllocateHandle(Size size, bool clear = true) {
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
  m->block = AllocateBlock(size, &m->mapped, clear, &m->prefault);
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
  FinishPrefault(m->prefault);
  gTempInUse -= m->temporary;
  if (m->fileView)
    munmap(m->block, m->mapped);
  else
    FreeBlock(m->block, m->mapped);
  m->magic = 0;
  std::free(m);
}

Size GetHandleSize(Handle h) { return h ? MasterOf(h)->size : 0; }

OSErr SetHandleSize(Handle h, Size n) {
  if (!h) return gMemError = nilHandleErr;
  HandleMaster* m = MasterOf(h);
  if (!SizeOk(n) || FaultsAllocationFails(n)) return gMemError = memFullErr;
  if (m->temporary && !TempWithinLimit(n - m->temporary)) return gMemError = memFullErr;
  if (m->temporary) {
    gTempInUse += n - m->temporary;
    m->temporary = n;
  }
  if (m->mapped || (kMapLargeBlocks && n >= kMapThreshold)) {  // a new block, the bytes copied over
    FinishPrefault(m->prefault);
    m->prefault = nullptr;
    const bool wasView = m->fileView;
    size_t mapped = 0;
    char* fresh = AllocateBlock(n, &mapped);
    if (!fresh) return gMemError = memFullErr;
    std::memcpy(fresh, m->block, size_t(n < m->size ? n : m->size));
    if (wasView)
      munmap(m->block, m->mapped);
    else
      FreeBlock(m->block, m->mapped);
    m->fileView = false;
    m->block = fresh;
    m->mapped = mapped;
    m->size = n;
    return gMemError = noErr;
  }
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

static Handle TempHandle(Size size, OSErr* resultCode, bool clear) {
  if (Faults()->failTemporaryMemory || !TempWithinLimit(size)) {
    gMemError = memFullErr;
    if (resultCode) *resultCode = memFullErr;
    return nullptr;
  }
  Handle h = AllocateHandle(size, clear);
  if (h && size > 0) {
    MasterOf(h)->temporary = size;
    gTempInUse += size;
  }
  if (resultCode) *resultCode = h ? noErr : memFullErr;
  return h;
}

Handle TempNewHandle(Size size, OSErr* resultCode) { return TempHandle(size, resultCode, true); }

Handle TempNewHandleUncleared(Size size, OSErr* resultCode) {
  return TempHandle(size, resultCode, false);
}

void SetTempMemoryLimit(Size bytes) { gTempLimit = bytes > 0 ? bytes : 0; }

Size TempMemoryInUse() { return gTempInUse; }

namespace {

// The first whole number in a small file after `key` (or at its start with an empty key); -1
// when the file or the key is missing or the value is not a number ("max").
int64_t NumberInFile(const std::string& path, const char* key) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return -1;
  char text[8192];
  const size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  text[n] = '\0';
  const char* at = text;
  if (*key) {
    at = std::strstr(text, key);
    if (!at) return -1;
    at += std::strlen(key);
  }
  while (*at == ' ' || *at == '\t') ++at;
  if (*at < '0' || *at > '9') return -1;
  return std::strtoll(at, nullptr, 10);
}

// What the process's memory cgroup still allows (its limit less its use, the tightest of the
// cgroup and those above it, v2 or v1); -1 when no limit is set or none can be read.
int64_t CgroupMemoryLeft() {
  FILE* f = std::fopen("/proc/self/cgroup", "r");
  if (!f) return -1;
  int64_t best = -1;
  char line[4096];
  while (std::fgets(line, sizeof line, f)) {
    std::string l(line);
    if (!l.empty() && l.back() == '\n') l.pop_back();
    std::string base, limitName, usageName, path;
    if (l.rfind("0::", 0) == 0) {
      base = "/sys/fs/cgroup";
      limitName = "/memory.max";
      usageName = "/memory.current";
      path = l.substr(3);
    } else {
      const size_t a = l.find(':'), b = a == std::string::npos ? a : l.find(':', a + 1);
      if (b == std::string::npos || l.compare(a + 1, b - a - 1, "memory") != 0) continue;
      base = "/sys/fs/cgroup/memory";
      limitName = "/memory.limit_in_bytes";
      usageName = "/memory.usage_in_bytes";
      path = l.substr(b + 1);
    }
    while (true) {
      const std::string dir = base + (path == "/" ? "" : path);
      const int64_t limit = NumberInFile(dir + limitName, "");
      const int64_t usage = NumberInFile(dir + usageName, "");
      // A v1 group without a limit reports a number near 2^63.
      if (limit > 0 && limit < (int64_t(1) << 50) && usage >= 0) {
        const int64_t left = limit > usage ? limit - usage : 0;
        if (best < 0 || left < best) best = left;
      }
      const size_t slash = path.rfind('/');
      if (path.empty() || path == "/" || slash == std::string::npos) break;
      path = slash == 0 ? "/" : path.substr(0, slash);
    }
  }
  std::fclose(f);
  return best;
}

}  // namespace

Size TempMemoryAvailable() {
  if (Faults()->failTemporaryMemory) return 0;
  if (gTempLimit > 0) return gTempLimit > gTempInUse ? gTempLimit - gTempInUse : 0;
  int64_t have = NumberInFile("/proc/meminfo", "MemAvailable:");
  if (have >= 0) have *= 1024;
  const int64_t cgroup = CgroupMemoryLeft();
  if (cgroup >= 0 && (have < 0 || cgroup < have)) have = cgroup;
  if (have <= 0) return 0;
  return Size(have - have / 8);
}

Handle TempNewFileViewHandle(int fd, Size size) {
  if (!kMapLargeBlocks || size < kMapThreshold || !SizeOk(size) || fd < 0) return nullptr;
  if (Faults()->failTemporaryMemory || FaultsAllocationFails(size) || !TempWithinLimit(size)) {
    gMemError = memFullErr;
    return nullptr;
  }
  const size_t length = MappedLength(size);
  void* view = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
  if (view == MAP_FAILED) return nullptr;
  // Advised for huge pages: what has to be read from the disk comes into the system's cache in
  // pieces of 2 MiB, each mapped at once (a hint; ignored where unsupported).
  (void)madvise(view, length, MADV_HUGEPAGE);
  auto* m = static_cast<HandleMaster*>(std::calloc(1, sizeof(HandleMaster)));
  if (!m) {
    munmap(view, length);
    return nullptr;
  }
  m->block = static_cast<char*>(view);
  m->size = size;
  m->magic = kHandleMagic;
  m->mapped = length;
  m->fileView = true;
  m->temporary = size;
  gTempInUse += size;
  gMemError = noErr;
  return &m->block;
}

namespace {

// The whole pages inside [start, start + length) in `count` pieces of `step` bytes from `first`
// (the last one ending at `end`): each piece a whole number of MiB, at least 1 MiB a thread, up to
// `threads` of them. No pieces for a range under 1 MiB.
struct PagePieces {
  uintptr_t first, end;
  size_t step, count;
};
PagePieces PiecesOf(void* start, size_t length, int threads) {
  constexpr size_t kSmall = size_t(1) << 20;
  PagePieces p{0, 0, 0, 0};
  if (!start || length < kSmall) return p;
  const size_t page = 4096;
  p.first = (reinterpret_cast<uintptr_t>(start) + page - 1) & ~uintptr_t(page - 1);
  p.end = (reinterpret_cast<uintptr_t>(start) + length) & ~uintptr_t(page - 1);
  if (p.end <= p.first) return p;
  const size_t whole = p.end - p.first;
  const size_t pieces = std::max<size_t>(1, std::min<size_t>(size_t(threads < 1 ? 1 : threads), whole / kSmall));
  p.step = ((whole / pieces + kSmall - 1) / kSmall) * kSmall;
  p.count = (whole + p.step - 1) / p.step;
  return p;
}

// Calls each(from, to) for the pieces of PiecesOf, on up to `threads` threads, the calling thread
// taking the first.
void OnPagesInPieces(void* start, size_t length, int threads, void (*each)(uintptr_t from, uintptr_t to)) {
  const PagePieces p = PiecesOf(start, length, threads);
  std::vector<std::thread> helpers;
  for (size_t i = 1; i < p.count; ++i) {
    const uintptr_t from = p.first + i * p.step, to = std::min<uintptr_t>(p.end, from + p.step);
    try {
      helpers.emplace_back(each, from, to);
    } catch (...) {  // no thread to be had: this thread takes the piece itself
      each(from, to);
    }
  }
  if (p.count > 0) each(p.first, std::min<uintptr_t>(p.end, p.first + p.step));
  for (auto& h : helpers) h.join();
}

// The system's first touch of [from, to) for writing, without writing (Linux 5.14); false where
// the call is missing.
bool PopulateForWriting(uintptr_t from, uintptr_t to) {
#ifndef MADV_POPULATE_WRITE
  constexpr int MADV_POPULATE_WRITE = 23;
#endif
  return from >= to || madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) == 0;
}

}  // namespace

void PrefaultMemory(void* start, size_t length, int threads) {
  OnPagesInPieces(start, length, threads, [](uintptr_t from, uintptr_t to) {
    if (PopulateForWriting(from, to)) return;
    for (uintptr_t a = from; a < to; a += 4096) {  // one write a page, of the byte's own value
      volatile char* c = reinterpret_cast<volatile char*>(a);
      *c = *c;
    }
  });
}

struct PrefaultJob {
  std::vector<std::thread> threads;
};

PrefaultJob* StartPrefault(void* start, size_t length, int threads) {
  const PagePieces p = PiecesOf(start, length, threads);
  if (p.count == 0) return nullptr;
  auto* job = new (std::nothrow) PrefaultJob;
  if (!job) return nullptr;
  // Every piece on a helper (the caller goes on), and only the system's call: writing a byte with
  // its own value would race with the caller's writes (where the call is missing, the caller's
  // writes take the first touches).
  for (size_t i = 0; i < p.count; ++i) {
    const uintptr_t from = p.first + i * p.step, to = std::min<uintptr_t>(p.end, from + p.step);
    try {
      job->threads.emplace_back([from, to] { (void)PopulateForWriting(from, to); });
    } catch (...) {
      break;  // the rest is touched as it is written
    }
  }
  if (job->threads.empty()) {
    delete job;
    return nullptr;
  }
  return job;
}

void FinishPrefault(PrefaultJob* job) {
  if (!job) return;
  for (auto& t : job->threads) t.join();
  delete job;
}

void ReleaseMemory(void* start, size_t length, int threads) {
  OnPagesInPieces(start, length, threads, [](uintptr_t from, uintptr_t to) {
    if (from < to) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
  });
}

int PrefaultThreads() {
  static const int count = [] {
    if (const char* text = std::getenv("MASKKIT_THREADS")) {
      char* stop = nullptr;
      const long n = std::strtol(text, &stop, 10);
      if (stop != text && n >= 1) return int(std::min<long>(n, 4));
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    const int n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return std::max(1, std::min(n, 4));
  }();
  return count;
}

void BlockMove(const void* src, void* dst, Size count) {
  if (count > 0) std::memmove(dst, src, size_t(count));
}

void BlockMoveData(const void* src, void* dst, Size count) { BlockMove(src, dst, count); }

OSErr MemError() { return gMemError; }

// Memory stand-ins: nonrelocatable blocks (pointers), relocatable blocks (handles), temporary
// memory and block moves. Every block is zero-filled when made
// (a temporary block asked for uncleared excepted). Allocation goes through the
// fault switches (faults.h) so that tests can make the Nth allocation, or all temporary memory,
// fail for real.
#pragma once
#include <cstddef>

#include "platform/types.h"

// ---- nonrelocatable blocks --------------------------------------------------------------
Ptr NewPtr(Size size);                 // zero-filled block, or null (MemError() says why)
Ptr NewPtrClear(Size size);            // same as NewPtr: every block is zero-filled
void DisposePtr(Ptr p);                // frees a block from NewPtr; null is ignored
Size GetPtrSize(Ptr p);                // bytes in the block, 0 for null

// ---- relocatable blocks -----------------------------------------------------------------
Handle NewHandle(Size size);           // zero-filled handle, or null
Handle NewHandleClear(Size size);      // same as NewHandle
void DisposeHandle(Handle h);          // frees a handle; null is ignored
Size GetHandleSize(Handle h);          // bytes in the block, 0 for null
OSErr SetHandleSize(Handle h, Size n); // resizes; new bytes are zero; -108 when it cannot
void HLock(Handle h);                  // blocks never move here; the lock state is recorded
void HUnlock(Handle h);
bool HIsLocked(Handle h);              // for tests

// ---- temporary memory ---------------------------------------------------------------------
// A handle from the temporary pool: it may fail even when ordinary memory would not (and does
// fail always when the test switch says so). Freed with DisposeHandle.
Handle TempNewHandle(Size size, OSErr* resultCode);
// The same for a caller that writes every byte before reading any: the block is not cleared
// first, so it may hold bytes of a block disposed earlier in the process (a large block kept
// for reuse; a block fresh from the system or the heap is zero all the same).
Handle TempNewHandleUncleared(Size size, OSErr* resultCode);

// A temporary-memory handle whose block is a private copy-on-write view of the first `size`
// bytes of an open file (the file must hold them): reading it reads the file, writing it changes
// only the handle. It costs no copy, so loading a whole large file into memory is free until it
// is written. Null when the view cannot be had (small sizes, sanitizer builds, temporary memory
// failing, a refused allocation): the caller then allocates and reads as usual. Freed with
// DisposeHandle; the file may be closed while the handle lives.
Handle TempNewFileViewHandle(int fd, Size size);

// Caps the temporary memory held at once (file views included): a request that would take more
// fails as a refused allocation does, and callers fall back to their files. 0 lifts the cap. A
// host sets it from the memory it lets a plug-in use.
void SetTempMemoryLimit(Size bytes);
// Bytes of temporary memory handed out and not yet disposed.
Size TempMemoryInUse();
// Bytes of temporary memory a caller may still plan to take for its working images: what the
// limit leaves when one is set; otherwise what the machine has (the system's available memory,
// and the cgroup's memory limit less its use when that is less), with an eighth of it kept back
// for everything else. 0 when nothing can be told.
Size TempMemoryAvailable();

// ---- first touch -----------------------------------------------------------------------------
// Makes the system back [start, start + length) with memory now, as writing every page would,
// the range split among up to `threads` threads (at least 1). A fresh page costs the system far
// more at its first touch than a write to a page it already holds, and several threads take
// those first touches side by side; a caller that is about to write a large fresh block in one
// pass (a picture read from a file) prefaults it first. The bytes are unchanged. Only whole pages
// inside the range are touched by the system's call; where that call is missing, one byte a page
// is written with its own value. Does nothing for a length under 1 MiB.
void PrefaultMemory(void* start, size_t length, int threads);
// The same begun on threads that go on while the caller writes the range (a first touch the
// caller's writes meet is taken by the caller): the job to finish, which waits for those threads,
// or null when nothing was begun. FinishPrefault must come before the range is freed; null is
// ignored.
struct PrefaultJob;
PrefaultJob* StartPrefault(void* start, size_t length, int threads);
void FinishPrefault(PrefaultJob* job);
// Hands the whole pages inside [start, start + length) back to the system now, the range split
// among up to `threads` threads (the system's freeing of a large block otherwise takes one
// thread through every page); the range then reads as zeros. For a caller done with a large
// block just before it is freed. Does nothing for a length under 1 MiB.
void ReleaseMemory(void* start, size_t length, int threads);
// Threads a large block's first touch is split among: MASKKIT_THREADS when it holds a whole
// number of 1 or more, else the processors the process may run on; at most 4 (more threads
// contend in the system's page allocator and gain nothing).
int PrefaultThreads();

// ---- moves and status ---------------------------------------------------------------------
void BlockMove(const void* src, void* dst, Size count);   // overlapping moves are allowed
void BlockMoveData(const void* src, void* dst, Size count);
OSErr MemError();                      // result of the last allocation call (0 or -108)

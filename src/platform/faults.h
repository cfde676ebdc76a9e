// Fault switches for tests: make the Nth allocation fail, every temporary-memory request fail,
// the Nth file write fail with the disk-full code, the Nth open fail, or the Nth rename or flush
// (of a file or a folder) fail with the input/output code; or make the process end at that
// step instead (_exit with kFaultDeathStatus, as a kill would end it), for tests that look at
// what a run killed there leaves behind. All are off unless a test turns them on; FaultsReset
// turns them all off and restarts the counts.
#pragma once
#include "platform/types.h"

struct PlatformFaults {
  int64_t failAllocationAt;  // 1-based index of the allocation that fails; 0 = off
  int64_t allocationCount;   // allocations seen since the switch was set
  bool failTemporaryMemory;  // every TempNewHandle fails with -108
  int64_t failWriteAt;       // 1-based index of the FSWrite that fails with -34; 0 = off
  int64_t writeCount;
  int64_t failOpenAt;        // 1-based index of the open (FSpOpenDF) that fails; 0 = off
  int64_t openCount;
  OSErr openError;           // code returned by the failing open (-43 unless a test sets it)
  int64_t failFromBytes;     // every allocation of at least this many bytes fails; 0 = off
  int64_t failRenameAt;      // 1-based index of the rename (FSpRename, FSpRenameReplacing) that fails with -36; 0 = off
  int64_t renameCount;
  int64_t failFlushAt;       // 1-based index of the flush (FlushFile, FlushFolder) that fails with -36; 0 = off
  int64_t flushCount;
  bool dieAtFault;           // a fault that fires ends the process instead of failing the call
};

constexpr int kFaultDeathStatus = 77;  // exit status of a process ended by a fault

PlatformFaults* Faults();                       // the process-wide switches
void FaultsReset();                             // all off, counts cleared
void FaultsFailNthAllocation(int64_t n);        // the nth allocation from now fails (n >= 1)
void FaultsFailTemporaryMemory(bool on);        // every temporary-memory request fails
void FaultsFailNthWrite(int64_t n);             // the nth write from now fails with -34
void FaultsFailNthOpen(int64_t n, OSErr code);  // the nth open from now fails with code
void FaultsFailLargeAllocations(int64_t bytes); // allocations of >= bytes fail (0 = off)
void FaultsFailNthRename(int64_t n);            // the nth rename from now fails with -36
void FaultsFailNthFlush(int64_t n);             // the nth flush from now fails with -36

// Used by the stand-ins themselves: each returns true when this call must fail.
bool FaultsAllocationFails(int64_t size);     // size: bytes asked for
bool FaultsWriteFails();
bool FaultsOpenFails(OSErr* code);
bool FaultsRenameFails();
bool FaultsFlushFails();

// How many threads the transforms and spectral products use, and the one runner that splits
// their work among them.
//
// The count: FFTSetThreads's setting when it is not 0; else the environment variable
// MASKKIT_THREADS when it holds a whole number of at least 1; else one thread per processor the
// process may run on (sched_getaffinity), fewer when a cgroup v2 CPU quota (cpu.max of the
// process's cgroup or one above it) allows less; never more than kFFTMaxThreads. A front-end
// that offers a thread setting (a command-line option, a Python call) calls FFTSetThreads; a
// plug-in loaded by a host carries its own copy of the toolkit, which the host reaches only
// through MASKKIT_THREADS in the environment (read at every transform).
//
// The runner hands the pieces of a pass (rows, strips of columns) out in chunks, in order, to
// whichever of its threads asks next: a piece is computed by the same code with the same inputs
// whichever thread takes it (the slot only names that thread's work buffers), so the results are
// the same bytes for every thread count, and a thread the system holds back on a shared machine
// delays the pass by a chunk, not by its whole share. When progress is shown, the workers
// compute while the calling thread alone makes the host's progress reports and cancel polls, in
// the order and number a single thread makes them.
//
// Relies on std::thread, and on Linux's sched_getaffinity and /proc and /sys files.
#pragma once
#include "platform/types.h"

// ---- the count --------------------------------------------------------------------------------
constexpr int32_t kFFTMaxThreads = 64;

// Sets the count: 1 keeps all work on the calling thread, 0 (the default) chooses it as above.
// A negative value counts as 0, a value above kFFTMaxThreads as kFFTMaxThreads.
void FFTSetThreads(int32_t threads);
// The setting as given to FFTSetThreads (0 for automatic).
int32_t FFTThreads();
// The count the next transform uses: the setting, else MASKKIT_THREADS, else FFTDefaultThreads().
int32_t FFTThreadCount();
// Whether the count is set (by FFTSetThreads or MASKKIT_THREADS) rather than chosen from the
// machine: work split by size (small work kept on the calling thread) takes a set count as it is.
bool FFTThreadCountIsSet();
// Processors the calling thread may run on, limited by the cgroup v2 CPU quota; 1 to
// kFFTMaxThreads. Read afresh at each call (the quota once per process).
int32_t FFTDefaultThreads();
// Threads a cgroup v2 cpu.max line allows ("QUOTA PERIOD": QUOTA/PERIOD rounded up, at least 1);
// 0 when it sets no limit ("max ...") or cannot be read.
int32_t _FFTQuotaThreads(const char* cpuMax);
// The count in MASKKIT_THREADS text: a whole number of 1 or more (up to kFFTMaxThreads; spaces
// around it allowed); 0 for anything else, which leaves the choice to FFTDefaultThreads.
int32_t _FFTThreadsFromText(const char* text);

// ---- the runner -------------------------------------------------------------------------------
// One piece of a pass: piece(context, index, slot), slot < the thread count naming the thread's
// own work buffers.
using FFTPieceProc = void (*)(void* context, int32_t index, int32_t slot);
// Makes the progress reports that are due once `done` pieces are finished and polls for a
// cancel; true when the user cancelled. Called on the calling thread only.
using FFTReportProc = bool (*)(void* context, int64_t done);

// Runs pieces 0 .. units - 1 with `threads` threads (at most units), each taking chunks of
// pieces in order until none are left. Without report (null) the calling thread is one of them
// (slot 0) and the call returns false. With report the pieces run on worker threads while the
// calling thread calls report with the count of finished pieces (0 first, units last, growing,
// at least every millisecond while pieces are finishing); when report returns true the workers
// begin no further piece and the call returns true once they have stopped. With one thread and
// a report, the calling thread runs the pieces itself, calling report(d) before piece d and
// report(units) at the end. When a thread cannot be started the calling thread computes its
// share.
bool _FFTRunPieces(int32_t threads, int32_t units, FFTPieceProc piece, FFTReportProc report,
                   void* context);

// Runs the lambda piece(index, slot) through _FFTRunPieces, with report(done) (returning true on
// cancel) when given.
template <typename P, typename R>
bool FFTRunPieces(int32_t threads, int32_t units, const P& piece, const R* report) {
  struct Pair {
    const P* piece;
    const R* report;
  } pair{&piece, report};
  auto pieceThunk = [](void* c, int32_t i, int32_t slot) {
    (*static_cast<Pair*>(c)->piece)(i, slot);
  };
  auto reportThunk = [](void* c, int64_t done) -> bool {
    return (*static_cast<Pair*>(c)->report)(done);
  };
  return _FFTRunPieces(threads, units, pieceThunk, report ? +reportThunk : nullptr, &pair);
}

// The same without reports: the calling thread is thread 0.
template <typename P>
void FFTRunPieces(int32_t threads, int32_t units, const P& piece) {
  using R = bool (*)(int64_t);
  (void)FFTRunPieces<P, R>(threads, units, piece, static_cast<const R*>(nullptr));
}

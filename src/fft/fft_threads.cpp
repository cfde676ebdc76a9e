// The transforms' thread count (from the setting, the environment, the processors the process
// may use and its cgroup's CPU quota) and the runner that splits a pass among threads, the
// calling thread making the progress reports (fft_threads.h). Relies on std::thread and Linux's
// sched_getaffinity, /proc/self/mountinfo, /proc/self/cgroup and the cgroup v2 cpu.max files.
#include "fft/fft_threads.h"

#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace {

std::atomic<int32_t> gThreads{0};   // FFTSetThreads

int32_t Capped(int64_t t) { return t < 1 ? 1 : t > kFFTMaxThreads ? kFFTMaxThreads : int32_t(t); }

// The whole text of a small file (at most `limit` bytes); empty when it cannot be read.
std::string ReadSmallFile(const char* path, size_t limit = 65536) {
  std::string text;
  FILE* f = std::fopen(path, "r");
  if (!f) return text;
  char buffer[4096];
  size_t n;
  while (text.size() < limit && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
    text.append(buffer, n);
  std::fclose(f);
  return text;
}

// Where the cgroup v2 hierarchy is mounted (from /proc/self/mountinfo: the mount point is the
// fifth field, the file system type follows " - "); /sys/fs/cgroup when none is listed.
std::string CgroupV2Mount() {
  const std::string info = ReadSmallFile("/proc/self/mountinfo", size_t(1) << 20);
  size_t at = 0;
  while (at < info.size()) {
    size_t end = info.find('\n', at);
    if (end == std::string::npos) end = info.size();
    const std::string line = info.substr(at, end - at);
    at = end + 1;
    const size_t dash = line.find(" - ");
    if (dash == std::string::npos || line.compare(dash + 3, 8, "cgroup2 ") != 0) continue;
    size_t field = 0, p = 0;
    for (int i = 0; i < 4 && p != std::string::npos; ++i) p = line.find(' ', p + 1);
    if (p == std::string::npos) continue;
    field = p + 1;
    const size_t stop = line.find(' ', field);
    if (stop != std::string::npos) return line.substr(field, stop - field);
  }
  return "/sys/fs/cgroup";
}

// The tightest cgroup v2 CPU quota on the process's cgroup and the ones above it, in threads;
// 0 when none is set.
int32_t CgroupQuotaThreads() {
  const std::string cgroups = ReadSmallFile("/proc/self/cgroup");
  // The v2 line is "0::PATH".
  size_t at = cgroups.rfind("0::", 0) == 0 ? 0 : cgroups.find("\n0::");
  if (at == std::string::npos) return 0;
  at += at == 0 ? 3 : 4;
  std::string path = cgroups.substr(at, cgroups.find('\n', at) - at);
  const std::string mount = CgroupV2Mount();
  int32_t best = 0;
  while (true) {
    const std::string file = mount + (path == "/" ? "" : path) + "/cpu.max";
    const int32_t t = _FFTQuotaThreads(ReadSmallFile(file.c_str(), 256).c_str());
    if (t > 0 && (best == 0 || t < best)) best = t;
    const size_t slash = path.rfind('/');
    if (path.empty() || path == "/" || slash == std::string::npos) break;
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
  return best;
}

}  // namespace

void FFTSetThreads(int32_t threads) {
  gThreads.store(threads < 0 ? 0 : threads > kFFTMaxThreads ? kFFTMaxThreads : threads);
}

int32_t FFTThreads() { return gThreads.load(); }

int32_t _FFTQuotaThreads(const char* cpuMax) {
  if (!cpuMax) return 0;
  char* end = nullptr;
  const long long quota = std::strtoll(cpuMax, &end, 10);
  if (end == cpuMax || quota <= 0) return 0;   // "max", empty or nonsense: no limit
  const char* rest = end;
  long long period = std::strtoll(rest, &end, 10);
  if (end == rest) period = 100000;             // the kernel's default period
  if (period <= 0) return 0;
  return Capped((quota + period - 1) / period);
}

int32_t _FFTThreadsFromText(const char* text) {
  if (!text) return 0;
  while (*text == ' ' || *text == '\t') ++text;
  if (*text < '0' || *text > '9') return 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  while (*end == ' ' || *end == '\t' || *end == '\n') ++end;
  if (*end != '\0' || v < 1) return 0;
  return Capped(v);
}

bool FFTThreadCountIsSet() { return FFTThreads() > 0 || _FFTThreadsFromText(std::getenv("MASKKIT_THREADS")) > 0; }

int32_t FFTDefaultThreads() {
  int64_t cpus = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = CPU_COUNT(&set);
  if (cpus <= 0) cpus = int64_t(std::thread::hardware_concurrency());
  static const int32_t quota = CgroupQuotaThreads();
  if (quota > 0 && quota < cpus) cpus = quota;
  return Capped(cpus);
}

int32_t FFTThreadCount() {
  const int32_t set = gThreads.load();
  if (set > 0) return set;
  const int32_t fromEnvironment = _FFTThreadsFromText(std::getenv("MASKKIT_THREADS"));
  return fromEnvironment > 0 ? fromEnvironment : FFTDefaultThreads();
}

// ---- the runner -------------------------------------------------------------------------------

namespace {

// What the threads of one run share. The pieces are handed out in chunks, in order, to whichever
// thread asks next, so that a thread the system holds back (the machine is shared) delays the
// pass by one chunk, not by its whole share.
struct Crew {
  FFTPieceProc piece;
  void* context;
  int32_t units, chunk;
  std::atomic<int64_t> next{0};     // first piece not yet handed out
  std::atomic<int64_t> done{0};     // pieces finished
  std::atomic<bool> stop{false};    // cancelled: begin no further piece
  std::mutex lock;
  std::condition_variable wake;     // a worker ran out of pieces
  int32_t finished = 0;             // workers that ran out of pieces (under lock)
};

// Takes up to `most` pieces; false when none are left or the run was cancelled.
bool TakePieces(Crew* crew, int32_t most, int32_t* begin, int32_t* end) {
  if (crew->stop.load(std::memory_order_relaxed)) return false;
  const int64_t b = crew->next.fetch_add(most, std::memory_order_relaxed);
  if (b >= crew->units) return false;
  *begin = int32_t(b);
  *end = b + most < crew->units ? int32_t(b + most) : crew->units;
  return true;
}

// A thread's work: chunks until none are left.
void Work(Crew* crew, int32_t slot) {
  int32_t b, e;
  while (TakePieces(crew, crew->chunk, &b, &e))
    for (int32_t i = b; i < e && !crew->stop.load(std::memory_order_relaxed); ++i) {
      crew->piece(crew->context, i, slot);
      crew->done.fetch_add(1, std::memory_order_release);
    }
}

}  // namespace

bool _FFTRunPieces(int32_t threads, int32_t units, FFTPieceProc piece, FFTReportProc report,
                   void* context) {
  if (units <= 0 || !piece) return report ? report(context, 0) : false;
  if (threads > units) threads = units;
  if (threads > kFFTMaxThreads) threads = kFFTMaxThreads;
  if (threads < 1) threads = 1;

  if (threads == 1) {
    for (int32_t i = 0; i < units; ++i) {
      if (report && report(context, i)) return true;
      piece(context, i, 0);
    }
    return report ? report(context, units) : false;
  }

  Crew crew;
  crew.piece = piece;
  crew.context = context;
  crew.units = units;
  // About eight chunks a thread: few enough hand-outs, small enough to even out.
  crew.chunk = units / (8 * threads);
  if (crew.chunk < 1) crew.chunk = 1;
  std::thread pool[kFFTMaxThreads];
  int32_t started = 0, spare = -1;   // spare: a slot whose thread could not be started
  for (int32_t t = report ? 0 : 1; t < threads; ++t) {
    try {
      pool[t] = std::thread([&crew, t] {
        Work(&crew, t);
        std::lock_guard<std::mutex> hold(crew.lock);
        ++crew.finished;
        crew.wake.notify_one();
      });
      ++started;
    } catch (const std::system_error&) {
      if (spare < 0) spare = t;
    }
  }

  bool cancelled = false;
  if (!report) {
    Work(&crew, 0);
  } else {
    int64_t reported = -1;
    while (true) {
      const int64_t d = crew.done.load(std::memory_order_acquire);
      if (d != reported) {
        reported = d;
        if (report(context, d)) {
          cancelled = true;
          crew.stop.store(true);
          break;
        }
        if (d == units) break;
      }
      // Without a thread for some slot, this thread computes too, one piece between reports.
      int32_t b, e;
      if (spare >= 0 && TakePieces(&crew, 1, &b, &e)) {
        crew.piece(crew.context, b, spare);
        crew.done.fetch_add(1, std::memory_order_release);
        continue;
      }
      std::unique_lock<std::mutex> hold(crew.lock);
      if (crew.finished < started) crew.wake.wait_for(hold, std::chrono::milliseconds(1));
    }
  }
  for (int32_t t = 0; t < threads; ++t)
    if (pool[t].joinable()) pool[t].join();
  return cancelled;
}

// The batch scheduler of the host program: children forked per file, their standard error kept
// as their story, one progress line, Ctrl-C forwarded, a summary at the end. The files' own
// work is done by the child as a single run (main.cpp); this file never touches an image.
// Relies on POSIX processes, pipes and poll, sched_getaffinity, /proc/meminfo, and the image-file
// library for a file's size from its header.
#include "batch.h"
#include "imagefile/image_file.h"

#include "command_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <fstream>

namespace {

struct Child {
  pid_t pid;
  int fd;            // read end of its standard error
  size_t index;      // its file in the plan
  uint64_t bytes;    // its memory estimate
  std::string text;  // what it wrote to standard error
};

struct Outcome {
  int status = -1;    // exit status, 128 + signal, or -1 while not run
  std::string story;  // its standard error, lines trimmed of the program's prefix
  std::vector<std::string> lines;  // the same lines one by one
};

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The lines a child wrote, without the "maskkit: " in front and without the carriage-return
// drawing of a progress bar.
std::vector<std::string> StoryLines(const std::string& text) {
  std::vector<std::string> out;
  std::string line;
  auto flush = [&]() {
    const size_t cr = line.rfind('\r');
    if (cr != std::string::npos) line = line.substr(cr + 1);
    if (line.rfind("maskkit: ", 0) == 0) line = line.substr(9);
    if (!line.empty() && line.rfind("Try '", 0) != 0) out.push_back(line);
    line.clear();
  };
  for (char c : text) {
    if (c == '\n') flush();
    else line += c;
  }
  flush();
  return out;
}

// The same lines joined by "; ".
std::string JoinStory(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += (out.empty() ? "" : "; ") + line;
  return out;
}

int TerminalWidth() {
  winsize ws{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20) return ws.ws_col;
  return 80;
}

void DrawProgress(size_t done, size_t failed, size_t total, const std::string& current, double started) {
  const double elapsed = Now() - started;
  char head[160];
  std::snprintf(head, sizeof head, "[%zu/%zu]%s%s%s  %.1f files/s  ", done, total, failed ? " " : "",
                failed ? std::to_string(failed).c_str() : "", failed ? " failed" : "",
                elapsed > 0 ? double(done) / elapsed : 0.0);
  std::string line = head;
  const size_t room = size_t(TerminalWidth() - 1);
  std::string name = current;
  if (line.size() + name.size() > room)
    name = line.size() + 4 < room ? "..." + name.substr(name.size() - (room - line.size() - 3)) : std::string();
  line += name;
  std::fprintf(stderr, "\r\033[K%s", line.c_str());
  std::fflush(stderr);
}

}  // namespace

int32_t AvailableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? int32_t(n) : 1;
}

uint64_t AvailableMemory() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  uint64_t value = 0;
  std::string unit;
  while (in >> key >> value >> unit)
    if (key == "MemAvailable:") return value * 1024;
  return 0;
}

uint64_t EstimateRunBytes(const std::string& path) {
  const uint64_t picture = ImageFileHeaderBytes(path);
  // The picture, the plug-in's working image of it, and the copy kept for a selection blend.
  return picture * 3;
}

bool ReadInputList(const std::string& path, std::vector<std::string>* names, std::string* why) {
  FILE* fp = path == "-" ? stdin : std::fopen(path.c_str(), "r");
  if (!fp) {
    *why = "cannot read the list " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string line;
  for (int c; (c = std::fgetc(fp)) != EOF;) {
    if (c != '\n') {
      line += char(c);
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) names->push_back(line);
    line.clear();
  }
  if (!line.empty()) names->push_back(line);
  const bool failed = std::ferror(fp) != 0;
  if (fp != stdin) std::fclose(fp);
  if (failed) *why = "cannot read the list " + path + ": " + std::strerror(errno);
  return !failed;
}

// In a child: the parent's outcomes, left to the child's exit (still reachable, so no leak checker
// counts them lost).
static const void* gChildsOutcomes = nullptr;

int RunBatch(const BatchPlan* plan, const volatile sig_atomic_t* interrupted, BatchFile* file) {
  const size_t total = plan->files.size();
  const int32_t jobs = std::max<int32_t>(1, plan->jobs > 0 ? plan->jobs : AvailableCores());
  const uint64_t memory = AvailableMemory();
  const uint64_t budget = memory ? memory / 4 * 3 : UINT64_MAX;  // room left for the rest of the machine
  // One outcome a file. A child leaves this function with the parent's copy of everything here; it
  // must not spend time in proportion to the batch freeing it (that would make a batch quadratic
  // in its files), so the outcomes live on the heap and a child leaves them to its exit.
  std::vector<Outcome>& outcomes = *new std::vector<Outcome>(total);
  std::vector<Child> running;
  size_t next = 0, done = 0, failed = 0;
  uint64_t inFlight = 0;
  bool forwarded = false;
  const double started = Now();
  double lastDraw = 0;
  size_t drawnDone = SIZE_MAX, drawnNext = SIZE_MAX;  // what the progress line shows
  std::string current;
  size_t shown = 0;  // the files before this one have ended and their lines are shown

  while (next < total || !running.empty()) {
    // Start what fits: up to `jobs` children, and, beyond the first, within the memory budget.
    while (!*interrupted && next < total && running.size() < size_t(jobs)) {
      const uint64_t bytes = EstimateRunBytes(plan->files[next].input) + plan->fixedBytes;
      if (!running.empty() && inFlight + bytes > budget) break;
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) break;
      std::fflush(stdout);
      std::fflush(stderr);
      KeepImageFilesOpen(false);  // a child shares no open file (nor its offset) with this process
      const pid_t pid = ::fork();
      if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        break;
      }
      if (pid == 0) {  // the child: its standard error to the parent, no standard input
        ::dup2(fds[1], STDERR_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        for (const Child& c : running) ::close(c.fd);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
          ::dup2(null, STDIN_FILENO);
          ::dup2(null, STDOUT_FILENO);
          if (null > STDERR_FILENO) ::close(null);
        }
        *file = plan->files[next];
        KeepImageFilesOpen(true);
        gChildsOutcomes = &outcomes;  // still reachable at the child's exit
        return kBatchChild;  // the outcomes are left to the child's exit
      }
      ::close(fds[1]);
      running.push_back(Child{pid, fds[0], next, bytes, std::string()});
      inFlight += bytes;
      current = BaseName(plan->files[next].input);
      ++next;
    }
    if (*interrupted && !forwarded) {
      // Each cancels and removes its part; the batch ends as the signal asked (SIGTERM too).
      for (const Child& c : running) ::kill(c.pid, int(*interrupted));
      forwarded = true;
    }
    if (running.empty()) break;  // interrupted before the rest started

    std::vector<pollfd> fds;
    for (const Child& c : running) fds.push_back(pollfd{c.fd, POLLIN, 0});
    const int ready = ::poll(fds.data(), nfds_t(fds.size()), 200);
    for (size_t i = 0; ready > 0 && i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Child& c = running[i];
      char buffer[4096];
      const ssize_t n = ::read(c.fd, buffer, sizeof buffer);
      if (n > 0) {
        c.text.append(buffer, size_t(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // End of its standard error: the child is ending.
      ::close(c.fd);
      c.fd = -1;
      int status = 0;
      while (::waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
      }
      Outcome& o = outcomes[c.index];
      o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      o.lines = StoryLines(c.text);
      o.story = JoinStory(o.lines);
      if (WIFSIGNALED(status)) {
        o.story = (o.story.empty() ? "" : o.story + "; ") + "crashed (" + strsignal(WTERMSIG(status)) + ")";
        // A child killed outright could not remove the output it was writing: its part goes here.
        if (!plan->files[c.index].output.empty())
          (void)::unlink((plan->files[c.index].output + ".part-" + std::to_string(long(c.pid))).c_str());
      }
      inFlight -= c.bytes;
      if (o.status == 0) {
        ++done;
      } else if (!(*interrupted && o.status == 128 + int(*interrupted))) {
        ++failed;
      }
    }
    // A successful run's figures and notes, each line named by its file, in the order of the
    // files: shown once every earlier file has ended.
    for (; shown < total && outcomes[shown].status >= 0; ++shown) {
      const Outcome& o = outcomes[shown];
      if (o.status != 0 || plan->quiet) continue;
      const std::string& name = plan->files[shown].input;
      for (const std::string& line : o.lines) {
        const bool named = line.rfind(name + ": ", 0) == 0;  // the name is said once
        std::fprintf(stderr, "%smaskkit: %s%s\n", plan->progress ? "\r\033[K" : "", named ? "" : (name + ": ").c_str(),
                     line.c_str());
      }
    }
    running.erase(std::remove_if(running.begin(), running.end(), [](const Child& c) { return c.fd < 0; }),
                  running.end());
    const bool changed = done + failed != drawnDone || next != drawnNext;
    if (plan->progress && (changed || Now() - lastDraw > 0.5)) {
      drawnDone = done + failed;
      drawnNext = next;
      DrawProgress(done + failed, failed, total, current, started);
      lastDraw = Now();
    }
  }
  if (plan->progress) std::fputs("\r\033[K", stderr);

  size_t cancelled = 0, notStarted = total - next;
  const bool stopped = *interrupted != 0;
  const int cancelledStatus = 128 + (stopped ? int(*interrupted) : SIGINT);  // a child the signal stopped
  for (const Outcome& o : outcomes) cancelled += stopped && o.status == cancelledStatus;
  if (!plan->quiet || failed || stopped) {
    std::fprintf(stderr, "maskkit: %zu of %zu done, %zu failed", done, total, failed);
    if (stopped) std::fprintf(stderr, ", %zu cancelled, %zu not started", cancelled, notStarted);
    std::fprintf(stderr, " (%.1f s)\n", Now() - started);
    for (size_t i = 0; i < total; ++i) {
      const Outcome& o = outcomes[i];
      if (o.status <= 0 || (stopped && o.status == cancelledStatus)) continue;
      const std::string& name = plan->files[i].input;
      std::string why = o.story.empty() ? "failed without a message" : o.story;
      if (why.rfind(name + ": ", 0) == 0) why = why.substr(name.size() + 2);  // the name is said once
      std::fprintf(stderr, "  failed: %s: %s\n", name.c_str(), why.c_str());
    }
    if (stopped) std::fprintf(stderr, "maskkit: cancelled; the outputs of the files not done were not written\n");
  }
  delete &outcomes;
  if (stopped) return cancelledStatus;
  return failed ? 1 : 0;
}

// The host program run through fork and exec with its three standard streams on pipes, for the
// command-line and batch tests.
#include "program_runner.h"

#include <time.h>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#ifdef MASKKIT_PROGRAM

// Starts a program in a child process and uses one poll loop to feed its input, collect both
// output streams and send at most one interrupting signal, triggered by elapsed time or by text on
// standard error. The loop ends when both output streams have closed or poll fails; only then is
// the child reaped and its exit turned into a status. A separate helper lists matching names in a
// folder.
ProgramResult RunMaskkit(const ProgramRun& run) { return RunProgramFile(MASKKIT_PROGRAM, run); }

ProgramResult RunProgramFile(const std::string& program, const ProgramRun& run, long addressLimit) {
  int errPipe[2], outPipe[2], inPipe[2];
  if (pipe(errPipe) != 0 || pipe(outPipe) != 0 || pipe(inPipe) != 0) return {-1, false, "pipe", ""};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(errPipe[1], 2);
    dup2(outPipe[1], 1);
    dup2(inPipe[0], 0);
    // The originals must go once duplicated: a child still holding the write end of its own input
    // pipe would never see end of file.
    for (int fd : {errPipe[0], errPipe[1], outPipe[0], outPipe[1], inPipe[0], inPipe[1]}) close(fd);
    if (!run.cwd.empty() && chdir(run.cwd.c_str()) != 0) _exit(126);
    if (addressLimit > 0) {
      const struct rlimit limit {rlim_t(addressLimit), rlim_t(addressLimit)};
      setrlimit(RLIMIT_AS, &limit);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : run.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only if execv fails; _exit skips the exit handlers and stdio buffers copied from the
    // parent.
    _exit(127);
  }
  // While the parent held these write ends, its reads would never reach end of file.
  close(errPipe[1]);
  close(outPipe[1]);
  close(inPipe[0]);
  signal(SIGPIPE, SIG_IGN);
  size_t written = 0;
  int inFd = inPipe[1];
  // A blocking write of a large input could deadlock with a child that is itself blocked on a full
  // output pipe.
  fcntl(inFd, F_SETFL, O_NONBLOCK);
  if (run.input.empty()) {
    close(inFd);
    inFd = -1;
  }
  ProgramResult r{0, false, "", ""};
  // poll skips negative descriptors, so setting an entry to -1 retires that stream.
  pollfd fds[3] = {{errPipe[0], POLLIN, 0}, {outPipe[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
  timespec begun{};
  clock_gettime(CLOCK_MONOTONIC, &begun);
  auto elapsedMs = [&] {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond difference may be negative: 1.9 s to 2.1 s gives 1000 - 800 = 200.
    return int((now.tv_sec - begun.tv_sec) * 1000 + (now.tv_nsec - begun.tv_nsec) / 1000000);
  };
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    int wait = -1;
    if (run.interruptAfterMs >= 0 && !r.interrupted) {
      wait = std::max(0, run.interruptAfterMs - elapsedMs());
      if (wait == 0) {
        kill(pid, run.interruptSignal ? run.interruptSignal : SIGINT);
        r.interrupted = true;
        wait = -1;
      }
    }
    const int ready = poll(fds, 3, wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // On a timeout the next pass computes a wait of 0 and sends the signal.
    if (ready == 0) continue;
    if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = write(fds[2].fd, run.input.data() + written, run.input.size() - written);
      if (n > 0) written += size_t(n);
      if (n < 0 || written == run.input.size()) {
        close(fds[2].fd);
        fds[2].fd = -1;
      }
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        continue;
      }
      (i == 0 ? r.err : r.out).append(buf, size_t(n));
      // Searching all the text so far finds a match split across two reads.
      const bool now = i == 0 && !r.interrupted &&
                       ((!run.interruptAt.empty() && r.err.find(run.interruptAt) != std::string::npos) ||
                        (run.interruptWhen && run.interruptWhen(r.err)));
      if (now) {
        kill(pid, run.interruptSignal ? run.interruptSignal : SIGINT);
        r.interrupted = true;
      }
    }
  }
  if (fds[2].fd >= 0) close(fds[2].fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by SIGINT (2) gives 130, as in a shell.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// A folder that can't be opened gives an empty list.
std::vector<std::string> NamesContaining(const std::string& folder, const std::string& part) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n.find(part) != std::string::npos) names.push_back(n);
    }
    closedir(d);
  }
  return names;
}

#endif  // MASKKIT_PROGRAM

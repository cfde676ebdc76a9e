// Running the built host program and Debian's python3 from a test: the exit status and what
// each wrote, with an optional address-space limit for the program (to play a smaller machine).
#pragma once
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

struct CommandResult {
  int status;       // exit status, or 128 + signal
  std::string err;  // standard error
  std::string out;  // standard output
};

// Runs `program` with arguments; addressLimit > 0 caps the child's address space (bytes).
inline CommandResult RunCommand(const std::string& program, const std::vector<std::string>& args, long addressLimit = 0) {
  int errPipe[2], outPipe[2];
  if (pipe(errPipe) != 0 || pipe(outPipe) != 0) return {-1, "pipe", ""};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(errPipe[1], 2);
    dup2(outPipe[1], 1);
    close(errPipe[0]);
    close(outPipe[0]);
    if (addressLimit > 0) {
      struct rlimit r {rlim_t(addressLimit), rlim_t(addressLimit)};
      setrlimit(RLIMIT_AS, &r);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(errPipe[1]);
  close(outPipe[1]);
  CommandResult r{0, "", ""};
  pollfd fds[2] = {{errPipe[0], POLLIN, 0}, {outPipe[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
        continue;
      }
      (i == 0 ? r.err : r.out).append(buf, size_t(n));
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// Writes a python script to `path` and runs it with Debian's python3 and the arguments.
inline CommandResult RunPython(const std::string& path, const std::string& script, const std::vector<std::string>& args) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return {-1, "cannot write " + path, ""};
  std::fwrite(script.data(), 1, script.size(), f);
  std::fclose(f);
  std::vector<std::string> all{path};
  all.insert(all.end(), args.begin(), args.end());
  return RunCommand("/usr/bin/python3", all);
}

inline int LineCount(const std::string& s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

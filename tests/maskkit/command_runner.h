// Running the built host program and Debian's python3 from a test: the exit status and what
// each wrote, with an optional address-space limit for the program (to play a smaller machine).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "program_runner.h"

struct CommandResult {
  int status;       // exit status, or 128 + signal
  std::string err;  // standard error
  std::string out;  // standard output
};

// Runs `program` with arguments; addressLimit > 0 caps the child's address space (bytes).
inline CommandResult RunCommand(const std::string& program, const std::vector<std::string>& args, long addressLimit = 0) {
  ProgramRun run;
  run.args = args;
  const ProgramResult r = RunProgramFile(program, run, addressLimit);
  return {r.status, r.err, r.out};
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

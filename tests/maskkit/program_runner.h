// Runs the built host program as a user does from a shell: arguments, a working directory,
// text on standard input, and Ctrl-C (SIGINT) sent the moment a given text appears on standard
// error. Relies on fork, exec, pipes and poll; MASKKIT_PROGRAM names the program.
#pragma once
#include <functional>
#include <string>
#include <vector>

struct ProgramRun {
  std::vector<std::string> args;  // after the program's name
  std::string cwd;                // working directory of the run; empty: the test's
  std::string input;              // standard input (closed after it)
  std::string interruptAt;        // send SIGINT once standard error contains this; empty: never
  std::function<bool(const std::string& err)> interruptWhen;  // or once this says so
  int interruptSignal = 0;        // the signal sent then; 0: SIGINT (Ctrl-C)
  int interruptAfterMs = -1;      // or this many milliseconds after the start; -1: not by time
};

struct ProgramResult {
  int status;        // exit status, or 128 + signal
  bool interrupted;  // the interrupting signal was sent
  std::string err;   // standard error
  std::string out;   // standard output
};

ProgramResult RunMaskkit(const ProgramRun& run);
// Runs another program (a path) the same way, its address space capped at addressLimit bytes
// when that is above 0 (to play a smaller machine).
ProgramResult RunProgramFile(const std::string& program, const ProgramRun& run, long addressLimit = 0);
// Names in a folder that contain `part` (for left-over temporary files).
std::vector<std::string> NamesContaining(const std::string& folder, const std::string& part);

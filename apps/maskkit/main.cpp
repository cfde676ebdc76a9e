// maskkit: the command-line host. Loads a filter plug-in of the family, reads a TIFF or PNG
// image, runs one whole filter run on it through the host driver exactly as an image editor
// would, and writes the result; a batch runs the same single run for each of many files in
// forked children (batch.h). Also lists the plug-ins, shows and sets the run preferences, and
// shows or exports the stored second image. Each command lives in a file of its own
// (program.h); options are parsed with GNU getopt_long, so they may come anywhere on the line;
// Ctrl-C only sets a flag that the filter and the writers poll.
//
// Exit status: 0 success, 1 failure, 2 usage error, 130 cancelled (Ctrl-C).
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "program.h"

#ifndef MASKKIT_VERSION
#define MASKKIT_VERSION "0"
#endif

namespace {

// The commands; main wraps them so that no exception escapes.
int Dispatch(int argc, char** argv) {
  if (argc < 2) return Usage("a command is needed: run, list, prefs or second", nullptr);
  const std::string command = argv[1];
  if (command == "-h" || command == "--help" || command == "help") {
    std::fputs(kMainHelp, stdout);
    return kExitOK;
  }
  if (command == "-V" || command == "--version") {
    std::printf("maskkit %s\n", MASKKIT_VERSION);
    return kExitOK;
  }
  if (command == "run") return CommandRun(argc - 1, argv + 1);
  if (command == "list") return CommandList(argc - 1, argv + 1);
  if (command == "prefs") return CommandPrefs(argc - 1, argv + 1);
  if (command == "second") return CommandSecond(argc - 1, argv + 1);
  return Usage("unknown command '" + command + "'", nullptr);
}

// What a command printed must have reached standard output: a full disk or a closed pipe makes
// the command fail with one line, not succeed with its output lost.
int CheckStandardOutput(int status) {
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
  const int error = errno ? errno : EIO;
  std::fprintf(stderr, "%s: cannot write to standard output: %s\n", gProgram, std::strerror(error));
  return status == kExitOK ? kExitFail : status;
}

}  // namespace

// The standard library's strings, vectors and streams may throw (std::bad_alloc above all); the
// boundary is here: one line and exit status 1, never an uncaught exception's abort.
int main(int argc, char** argv) {
  // A closed pipe on standard output is a failed write (CheckStandardOutput), not a silent death;
  // a run catches the signal itself (CatchStopSignals).
  std::signal(SIGPIPE, SIG_IGN);
  try {
    return CheckStandardOutput(Dispatch(argc, argv));
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: out of memory\n", gProgram);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: internal error: %s\n", gProgram, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s: internal error: an unknown exception\n", gProgram);
  }
  return kExitFail;
}

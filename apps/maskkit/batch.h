// Batch runs of the host program: one filter over many input files, several at once. Each file
// runs in a child process forked from the program after it has loaded the plug-in, so every
// run starts from the plug-in's fresh state (its globals are per process) and a crash or a
// failure of one file cannot touch the others. The parent only schedules: it starts up to N
// children while the memory they are estimated to need fits, collects each child's standard
// error as its reason for failing, draws one progress line on a terminal, forwards Ctrl-C to the
// children (each removes what it has not finished) and prints the summary.
// Relies on fork, pipes and poll; the child's own work is the single run of CommandRun.
#pragma once
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

struct BatchFile {
  std::string input;   // the file to filter
  std::string output;  // where its result goes
};

struct BatchPlan {
  std::vector<BatchFile> files;  // in the order given
  int32_t jobs;                  // files at once: 0 for the machine's cores
  bool progress;                 // draw the progress line on standard error
  bool quiet;                    // no progress line and no summary of a batch that succeeded
  uint64_t fixedBytes;           // memory a run needs whatever its image (the second image)
};

// What RunBatch returns in a child: the caller carries on as a single run of *file with its
// standard error going to the parent, and exits with that run's status.
constexpr int kBatchChild = -1;

// Runs the plan. In the parent, returns the batch's exit status once every child has ended: 0
// when all files were done, 1 when any failed, 128 + N when signal N (*interrupted: Ctrl-C's SIGINT,
// SIGTERM, ...) stopped it, after forwarding it to the running children. In a
// child, returns kBatchChild with *file set.
int RunBatch(const BatchPlan* plan, const volatile sig_atomic_t* interrupted, BatchFile* file);

// Reads input names one a line (empty lines skipped) from a file, or from standard input for
// "-". false with a reason when the file cannot be read.
bool ReadInputList(const std::string& path, std::vector<std::string>* names, std::string* why);

// The memory a run of the file is estimated to need: the picture, the plug-in's working copy and
// the buffers around them, from the width, height and samples in the file's header (0 when the
// header cannot be read; the run then fails on its own).
uint64_t EstimateRunBytes(const std::string& path);
// The machine's cores available to this process.
int32_t AvailableCores();
// Memory available to new processes now (MemAvailable), or 0 when unknown.
uint64_t AvailableMemory();

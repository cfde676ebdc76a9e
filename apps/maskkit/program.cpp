// What the host program's commands share (program.h): messages, exit statuses, file questions and
// output names.
#include "program.h"

#include <getopt.h>
#include <signal.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "command_line.h"

const char* gProgram = "maskkit";
volatile sig_atomic_t gInterrupted = 0;

namespace {
void OnStopSignal(int signal) {
  if (!gInterrupted) gInterrupted = signal;
}
}  // namespace

void CatchStopSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaction(signal, &sa, nullptr);
}

int CancelledStatus() { return 128 + (gInterrupted ? int(gInterrupted) : SIGINT); }

std::string gStandardInputPath;

std::string UserWords(const std::string& message) {
  if (gStandardInputPath.empty()) return message;
  std::string out = message;
  for (size_t at; (at = out.find(gStandardInputPath)) != std::string::npos;)
    out.replace(at, gStandardInputPath.size(), "standard input");
  return out;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", gProgram, UserWords(message).c_str());
  return kExitFail;
}

int Usage(const std::string& message, const char* command) {
  std::fprintf(stderr, "%s: %s\n", gProgram, UserWords(message).c_str());
  std::fprintf(stderr, "Try '%s %s--help' for more information.\n", gProgram,
               command ? (std::string(command) + " ").c_str() : "");
  return kExitUsage;
}

// The message for an option getopt refused: unknown, or missing its value.
int BadOption(char** argv, const char* command) {
  const char* text = optind > 0 ? argv[optind - 1] : "?";
  return Usage(std::string("unknown option or missing value: '") + text + "'", command);
}

bool Exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

bool IsFolder(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

uint64_t FileBytes(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0;
}

// The name a plug-in argument gives its plug-in: "overlay" for overlay and for dir/overlay.so.
std::string PluginShortName(const std::string& plugin) {
  std::string base = BaseName(plugin);
  if (base.size() > 3 && base.compare(base.size() - 3, 3, ".so") == 0) base.resize(base.size() - 3);
  return base;
}

namespace {
// Endings of two parts that name one kind of file (an OME-TIFF is a TIFF with OME metadata): the
// plug-in's name goes before the whole ending, not inside it. Lower case; a name matches in any case.
constexpr const char* kDoubleEndings[] = {".ome.tif", ".ome.tiff"};

// Where the ending of a file name starts (its last dot, or the first dot of a double ending), or
// npos when the name (after its last '/') has none.
size_t EndingStart(const std::string& input) {
  const size_t dirEnd = input.rfind('/');
  const size_t nameStart = dirEnd == std::string::npos ? 0 : dirEnd + 1;
  for (const char* ending : kDoubleEndings) {
    const size_t n = std::strlen(ending);
    if (input.size() < nameStart + n + 1) continue;  // a name that is only the ending keeps it whole
    const size_t at = input.size() - n;
    bool same = true;
    for (size_t i = 0; i < n && same; ++i)
      same = std::tolower(static_cast<unsigned char>(input[at + i])) == ending[i];
    if (same) return at;
  }
  const size_t dot = input.rfind('.');
  return dot == std::string::npos || dot < nameStart ? std::string::npos : dot;
}
}  // namespace

std::string OutputNameFor(const std::string& input, const std::string& plugin) {
  const std::string base = PluginShortName(plugin);
  const size_t dot = EndingStart(input);
  if (dot == std::string::npos) return input + "-" + base + ".tif";
  return input.substr(0, dot) + "-" + base + input.substr(dot);
}

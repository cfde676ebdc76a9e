// What the host program's commands share: its name in messages, the exit statuses, the one-line
// failure and usage messages, the Ctrl-C flag, a few questions about files, the names it gives
// outputs, and the commands themselves (each in a file of its own: run_command.cpp,
// list_command.cpp, prefs_command.cpp, second_command.cpp; their help in help_text.cpp).
#pragma once
#include <csignal>
#include <cstdint>
#include <string>

// Exit status: 0 success, 1 failure, 2 usage error, 130 cancelled (Ctrl-C).
// A run stopped by a signal (Ctrl-C's SIGINT, SIGTERM, SIGHUP, SIGPIPE) exits with 128 + the
// signal's number, 130 for Ctrl-C.
constexpr int kExitOK = 0, kExitFail = 1, kExitUsage = 2, kExitCancel = 130;

extern const char* gProgram;                // "maskkit", the start of every message
extern volatile sig_atomic_t gInterrupted;  // once a run has begun: the signal that asked it to
                                            // stop (SIGINT, SIGTERM, SIGHUP, SIGPIPE), 0 while none

// From here on SIGINT, SIGTERM, SIGHUP and SIGPIPE only set gInterrupted: the filter, the writers
// and a batch poll it, and whatever is unfinished is removed before the program exits.
void CatchStopSignals();
// The exit status of a run the signal in gInterrupted stopped (130 when none did).
int CancelledStatus();

// The path a run reads standard input's image through (a nameless file), or "": messages say
// "standard input" in its place.
extern std::string gStandardInputPath;
// A message as the user should read it (standard input's file named as standard input).
std::string UserWords(const std::string& message);
// "maskkit: MESSAGE" on standard error; returns kExitFail.
int Fail(const std::string& message);
// The same and a pointer to the command's help; returns kExitUsage.
int Usage(const std::string& message, const char* command);
// The usage message for an option getopt refused: unknown, or missing its value.
int BadOption(char** argv, const char* command);

bool Exists(const std::string& p);
bool IsFolder(const std::string& p);
// The size of a regular file, 0 for anything else.
uint64_t FileBytes(const std::string& p);

// The name a plug-in argument gives its plug-in: "overlay" for overlay and for dir/overlay.so.
std::string PluginShortName(const std::string& plugin);
// The output beside `input` for a run of `plugin` when none is named (photo-overlay.tif).
std::string OutputNameFor(const std::string& input, const std::string& plugin);

// The help of the program and of each command.
extern const char kMainHelp[], kRunHelp[], kListHelp[], kPrefsHelp[], kSecondHelp[];

// The commands: argc and argv from the command's name on. Each returns the exit status.
int CommandRun(int argc, char** argv);
int CommandList(int argc, char** argv);
int CommandPrefs(int argc, char** argv);
int CommandSecond(int argc, char** argv);

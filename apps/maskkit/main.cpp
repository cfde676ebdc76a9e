// maskkit: the command-line host. Loads a filter plug-in of the family, reads a TIFF or PNG
// image, runs one whole filter run on it through the host driver exactly as an image editor
// would, and writes the result; a batch runs the same single run for each of many files in
// forked children (batch.h). Also lists the plug-ins, shows and sets the run preferences, and
// shows or exports the stored second image. Options are parsed with GNU getopt_long, so they
// may come anywhere on the line; Ctrl-C only sets a flag that the filter and the writers poll.
//
// Exit status: 0 success, 1 failure, 2 usage error, 130 cancelled (Ctrl-C).
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "batch.h"
#include "command_line.h"
#include "host/host_driver.h"
#include "hostkit/documents.h"
#include "hostkit/plugins.h"
#include "hostkit/preferences.h"
#include "hostkit/second_image.h"
#include "hostkit/sentences.h"
#include "hostkit/settings.h"
#include "imagefile/image_file.h"
#include "imagefile/page_stream.h"
#include "imagefile/page_window.h"

#ifndef MASKKIT_VERSION
// Turns a command line into one of four commands, each of which parses its own options, reports
// trouble through Fail or Usage and returns the exit status. Dispatch picks the command and main
// catches what it throws. In a run the order of steps matters: the plug-in is loaded first,
// because its operation code decides which arguments and checks apply; the input, mask, rectangle
// and pages are checked next; only then is the output begun, and the pages are filtered and
// written one by one. The interrupt flag links the signal handler, the filter's abort hook, the
// writers and the batch.
#define MASKKIT_VERSION "0"
#endif

namespace {

// 130 follows the shells' convention for a program ended by a signal: 128 plus the signal's
// number, which is 2 for SIGINT.
constexpr int kExitOK = 0, kExitFail = 1, kExitUsage = 2, kExitCancel = 130;

const char* gProgram = "maskkit";
// volatile sig_atomic_t is the type that a signal handler may write and the normal flow may read.
// Nothing here sets it back to zero, so a test made long after the signal still sees it.
volatile sig_atomic_t gInterrupted = 0;

// Does nothing but the store, because stdio, memory allocation and most of the library must not be
// used inside a signal handler. The message about the cancellation is printed later, by the code
// that finds the flag set.
void OnInterrupt(int) { gInterrupted = 1; }

// Prints and returns the status but does not end the process, so a caller writes return Fail(...)
// and must release what it holds itself. CommandRun does this by wrapping the call in done or
// finish.
int Fail(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", gProgram, message.c_str());
  return kExitFail;
}

int Usage(const std::string& message, const char* command) {
  std::fprintf(stderr, "%s: %s\n", gProgram, message.c_str());
  // With the command "run" the hint reads 'maskkit run --help'; with null, for a mistake before
  // any command is known, it reads 'maskkit --help'. The temporary string behind c_str() lives
  // until the whole call has ended.
  std::fprintf(stderr, "Try '%s %s--help' for more information.\n", gProgram,
               command ? (std::string(command) + " ").c_str() : "");
  return kExitUsage;
}

// The message for an option getopt refused: unknown, or missing its value.
int BadOption(char** argv, const char* command) {
  const char* text = optind > 0 ? argv[optind - 1] : "?";
  return Usage(std::string("unknown option or missing value: '") + text + "'", command);
}

const char kMainHelp[] =
    "Usage: maskkit COMMAND [OPTION]... [ARGUMENT]...\n"
    "Run the maskkit filter plug-ins on TIFF and PNG images.\n"
    "\n"
    "Commands:\n"
    "  run PLUGIN INPUT [OUTPUT]     run one filter on an image\n"
    "  run PLUGIN INPUT... -o DIR    run it on many images, several at once\n"
    "  list                          list the plug-ins found, with the images they work on\n"
    "  prefs                         show the run preferences; set the text log's path\n"
    "  second                        show the stored second image; export it to a file\n"
    "\n"
    "  -h, --help     show this help, or a command's help after the command\n"
    "  -V, --version  show the version\n"
    "\n"
    "Options may come before, between or after the arguments.\n"
    "A typical session: store a binary mark image, then overlay it on another image:\n"
    "  maskkit run store mark.png\n"
    "  maskkit run overlay photo.tif photo-marked.tif\n";

// The rules stated here are plain text, not derived from the code. The compression names, the
// 8-bit grey mask, the refusal of --compress for a PNG output and the 32767-pixel limit also stand
// in the checks and messages of CommandRun, so a change in one place needs the same change in the
// other.
const char kRunHelp[] =
    "Usage: maskkit run [OPTION]... PLUGIN INPUT [OUTPUT]\n"
    "  or:  maskkit run [OPTION]... PLUGIN INPUT... --out-dir DIR\n"
    "Run the filter PLUGIN on the image INPUT and write the result to OUTPUT.\n"
    "\n"
    "PLUGIN is a plug-in's name (see 'maskkit list': store, discard, or, and, equivalence,\n"
    "overlay; convolve, correlate, deconvolve, wiener, fftmask, spectrum) or the path of a\n"
    "plug-in library. INPUT\n"
    "is a TIFF or PNG file; it is never changed, and an OUTPUT that is the same file under\n"
    "another name (./in.png, a link) is refused. OUTPUT's extension (.tif, .tiff, .png)\n"
    "chooses its format; without OUTPUT the result goes beside INPUT with the plug-in's name\n"
    "added (photo-overlay.tif).\n"
    "Every page of a multi-page TIFF is filtered. What the file carries is kept: resolution,\n"
    "colour profile, compression and predictor, orientation, text and date tags, extra samples'\n"
    "meaning, and a PNG's colour and text chunks and interlacing. Every sample the filter leaves\n"
    "alone comes back exactly as it was (16-bit, CMYK and Lab ones too), and a transparent\n"
    "pixel keeps its colour.\n"
    "\n"
    "The filters (\"the mark\" is the stored second image):\n"
    "  store        keep INPUT as the second image; INPUT is not changed\n"
    "  discard      forget the stored second image; needs no INPUT\n"
    "  overlay      full white wherever the mark is full white; everywhere else the image\n"
    "               keeps its values, grey levels included\n"
    "  or           white where the image or the mark is white, black everywhere else\n"
    "  and          white where both are white, black everywhere else\n"
    "  equivalence  white where both are white or both are not, black where only one is\n"
    "or, and and equivalence first threshold the image: a pixel counts as white only at full\n"
    "white (255 at 8 bits; at 16 bits from 32672 of 32768, 65343 of 65535 in the file), an\n"
    "RGB pixel by the sum of its channels (all three full white), and they write pure black\n"
    "and white. overlay uses the same test, so at 16 bits a pixel that counts as white\n"
    "becomes full white. An RGB mark on a grey image counts by the average of its channels;\n"
    "a grey mark on an RGB image sets all three channels. CMYK and Lab images are filtered\n"
    "as RGB and the pixels the filter changed converted back. A transparent pixel (its first\n"
    "extra plane 0) counts as white.\n"
    "\n"
    "The mark's top left sits on the image's top left, or with --rect on the rectangle's\n"
    "top left. When the sizes differ, only the area they share is combined (a note on\n"
    "standard error says so); the rest of the image is left as it was. store with --rect\n"
    "keeps only the rectangle.\n"
    "A page with a side above 32767 pixels (the filters' largest) is combined through a window:\n"
    "at most 32767 x 32767 pixels from the rectangle's top left, the most a mark can cover; the\n"
    "rest of the page comes back exactly as read. store and the frequency-domain filters refuse\n"
    "such a page.\n"
    "\n"
    "The filters work on 8- and 16-bit grey, RGB, CMYK and Lab images (with extra planes\n"
    "such as alpha); 32-bit float and multichannel images are refused before anything runs.\n"
    "\n"
    "  -s, --set NAME=VALUE a setting of the filter (repeatable; 'maskkit list' shows each\n"
    "                       filter's settings, their ranges and defaults)\n"
    "  -m, --mask FILE      selection: an 8-bit grey image of INPUT's size; 255 is fully\n"
    "                       selected, 0 not at all; the result is blended under it\n"
    "  -r, --rect X,Y,W,H   filter only this rectangle (pixels; X,Y its top left corner)\n"
    "  -p, --prefs DIR      the preferences folder, which holds the stored second image\n"
    "                       (default: $XDG_CONFIG_HOME/maskkit/Preferences)\n"
    "  -P, --plugins DIR    look for plug-ins in DIR first\n"
    "  -f, --force          overwrite OUTPUT if it exists\n"
    "      --compress KIND  TIFF output compression: none, lzw, deflate or packbits\n"
    "                       (default: the input's own; lossy input is written with deflate);\n"
    "                       a PNG OUTPUT is always deflate-compressed, so it is refused there\n"
    "      --memory SIZE    memory the run may use (300M, 2G; default: half of what the\n"
    "                       machine has available); a larger page is run with its rows in a\n"
    "                       temporary file ($TMPDIR, else OUTPUT's folder), more slowly\n"
    "  -q, --quiet          no progress bar, no notes and no summary\n"
    "      --progress       show the progress bar even when standard error is not a terminal\n"
    "  -h, --help           show this help\n"
    "\n"
    "Many images:\n"
    "  -o, --out-dir DIR    write each result into DIR, named as above (photo-overlay.tif);\n"
    "                       every argument after PLUGIN is then an INPUT\n"
    "  -j, --jobs N         filter N files at once (default: the machine's cores, fewer\n"
    "                       when memory would not hold them)\n"
    "      --from-list FILE read more INPUTs from FILE, one a line; an INPUT '-' reads\n"
    "                       them from standard input (find . -name '*.tif' | maskkit run\n"
    "                       overlay - -o out)\n"
    "A file that fails does not stop the others; the summary names each failure and why,\n"
    "and the exit status is 1 when any failed. Ctrl-C stops the batch: finished outputs\n"
    "stay, unfinished ones are not written. With a text log set (maskkit prefs), every run\n"
    "of the batch appends to the same text and HTML logs, one run at a time.\n"
    "\n"

    "The frequency-domain filters take the stored second image as their second operand (the\n"
    "kernel, template, point-spread function or mask; three channels count by their mean):\n"
    "  convolve    convolution; the kernel's origin is the second image's centre pixel\n"
    "              (width/2, height/2), so one white centre pixel returns the image; the kernel\n"
    "              is normalised to unit sum\n"
    "  correlate   normalised cross-correlation with the template (-1..1: its mean removed,\n"
    "              divided by the image's deviation under it); 0 to the peak maps onto the\n"
    "              image's range, and the peak's position (the template's centre over the\n"
    "              best match) is printed and logged\n"
    "  deconvolve  division by the kernel's spectrum; frequencies where the kernel's amplitude\n"
    "              is at most 0.8% (threshold=high: 12.8%) of its DC, times the square root of\n"
    "              apodization, are removed\n"
    "  wiener      Wiener deconvolution: F = G conj(K) / (|K|^2 + k), kernel of unit sum\n"
    "  fftmask     multiplies the centred spectrum by 1 - mask/white (white removes a\n"
    "              frequency, black keeps it); the mask is scaled to the padded size\n"
    "  spectrum    log(1 + |F|^2), centred (zero frequency at width/2, height/2), 0 to its\n"
    "              greatest value onto the image's range; no second image needed\n"
    "Each channel of grey and RGB images at 8 and 16 bits is filtered on its own (CMYK and Lab\n"
    "through RGB). Each side is padded to the next power of two (at least 8, at most 16384),\n"
    "by mirroring the edges (padding=mirror) or with zeros (padding=zero), and the result is\n"
    "cropped back; filtering is periodic over the padded size. The real result is clipped into\n"
    "the range (scaling=clip) or stretched from its least to its greatest value\n"
    "(scaling=stretch). The figures (min, max, mean, correlation peak) go to standard error and,\n"
    "with a log path set, to the text and HTML logs, which also show the result image.\n"
    "\n"
    "Exit status: 0 done, 1 failed, 2 usage error, 130 cancelled with Ctrl-C.\n";

const char kListHelp[] =
    "Usage: maskkit list [OPTION]...\n"
    "List the plug-ins found in the plug-in folders, with their names and categories, the\n"
    "image modes and depths their operation works on, and those they accept but hand back\n"
    "unchanged (maskkit run refuses these).\n"
    "\n"
    "  -P, --plugins DIR    look in DIR first\n"
    "  -h, --help           show this help\n";

const char kPrefsHelp[] =
    "Usage: maskkit prefs [OPTION]...\n"
    "Show the run preferences: the calibration unit, the pixel size and the text log's path.\n"
    "\n"
    "  -l, --set-log FILE   write the text log of the runs to FILE (the HTML log goes into a\n"
    "                       folder beside it)\n"
    "  -c, --clear-log      stop writing the text log\n"
    "  -p, --prefs DIR      the preferences folder\n"
    "  -h, --help           show this help\n";

const char kSecondHelp[] =
    "Usage: maskkit second [OPTION]...\n"
    "Say whether a second image is stored, with its size, channels and depths.\n"
    "\n"
    "  -e, --export FILE    write the stored second image to FILE (.tif, .tiff or .png)\n"
    "  -d, --depth 8|16     which copy to export (default 8)\n"
    "  -f, --force          overwrite FILE when it exists\n"
    "  -p, --prefs DIR      the preferences folder\n"
    "  -h, --help           show this help\n";

// stat follows links, so a link whose target is gone counts as not existing, and so does a path
// that cannot be looked up at all.
bool Exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// A link to a folder counts as a folder, because stat reports on the target.
bool IsFolder(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Gives 0 for a missing path and for anything but a regular file, so callers can add sizes up, or
// ask for more than 0, without testing first whether the file is there. An empty file gives 0 too.
uint64_t FileBytes(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0;
}

// ---- progress bar ------------------------------------------------------------------------------
struct ProgressState {
  // When false, ShowProgress returns at once, and CommandRun also leaves out its own status lines
  // on the terminal.
  bool show;
  // The value drawn last, in thousandths. It starts at -1, which no progress from 0 upwards gives,
  // so the first call draws the bar even at 0.
  int lastPermille;
};

// The progress hook of a run: context is the ProgressState that CommandRun puts into
// options.hookContext. A total of 0 or less draws nothing, which also keeps the division below
// from dividing by zero.
void ShowProgress(void* context, int32_t done, int32_t total) {
  auto* p = static_cast<ProgressState*>(context);
  if (!p->show || total <= 0) return;
  // The product is taken in 64 bits, because done * 1000 would overflow 32 bits from 2147484 on.
  // For done 5 of 8 the result is 625, which fills 625 * 40 / 1000 = 25 of the 40 places and shows
  // as 62%.
  const int permille = int(int64_t(done) * 1000 / total);
  // The hook may be called far more often than the bar can change; drawing only when the
  // thousandth changes keeps the terminal output small.
  if (permille == p->lastPermille) return;
  p->lastPermille = permille;
  const int width = 40, filled = permille * width / 1000;
  char bar[width + 1];
  for (int i = 0; i < width; ++i) bar[i] = i < filled ? '#' : '.';
  bar[width] = 0;
  // The carriage return without a newline makes each bar overwrite the one before. The flush sends
  // it at once even if the stream is buffered, and CommandRun wipes the line when the pages are
  // done.
  std::fprintf(stderr, "\r[%s] %3d%%", bar, permille / 10);
  std::fflush(stderr);
}

// The abort hook of a run. It takes its answer from the global flag rather than from the context,
// which belongs to the progress display; nonzero asks the filter to stop.
uint8_t AskedToStop(void*) { return gInterrupted ? 1 : 0; }

// The name a plug-in argument gives its plug-in: "overlay" for overlay and for dir/overlay.so.
std::string PluginShortName(const std::string& plugin) {
  std::string base = BaseName(plugin);
  // The test for more than three characters keeps a file named just ".so" from becoming an empty
  // name. "overlay.so" has 10 characters and is cut to 7, "overlay".
  if (base.size() > 3 && base.compare(base.size() - 3, 3, ".so") == 0) base.resize(base.size() - 3);
  return base;
}

// Puts the plug-in's short name before the extension and keeps the extension, so the output has
// the input's format: photo.tif with overlay gives photo-overlay.tif. The folder part of the input
// stays in front, which is why callers that write to --out-dir pass only the base name.
std::string OutputNameFor(const std::string& input, const std::string& plugin) {
  const std::string base = PluginShortName(plugin);
  const size_t dot = input.rfind('.');
  const size_t dirEnd = input.rfind('/');
  // A dot before the last slash belongs to a folder, not to an extension. For my.dir/photo the dot
  // is at 2 and the slash at 6, so the whole path is kept and the result is
  // my.dir/photo-overlay.tif.
  if (dot == std::string::npos || (dirEnd != std::string::npos && dot < dirEnd)) return input + "-" + base + ".tif";
  return input.substr(0, dot) + "-" + base + input.substr(dot);
}

// ---- run ---------------------------------------------------------------------------------------
// Why --compress cannot apply to OUTPUT, or "" when it can: it chooses a TIFF's compression, and a
// PNG has only its one (deflate), so asking for one there would be ignored.
std::string CompressionRefusal(const std::string& output) {
  // Only PNG is refused here. A name with an unknown extension passes, because CommandRun refuses
  // it with a message of its own.
  if (ImageFileKindOfName(output) != kFilePNG) return "";
  return "--compress chooses a TIFF output's compression; " + output + " is a PNG file, always deflate-compressed";
}

// The note for a second image whose size differs from the area filtered: only the top-left
// rectangle they share is combined.
void NoteSizeMismatch(const std::string& prefs, const ImageFile& picture, bool haveRect, const int32_t rect[4]) {
  int32_t sw = 0, sh = 0;
  // The 8-bit and 16-bit copies are stored apart, so the size is asked of the one that matches the
  // picture's depth. Without a size there is nothing to compare, and no note is printed.
  if (!StoredSecondImageSize(prefs, picture.bits == 16, &sw, &sh)) return;
  // rect holds X, Y, W, H, so elements 2 and 3 are the size. With a rectangle the mark is laid on
  // its top left, and its size counts instead of the picture's.
  const int32_t w = haveRect ? rect[2] : picture.width, h = haveRect ? rect[3] : picture.height;
  if (sw == w && sh == h) return;
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  // The shared part is the smaller width by the smaller height: a 100x50 mark on an 80x60 image
  // shares 80x50 pixels.
  std::fprintf(stderr, "%s: note: the second image is %dx%d and the %s %s; only the %dx%d pixels they share at the top left were combined\n",
               gProgram, sw, sh, haveRect ? "rectangle" : "image", size.c_str(), std::min(sw, w), std::min(sh, h));
}

// A batch: the inputs named and listed, each with its output in outDir, run by RunBatch. In the
// parent returns the batch's exit status (or a usage or failure status before anything ran); in
// a child returns kBatchChild with *mine set to its file.
int StartBatch(const std::string& listPath, const std::vector<std::string>& inputs, const std::string& outDir,
               const std::string& pluginArg, const std::string& prefs, int64_t jobs, bool quiet, bool forceProgress,
               bool compressAsked, BatchFile* mine) {
  std::vector<std::string> names;
  std::string why;
  // Names from the list file come first, then the arguments in their order. A list that could not
  // be read after Ctrl-C ends as cancelled, without an error message; otherwise the reader's
  // reason is printed.
  if (!listPath.empty() && !ReadInputList(listPath, &names, &why))
    return gInterrupted ? kExitCancel : Fail(why);
  for (const auto& in : inputs) {
    // A "-" is replaced, at its place among the arguments, by the names read from standard input.
    if (in != "-") names.push_back(in);
    else if (!ReadInputList("-", &names, &why)) return gInterrupted ? kExitCancel : Fail(why);
  }
  // Can happen although an argument was given, when a list holds no names.
  if (names.empty()) return Usage("no inputs given", "run");
  ::mkdir(outDir.c_str(), 0755);
  // The result of mkdir is not looked at, because it also fails when the folder is already there;
  // what counts is whether there is a folder now. mkdir makes one level only, so a/b without an
  // existing a ends here.
  if (!IsFolder(outDir)) return Fail("cannot use the output folder " + outDir + ": " + std::strerror(errno));
  BatchPlan plan{};
  // jobs is 0 when --jobs was not given and otherwise between 1 and 4096, so nothing is lost in
  // the narrowing.
  plan.jobs = int32_t(jobs);
  plan.progress = !quiet && (forceProgress || ::isatty(STDERR_FILENO) != 0);
  plan.quiet = quiet;
  // The bytes both copies of the stored second image take on disk; a copy that is not stored adds
  // 0.
  plan.fixedBytes = FileBytes(prefs + "/PSsecImage") + FileBytes(prefs + "/PSsecImageDup16");
  std::vector<std::string> claimed;  // the outputs named so far
  for (const auto& name : names) {
    const std::string out = outDir + "/" + OutputNameFor(BaseName(name), pluginArg);
    // Only base names go into the output folder, so a/photo.tif and b/photo.tif would both become
    // photo-overlay.tif and one result would replace the other. The whole batch is refused before
    // a file is run. photo.tif beside photo.png is accepted, since the extensions stay different.
    if (std::find(claimed.begin(), claimed.end(), out) != claimed.end())
      return Usage("two inputs would both be written to " + out + " (rename one)", "run");
    claimed.push_back(out);
    // One PNG output is enough to refuse the whole batch, because --compress is meant for each of
    // its files.
    if (compressAsked && !CompressionRefusal(out).empty()) return Usage(CompressionRefusal(out), "run");
    plan.files.push_back(BatchFile{name, out});
  }
  ::mkdir(prefs.c_str(), 0755);
  return RunBatch(&plan, &gInterrupted, mine);
}

// Runs through fixed stages: options, plug-in, settings, batch or single run, a look at the input,
// the checks, the pages, then closing the output and reporting. After the plug-in is loaded a
// return goes through done, and after the document is made through finish, which calls done in
// turn; a new early return has to keep to this. A batch child comes back from StartBatch and
// carries on through the same stages with its one file.
int CommandRun(int argc, char** argv) {
  // The pages of a stack are read one after the other: its file stays open between them.
  struct KeepOpen {
    // The constructor and destructor pair turns the setting off on each way out of CommandRun,
    // including an exception on its way to main.
    KeepOpen() { KeepImageFilesOpen(true); }
    ~KeepOpen() { KeepImageFilesOpen(false); }
  } keepOpen;
  // The capitals B, L, C and M are only return values for options that have no short form; they
  // are missing from the short option string below, so -B typed by a user is refused.
  static const option longs[] = {{"set", required_argument, nullptr, 's'},
                                 {"mask", required_argument, nullptr, 'm'},
                                 {"rect", required_argument, nullptr, 'r'},
                                 {"prefs", required_argument, nullptr, 'p'},
                                 {"plugins", required_argument, nullptr, 'P'},
                                 {"force", no_argument, nullptr, 'f'},
                                 {"quiet", no_argument, nullptr, 'q'},
                                 {"progress", no_argument, nullptr, 'B'},
                                 {"out-dir", required_argument, nullptr, 'o'},
                                 {"jobs", required_argument, nullptr, 'j'},
                                 {"from-list", required_argument, nullptr, 'L'},
                                 {"compress", required_argument, nullptr, 'C'},
                                 {"memory", required_argument, nullptr, 'M'},
                                 {"help", no_argument, nullptr, 'h'},
                                 {nullptr, 0, nullptr, 0}};
  bool forceProgress = false;
  std::string maskPath, prefs = DefaultPrefsFolder(), pluginDir, outDir, listPath;
  bool quiet = false, force = false, haveRect = false;
  int32_t rect[4] = {0, 0, 0, 0};
  int64_t jobs = 0;
  int64_t memoryLimit = -1;  // --memory; -1: the default
  std::vector<std::string> settings;  // --set NAME=VALUE, in order
  ImageWriteOptions writeOptions;
  // Dispatch passes argv from the command word on, so index 1 is the first word after "run".
  // Setting opterr to 0 below keeps getopt quiet, and BadOption prints the message.
  optind = 1;
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, "s:m:r:p:P:fqo:j:h", longs, nullptr)) != -1;) {
    switch (c) {
      case 's': settings.push_back(optarg); break;
      case 'm': maskPath = optarg; break;
      case 'r':
        // Only the form and the limits of the numbers can be checked here; whether the rectangle
        // lies inside the image is checked once the image's size is known.
        if (!ParseRectangle(optarg, rect))
          return Usage(std::string("bad rectangle '") + optarg + "' (want X,Y,W,H: whole numbers, W and H at least 1, each at most 1073741824)", "run");
        haveRect = true;
        break;
      case 'p': prefs = AbsolutePath(optarg); break;
      case 'P': pluginDir = optarg; break;
      case 'f': force = true; break;
      case 'q': quiet = true; break;
      case 'B': forceProgress = true; break;
      case 'o': outDir = optarg; break;
      case 'j':
        if (!ParseWholeNumber(optarg, 1, 4096, &jobs)) return Usage(std::string("bad --jobs '") + optarg + "' (want 1 to 4096)", "run");
        break;
      case 'L': listPath = optarg; break;
      case 'C':
        // A negative value means that the name is unknown. The later checks take 0 or more as a
        // sign that --compress was given.
        writeOptions.compression = ImageCompressionNamed(optarg);
        if (writeOptions.compression < 0)
          return Usage(std::string("unknown compression '") + optarg + "' (none, lzw, deflate, packbits)", "run");
        break;
      case 'M':
        if (!ParseMemorySize(optarg, &memoryLimit))
          return Usage(std::string("bad --memory '") + optarg + "' (want a size such as 300M or 2G, at least 64K)", "run");
        break;
      case 'h': std::fputs(kRunHelp, stdout); return kExitOK;
      default: return BadOption(argv, "run");
    }
  }
  // GNU getopt_long moves the words that are not options to the end of argv, so from optind on
  // only PLUGIN and the inputs remain, wherever the options stood. The test asks for PLUGIN alone,
  // since discard can run without an INPUT; the other filters are checked for one further down.
  if (argc - optind < 1) return Usage("run needs a PLUGIN and an INPUT", "run");
  const std::string pluginArg = argv[optind];
  // Takes in an OUTPUT as well: for a single run without --out-dir the second element is the
  // output's name.
  std::vector<std::string> inputs(argv + optind + 1, argv + argc);

  const std::string pluginPath = FindPlugin(pluginArg, PluginFolders(argv[0], pluginDir));
  if (pluginPath.empty()) return Fail("no plug-in '" + pluginArg + "' found (see 'maskkit list')");
  HostPlugin plugin{};
  HostScripting scripting;  // the settings' playback and what the run records
  HostInitScripting(&scripting);
  if (HostLoadPlugin(pluginPath.c_str(), &plugin) != noErr)
    return Fail("cannot load the plug-in " + pluginPath + ": " + HostLoadError());
  // The rules below go by this code and not by the name typed, so they also hold for a plug-in
  // given as a path. 3 is store, 4 is discard, and 5 to 8 are the filters that combine the image
  // with the mark.
  const int16_t code = plugin.properties->operationCode;
  // For these two no output name is made up, only one page is considered, and a batch, --out-dir
  // and --compress are refused.
  const bool changesNothing = code == 3 || code == 4;
  // Takes the status as an argument so that return done(Fail(...)) builds and prints the message
  // first and unloads afterwards. The messages use plugin.properties, which must not be read once
  // the plug-in is unloaded.
  auto done = [&](int status) {
    HostFreeScripting(&scripting);
    HostUnloadPlugin(&plugin);
    return status;
  };
  std::string settingsWhy;
  // A bad --set is thus reported as a usage error before an image is opened or a child is forked.
  if (!PrepareFilterSettings(code, pluginArg, settings, &scripting, &settingsWhy))
    return done(Usage(settingsWhy, "run"));
  // Ctrl-C only sets a flag from here on: the filter polls it, the writers poll it and remove
  // their temporary file, and a batch forwards it to its children.
  struct sigaction sa {};
  // No SA_RESTART flag is set, so a system call that blocks, such as a read from a terminal, is
  // broken off by Ctrl-C instead of being taken up again.
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  SetImageWriteCancelFlag(&gInterrupted);

  // One input (and an output), or a batch: several inputs, or lists of them, into --out-dir.
  bool batch = !listPath.empty();
  // A "-" or a list file makes a batch even if it ends up naming a single file.
  for (const auto& in : inputs) batch = batch || in == "-";
  // Two names without --out-dir are INPUT and OUTPUT, not a batch, and one name with --out-dir
  // stays a single run.
  if (!outDir.empty() && inputs.size() > 1) batch = true;
  std::string input, output;
  bool inBatch = false;
  if (batch) {
    if (changesNothing)
      return done(Usage(code == 3 ? "store keeps one image as the second image: give it one INPUT"
                                  : "discard needs no INPUT",
                        "run"));
    if (outDir.empty()) return done(Usage("several inputs need --out-dir DIR (-o DIR)", "run"));
    BatchFile mine;
    const int status = StartBatch(listPath, inputs, outDir, pluginArg, prefs, jobs, quiet, forceProgress,
                                  writeOptions.compression >= 0, &mine);
    // The parent, or a batch that never began, leaves here with its status. Only a child goes on,
    // and it gets its input and output from mine.
    if (status != kBatchChild) return done(status);
    input = mine.input;  // a child: one file of the batch, as a single run
    output = mine.output;
    inBatch = true;
    // The plan made in StartBatch has already taken --progress over for the batch as a whole.
    forceProgress = false;
  } else {
    // Several inputs with --out-dir are a batch, so here there are at most an INPUT and an OUTPUT.
    if (inputs.size() < (code == 4 ? 0u : 1u)) return done(Usage("run needs a PLUGIN and an INPUT", "run"));  // discard needs no image
    if (inputs.size() > 2) return done(Usage("too many arguments (several inputs need --out-dir DIR)", "run"));
    if (changesNothing && !outDir.empty())
      return done(Usage(std::string(code == 3 ? "store" : "discard") + " changes no image: --out-dir does not apply", "run"));
    if (changesNothing && writeOptions.compression >= 0)
      return done(Usage(std::string(code == 3 ? "store" : "discard") + " writes no image: --compress does not apply", "run"));
    if (!inputs.empty()) input = inputs[0];
    // Two names can reach this point only without --out-dir, because with it they would have been
    // a batch. So the three ways to name the output never compete.
    if (inputs.size() == 2) {
      output = inputs[1];
    } else if (!outDir.empty()) {
      ::mkdir(outDir.c_str(), 0755);
      output = outDir + "/" + OutputNameFor(BaseName(input), pluginArg);
    } else if (!changesNothing) {
      // For store and discard without an OUTPUT the name stays empty, and an empty name means from
      // here on that no file is written.
      output = OutputNameFor(input, pluginArg);
    }
    if (code == 4 && (!maskPath.empty() || haveRect))
      return done(Usage("discard changes no image: --mask and --rect do not apply", "run"));
  }
  if (!output.empty()) {
    // Checked before the image is read, so a long run does not end in a format that cannot be
    // written. A batch child passes through the same tests with its own output name.
    if (ImageFileKindOfName(output) == kFileUnknown)
      return done(Usage("unknown output type '" + output + "' (use .tif, .tiff or .png)", "run"));
    if (writeOptions.compression >= 0 && !CompressionRefusal(output).empty())
      return done(Usage(CompressionRefusal(output), "run"));
    // --force does not lift this or the next refusal. Later pages are still read from the input
    // while the output is being written, so the two must not be one file.
    if (!input.empty() && SameFile(input, output)) return done(Fail("the output would replace the input " + input));
    if (!maskPath.empty() && SameFile(maskPath, output)) return done(Fail("the output would replace the mask " + maskPath));
    // In a batch this test runs in the child, so an existing output fails that one file and not
    // the batch.
    if (Exists(output) && !force) return done(Fail(output + " exists; use --force to overwrite it"));
  }
  // Gives status 130 and not the failure status, so a script can tell Ctrl-C from an error. The
  // caller's text says what became of the output.
  auto cancelled = [&](const std::string& what) {
    std::fprintf(stderr, "%s: cancelled; %s\n", gProgram, what.c_str());
    return kExitCancel;
  };

  // A page whose samples would not fit the memory limit runs with its rows in a temporary file
  // (not under a mask, which needs the whole picture; store and discard keep the in-memory run).
  if (memoryLimit < 0) memoryLimit = DefaultMemoryLimit();
  // Also decides how the pages are listed further down, so that a page meant to go by rows is not
  // turned away before its turn.
  const bool mayStream = code != 3 && code != 4 && maskPath.empty();
  auto streams = [&](const ImageFile& page) {
    // A page that needs exactly the limit still runs in memory. The question is put again for each
    // later page, so one file can have pages of both sorts.
    return mayStream && PageWorkingBytes(page) > uint64_t(memoryLimit) &&
           !(page.meta.kind == kFilePNG && page.meta.interlace != 0);  // its rows come only at the end
  };
  // A page with a side above 32767 cannot be one document: the combining filters run on a window
  // of it (page_window.h); store refuses it, the others keep the readers' refusal.
  const bool combines = code >= 5 && code <= 8;
  ImageFile picture, onePixel;
  std::string why;
  // At most one of the two is set. Either one means that picture is only a copy of the first
  // page's header and that the page was not read whole.
  bool streamFirst = false, windowFirst = false;
  if (!input.empty() && (code == 3 || combines)) {
    ImageFile head;  // a first page that cannot be read even by rows says why (as reading it whole would)
    std::string headWhy;
    // If Ctrl-C came during the read, its failure is reported as a cancellation, not with the
    // reader's reason.
    if (!ReadImageFileHeader(input, 0, &head, &headWhy, true))
      return done(gInterrupted ? cancelled("nothing written") : Fail(headWhy));
    // A window can serve only the filters that lay the mark over part of a page. store has to keep
    // the whole picture, so it stops here.
    if (PageNeedsWindow(head)) {
      if (code == 3)
        return done(Fail(input + ": a page of " + std::to_string(head.width) + "x" + std::to_string(head.height) +
                         " cannot be stored: the second image holds at most 32767 pixels a side"));
      picture = head;
      windowFirst = true;
    }
  }
  if (!input.empty() && mayStream && !windowFirst) {
    std::vector<ImageFile> heads;
    std::string headWhy;
    // A failure is not reported here: streamFirst stays false, and the ordinary read below meets
    // the trouble and gives the reason.
    if (ReadImageFilePages(input, &heads, &headWhy, true) && !heads.empty() && streams(heads[0])) {
      picture = heads[0];
      streamFirst = true;
    }
  }
  // Reached for discard as well when an INPUT is named, because that picture is copied to the
  // output.
  if (!input.empty() && !streamFirst && !windowFirst && !ReadImageFile(input, &picture, &why))
    return done(gInterrupted ? cancelled("nothing written") : Fail(why));
  // discard changes no image and runs on one grey pixel (its input, if any, is copied to OUTPUT).
  onePixel.width = onePixel.height = 1;
  // A fresh ImageFile is 8-bit grey with one plane, so a 1x1 picture takes 1 * 1 * 1 = 1 byte.
  onePixel.pixels.assign(1, 0);
  ImageFile windowShape;  // a page run through a window is checked as a document of the window's size
  if (windowFirst) {
    windowShape = picture;
    // Without a rectangle the window starts at the page's top left and is cut to 32767 a side: a
    // page of 40000x1000 is checked as a document of 32767x1000. The page's own size stays in
    // picture, which the mask and rectangle are compared with.
    const PageWindow w = WindowOfPage(picture, nullptr);
    windowShape.width = w.width;
    windowShape.height = w.height;
  }
  HostDocument doc{};
  // discard is checked against the single pixel even when an INPUT is named, so the kind of that
  // image cannot make the plug-in refuse the run.
  if (DocumentOverPicture(code == 4 ? &onePixel : windowFirst ? &windowShape : &picture, &doc) != noErr)
    return done(Fail(input + ": " + DescribePicture(picture) + " images are not supported"));
  // Releases in the reverse order of making: the document first, then the scripting data and the
  // plug-in through done.
  auto finish = [&](int status) {
    ReleaseDocumentOverPicture(&doc);
    return done(status);
  };
  // Two tests follow because a plug-in may accept a mode and still hand the image back unchanged.
  // With this one alone such a run would write an untouched copy and report success.
  if (!HostAcceptsDocument(plugin.properties, &doc))
    return finish(Fail(std::string(plugin.properties->name) + " does not accept " + DescribePicture(picture) +
                       " images (it accepts " + DescribeModes(plugin.properties->supportedModes) + ")"));
  if (!ModeIsOperated(doc.imageMode))  // the filter would hand such images back untouched
    return finish(Fail(PluginShortName(pluginArg) + " works on " +
                       DescribeOperatedModes(OperatedModes(plugin.properties->supportedModes)) + "; this is " +
                       ShortPictureKind(picture)));

  std::vector<uint8_t> mask;
  if (!maskPath.empty()) {
    ImageFile m;
    std::vector<ImageFile> maskHeads;  // beside a page run through a window, the mask is read by rows then
    // Beside a windowed page only the mask's size and kind are needed here, and
    // RunFilterOnPageWindow is given the mask's path to read from. In the other case the mask is
    // read whole and its samples are passed to the run.
    if (windowFirst ? !ReadImageFilePages(maskPath, &maskHeads, &why, true, true) : !ReadImageFile(maskPath, &m, &why))
      return finish(Fail(why));
    if (windowFirst) m = maskHeads[0];
    // The mask must match the whole image even when a rectangle is given, since it is not shifted
    // to the rectangle's corner.
    if (m.width != picture.width || m.height != picture.height)
      return finish(Fail(maskPath + ": the mask is " + std::to_string(m.width) + "x" + std::to_string(m.height) +
                         ", the image " + std::to_string(picture.width) + "x" + std::to_string(picture.height)));
    if (m.mode != kImageGrey || m.bits != 8 || m.extraPlanes != 0)
      return finish(Fail(maskPath + ": the mask must be an 8-bit grey image"));
    // An empty vector stands for no selection, which is why the run below can pass mask without
    // asking whether --mask was given.
    mask = std::move(m.pixels);
  }
  if (haveRect) {
    // Added in 64 bits, because each number may be 1073741824 and X + W could then be 2147483648,
    // one more than a 32-bit integer holds. A rectangle that ends exactly on the image's edge is
    // accepted.
    if (int64_t(rect[0]) + rect[2] > picture.width || int64_t(rect[1]) + rect[3] > picture.height)
      return finish(Usage("the rectangle lies outside the " + std::to_string(picture.width) + "x" +
                          std::to_string(picture.height) + " image", "run"));
    // Rect takes top, left, bottom, right: X 10, Y 20, W 100, H 50 becomes 20, 10, 70, 110. The
    // casts to 16 bits lose nothing, because the rectangle lies inside an image of at most 32767 a
    // side. On a windowed page that does not hold, so the window run gets the original 32-bit
    // numbers.
    if (!windowFirst)
      doc.filterRect = Rect{int16_t(rect[1]), int16_t(rect[0]), int16_t(rect[1] + rect[3]), int16_t(rect[0] + rect[2])};
  }
  // Every page of a multi-page file, each checked before anything runs; store and discard take the first.
  std::vector<ImageFile> pages;
  // discard skips this, and the resize below then gives it one default entry, so the page checks
  // find a first page there too.
  if (code != 4 && !ReadImageFilePages(input, &pages, &why, mayStream, combines)) return finish(Fail(why));
  // Later pages with a side above 32767: only the combining filters take them (through a window).
  for (size_t p = 1; p < pages.size() && !changesNothing; ++p)
    if (PageNeedsWindow(pages[p]) && !combines)
      return finish(Fail(input + ": page " + std::to_string(p + 1) + ": images of more than 32767 pixels a side are not supported"));
  // A small page with a mask or rectangle beside a large one is refused below (one size).
  if (changesNothing) pages.resize(1);
  // The same rectangle and mask are applied to each page of the file, so the check has to know
  // whether there is one.
  const std::string refusal = RefuseFurtherPages(plugin.properties, pages, haveRect || !maskPath.empty(), input);
  if (!refusal.empty()) return finish(Fail(refusal));
  ::mkdir(prefs.c_str(), 0755);  // the plug-in makes deeper folders itself
  // A local object whose address goes into options.hookContext; it has to outlive the filter runs,
  // as it does here.
  ProgressState progress{!quiet && (forceProgress || ::isatty(STDERR_FILENO) != 0), -1};
  HostRunOptions options = HostDefaultRunOptions();
  // Holds a pointer into prefs, so prefs must not be changed between here and the end of the last
  // run.
  options.preferencesFolder = prefs.c_str();
  options.progressHook = ShowProgress;
  options.abortHook = AskedToStop;
  options.hookContext = &progress;
  // The same object takes the settings into the run and brings the figures back out, which
  // DescribeFilterFigures reads after the pages.
  if (FilterHasSettings(code)) options.scripting = &scripting;
  for (size_t p = 1; p < pages.size(); ++p)  // later pages the filter would hand back untouched
    if (!ModeIsOperated(DocumentModeOf(pages[p])))
      return finish(Fail(input + ": page " + std::to_string(p + 1) + " of " + std::to_string(pages.size()) + ": " +
                         PluginShortName(pluginArg) + " works on " +
                         DescribeOperatedModes(OperatedModes(plugin.properties->supportedModes)) + "; this is " +
                         ShortPictureKind(pages[p])));
  // Begun only after the checks on all pages, so a refused run never starts an output. From here
  // to EndImageFile there is no return: a failure is put in result or written and falls through,
  // so that the writer is ended and the log lock released.
  ImageFileWriter* writer = output.empty() ? nullptr : BeginImageFile(output, writeOptions, &why);
  if (!output.empty() && !writer) return finish(Fail(why));
  std::vector<std::string> notes;
  std::vector<PageWindow> windows;  // the windows the pages ran through
  // Two separate outcomes: result is the filter's own status, while written turns false when a
  // page could not be read or written, with the reason in why.
  OSErr result = noErr;
  bool written = true;
  // Runs that append to the same text and HTML logs take turns (batches, parallel shells).
  const int logLock = RunLogIsSet(prefs) ? TakeRunLogLock(prefs) : -1;
  if (code == 4) {  // discard: one run on the one-pixel document; an INPUT is copied to OUTPUT
    result = RunFilterOnPicture(&plugin, &options, {}, nullptr, &onePixel);
    // fnfErr means here that no second image was stored. The state asked for is reached all the
    // same, so the input is still copied.
    if ((result == noErr || result == fnfErr) && writer) written = WriteImagePage(writer, picture, &notes, &why);
  } else {
    const std::string rowFolder = RowFileFolder(output);
    // Stops at the first page that fails to run, read or write, or at Ctrl-C. The pages already
    // written do not become an output, because complete is then false.
    for (size_t p = 0; p < pages.size() && result == noErr && written && !gInterrupted; ++p) {
      // Tested before the memory limit, since such a page may exceed that as well. Only the
      // combining filters get here with one; for the others the checks above have refused it.
      if (PageNeedsWindow(pages[p])) {
        if (progress.show && writer) std::fprintf(stderr, "\r%s: page %zu through a window", input.c_str(), p + 1);
        PageWindow w{};
        // Reads, filters and writes the page in one call, so the loop goes straight on to the
        // next. It is given the memory limit too, because the page may not fit even though the
        // filter sees only the window.
        result = RunFilterOnPageWindow(&plugin, &options, memoryLimit, haveRect ? rect : nullptr, maskPath, input,
                                       int32_t(p), rowFolder, writer, &picture, &w, &notes, &written, &why);
        windows.push_back(w);
        continue;
      }
      // For the first page the earlier decision is used and not made again: if picture holds only
      // a header, the in-memory path would have no samples to work on.
      if (p == 0 ? streamFirst : streams(pages[p])) {
        if (progress.show && writer) std::fprintf(stderr, "\r%s: page %zu by rows", input.c_str(), p + 1);
        result = RunFilterOnStreamedPage(&plugin, &options, memoryLimit, haveRect ? &doc.filterRect : nullptr, input,
                                         int32_t(p), rowFolder, writer, &picture, &notes, &written, &why);
        continue;
      }
      // The first page is already in picture; each later one replaces it, so only one whole page
      // is held at a time. A failed read is noted in written, and the filter is then not run on
      // it.
      if (p > 0 && !ReadImageFilePage(input, int32_t(p), &picture, &why)) written = false;
      if (written) result = RunFilterOnPicture(&plugin, &options, mask, haveRect ? &doc.filterRect : nullptr, &picture);
      if (written && result == noErr && writer) {
        if (progress.show) std::fprintf(stderr, "\rwriting %s", output.c_str());
        written = WriteImagePage(writer, picture, &notes, &why);
      }
    }
  }
  // Released as soon as the filter has finished with the logs, before the output is closed and
  // before the returns below, so that other runs need not wait for this one's file.
  ReleaseRunLogLock(logLock);
  // Goes back to the start of the line and erases it, so the messages that follow do not run into
  // the bar.
  if (progress.show) std::fputs("\r\033[K", stderr);
  // Discarding when nothing is stored leaves the state asked for: no failure.
  const bool nothingToDiscard = result == fnfErr && code == 4;
  // Decides both whether EndImageFile may put the file in place and whether its failure is the one
  // reported. If something went wrong earlier, the file is dropped and the tests below name that
  // first cause.
  const bool complete = (result == noErr || nothingToDiscard) && written && !gInterrupted;
  // Ctrl-C may come while the file is closed, after the rows: the writer drops it then, and the
  // run is cancelled like any other.
  if (writer && !EndImageFile(writer, complete, &why) && complete)
    return finish(gInterrupted ? cancelled(output + " not written") : Fail(why));
  // Cancellation is tested before failure, so a filter stopped by the user ends with status 130
  // and not 1.
  if (result == userCanceledErr) return finish(cancelled("nothing written"));
  if (gInterrupted && !changesNothing)
    return finish(cancelled(output.empty() || result != noErr ? "nothing written" : output + " not written"));
  if (result != noErr && !nothingToDiscard) {
    // A failed store leaves the pair as it was: say so only when there is one.
    const bool kept = code == 3 && FileBytes(prefs + "/PSsecImage") > 0;
    return finish(Fail(DescribeFilterResult(result, code) + (kept ? "; the one stored before is kept" : "")));
  }
  if (!written) return finish(Fail(why));
  // Has to be read before finish, which frees the scripting data.
  const std::string figures = DescribeFilterFigures(code, &scripting);
  if (!quiet && !figures.empty()) std::fprintf(stderr, "%s: %s\n", gProgram, figures.c_str());
  for (const auto& note : notes) std::fprintf(stderr, "%s: %s\n", gProgram, note.c_str());
  if (!quiet && code >= 5 && code <= 8) NoteSizeMismatch(prefs, picture, haveRect, rect);
  // With several windowed pages their number is given, and the size and corner printed are those
  // of the first.
  if (!quiet && !windows.empty())
    std::fprintf(stderr, "%s: note: %s a side above 32767; the filter ran on the %dx%d pixels from (%d,%d), so the mark covers at most those\n",
                 gProgram, windows.size() > 1 ? ("pages have (" + std::to_string(windows.size()) + ")").c_str() : "the page has",
                 windows[0].width, windows[0].height, windows[0].left, windows[0].top);
  // A batch child leaves these lines out, so that a large batch does not print one for each of its
  // files.
  if (!quiet && !inBatch) {
    if (code == 3)
      std::fprintf(stderr, "%s: stored %s (%dx%d, %s%s) as the second image\n", gProgram, input.c_str(),
                   picture.width, picture.height, DescribePicture(picture).c_str(),
                   picture.meta.pages > 1 ? ("; its first page of " + std::to_string(picture.meta.pages)).c_str() : "");
    else if (code == 4)
      std::fprintf(stderr, "%s: %s\n", gProgram,
                   nothingToDiscard ? DescribeResult(result, code).c_str() : "the stored second image is discarded");
    if (!output.empty()) std::fprintf(stderr, "%s: wrote %s\n", gProgram, output.c_str());
  }
  return finish(kExitOK);
}

// ---- list --------------------------------------------------------------------------------------
int CommandList(int argc, char** argv) {
  static const option longs[] = {{"plugins", required_argument, nullptr, 'P'},
                                 {"help", no_argument, nullptr, 'h'},
                                 {nullptr, 0, nullptr, 0}};
  std::string pluginDir;
  optind = 1;
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, "P:h", longs, nullptr)) != -1;) {
    if (c == 'P') pluginDir = optarg;
    else if (c == 'h') { std::fputs(kListHelp, stdout); return kExitOK; }
    else return BadOption(argv, "list");
  }
  if (optind != argc) return Usage("list takes no arguments", "list");
  // Kept across all folders, not for each one: a plug-in found in the --plugins folder hides one
  // of the same name further on.
  std::vector<std::string> seen;
  int found = 0;
  for (const auto& folder : PluginFolders(argv[0], pluginDir)) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) continue;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      // Only the end of the name is tested, so libx.so.1 is left out, and so is a file named just
      // ".so".
      if (n.size() > 3 && n.compare(n.size() - 3, 3, ".so") == 0) names.push_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    for (const auto& n : names) {
      const std::string shortName = n.substr(0, n.size() - 3);
      if (std::find(seen.begin(), seen.end(), shortName) != seen.end()) continue;
      seen.push_back(shortName);
      HostPlugin p{};
      char resolved[PATH_MAX];
      // The resolved path is both loaded and printed, so the listing shows the real file behind a
      // link. If it cannot be resolved, the plain joined path is used.
      const std::string path = ::realpath((folder + "/" + n).c_str(), resolved) ? resolved : folder + "/" + n;
      if (HostLoadPlugin(path.c_str(), &p) != noErr) continue;
      // What the operation runs on, and what the plug-in accepts but hands back untouched.
      const uint32_t modes = p.properties->supportedModes, operated = OperatedModes(modes);
      std::printf("%-12s %s (%s)\n", shortName.c_str(), p.properties->name, p.properties->category);
      if (p.properties->operationCode == 4)
        std::printf("             needs no image\n");
      else
        std::printf("             operates on %s\n", DescribeModes(operated).c_str());
      if (p.properties->operationCode != 4 && (modes & ~operated) != 0)
        std::printf("             carries unchanged %s (refused by 'maskkit run')\n",
                    DescribeModes(modes & ~operated).c_str());
      std::printf("             %s\n", path.c_str());
      std::fputs(DescribeFilterSettings(p.properties->operationCode, "             ").c_str(), stdout);
      // Name, category and modes are read through p.properties, so the unloading has to come after
      // the last print.
      HostUnloadPlugin(&p);
      ++found;
    }
  }
  // A library that does not load is passed over without a message, so this also appears when files
  // were found but none could be loaded.
  if (!found) return Fail("no plug-ins found; build them, or name their folder with --plugins");
  return kExitOK;
}

// ---- prefs -------------------------------------------------------------------------------------
int CommandPrefs(int argc, char** argv) {
  static const option longs[] = {{"set-log", required_argument, nullptr, 'l'},
                                 {"clear-log", no_argument, nullptr, 'c'},
                                 {"prefs", required_argument, nullptr, 'p'},
                                 {"help", no_argument, nullptr, 'h'},
                                 {nullptr, 0, nullptr, 0}};
  std::string prefs = DefaultPrefsFolder(), logPath;
  bool setLog = false, clearLog = false;
  optind = 1;
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, "l:cp:h", longs, nullptr)) != -1;) {
    switch (c) {
      // The flag is kept apart from the text, so that an empty FILE still counts as given.
      case 'l': setLog = true; logPath = optarg; break;
      case 'c': clearLog = true; break;
      case 'p': prefs = AbsolutePath(optarg); break;
      case 'h': std::fputs(kPrefsHelp, stdout); return kExitOK;
      default: return BadOption(argv, "prefs");
    }
  }
  if (optind != argc) return Usage("prefs takes no arguments", "prefs");
  if (setLog && clearLog) return Usage("--set-log and --clear-log exclude each other", "prefs");
  // The whole file is read even when only the log path is to change, because it is written back
  // whole; the unit and the pixel size keep their values that way.
  PreferenceFile file = ReadPreferenceFile(prefs);
  if (setLog || clearLog) {
    std::string colon;
    if (setLog) {
      // The path is made absolute first, since a relative one would mean another file when a run
      // is started from another folder. A path that cannot be converted returns before the write,
      // so the stored preferences stay as they were.
      const OSErr err = LogPathForPreferences(AbsolutePath(logPath), &colon);
      if (err == bdNamErr)
        return Fail("the text log's path " + logPath + " has a name the plug-ins cannot open (a character "
                    "outside Mac OS Roman, or not UTF-8); nothing was changed");
      if (err != noErr) return Fail("the path is too long for the preference file");
    }
    // After --clear-log colon is still empty, and an empty string is what the listing below shows
    // as no text log.
    file.strings[kPrefLogPathString] = colon;
    std::string why;
    if (!WritePreferenceFile(prefs, file, &why)) return Fail(why);
    // Brings the copy in memory up to date, so the listing does not say that there is no file yet.
    file.exists = true;
  }
  // The index is the stored unit number, so the order must stay as it is; 0 is pixel and 10 is
  // nanometre. The range test below has to be changed along with the table.
  static const char* const kUnits[] = {"pixel", "micrometre", "millimetre", "centimetre", "metre", "kilometre",
                                       "inch", "foot", "mile", "thou", "nanometre"};
  const float unit = PrefUnitIndex(file);
  std::printf("preferences folder  %s%s\n", prefs.c_str(), file.exists ? "" : " (no preference file yet)");
  // Tested first, because a NaN fails both comparisons below and would otherwise be shown as an
  // unknown unit.
  if (std::isnan(unit))
    std::printf("calibration unit    unset\n");
  else if (unit >= 0.0f && unit <= 10.0f)
    std::printf("calibration unit    %d (%s)\n", int(unit), kUnits[int(unit)]);
  else
    std::printf("calibration unit    %.9g (unknown)\n", double(unit));
  // Nine significant digits are enough to tell any two 32-bit floats apart.
  std::printf("pixel size          %.9g\n", double(PrefPixelSize(file)));
  const std::string& log = file.strings[kPrefLogPathString];
  if (log.empty())
    std::printf("text log            none\n");
  else
    std::printf("text log            %s\n                    (%s)\n", PosixPathOfLogPreference(log).c_str(),
                PreferenceTextUTF8(log).c_str());
  return kExitOK;
}

// ---- second ------------------------------------------------------------------------------------
int CommandSecond(int argc, char** argv) {
  static const option longs[] = {{"export", required_argument, nullptr, 'e'},
                                 {"depth", required_argument, nullptr, 'd'},
                                 {"force", no_argument, nullptr, 'f'},
                                 {"prefs", required_argument, nullptr, 'p'},
                                 {"help", no_argument, nullptr, 'h'},
                                 {nullptr, 0, nullptr, 0}};
  std::string prefs = DefaultPrefsFolder(), exportPath;
  int depth = 8;
  bool force = false;
  optind = 1;
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, "e:d:fp:h", longs, nullptr)) != -1;) {
    switch (c) {
      case 'e': exportPath = optarg; break;
      case 'd': {
        int64_t d = 0;
        // The range given to the parser lets 9 to 15 through, so the second test leaves just the
        // two depths.
        if (!ParseWholeNumber(optarg, 8, 16, &d) || (d != 8 && d != 16)) return Usage("--depth is 8 or 16", "second");
        depth = int(d);
        break;
      }
      case 'f': force = true; break;
      case 'p': prefs = AbsolutePath(optarg); break;
      case 'h': std::fputs(kSecondHelp, stdout); return kExitOK;
      default: return BadOption(argv, "second");
    }
  }
  if (optind != argc) return Usage("second takes no arguments", "second");
  if (!exportPath.empty()) {
    // The name and the overwrite rule are checked before the stored image is looked at, so a
    // mistake in the command is reported first.
    if (ImageFileKindOfName(exportPath) == kFileUnknown)
      return Usage("unknown output type '" + exportPath + "' (use .tif, .tiff or .png)", "second");
    if (Exists(exportPath) && !force) return Fail(exportPath + " exists; use --force to overwrite it");
  }
  // Both copies are looked up for the listing, but the last argument is true only for the depth
  // that is to be exported.
  const StoredSecondImage s8 = ReadStoredSecondImage(prefs, 8, depth == 8 && !exportPath.empty());
  const StoredSecondImage s16 = ReadStoredSecondImage(prefs, 16, depth == 16 && !exportPath.empty());
  // Both must be missing to end here. If one is damaged or cannot be read, the listing goes on and
  // says so.
  if (s8.state == StoredSecondImage::kMissing && s16.state == StoredSecondImage::kMissing) {
    std::printf("no second image is stored in %s\n", prefs.c_str());
    // Asking whether an image is stored succeeds with a plain no; an export that has nothing to
    // write is a failure.
    return exportPath.empty() ? kExitOK : Fail("no second image is stored; run the store filter first");
  }
  auto describe = [](const StoredSecondImage& s, int bytesPerSample, const char* missing) -> std::string {
    switch (s.state) {
      case StoredSecondImage::kMissing: return missing;
      case StoredSecondImage::kUnreadable: return "cannot be read: " + s.why;
      case StoredSecondImage::kDamaged: return "damaged";
      default: break;
    }
    // depth counts the bytes of a whole pixel here, so it is divided by the size of a sample: 6 in
    // the 16-bit copy gives 6 / 2 = 3 channels, and 3 in the 8-bit copy gives 3 as well.
    const int channels = s.depth / bytesPerSample;
    return std::to_string(s.width) + "x" + std::to_string(s.height) + ", " + std::to_string(channels) +
           (channels == 1 ? " channel" : " channels");
  };
  std::printf("second image (%s)\n", prefs.c_str());
  std::printf("  8 bits   %s\n", describe(s8, 1, "not stored (made from the 16-bit copy when needed)").c_str());
  std::printf("  16 bits  %s\n", describe(s16, 2, "not stored (made from the 8-bit copy when needed)").c_str());
  if (exportPath.empty()) return kExitOK;
  // The export takes exactly the copy asked for. If that one is missing the command fails, even
  // when the other depth is stored.
  const StoredSecondImage& s = depth == 8 ? s8 : s16;
  // The listing above prints these states as plain text and goes on; here they end the command, so
  // that only a usable copy is turned into a picture.
  switch (s.state) {
    case StoredSecondImage::kMissing: return Fail("no " + std::to_string(depth) + "-bit copy of the second image is stored");
    case StoredSecondImage::kUnreadable: return Fail("the second image cannot be read: " + s.why);
    case StoredSecondImage::kDamaged: return Fail("the second image is damaged; store it again with the store filter");
    default: break;
  }
  ImageFile im;
  SecondImagePicture(s, depth, &im);
  std::string why;
  if (!WriteImageFile(exportPath, im, &why)) return Fail(why);
  // Goes to standard error, so standard output holds nothing but the listing.
  std::fprintf(stderr, "%s: wrote %s\n", gProgram, exportPath.c_str());
  return kExitOK;
}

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
  // Shifts argv by one so that the command word takes the program's place: for "maskkit list -P
  // dir" the command gets 3 arguments, starting with "list", and getopt begins right after it.
  if (command == "run") return CommandRun(argc - 1, argv + 1);
  if (command == "list") return CommandList(argc - 1, argv + 1);
  if (command == "prefs") return CommandPrefs(argc - 1, argv + 1);
  if (command == "second") return CommandSecond(argc - 1, argv + 1);
  return Usage("unknown command '" + command + "'", nullptr);
}

}  // namespace

// The standard library's strings, vectors and streams may throw (std::bad_alloc above all); the
// boundary is here: one line and exit status 1, never an uncaught exception's abort.
int main(int argc, char** argv) {
  try {
    // A batch child returns through here as well, so an exception in it becomes an exit status
    // like in a single run.
    return Dispatch(argc, argv);
  } catch (const std::bad_alloc&) {
    // bad_alloc is derived from std::exception and so has to be caught before it. The message is
    // printed directly, not with Fail, which would first build a std::string when memory has just
    // run out.
    std::fprintf(stderr, "%s: out of memory\n", gProgram);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: internal error: %s\n", gProgram, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s: internal error: an unknown exception\n", gProgram);
  }
  // Reached only after one of the handlers, since a normal run returns the status from Dispatch.
  return kExitFail;
}

// maskkit run: one filter run on an image file, or a batch of them. The command goes through five
// steps, each a function below: parse the line into a request; check it (the plug-in, its
// settings, one run or a batch, the output); plan the run (read the input's description, decide
// which pages run in memory, by rows or through a window, check every page, the mask and the
// rectangle before anything is written); run the pages into the output; report what happened.
// A step that ends the command returns its exit status; kGoOn lets the next one start. Whatever a
// step took (the plug-in, its settings' playback, the document) is given back by EndRun.
//
// Relies on the host layer (hostkit: documents over pictures, plug-in look-up, settings, sentences),
// the image-file library (imagefile: files, page streaming and windows), the batch scheduler and
// the program's own helpers (command_line.h, program.h).
#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "batch.h"
#include "command_line.h"
#include "entry/members.h"
#include "frequency/frequency.h"
#include "host/host_driver.h"
#include "hostkit/settings.h"
#include "hostkit/documents.h"
#include "hostkit/plugins.h"
#include "hostkit/preferences.h"
#include "hostkit/second_image.h"
#include "hostkit/sentences.h"
#include "imagefile/image_file.h"
#include "imagefile/page_stream.h"
#include "imagefile/page_window.h"
#include "platform/memory.h"
#include "program.h"

namespace {

constexpr int kGoOn = -1;  // a step that does not end the command

// Why the text log could not be written, from the plug-in's report (FilterRecord::logResult).
std::string LogFaultReason(OSErr code) {
  switch (code) {
    case dskFulErr: return "the disk is full";
    case permErr:
    case fLckdErr:
    case wPrErr: return "permission denied";
    case fnfErr:
    case dirNFErr:
    case nsvErr: return "its folder does not exist";
    case notAFileErr: return "it is not a file";
    case ioErr: return "an input/output error";
    default: return "error " + std::to_string(code);
  }
}

// The note of a run whose record the plug-in could not write to the text log.
void NoteUnloggedRun(const std::string& prefs, OSErr logResult) {
  if (logResult == noErr) return;
  const std::string kept = ReadPreferenceFile(prefs).strings[kPrefLogPathString];
  std::fprintf(stderr, "%s: note: the text log %s could not be written (%s); the run is not logged\n", gProgram,
               kept.empty() ? "" : PosixPathOfLogPreference(kept).c_str(), LogFaultReason(logResult).c_str());
}

// ---- progress bar ------------------------------------------------------------------------------
// The bar the filter's progress draws on a terminal: how far the run is, and, once it has run a
// few seconds, an estimate of the time left (from the pace so far), so that a long run does not
// look stuck.
struct ProgressState {
  bool show;
  int lastPermille;
  double started = -1;  // when the filter first reported, seconds; -1 before
  int lastSeconds = -1; // the estimate last shown
};

double NowSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void ShowProgress(void* context, int32_t done, int32_t total) {
  auto* p = static_cast<ProgressState*>(context);
  if (!p->show || total <= 0) return;
  const double now = NowSeconds();
  if (p->started < 0) p->started = now;
  const int permille = int(int64_t(done) * 1000 / total);
  const double elapsed = now - p->started;
  const int left = done > 0 && elapsed >= 2.0 ? int(elapsed * double(total - done) / double(done) + 0.5) : -1;
  if (permille == p->lastPermille && left == p->lastSeconds) return;
  p->lastPermille = permille;
  p->lastSeconds = left;
  const int width = 40, filled = permille * width / 1000;
  char bar[width + 1];
  for (int i = 0; i < width; ++i) bar[i] = i < filled ? '#' : '.';
  bar[width] = 0;
  char eta[48] = "";
  if (left >= 0 && done < total)
    std::snprintf(eta, sizeof eta, "  filtering, about %d:%02d left", left / 60, left % 60);
  std::fprintf(stderr, "\r[%s] %3d%%%s\033[K", bar, permille / 10, eta);
  std::fflush(stderr);
}

uint8_t AskedToStop(void*) { return gInterrupted ? 1 : 0; }

// Why --compress cannot apply to OUTPUT, or "" when it can: it chooses a TIFF's compression, and a
// PNG has only its one (deflate), so asking for one there would be ignored.
std::string CompressionRefusal(const std::string& output) {
  const ImageFileKind kind = ImageFileKindOfName(output);
  if (kind == kFileTIFF || kind == kFileUnknown) return "";
  return "--compress chooses a TIFF output's compression; " + output +
         (kind == kFilePNG ? " is a PNG file, always deflate-compressed" : " is a lossy format's file (see --quality)");
}

// Why --quality cannot apply to OUTPUT, or "" when it can: it sets a lossy format's.
std::string QualityRefusal(const std::string& output) {
  const ImageFileKind kind = ImageFileKindOfName(output);
  if (kind != kFileTIFF && kind != kFilePNG) return "";
  return "--quality sets a JPEG or WebP output's quality; " + output + " is a lossless " +
         (kind == kFilePNG ? "PNG" : "TIFF") + " file";
}

// The note for a second image whose size differs from the area filtered: only the top-left
// rectangle they share is combined.
void NoteSizeMismatch(const std::string& prefs, const ImageFile& picture, bool haveRect, const int32_t rect[4]) {
  int32_t sw = 0, sh = 0;
  if (!StoredSecondImageSize(prefs, picture.bits == 16, &sw, &sh)) return;
  const int32_t w = haveRect ? rect[2] : picture.width, h = haveRect ? rect[3] : picture.height;
  if (sw == w && sh == h) return;
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  std::fprintf(stderr, "%s: note: the second image is %dx%d and the %s %s; only the %dx%d pixels they share at the top left were combined\n",
               gProgram, sw, sh, haveRect ? "rectangle" : "image", size.c_str(), std::min(sw, w), std::min(sh, h));
}

int Cancelled(const std::string& what) {
  std::fprintf(stderr, "%s: cancelled; %s\n", gProgram, what.c_str());
  return CancelledStatus();
}

int PlanBatch(const std::string& listPath, const std::vector<std::string>& inputs, const std::string& outDir,
              const std::string& pluginArg, const std::string& prefs, int64_t jobs, bool quiet, bool forceProgress,
              bool compressAsked, std::vector<std::string>* names, std::unordered_map<std::string, size_t>* outputs,
              BatchPlan* plan);

// In a child of a batch: the parent's lists it leaves to its exit (StartBatch).
const void* gChildsBatchLists = nullptr;

// A batch: the inputs named and listed, each with its output in outDir, run by RunBatch. In the
// parent returns the batch's exit status (or a usage or failure status before anything ran); in
// a child returns kBatchChild with *mine set to its file.
int StartBatch(const std::string& listPath, const std::vector<std::string>& inputs, const std::string& outDir,
               const std::string& pluginArg, const std::string& prefs, int64_t jobs, bool quiet, bool forceProgress,
               bool compressAsked, BatchFile* mine) {
  // A child of the batch returns from here with the parent's copy of the names, the outputs and
  // the plan; freeing them would cost each child time in proportion to the batch (a quadratic
  // batch), so they live on the heap and a child leaves them to its exit.
  struct BatchLists {
    std::vector<std::string> names;
    std::unordered_map<std::string, size_t> outputs;  // resolved output path -> the input writing it
    BatchPlan plan{};
  };
  BatchLists* lists = new BatchLists;
  const int status = PlanBatch(listPath, inputs, outDir, pluginArg, prefs, jobs, quiet, forceProgress, compressAsked,
                               &lists->names, &lists->outputs, &lists->plan);
  if (status != kGoOn) {
    delete lists;
    return status;
  }
  const int result = RunBatch(&lists->plan, &gInterrupted, mine);
  if (result != kBatchChild) {
    delete lists;
  } else {
    gChildsBatchLists = lists;  // still reachable, so no leak checker counts it lost
  }
  return result;
}

// The batch's files for StartBatch: the names given and listed, each with its output in outDir.
// kGoOn, or the status to end with when the batch cannot run.
int PlanBatch(const std::string& listPath, const std::vector<std::string>& inputs, const std::string& outDir,
              const std::string& pluginArg, const std::string& prefs, int64_t jobs, bool quiet, bool forceProgress,
              bool compressAsked, std::vector<std::string>* namesOut, std::unordered_map<std::string, size_t>* outputsOut,
              BatchPlan* planOut) {
  std::vector<std::string>& names = *namesOut;
  std::unordered_map<std::string, size_t>& outputs = *outputsOut;
  BatchPlan& plan = *planOut;
  std::string why;
  if (!listPath.empty() && !ReadInputList(listPath, &names, &why))
    return gInterrupted ? CancelledStatus() : Fail(why);
  for (const auto& in : inputs) {
    if (in != "-") names.push_back(in);
    else if (!ReadInputList("-", &names, &why)) return gInterrupted ? CancelledStatus() : Fail(why);
  }
  if (names.empty()) return Usage("no inputs given", "run");
  // Every output once, and none of them another file's input: a batch must not overwrite what a
  // later run of it still reads.
  ::mkdir(outDir.c_str(), 0755);
  if (!IsFolder(outDir)) return Fail("cannot use the output folder " + outDir + ": " + std::strerror(errno));
  plan.jobs = int32_t(jobs);
  plan.progress = !quiet && (forceProgress || ::isatty(STDERR_FILENO) != 0);
  plan.quiet = quiet;
  plan.fixedBytes = FileBytes(prefs + "/PSsecImage") + FileBytes(prefs + "/PSsecImageDup16");
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string out = JoinPath(outDir, OutputNameFor(BaseName(names[i]), pluginArg));
    if (!outputs.emplace(ResolvedPath(out), i).second)
      return Usage("two inputs would both be written to " + out + " (rename one)", "run");
    if (compressAsked && !CompressionRefusal(out).empty()) return Usage(CompressionRefusal(out), "run");
    plan.files.push_back(BatchFile{names[i], out});
  }
  for (const auto& name : names) {
    const auto clash = outputs.find(ResolvedPath(name));
    if (clash != outputs.end())
      return Usage(name + " is an input of the batch and the output of " + names[clash->second] +
                       "; write the outputs into another folder",
                   "run");
  }
  ::mkdir(prefs.c_str(), 0755);
  return kGoOn;
}

// ---- the run's records ---------------------------------------------------------------------------
// What the command line asks for.
struct RunRequest {
  std::string pluginArg;             // PLUGIN as given
  std::vector<std::string> inputs;   // every argument after it
  std::string maskPath, prefs, pluginDir, outDir, listPath;
  bool quiet = false, force = false, haveRect = false, forceProgress = false;
  int32_t rect[4] = {0, 0, 0, 0};    // --rect X,Y,W,H
  int64_t jobs = 0;                  // --jobs; 0: the machine's
  int64_t memoryLimit = -1;          // --memory; -1: the default
  std::vector<std::string> settings; // --set NAME=VALUE, in order
  ImageWriteOptions writeOptions;
  std::string format;                // --format: the format of an OUTPUT written to standard output
};

// The run as it goes: what the steps took and decided.
// Which file a path is now (device, inode, size, change time), to tell whether a store replaced it.
struct FileIdentity {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t changed = 0;  // ctime in nanoseconds
};

FileIdentity IdentityOf(const std::string& path) {
  struct stat st {};
  FileIdentity id;
  if (::stat(path.c_str(), &st) != 0) return id;
  id = FileIdentity{true, st.st_dev, st.st_ino, st.st_size, int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
  return id;
}

bool SameIdentity(const FileIdentity& a, const FileIdentity& b) {
  return a.exists == b.exists && a.device == b.device && a.inode == b.inode && a.size == b.size && a.changed == b.changed;
}

struct RunJob {
  RunRequest req;
  HostPlugin plugin{};
  bool pluginLoaded = false;
  HostScripting scripting;     // the settings' playback and what the run records
  int16_t code = 0;            // the plug-in's operation code
  int16_t kind = kPluginKindOther;  // what it does around the run (its properties')
  bool changesNothing = false; // store and discard: no image is written
  std::string input, output;   // this run's file (a batch child's own)
  bool inBatch = false;        // a child of a batch
  bool mayStream = false;      // pages too large for the memory limit may run by rows
  bool combines = false;       // a combining member (pages above 32767 run through a window)
  ImageFile picture, onePixel, windowShape;
  bool streamFirst = false, windowFirst = false;
  HostDocument doc{};
  bool docMade = false;
  std::vector<uint8_t> mask;   // the selection, one byte a pixel
  std::vector<ImageFile> pages;
  ProgressState progress{false, -1};
  HostRunOptions options{};
  ImageFileWriter* writer = nullptr;
  bool streamIn = false, streamOut = false;  // the image comes on standard input / goes to standard output
  int standardInput = -1;      // the nameless file standard input's image was copied into
  std::string streamFile;      // the file standard output's image is written to before it is sent
  std::vector<std::string> notes;
  std::vector<PageWindow> windows;  // the windows the pages ran through
  FileIdentity storedBefore[2];     // a store: the pair's files before the run (8-bit, 16-bit)
  OSErr result = noErr;
  OSErr logResult = noErr;     // the plug-in's report on its text log record (0: written or none)
  bool written = true;
  std::string why;
};

// Gives back what the steps took and returns status.
int EndRun(RunJob* job, int status) {
  // The page's memory goes back to the system on threads (the process's end would free it on one).
  ImageFile& picture = job->picture;
  ReleaseMemory(picture.pixels.data(), picture.pixels.capacity(), PrefaultThreads());
  ReleaseMemory(picture.original16.data(), picture.original16.capacity() * sizeof(uint16_t), PrefaultThreads());
  if (job->standardInput >= 0) ::close(job->standardInput);
  if (!job->streamFile.empty()) (void)::unlink(job->streamFile.c_str());
  if (job->docMade) ReleaseDocumentOverPicture(&job->doc);
  HostFreeScripting(&job->scripting);
  if (job->pluginLoaded) HostUnloadPlugin(&job->plugin);
  return status;
}

// A page whose samples would not fit the memory limit runs with its rows in a temporary file
// (not under a mask, which needs the whole picture; store and discard keep the in-memory run).
bool Streams(const RunJob& job, const ImageFile& page) {
  return job.mayStream && PageWorkingBytes(page) > uint64_t(job.req.memoryLimit) &&
         !(page.meta.kind == kFilePNG && page.meta.interlace != 0);  // its rows come only at the end
}

// ---- standard streams -----------------------------------------------------------------------------
// The file ending of a format word (--format, or the FORMAT of FORMAT:-), or null.
const char* FormatEnding(const std::string& word) {
  std::string w;
  for (char c : word) w += char(std::tolower(static_cast<unsigned char>(c)));
  if (w == "tiff" || w == "tif") return ".tif";
  if (w == "png") return ".png";
  if (w == "jpeg" || w == "jpg") return ".jpg";
  if (w == "webp") return ".webp";
  return nullptr;
}

// Whether an argument names a standard stream: "-", or ImageMagick's FORMAT:- (png:-). *format
// gets the FORMAT ("" for a bare "-").
bool IsStreamName(const std::string& argument, std::string* format) {
  if (argument == "-") {
    format->clear();
    return true;
  }
  const size_t colon = argument.size() > 2 ? argument.size() - 2 : std::string::npos;
  if (colon == std::string::npos || argument.compare(colon, 2, ":-") != 0) return false;
  *format = argument.substr(0, colon);
  return FormatEnding(*format) != nullptr;
}

// Copies standard input whole into a nameless file (it cannot be read twice), within the run's
// memory budget; the run then reads the image through /proc/self/fd. kGoOn, or the status.
int TakeStandardInput(RunJob* job) {
  std::string why;
  const int fd = OpenNamelessFile(RowFileFolder(""), &why);
  if (fd < 0) return Fail("standard input cannot be kept for reading: " + why);
  job->standardInput = fd;
  const int64_t limit = job->req.memoryLimit >= 0 ? job->req.memoryLimit : DefaultMemoryLimit();
  std::vector<char> buffer(1 << 20);
  int64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR && !gInterrupted) continue;
    if (n < 0) return gInterrupted ? Cancelled("nothing written") : Fail(std::string("cannot read standard input: ") + std::strerror(errno));
    if (n == 0) break;
    total += n;
    if (total > limit)
      return Fail("standard input holds more than the run's memory budget (" + std::to_string(limit >> 20) +
                  " MiB; --memory SIZE to raise it, or give the file's name)");
    if (!WriteAt(fd, buffer.data(), size_t(n), off_t(total - n))) return Fail(std::string("cannot keep standard input: ") + std::strerror(errno));
  }
  if (total == 0) return Fail("standard input holds no image");
  job->input = gStandardInputPath = "/proc/self/fd/" + std::to_string(fd);
  return kGoOn;
}

// Sends the written image to standard output and removes its file. kExitOK, or the status.
int SendStandardOutput(RunJob* job) {
  const int fd = ::open(job->streamFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail("the result cannot be read back for standard output: " + std::string(std::strerror(errno)));
  std::fflush(stdout);
  std::vector<char> buffer(1 << 20);
  bool ok = true;
  for (ssize_t n; ok && (n = ::read(fd, buffer.data(), buffer.size())) != 0;) {
    if (n < 0) {
      ok = errno == EINTR;
      continue;
    }
    for (ssize_t sent = 0; ok && sent < n;) {
      const ssize_t w = ::write(STDOUT_FILENO, buffer.data() + sent, size_t(n - sent));
      if (w > 0) sent += w;
      else ok = w < 0 && errno == EINTR && !gInterrupted;
    }
  }
  const int error = errno;
  ::close(fd);
  (void)::unlink(job->streamFile.c_str());
  job->streamFile.clear();
  if (!ok) return gInterrupted ? Cancelled("the output was cut short") : Fail(std::string("cannot write to standard output: ") + std::strerror(error));
  return kExitOK;
}

// ---- parse --------------------------------------------------------------------------------------
int ParseRun(int argc, char** argv, RunRequest* req) {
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
                                 {"threads", required_argument, nullptr, 'T'},
                                 {"format", required_argument, nullptr, 'F'},
                                 {"quality", required_argument, nullptr, 'Q'},
                                 {"help", no_argument, nullptr, 'h'},
                                 {nullptr, 0, nullptr, 0}};
  req->prefs = DefaultPrefsFolder();
  optind = 1;
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, "s:m:r:p:P:fqo:j:h", longs, nullptr)) != -1;) {
    switch (c) {
      case 's': req->settings.push_back(optarg); break;
      case 'm': req->maskPath = optarg; break;
      case 'r':
        if (!ParseRectangle(optarg, req->rect))
          return Usage(std::string("bad rectangle '") + optarg + "' (want X,Y,W,H: whole numbers, W and H at least 1, each at most 1073741824)", "run");
        req->haveRect = true;
        break;
      case 'p':
        if (!*optarg) return Usage("--prefs needs a folder (an empty name would silently mean the current folder)", "run");
        req->prefs = AbsolutePath(optarg);
        break;
      case 'P': req->pluginDir = optarg; break;
      case 'f': req->force = true; break;
      case 'q': req->quiet = true; break;
      case 'B': req->forceProgress = true; break;
      case 'o': req->outDir = optarg; break;
      case 'j':
        if (!ParseWholeNumber(optarg, 1, 4096, &req->jobs)) return Usage(std::string("bad --jobs '") + optarg + "' (want 1 to 4096)", "run");
        break;
      case 'L': req->listPath = optarg; break;
      case 'C':
        req->writeOptions.compression = ImageCompressionNamed(optarg);
        if (req->writeOptions.compression < 0)
          return Usage(std::string("unknown compression '") + optarg + "' (none, lzw, deflate, packbits)", "run");
        break;
      case 'M':
        if (!ParseMemorySize(optarg, &req->memoryLimit))
          return Usage(std::string("bad --memory '") + optarg + "' (want a size such as 300M or 2G, at least 64K)", "run");
        break;
      case 'T': {
        int64_t threads = 0;
        if (!ParseWholeNumber(optarg, 0, 1024, &threads))
          return Usage(std::string("bad --threads '") + optarg + "' (want 0 to 1024; 0: as many as may run)", "run");
        // Each plug-in carries its own copy of the transforms, which take their thread count from
        // the environment: so the setting goes there, for this run and a batch's children.
        ::setenv("MASKKIT_THREADS", std::to_string(threads).c_str(), 1);
        break;
      }
      case 'Q': {
        int64_t q = 0;
        if (!ParseWholeNumber(optarg, 1, 100, &q)) return Usage(std::string("bad --quality '") + optarg + "' (want 1 to 100)", "run");
        req->writeOptions.quality = int32_t(q);
        break;
      }
      case 'F':
        if (!FormatEnding(optarg)) return Usage(std::string("unknown --format '") + optarg + "' (tiff, png, jpeg or webp)", "run");
        req->format = optarg;
        break;
      case 'h': std::fputs(kRunHelp, stdout); return kExitOK;
      default: return BadOption(argv, "run");
    }
  }
  if (argc - optind < 1) return Usage("run needs a PLUGIN and an INPUT", "run");
  req->pluginArg = argv[optind];
  req->inputs.assign(argv + optind + 1, argv + argc);
  return kGoOn;
}

// ---- check --------------------------------------------------------------------------------------
// The edit distance of two names (insertions, deletions, substitutions and swaps of neighbours).
size_t NameDistance(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

// The name of a plug-in in the folders (or of the family) closest to a misspelled one, when one
// is close enough to be what was meant; "" otherwise.
std::string NearestPluginName(const std::string& typed, const std::vector<std::string>& folders) {
  std::vector<std::string> names;
  for (const FamilyMember& m : kFamilyMembers) names.push_back(m.name);
  for (const auto& folder : folders)
    if (DIR* d = ::opendir(folder.c_str())) {
      while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n.size() > 3 && n.compare(n.size() - 3, 3, ".so") == 0) names.push_back(n.substr(0, n.size() - 3));
      }
      ::closedir(d);
    }
  std::string best;
  size_t bestDistance = std::max<size_t>(2, typed.size() / 3) + 1;  // at most a third of the name wrong
  for (const auto& n : names) {
    const size_t distance = NameDistance(typed, n);
    if (distance < bestDistance) best = n, bestDistance = distance;
  }
  return best;
}


// The plug-in and its settings; from here on Ctrl-C only sets a flag.
int LoadRunPlugin(const char* programPath, RunJob* job) {
  const RunRequest& req = job->req;
  const std::string pluginPath = FindPlugin(req.pluginArg, PluginFolders(programPath, req.pluginDir));
  if (pluginPath.empty()) {
    const std::string near = req.pluginArg.find('/') == std::string::npos
                                 ? NearestPluginName(req.pluginArg, PluginFolders(programPath, req.pluginDir))
                                 : std::string();
    return Usage("no plug-in '" + req.pluginArg + "' found" + (near.empty() ? "" : "; did you mean '" + near + "'?") +
                     " (see 'maskkit list')",
                 "run");
  }
  if (HostLoadPlugin(pluginPath.c_str(), &job->plugin) != noErr)
    return Fail("cannot load the plug-in " + pluginPath + ": " + HostLoadError());
  job->pluginLoaded = true;
  job->code = job->plugin.properties->operationCode;
  job->kind = job->plugin.properties->kind;
  job->changesNothing = job->kind == kPluginStores || job->kind == kPluginDiscards;
  std::string settingsWhy;
  if (!PrepareFilterSettings(job->code, req.pluginArg, req.settings, &job->scripting, &settingsWhy))
    return Usage(settingsWhy, "run");
  // Ctrl-C (and SIGTERM, SIGHUP, SIGPIPE) only sets a flag from here on: the filter polls it,
  // the writers poll it and remove their temporary file, and a batch forwards it to its children.
  CatchStopSignals();
  SetImageWriteCancelFlag(&gInterrupted);
  return kGoOn;
}

// One input (and an output), or a batch: several inputs, or lists of them, into --out-dir. A
// batch's parent ends here with the batch's status; its children go on as one run each.
int ChooseFiles(RunJob* job) {
  RunRequest& req = job->req;
  const bool stores = job->kind == kPluginStores, discards = job->kind == kPluginDiscards;
  const char* const member = stores ? "store" : "discard";
  std::string inFormat, outFormat;
  // `-` (or FORMAT:-) as the only input without --out-dir: an image on standard input (with
  // --out-dir, or beside other inputs, `-` reads a list of names).
  job->streamIn = !req.inputs.empty() && req.inputs.size() <= 2 && req.outDir.empty() && req.listPath.empty() &&
                  IsStreamName(req.inputs[0], &inFormat);
  if (job->streamIn) {
    if (job->kind == kPluginDiscards) return Usage("discard needs no INPUT", "run");
    if (req.inputs.size() < 2 && !job->changesNothing)
      return Usage("an image on standard input needs an OUTPUT (a file, or - with --format FORMAT)", "run");
    if (req.inputs.size() == 2) job->output = req.inputs[1];
    job->streamOut = !job->output.empty() && IsStreamName(job->output, &outFormat);
    if (job->streamOut) {
      if (outFormat.empty()) outFormat = req.format;
      if (outFormat.empty()) return Usage("standard output needs --format tiff|png|jpeg|webp (or png:- and the like)", "run");
      if (::isatty(STDOUT_FILENO)) return Usage("standard output is a terminal; send the image to a file or a pipe", "run");
      job->streamFile = RowFileFolder("") + "/maskkit-out-" + std::to_string(long(::getpid())) + FormatEnding(outFormat);
      job->output = job->streamFile;
    }
    job->input = "-";
    return kGoOn;
  }
  bool batch = !req.listPath.empty();
  // An OUTPUT of `-` (standard output) beside one INPUT is no list of names.
  const bool toStandardOutput = req.inputs.size() == 2 && req.outDir.empty() && IsStreamName(req.inputs[1], &outFormat);
  for (size_t i = 0; i < (toStandardOutput ? 1 : req.inputs.size()); ++i) batch = batch || req.inputs[i] == "-";
  if (!req.outDir.empty() && req.inputs.size() > 1) batch = true;
  if (batch) {
    if (job->changesNothing)
      return Usage(stores ? "store keeps one image as the second image: give it one INPUT" : "discard needs no INPUT",
                   "run");
    if (req.outDir.empty()) return Usage("several inputs need --out-dir DIR (-o DIR)", "run");
    BatchFile mine;
    const int status = StartBatch(req.listPath, req.inputs, req.outDir, req.pluginArg, req.prefs, req.jobs, req.quiet,
                                  req.forceProgress, req.writeOptions.compression >= 0, &mine);
    if (status != kBatchChild) return status;
    job->input = mine.input;  // a child: one file of the batch, as a single run
    job->output = mine.output;
    job->inBatch = true;
    req.forceProgress = false;
    return kGoOn;
  }
  // Several inputs with --out-dir are a batch, so here there are at most an INPUT and an OUTPUT.
  if (req.inputs.size() < (discards ? 0u : 1u)) return Usage("run needs a PLUGIN and an INPUT", "run");  // discard needs no image
  if (req.inputs.size() > 2) return Usage("too many arguments (several inputs need --out-dir DIR)", "run");
  if (job->changesNothing && !req.outDir.empty())
    return Usage(std::string(member) + " changes no image: --out-dir does not apply", "run");
  if (job->changesNothing && req.writeOptions.compression >= 0)
    return Usage(std::string(member) + " writes no image: --compress does not apply", "run");
  if (job->changesNothing && req.writeOptions.quality >= 0)
    return Usage(std::string(member) + " writes no image: --quality does not apply", "run");
  if (!req.inputs.empty()) job->input = req.inputs[0];
  if (req.inputs.size() == 2 && IsStreamName(req.inputs[1], &outFormat)) {
    if (job->changesNothing) return Usage(std::string(member) + " writes no image: standard output does not apply", "run");
    if (outFormat.empty()) outFormat = req.format;
    if (outFormat.empty()) return Usage("standard output needs --format tiff|png|jpeg|webp (or png:- and the like)", "run");
    if (::isatty(STDOUT_FILENO)) return Usage("standard output is a terminal; send the image to a file or a pipe", "run");
    job->streamOut = true;
    job->streamFile = RowFileFolder("") + "/maskkit-out-" + std::to_string(long(::getpid())) + FormatEnding(outFormat);
    job->output = job->streamFile;
  } else if (req.inputs.size() == 2) {
    job->output = req.inputs[1];
  } else if (!req.outDir.empty()) {
    ::mkdir(req.outDir.c_str(), 0755);
    job->output = JoinPath(req.outDir, OutputNameFor(BaseName(job->input), req.pluginArg));
  } else if (!job->changesNothing) {
    job->output = OutputNameFor(job->input, req.pluginArg);
  }
  if (discards && (!req.maskPath.empty() || req.haveRect))
    return Usage("discard changes no image: --mask and --rect do not apply", "run");
  return kGoOn;
}

// The input and the mask: regular files (a FIFO would block, a folder or device is no image). The
// output: a kind the library writes, a compression it takes, never the input or the mask, never a
// FIFO, device or folder, and not an existing file without --force.
int CheckOutput(const RunJob& job) {
  const RunRequest& req = job.req;
  const std::string& output = job.output;
  if (!job.input.empty() && !job.streamIn && !NotARegularFile(job.input).empty())
    return Fail(job.input + " " + NotARegularFile(job.input) + ", not an image file");
  if (!req.maskPath.empty() && !NotARegularFile(req.maskPath).empty())
    return Fail(req.maskPath + " " + NotARegularFile(req.maskPath) + ", not an image file");
  if (output.empty()) return kGoOn;
  if (ImageFileKindOfName(output) == kFileUnknown)
    return Usage("unknown output type '" + output + "' (use " + ImageFileEndings() + ")", "run");
  if (job.streamOut) return kGoOn;  // written to a file of its own, then sent
  if (!NotARegularFile(output).empty())
    return Fail(output + " " + NotARegularFile(output) + "; the output must be a regular file (or a new name)");
  if (req.writeOptions.compression >= 0 && !CompressionRefusal(output).empty())
    return Usage(CompressionRefusal(output), "run");
  if (req.writeOptions.quality >= 0 && !QualityRefusal(output).empty()) return Usage(QualityRefusal(output), "run");
  if (!job.input.empty() && !job.streamIn && SameFile(job.input, output))
    return Fail("the output would replace the input " + job.input);
  if (!req.maskPath.empty() && SameFile(req.maskPath, output))
    return Fail("the output would replace the mask " + req.maskPath);
  if (Exists(output) && !req.force) return Fail(output + " exists; use --force to overwrite it");
  return kGoOn;
}

// ---- plan ---------------------------------------------------------------------------------------
// Reads the first page (or only its description, for a page that runs by rows or through a
// window) and makes the document the run checks against.
int ReadFirstPage(RunJob* job) {
  RunRequest& req = job->req;
  const std::string& input = job->input;
  if (req.memoryLimit < 0) req.memoryLimit = DefaultMemoryLimit();
  job->mayStream = !job->changesNothing && req.maskPath.empty();
  // A page with a side above 32767 cannot be one document: the combining filters run on a window
  // of it (page_window.h); store refuses it, the others keep the readers' refusal.
  job->combines = job->kind == kPluginCombines;
  const bool stores = job->kind == kPluginStores;
  // The frequency filters take at most kFrequencyMaxSide pixels a side: a page beyond that is
  // refused from the headers, before any page is decoded (which could take gigabytes and minutes).
  if (!input.empty() && job->kind == kPluginFrequency) {
    std::vector<ImageFile> heads;
    std::string headWhy;
    if (!ReadImageFilePages(input, &heads, &headWhy, true))  // a side above 32767: the readers' refusal
      return gInterrupted ? Cancelled("nothing written") : Fail(headWhy);
    for (size_t p = 0; p < heads.size(); ++p)
      if (heads[p].width > kFrequencyMaxSide || heads[p].height > kFrequencyMaxSide)
        return Fail(input + ": " + (heads.size() > 1 ? "page " + std::to_string(p + 1) + " is " : "the image is ") +
                    std::to_string(heads[p].width) + "x" + std::to_string(heads[p].height) + "; " +
                    PluginShortName(req.pluginArg) + " takes at most " + std::to_string(kFrequencyMaxSide) +
                    " pixels a side");
  }
  if (!input.empty() && (stores || job->combines)) {
    ImageFile head;  // a first page that cannot be read even by rows says why (as reading it whole would)
    std::string headWhy;
    if (!ReadImageFileHeader(input, 0, &head, &headWhy, true))
      return gInterrupted ? Cancelled("nothing written") : Fail(headWhy);
    if (PageNeedsWindow(head)) {
      if (stores)
        return Fail(input + ": a page of " + std::to_string(head.width) + "x" + std::to_string(head.height) +
                    " cannot be stored: the second image holds at most 32767 pixels a side");
      job->picture = head;
      job->windowFirst = true;
    }
  }
  if (!input.empty() && job->mayStream && !job->windowFirst) {
    std::vector<ImageFile> heads;
    std::string headWhy;
    if (ReadImageFilePages(input, &heads, &headWhy, true) && !heads.empty() && Streams(*job, heads[0])) {
      job->picture = heads[0];
      job->streamFirst = true;
    }
  }
  // The stages a terminal sees: reading, then the filter's bar (with the time left), then writing.
  const bool showStages = !req.quiet && (req.forceProgress || ::isatty(STDERR_FILENO) != 0);
  if (showStages && !input.empty() && !job->streamFirst && !job->windowFirst)
    std::fprintf(stderr, "\rreading %s\033[K", UserWords(input).c_str());
  if (!input.empty() && !job->streamFirst && !job->windowFirst && !ReadImageFile(input, &job->picture, &job->why))
    return gInterrupted ? Cancelled("nothing written") : Fail(job->why);
  // discard changes no image and runs on one grey pixel (its input, if any, is copied to OUTPUT).
  job->onePixel.width = job->onePixel.height = 1;
  job->onePixel.pixels.assign(1, 0);
  // A page run through a window is checked as a document of the window's size.
  if (job->windowFirst) {
    job->windowShape = job->picture;
    const PageWindow w = WindowOfPage(job->picture, nullptr);
    job->windowShape.width = w.width;
    job->windowShape.height = w.height;
  }
  ImageFile* shown = job->kind == kPluginDiscards ? &job->onePixel
                     : job->windowFirst           ? &job->windowShape
                                                  : &job->picture;
  if (DocumentOverPicture(shown, &job->doc) != noErr)
    return Fail(input + ": " + DescribePicture(job->picture) + " images are not supported");
  job->docMade = true;
  const PluginProperties* properties = job->plugin.properties;
  if (!HostAcceptsDocument(properties, &job->doc))
    return Fail(std::string(properties->name) + " does not accept " + DescribePicture(job->picture) +
                " images (it accepts " + DescribeModes(properties->supportedModes) + ")");
  if (!ModeIsOperated(job->doc.imageMode))  // the filter would hand such images back untouched
    return Fail(PluginShortName(req.pluginArg) + " works on " +
                DescribeOperatedModes(OperatedModes(properties->supportedModes)) + "; this is " +
                ShortPictureKind(job->picture));
  return kGoOn;
}

// The selection mask (of the image's size, 8-bit grey) and the filter rectangle (inside it).
int ReadSelection(RunJob* job) {
  const RunRequest& req = job->req;
  const ImageFile& picture = job->picture;
  if (!req.maskPath.empty()) {
    ImageFile m;
    std::vector<ImageFile> maskHeads;  // beside a page run through a window, the mask is read by rows then
    if (job->windowFirst ? !ReadImageFilePages(req.maskPath, &maskHeads, &job->why, true, true)
                         : !ReadImageFile(req.maskPath, &m, &job->why))
      return Fail(job->why);
    if (job->windowFirst) m = maskHeads[0];
    if (m.width != picture.width || m.height != picture.height)
      return Fail(req.maskPath + ": the mask is " + std::to_string(m.width) + "x" + std::to_string(m.height) +
                  ", the image " + std::to_string(picture.width) + "x" + std::to_string(picture.height));
    if (m.mode != kImageGrey || m.bits != 8 || m.extraPlanes != 0)
      return Fail(req.maskPath + ": the mask must be an 8-bit grey image");
    job->mask = std::move(m.pixels);
  }
  if (req.haveRect) {
    const int32_t* rect = req.rect;
    const std::string size = std::to_string(picture.width) + "x" + std::to_string(picture.height);
    if (rect[0] >= picture.width || rect[1] >= picture.height)
      return Usage("the rectangle lies outside the " + size + " image", "run");
    if (int64_t(rect[0]) + rect[2] > picture.width || int64_t(rect[1]) + rect[3] > picture.height)
      return Usage("the rectangle " + std::to_string(rect[0]) + "," + std::to_string(rect[1]) + "," +
                       std::to_string(rect[2]) + "," + std::to_string(rect[3]) + " extends past the " + size +
                       " image (its right and bottom edges at most " + size + ")",
                   "run");
    if (!job->windowFirst)
      job->doc.filterRect =
          Rect{int16_t(rect[1]), int16_t(rect[0]), int16_t(rect[1] + rect[3]), int16_t(rect[0] + rect[2])};
  }
  return kGoOn;
}

// Every page of a multi-page file, each checked before anything runs; store and discard take the
// first.
int CheckPages(RunJob* job) {
  const RunRequest& req = job->req;
  const std::string& input = job->input;
  const PluginProperties* properties = job->plugin.properties;
  if (job->kind != kPluginDiscards &&
      !ReadImageFilePages(input, &job->pages, &job->why, job->mayStream, job->combines))
    return Fail(job->why);
  std::vector<ImageFile>& pages = job->pages;
  // Later pages with a side above 32767: only the combining filters take them (through a window).
  for (size_t p = 1; p < pages.size() && !job->changesNothing; ++p)
    if (PageNeedsWindow(pages[p]) && !job->combines)
      return Fail(input + ": page " + std::to_string(p + 1) + ": images of more than 32767 pixels a side are not supported");
  // A small page with a mask or rectangle beside a large one is refused below (one size).
  if (job->changesNothing) pages.resize(1);
  const std::string refusal = RefuseFurtherPages(properties, pages, req.haveRect || !req.maskPath.empty(), input);
  if (!refusal.empty()) return Fail(refusal);
  for (size_t p = 1; p < pages.size(); ++p)  // later pages the filter would hand back untouched
    if (!ModeIsOperated(DocumentModeOf(pages[p])))
      return Fail(input + ": page " + std::to_string(p + 1) + " of " + std::to_string(pages.size()) + ": " +
                  PluginShortName(req.pluginArg) + " works on " +
                  DescribeOperatedModes(OperatedModes(properties->supportedModes)) + "; this is " +
                  ShortPictureKind(pages[p]));
  return kGoOn;
}

// The run's options (preferences folder, progress, Ctrl-C, settings) and the output's writer.
int PrepareRun(RunJob* job) {
  const RunRequest& req = job->req;
  ::mkdir(req.prefs.c_str(), 0755);  // the plug-in makes deeper folders itself
  job->progress = ProgressState{!req.quiet && (req.forceProgress || ::isatty(STDERR_FILENO) != 0), -1};
  job->options = HostDefaultRunOptions();
  job->options.preferencesFolder = req.prefs.c_str();
  job->options.progressHook = ShowProgress;
  job->options.abortHook = AskedToStop;
  job->options.hookContext = &job->progress;
  job->options.logResult = &job->logResult;
  if (!job->input.empty()) job->options.documentPath = job->input.c_str();  // the logs name it
  if (FilterHasSettings(job->code)) job->options.scripting = &job->scripting;
  ImageWriteOptions writeOptions = req.writeOptions;  // with the samples of every page, for the TIFF writer's choice of offsets
  for (const ImageFile& page : job->pages) writeOptions.sampleBytes += uint64_t(page.RowBytes()) * uint64_t(page.height);
  job->writer = job->output.empty() ? nullptr : BeginImageFile(job->output, writeOptions, &job->why);
  if (!job->output.empty() && !job->writer) return Fail(job->why);
  return kGoOn;
}

// ---- run ----------------------------------------------------------------------------------------
// Whether page `p` of the file is a smaller copy of its first page that can be made again from
// the filtered first page: marked reduced-resolution (NewSubfileType bit 0, as GDAL's overviews
// and reduced pages are), the first page not, of the first page's kind and no larger.
bool IsReducedCopyOfFirstPage(const std::vector<ImageFile>& pages, size_t p) {
  const TiffMeta& t = pages[p].meta.tiff;
  const TiffMeta& first = pages[0].meta.tiff;
  return p > 0 && pages[p].meta.kind == kFileTIFF && t.haveSubfileType && (t.subfileType & 1) != 0 &&
         !(first.haveSubfileType && (first.subfileType & 1) != 0) && IsReducedLevelOf(pages[0], pages[p]);
}

// Runs every page into the writer: in memory, by rows or through a window as planned.
void RunPages(RunJob* job) {
  const RunRequest& req = job->req;
  const std::string& input = job->input;
  ImageFile& picture = job->picture;
  // Runs that append to the same text and HTML logs take turns (batches, parallel shells).
  const int logLock = RunLogIsSet(req.prefs) ? TakeRunLogLock(req.prefs) : -1;
  if (job->kind == kPluginStores) {  // a store must replace the pair; ReportRun checks it did
    job->storedBefore[0] = IdentityOf(req.prefs + "/PSsecImage");
    job->storedBefore[1] = IdentityOf(req.prefs + "/PSsecImageDup16");
  }
  if (job->kind == kPluginDiscards) {  // one run on the one-pixel document; an INPUT is copied to OUTPUT
    job->result = RunFilterOnPicture(&job->plugin, &job->options, {}, nullptr, &job->onePixel);
    if ((job->result == noErr || job->result == fnfErr) && job->writer)
      job->written = WriteImagePage(job->writer, picture, &job->notes, &job->why);
  } else {
    const std::string rowFolder = RowFileFolder(job->output);
    const Rect* filterRect = req.haveRect ? &job->doc.filterRect : nullptr;
    ImageFile firstBefore, firstAfter;  // a pyramid's first page before and after the filter
    for (size_t p = 0; p < job->pages.size() && job->result == noErr && job->written && !gInterrupted; ++p) {
      // A run takes the settings' playback: each later page gets them again (the figures
      // reported are the last page's).
      if (p > 0 && FilterHasSettings(job->code)) {
        HostFreeScripting(&job->scripting);
        std::string settingsWhy;
        if (!PrepareFilterSettings(job->code, req.pluginArg, req.settings, &job->scripting, &settingsWhy)) {
          job->result = memFullErr;
          break;
        }
      }
      if (PageNeedsWindow(job->pages[p])) {
        if (job->progress.show && job->writer)
          std::fprintf(stderr, "\r%s: page %zu through a window", input.c_str(), p + 1);
        PageWindow w{};
        job->result = RunFilterOnPageWindow(&job->plugin, &job->options, req.memoryLimit,
                                            req.haveRect ? req.rect : nullptr, req.maskPath, input, int32_t(p),
                                            rowFolder, job->writer, &picture, &w, &job->notes, &job->written,
                                            &job->why);
        job->windows.push_back(w);
        continue;
      }
      if (p == 0 ? job->streamFirst : Streams(*job, job->pages[p])) {
        if (job->progress.show && job->writer) std::fprintf(stderr, "\r%s: page %zu by rows", input.c_str(), p + 1);
        job->result = RunFilterOnStreamedPage(&job->plugin, &job->options, req.memoryLimit, filterRect, input,
                                              int32_t(p), rowFolder, job->writer, &picture, &job->notes,
                                              &job->written, &job->why);
        continue;
      }
      if (p > 0 && !ReadImageFilePage(input, int32_t(p), &picture, &job->why)) job->written = false;
      // A pyramid's reduced pages are made again from the filtered first page, not filtered as
      // they are (the mark unscaled at their top left would show in another place).
      const bool reduced = job->written && !firstBefore.pixels.empty() && IsReducedCopyOfFirstPage(job->pages, p);
      if (reduced) {
        RebuildReducedLevel(firstBefore, firstAfter, &picture);
        picture.meta.tiff.rebuiltFrom = 0;
      }
      // A page's sub-images (a pyramid's smaller levels) are made again from the filtered page
      // in the same way; they wait beside it while the filter runs.
      std::vector<ImageFile> levels;
      ImageFile pageBefore;
      if (job->written && !reduced && !picture.meta.tiff.levels.empty()) {
        levels = std::move(picture.meta.tiff.levels);
        picture.meta.tiff.levels.clear();
        pageBefore = picture;
      }
      if (p == 0 && job->written && job->pages.size() > 1 && !req.haveRect && job->mask.empty()) {
        bool pyramid = false;
        for (size_t q = 1; q < job->pages.size() && !pyramid; ++q) pyramid = IsReducedCopyOfFirstPage(job->pages, q);
        if (pyramid) firstBefore = picture;
      }
      if (job->written && !reduced)
        job->result = RunFilterOnPicture(&job->plugin, &job->options, job->mask, filterRect, &picture);
      if (p == 0 && !firstBefore.pixels.empty() && job->result == noErr) firstAfter = picture;
      if (!levels.empty() && job->result == noErr) {
        const bool same = picture.width == pageBefore.width && picture.height == pageBefore.height &&
                          picture.mode == pageBefore.mode && picture.bits == pageBefore.bits &&
                          picture.Planes() == pageBefore.Planes();
        for (ImageFile& level : levels)
          if (same && IsReducedLevelOf(picture, level)) {
            RebuildReducedLevel(pageBefore, picture, &level);
            level.meta.tiff.rebuiltFrom = int32_t(p);
          }
        picture.meta.tiff.levels = std::move(levels);
      }
      if (job->written && job->result == noErr && job->writer) {
        if (job->progress.show) std::fprintf(stderr, "\rwriting %s", job->output.c_str());
        job->written = WriteImagePage(job->writer, picture, &job->notes, &job->why);
      }
    }
  }
  ReleaseRunLogLock(logLock);
  if (job->progress.show) std::fputs("\r\033[K", stderr);
}

// ---- report -------------------------------------------------------------------------------------
// Ends the output (kept only when the run is complete) and says what happened.
int ReportRun(RunJob* job) {
  const RunRequest& req = job->req;
  const std::string& output = job->output;
  const ImageFile& picture = job->picture;
  const bool stores = job->kind == kPluginStores, discards = job->kind == kPluginDiscards;
  // Discarding when nothing is stored leaves the state asked for: no failure.
  const bool nothingToDiscard = job->result == fnfErr && discards;
  const bool complete = (job->result == noErr || nothingToDiscard) && job->written && !gInterrupted;
  // Ctrl-C may come while the file is closed, after the rows: the writer drops it then, and the
  // run is cancelled like any other.
  if (job->writer && !EndImageFile(job->writer, complete, &job->why) && complete)
    return gInterrupted ? Cancelled(output + " not written") : Fail(job->why);
  if (job->result == userCanceledErr) return Cancelled("nothing written");
  if (gInterrupted && !job->changesNothing)
    return Cancelled(output.empty() || job->result != noErr ? "nothing written" : output + " not written");
  if (job->result != noErr && !nothingToDiscard) {
    // A failed store leaves the pair as it was: say so only when there is one.
    const bool kept = stores && FileBytes(req.prefs + "/PSsecImage") > 0;
    const int32_t w = req.haveRect ? req.rect[2] : picture.width, h = req.haveRect ? req.rect[3] : picture.height;
    return Fail(DescribeFilterResult(job->result, job->code, w, h) + (kept ? "; the one stored before is kept" : ""));
  }
  if (!job->written) return Fail(job->why);
  // The store plug-in reports no failure to publish its files (a cancel while it derives the other
  // copy, a full disk): a store that says "stored" must have replaced the pair.
  if (stores && SameIdentity(IdentityOf(req.prefs + "/PSsecImage"), job->storedBefore[0]) &&
      SameIdentity(IdentityOf(req.prefs + "/PSsecImageDup16"), job->storedBefore[1])) {
    const bool kept = job->storedBefore[0].exists || job->storedBefore[1].exists;
    if (gInterrupted) return Cancelled(kept ? "the second image stored before is kept" : "nothing was stored");
    return Fail("the second image could not be stored (its files were not replaced)" +
                std::string(kept ? "; the one stored before is kept" : ""));
  }
  const std::string figures = DescribeFilterFigures(job->code, &job->scripting, job->picture.bits);
  if (!req.quiet && !figures.empty()) std::fprintf(stderr, "%s: %s\n", gProgram, figures.c_str());
  for (const auto& note : job->notes) std::fprintf(stderr, "%s: %s\n", gProgram, UserWords(note).c_str());
  NoteUnloggedRun(req.prefs, job->logResult);  // even with -q: it says what did not happen
  if (!req.quiet && job->combines) NoteSizeMismatch(req.prefs, picture, req.haveRect, req.rect);
  if (!req.quiet && !job->windows.empty())
    std::fprintf(stderr, "%s: note: %s a side above 32767; the filter ran on the %dx%d pixels from (%d,%d), so the mark covers at most those\n",
                 gProgram,
                 job->windows.size() > 1 ? ("pages have (" + std::to_string(job->windows.size()) + ")").c_str()
                                         : "the page has",
                 job->windows[0].width, job->windows[0].height, job->windows[0].left, job->windows[0].top);
  if (!req.quiet && stores && !PictureHasFullWhite(picture))
    std::fprintf(stderr, "%s: warning: %s\n", gProgram, kNoFullWhiteNote);
  if (!req.quiet && !job->inBatch) {
    if (stores)
      std::fprintf(stderr, "%s: stored %s (%dx%d, %s%s) as the second image\n", gProgram, UserWords(job->input).c_str(),
                   picture.width, picture.height, DescribePicture(picture).c_str(),
                   picture.meta.pages > 1 ? ("; its first page of " + std::to_string(picture.meta.pages)).c_str() : "");
    else if (discards)
      std::fprintf(stderr, "%s: %s\n", gProgram,
                   nothingToDiscard ? DescribeResult(job->result, job->code).c_str()
                                    : "the stored second image is discarded");
    if (!output.empty())
      std::fprintf(stderr, "%s: wrote %s\n", gProgram, job->streamOut ? "standard output" : output.c_str());
  }
  return kExitOK;
}

}  // namespace

int CommandRun(int argc, char** argv) {
  // The pages of a stack are read one after the other: its file stays open between them.
  struct KeepOpen {
    KeepOpen() { KeepImageFilesOpen(true); }
    ~KeepOpen() { KeepImageFilesOpen(false); }
  } keepOpen;
  RunJob job;
  HostInitScripting(&job.scripting);
  int status = ParseRun(argc, argv, &job.req);
  if (status == kGoOn) status = LoadRunPlugin(argv[0], &job);
  if (status == kGoOn) status = ChooseFiles(&job);
  if (status == kGoOn) status = CheckOutput(job);
  if (status == kGoOn && job.streamIn) status = TakeStandardInput(&job);
  if (status == kGoOn) status = ReadFirstPage(&job);
  if (status == kGoOn) status = ReadSelection(&job);
  if (status == kGoOn) status = CheckPages(&job);
  if (status == kGoOn) status = PrepareRun(&job);
  if (status == kGoOn) {
    RunPages(&job);
    status = ReportRun(&job);
    if (status == kExitOK && job.streamOut) status = SendStandardOutput(&job);
  }
  return EndRun(&job, status);
}

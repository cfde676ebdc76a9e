// maskkit: the command-line host. Loads a filter plug-in of the family, reads a TIFF or PNG
// image, runs one whole filter run on it through the host driver exactly as an image editor
// would, and writes the result. Also lists the plug-ins, shows and sets the run preferences, and
// shows or exports the stored second image.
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
#include <new>
#include <string>
#include <vector>

#include "host/host_driver.h"
#include "image_file.h"
#include "platform/text_encoding.h"
#include "run_support.h"

#ifndef MASKKIT_VERSION
#define MASKKIT_VERSION "0"
#endif

namespace {

constexpr int kExitOK = 0, kExitFail = 1, kExitUsage = 2, kExitCancel = 130;

const char* gProgram = "maskkit";
volatile sig_atomic_t gInterrupted = 0;

void OnInterrupt(int) { gInterrupted = 1; }

int Fail(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", gProgram, message.c_str());
  return kExitFail;
}

int Usage(const std::string& message, const char* command) {
  std::fprintf(stderr, "%s: %s\n", gProgram, message.c_str());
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
    "  run PLUGIN INPUT [OUTPUT]  run one filter on an image\n"
    "  list                       list the plug-ins found, with the images they accept\n"
    "  prefs                      show the run preferences; set the text log's path\n"
    "  second                     show the stored second image; export it to a file\n"
    "\n"
    "  -h, --help     show this help, or a command's help after the command\n"
    "  -V, --version  show the version\n"
    "\n"
    "A typical session: store a binary mark image, then overlay it on another image:\n"
    "  maskkit run store mark.png\n"
    "  maskkit run overlay photo.tif photo-marked.tif\n";

const char kRunHelp[] =
    "Usage: maskkit run [OPTION]... PLUGIN INPUT [OUTPUT]\n"
    "Run the filter PLUGIN on the image INPUT and write the result to OUTPUT.\n"
    "\n"
    "PLUGIN is a plug-in's name (store, discard, or, and, equivalence, overlay), found in the\n"
    "plug-in folders, or the path of a plug-in library. INPUT is a TIFF or PNG file; it is\n"
    "never changed. OUTPUT's extension (.tif, .tiff, .png) chooses its format; without\n"
    "OUTPUT the result goes beside INPUT with the plug-in's name added (photo-overlay.tif).\n"
    "The store and discard filters change no image and write OUTPUT only when it is given.\n"
    "\n"
    "  -m, --mask FILE      selection: an 8-bit grey image of INPUT's size; 255 is fully\n"
    "                       selected, 0 not at all; the result is blended under it\n"
    "  -r, --rect X,Y,W,H   filter only this rectangle (pixels; X,Y its top left corner)\n"
    "  -p, --prefs DIR      the preferences folder, which holds the stored second image\n"
    "                       (default: $XDG_CONFIG_HOME/maskkit/Preferences)\n"
    "  -P, --plugins DIR    look for plug-ins in DIR first\n"
    "  -f, --force          overwrite OUTPUT if it exists\n"
    "  -q, --quiet          no progress bar and no summary\n"
    "      --progress       show the progress bar even when standard error is not a terminal\n"
    "  -h, --help           show this help\n";

const char kListHelp[] =
    "Usage: maskkit list [OPTION]...\n"
    "List the plug-ins found in the plug-in folders, with their names, categories and the\n"
    "image modes and depths they accept.\n"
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

std::string DefaultPrefsFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg) return std::string(xdg) + "/maskkit/Preferences";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : ".") + "/.config/maskkit/Preferences";
}

bool Exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

std::string AbsolutePath(const std::string& p) {
  if (!p.empty() && p[0] == '/') return p;
  char cwd[PATH_MAX];
  if (!::getcwd(cwd, sizeof cwd)) return p;
  return std::string(cwd) + "/" + p;
}

bool ParseRect(const char* text, int32_t v[4]) {
  char tail = 0;
  return std::sscanf(text, "%d,%d,%d,%d%c", &v[0], &v[1], &v[2], &v[3], &tail) == 4 && v[0] >= 0 &&
         v[1] >= 0 && v[2] > 0 && v[3] > 0;
}

// ---- progress bar ------------------------------------------------------------------------------
struct ProgressState {
  bool show;
  int lastPermille;
};

void ShowProgress(void* context, int32_t done, int32_t total) {
  auto* p = static_cast<ProgressState*>(context);
  if (!p->show || total <= 0) return;
  const int permille = int(int64_t(done) * 1000 / total);
  if (permille == p->lastPermille) return;
  p->lastPermille = permille;
  const int width = 40, filled = permille * width / 1000;
  char bar[width + 1];
  for (int i = 0; i < width; ++i) bar[i] = i < filled ? '#' : '.';
  bar[width] = 0;
  std::fprintf(stderr, "\r[%s] %3d%%", bar, permille / 10);
  std::fflush(stderr);
}

uint8_t AskedToStop(void*) { return gInterrupted ? 1 : 0; }

std::string OutputNameFor(const std::string& input, const std::string& plugin) {
  std::string base = plugin;
  const size_t slash = base.rfind('/');
  if (slash != std::string::npos) base = base.substr(slash + 1);
  if (base.size() > 3 && base.compare(base.size() - 3, 3, ".so") == 0) base.resize(base.size() - 3);
  const size_t dot = input.rfind('.');
  const size_t dirEnd = input.rfind('/');
  if (dot == std::string::npos || (dirEnd != std::string::npos && dot < dirEnd)) return input + "-" + base + ".tif";
  return input.substr(0, dot) + "-" + base + input.substr(dot);
}

// ---- run ---------------------------------------------------------------------------------------
int CommandRun(int argc, char** argv) {
  static const option longs[] = {{"mask", required_argument, nullptr, 'm'},
                                 {"rect", required_argument, nullptr, 'r'},
                                 {"prefs", required_argument, nullptr, 'p'},
                                 {"plugins", required_argument, nullptr, 'P'},
                                 {"force", no_argument, nullptr, 'f'},
                                 {"quiet", no_argument, nullptr, 'q'},
                                 {"progress", no_argument, nullptr, 'B'},
                                 {"help", no_argument, nullptr, 'h'},
                                 {nullptr, 0, nullptr, 0}};
  bool forceProgress = false;
  std::string maskPath, prefs = DefaultPrefsFolder(), pluginDir;
  bool quiet = false, force = false, haveRect = false;
  int32_t rect[4] = {0, 0, 0, 0};
  optind = 1;
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, "+m:r:p:P:fqh", longs, nullptr)) != -1;) {
    switch (c) {
      case 'm': maskPath = optarg; break;
      case 'r':
        if (!ParseRect(optarg, rect)) return Usage(std::string("bad rectangle '") + optarg + "' (want X,Y,W,H)", "run");
        haveRect = true;
        break;
      case 'p': prefs = AbsolutePath(optarg); break;
      case 'P': pluginDir = optarg; break;
      case 'f': force = true; break;
      case 'q': quiet = true; break;
      case 'B': forceProgress = true; break;
      case 'h': std::fputs(kRunHelp, stdout); return kExitOK;
      default: return BadOption(argv, "run");
    }
  }
  const int rest = argc - optind;
  if (rest < 2 || rest > 3) return Usage(rest < 2 ? "run needs a PLUGIN and an INPUT" : "too many arguments", "run");
  const std::string pluginArg = argv[optind], input = argv[optind + 1];

  const std::string pluginPath = FindPlugin(pluginArg, PluginFolders(argv[0], pluginDir));
  if (pluginPath.empty()) return Fail("no plug-in '" + pluginArg + "' found (see 'maskkit list')");
  HostPlugin plugin{};
  if (HostLoadPlugin(pluginPath.c_str(), &plugin) != noErr)
    return Fail("cannot load the plug-in " + pluginPath + ": " + HostLoadError());
  const int16_t code = plugin.properties->operationCode;
  const bool changesNothing = code == 3 || code == 4;
  std::string output = rest == 3 ? argv[optind + 2] : (changesNothing ? std::string() : OutputNameFor(input, pluginArg));
  auto done = [&](int status) {
    HostUnloadPlugin(&plugin);
    return status;
  };
  if (!output.empty()) {
    if (ImageFileKindOfName(output) == kFileUnknown)
      return done(Usage("unknown output type '" + output + "' (use .tif, .tiff or .png)", "run"));
    if (Exists(output) && !force) return done(Fail(output + " exists; use --force to overwrite it"));
    if (AbsolutePath(output) == AbsolutePath(input)) return done(Fail("the output would replace the input " + input));
  }

  ImageFile picture;
  std::string why;
  if (!ReadImageFile(input, &picture, &why)) return done(Fail(why));
  HostDocument doc{};
  if (DocumentOverPicture(&picture, &doc) != noErr)
    return done(Fail(input + ": " + DescribePicture(picture) + " images are not supported"));
  auto finish = [&](int status) {
    ReleaseDocumentOverPicture(&doc);
    return done(status);
  };
  if (!HostAcceptsDocument(plugin.properties, &doc))
    return finish(Fail(std::string(plugin.properties->name) + " does not accept " + DescribePicture(picture) +
                       " images (it accepts " + DescribeModes(plugin.properties->supportedModes) + ")"));

  std::vector<uint8_t> mask;
  if (!maskPath.empty()) {
    ImageFile m;
    if (!ReadImageFile(maskPath, &m, &why)) return finish(Fail(why));
    if (m.width != picture.width || m.height != picture.height)
      return finish(Fail(maskPath + ": the mask is " + std::to_string(m.width) + "x" + std::to_string(m.height) +
                         ", the image " + std::to_string(picture.width) + "x" + std::to_string(picture.height)));
    if (m.mode != kImageGrey || m.bits != 8 || m.extraPlanes != 0)
      return finish(Fail(maskPath + ": the mask must be an 8-bit grey image"));
    mask = m.pixels;
    if (HostAddDocumentMask(&doc) != noErr) return finish(Fail("out of memory"));
    std::memcpy(doc.mask, mask.data(), mask.size());
  }
  if (haveRect) {
    if (int64_t(rect[0]) + rect[2] > picture.width || int64_t(rect[1]) + rect[3] > picture.height)
      return finish(Usage("the rectangle lies outside the " + std::to_string(picture.width) + "x" +
                          std::to_string(picture.height) + " image", "run"));
    doc.filterRect = Rect{int16_t(rect[1]), int16_t(rect[0]), int16_t(rect[1] + rect[3]), int16_t(rect[0] + rect[2])};
  }

  ImageFile original;  // the picture before filtering, for the blend under a mask
  if (!mask.empty()) original = picture;
  ::mkdir(prefs.c_str(), 0755);  // the plug-in makes deeper folders itself
  ProgressState progress{!quiet && (forceProgress || ::isatty(STDERR_FILENO) != 0), -1};
  HostRunOptions options = HostDefaultRunOptions();
  options.preferencesFolder = prefs.c_str();
  options.progressHook = ShowProgress;
  options.abortHook = AskedToStop;
  options.hookContext = &progress;
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  struct sigaction previous {};
  sigaction(SIGINT, &sa, &previous);
  HostRunLog log{};
  const OSErr result = HostRunFilter(&plugin, &doc, &options, &log);
  sigaction(SIGINT, &previous, nullptr);
  if (progress.show) std::fputs("\r\033[K", stderr);
  HostFreeRunLog(&log);
  if (result == userCanceledErr || gInterrupted) {
    std::fprintf(stderr, "%s: cancelled; nothing written\n", gProgram);
    return finish(kExitCancel);
  }
  // Discarding when nothing is stored leaves the state asked for: no failure.
  const bool nothingToDiscard = result == fnfErr && code == 4;
  if (result != noErr && !nothingToDiscard) return finish(Fail(DescribeResult(result, code)));

  if (!mask.empty()) BlendUnderMask(original, mask, &picture);  // the filter worked in place
  if (!output.empty() && !WriteImageFile(output, picture, &why)) return finish(Fail(why));
  if (!quiet) {
    if (code == 3)
      std::fprintf(stderr, "%s: stored %s (%dx%d, %s) as the second image\n", gProgram, input.c_str(),
                   picture.width, picture.height, DescribePicture(picture).c_str());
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
  for (int c; (c = getopt_long(argc, argv, "+P:h", longs, nullptr)) != -1;) {
    if (c == 'P') pluginDir = optarg;
    else if (c == 'h') { std::fputs(kListHelp, stdout); return kExitOK; }
    else return BadOption(argv, "list");
  }
  if (optind != argc) return Usage("list takes no arguments", "list");
  std::vector<std::string> seen;
  int found = 0;
  for (const auto& folder : PluginFolders(argv[0], pluginDir)) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) continue;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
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
      const std::string path = ::realpath((folder + "/" + n).c_str(), resolved) ? resolved : folder + "/" + n;
      if (HostLoadPlugin(path.c_str(), &p) != noErr) continue;
      std::printf("%-12s %s (%s)\n             accepts %s\n             %s\n", shortName.c_str(), p.properties->name,
                  p.properties->category, DescribeModes(p.properties->supportedModes).c_str(),
                  path.c_str());
      HostUnloadPlugin(&p);
      ++found;
    }
  }
  if (!found) return Fail("no plug-ins found; build them, or name their folder with --plugins");
  return kExitOK;
}

// ---- prefs -------------------------------------------------------------------------------------
// The colon path of the toolkit for a POSIX path: volume "Root" is "/".
std::string ColonPathOf(const std::string& posix) {
  std::string out = "Root";
  size_t i = 0;
  while (i < posix.size()) {
    while (i < posix.size() && posix[i] == '/') ++i;
    const size_t j = posix.find('/', i);
    std::string part = posix.substr(i, j == std::string::npos ? std::string::npos : j - i);
    if (!part.empty()) {
      for (char& c : part)
        if (c == ':') c = '/';
      out += ":" + part;
    }
    if (j == std::string::npos) break;
    i = j;
  }
  return out;
}

std::string PosixPathOf(const std::string& colon) {
  if (colon.rfind("Root:", 0) != 0) return colon;
  std::string out;
  size_t i = 5;
  while (i <= colon.size()) {
    const size_t j = colon.find(':', i);
    std::string part = colon.substr(i, j == std::string::npos ? std::string::npos : j - i);
    for (char& c : part)
      if (c == '/') c = ':';
    out += "/" + part;
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return out;
}

std::string ToUTF8(const std::string& roman) {
  std::vector<char> out(roman.size() * 3 + 1);
  if (MacRomanToUTF8(reinterpret_cast<const unsigned char*>(roman.data()), roman.size(), out.data(), out.size()) < 0)
    return roman;
  return out.data();
}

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
  for (int c; (c = getopt_long(argc, argv, "+l:cp:h", longs, nullptr)) != -1;) {
    switch (c) {
      case 'l': setLog = true; logPath = optarg; break;
      case 'c': clearLog = true; break;
      case 'p': prefs = AbsolutePath(optarg); break;
      case 'h': std::fputs(kPrefsHelp, stdout); return kExitOK;
      default: return BadOption(argv, "prefs");
    }
  }
  if (optind != argc) return Usage("prefs takes no arguments", "prefs");
  if (setLog && clearLog) return Usage("--set-log and --clear-log exclude each other", "prefs");
  PreferenceFile file = ReadPreferenceFile(prefs);
  if (setLog || clearLog) {
    std::string colon;
    if (setLog) {
      const std::string absolute = AbsolutePath(logPath);
      std::vector<unsigned char> roman(absolute.size() * 2 + 8);
      const long n = UTF8ToMacRoman(absolute.c_str(), roman.data(), roman.size());
      if (n < 0) return Fail("the path is not valid UTF-8");
      colon = ColonPathOf(std::string(reinterpret_cast<char*>(roman.data()), size_t(n)));
      if (colon.size() >= size_t(kPrefStringMax)) return Fail("the path is too long for the preference file");
    }
    file.strings[2] = colon;
    std::string why;
    if (!WritePreferenceFile(prefs, file, &why)) return Fail(why);
    file.exists = true;
  }
  static const char* const kUnits[] = {"pixel", "micrometre", "millimetre", "centimetre", "metre", "kilometre",
                                       "inch", "foot", "mile", "thou", "nanometre"};
  const float unit = PrefUnitIndex(file);
  std::printf("preferences folder  %s%s\n", prefs.c_str(), file.exists ? "" : " (no preference file yet)");
  if (std::isnan(unit))
    std::printf("calibration unit    unset\n");
  else if (unit >= 0.0f && unit <= 10.0f)
    std::printf("calibration unit    %d (%s)\n", int(unit), kUnits[int(unit)]);
  else
    std::printf("calibration unit    %.9g (unknown)\n", double(unit));
  std::printf("pixel size          %.9g\n", double(PrefPixelSize(file)));
  const std::string& log = file.strings[2];
  if (log.empty())
    std::printf("text log            none\n");
  else
    std::printf("text log            %s\n                    (%s)\n", ToUTF8(PosixPathOf(log)).c_str(), ToUTF8(log).c_str());
  return kExitOK;
}

// ---- second ------------------------------------------------------------------------------------
// One file of the second image as the program finds it. It is read with checks of its own (the
// program does not go through the plug-in): its header must say one or three planes and the file
// must hold the rows the header promises, before anything is allocated for them.
struct StoredImage {
  enum State { kMissing, kPresent, kUnreadable, kDamaged } state = kMissing;
  std::string why;  // kUnreadable: the reason ("permission denied", ...)
  int16_t depth = 0, width = 0, height = 0;
  std::vector<uint8_t> rows;
};

StoredImage ReadStored(const std::string& path, int sampleBytes, bool withRows) {
  StoredImage s;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return s;
    s.state = StoredImage::kUnreadable;
    s.why = errno == EACCES || errno == EPERM ? "permission denied"
            : errno == EISDIR                 ? "a folder has its name"
                                              : std::strerror(errno);
    return s;
  }
  auto done = [&](StoredImage::State state, const std::string& why = std::string()) {
    ::close(fd);
    s.state = state;
    s.why = why;
    if (state != StoredImage::kPresent) s.rows.clear();
    return s;
  };
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return done(StoredImage::kUnreadable, "it is not a regular file");
  int16_t h[3] = {0, 0, 0};
  if (::pread(fd, h, 6, 0) != 6) return done(StoredImage::kDamaged);
  s.depth = h[0];
  s.width = h[1];
  s.height = h[2];
  const uint64_t bytes = uint64_t(s.depth > 0 ? s.depth : 0) * uint64_t(s.width > 0 ? s.width : 0) *
                         uint64_t(s.height > 0 ? s.height : 0);
  if ((s.depth != sampleBytes && s.depth != 3 * sampleBytes) || s.width < 0 || s.height < 0 ||
      uint64_t(st.st_size) < 6 + bytes)
    return done(StoredImage::kDamaged);
  if (withRows && bytes > 0) {
    try {
      s.rows.resize(size_t(bytes));
    } catch (const std::bad_alloc&) {
      return done(StoredImage::kUnreadable, "it needs " + std::to_string(bytes) + " bytes of memory");
    }
    size_t got = 0;
    while (got < bytes) {
      const ssize_t n = ::pread(fd, s.rows.data() + got, size_t(bytes - got), off_t(6 + got));
      if (n <= 0) break;
      got += size_t(n);
    }
    if (got != bytes) return done(StoredImage::kDamaged);
  }
  return done(StoredImage::kPresent);
}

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
  for (int c; (c = getopt_long(argc, argv, "+e:d:fp:h", longs, nullptr)) != -1;) {
    switch (c) {
      case 'e': exportPath = optarg; break;
      case 'd':
        if (std::strcmp(optarg, "8") != 0 && std::strcmp(optarg, "16") != 0)
          return Usage("--depth is 8 or 16", "second");
        depth = std::atoi(optarg);
        break;
      case 'f': force = true; break;
      case 'p': prefs = AbsolutePath(optarg); break;
      case 'h': std::fputs(kSecondHelp, stdout); return kExitOK;
      default: return BadOption(argv, "second");
    }
  }
  if (optind != argc) return Usage("second takes no arguments", "second");
  if (!exportPath.empty()) {
    if (ImageFileKindOfName(exportPath) == kFileUnknown)
      return Usage("unknown output type '" + exportPath + "' (use .tif, .tiff or .png)", "second");
    if (Exists(exportPath) && !force) return Fail(exportPath + " exists; use --force to overwrite it");
  }
  const StoredImage s8 = ReadStored(prefs + "/PSsecImage", 1, depth == 8 && !exportPath.empty());
  const StoredImage s16 = ReadStored(prefs + "/PSsecImageDup16", 2, depth == 16 && !exportPath.empty());
  if (s8.state == StoredImage::kMissing && s16.state == StoredImage::kMissing) {
    std::printf("no second image is stored in %s\n", prefs.c_str());
    return exportPath.empty() ? kExitOK : Fail("no second image is stored; run the store filter first");
  }
  auto describe = [](const StoredImage& s, int bytesPerSample, const char* missing) -> std::string {
    switch (s.state) {
      case StoredImage::kMissing: return missing;
      case StoredImage::kUnreadable: return "cannot be read: " + s.why;
      case StoredImage::kDamaged: return "damaged";
      default: break;
    }
    const int channels = s.depth / bytesPerSample;
    return std::to_string(s.width) + "x" + std::to_string(s.height) + ", " + std::to_string(channels) +
           (channels == 1 ? " channel" : " channels");
  };
  std::printf("second image (%s)\n", prefs.c_str());
  std::printf("  8 bits   %s\n", describe(s8, 1, "not stored (made from the 16-bit copy when needed)").c_str());
  std::printf("  16 bits  %s\n", describe(s16, 2, "not stored (made from the 8-bit copy when needed)").c_str());
  if (exportPath.empty()) return kExitOK;
  const StoredImage& s = depth == 8 ? s8 : s16;
  switch (s.state) {
    case StoredImage::kMissing: return Fail("no " + std::to_string(depth) + "-bit copy of the second image is stored");
    case StoredImage::kUnreadable: return Fail("the second image cannot be read: " + s.why);
    case StoredImage::kDamaged: return Fail("the second image is damaged; store it again with the store filter");
    default: break;
  }
  ImageFile im;
  im.width = s.width;
  im.height = s.height;
  im.bits = int16_t(depth);
  const int channels = s.depth / (depth / 8);
  im.colourPlanes = int16_t(channels);
  im.mode = channels == 1 ? kImageGrey : kImageRGB;
  im.pixels = s.rows;
  std::string why;
  if (!WriteImageFile(exportPath, im, &why)) return Fail(why);
  std::fprintf(stderr, "%s: wrote %s\n", gProgram, exportPath.c_str());
  return kExitOK;
}

}  // namespace

int main(int argc, char** argv) {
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

// maskkit prefs: the run preferences of a preferences folder (the calibration unit, the pixel
// size, the text log's path), and setting or clearing the text log's path.
#include <getopt.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "command_line.h"
#include "hostkit/run_support.h"
#include "platform/text_encoding.h"
#include "program.h"

namespace {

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

}  // namespace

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
      case 'l': setLog = true; logPath = optarg; break;
      case 'c': clearLog = true; break;
      case 'p':
        if (!*optarg) return Usage("--prefs needs a folder (an empty name would silently mean the current folder)", "prefs");
        prefs = AbsolutePath(optarg);
        break;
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

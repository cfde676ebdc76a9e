// maskkit prefs: the run preferences of a preferences folder (the calibration unit, the pixel
// size, the text log's path), and setting or clearing the text log's path (kept as the platform's
// colon path, through the host layer's converter: hostkit/preferences.h).
#include <getopt.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "command_line.h"
#include "hostkit/preferences.h"
#include "program.h"

// Parses the options, reads the folder's preference file, changes its log path if asked, then
// prints the resulting preferences. The listing comes after the write and from the same in-memory
// record, so it shows the new path. Help, a usage error, or a failed conversion or write returns
// before the listing.
int CommandPrefs(int argc, char** argv) {
  static const option longs[] = {{"set-log", required_argument, nullptr, 'l'},
                                 {"clear-log", no_argument, nullptr, 'c'},
                                 {"prefs", required_argument, nullptr, 'p'},
                                 {"help", no_argument, nullptr, 'h'},
                                 {nullptr, 0, nullptr, 0}};
  std::string prefs = DefaultPrefsFolder(), logPath;
  bool setLog = false, clearLog = false;
  // getopt keeps its position in globals, so the scan is restarted at the first argument; opterr =
  // 0 silences getopt's own messages, leaving the wording to BadOption.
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
    // Stays empty for --clear-log, and an empty string is what the listing below reports as
    // "none".
    std::string colon;
    if (setLog) {
      const OSErr err = LogPathForPreferences(AbsolutePath(logPath), &colon);
      if (err == bdNamErr)
        return Fail("the text log's path " + logPath + " has a name the plug-ins cannot open (a character "
                    "outside Mac OS Roman, or not UTF-8); nothing was changed");
      if (err != noErr) return Fail("the path is too long for the preference file");
    }
    // Only this string is replaced; the rest of the record goes back as it was read.
    file.strings[kPrefLogPathString] = colon;
    std::string why;
    if (!WritePreferenceFile(prefs, file, &why)) return Fail(why);
    // The record was read before the write, so without this a first --set-log would still print
    // "no preference file yet".
    file.exists = true;
  }
  // The position is the stored unit number: 0 is pixel, 6 is inch. A new entry also needs the
  // bound of 10 below raised.
  static const char* const kUnits[] = {"pixel", "micrometre", "millimetre", "centimetre", "metre", "kilometre",
                                       "inch", "foot", "mile", "thou", "nanometre"};
  const float unit = PrefUnitIndex(file);
  std::printf("preferences folder  %s%s\n", prefs.c_str(), file.exists ? "" : " (no preference file yet)");
  // NaN marks an unset unit and fails both range comparisons, so without this test it would print
  // as unknown. The range check keeps the index inside kUnits; int() truncates, so 2.5 shows as 2
  // (millimetre).
  if (std::isnan(unit))
    std::printf("calibration unit    unset\n");
  else if (unit >= 0.0f && unit <= 10.0f)
    std::printf("calibration unit    %d (%s)\n", int(unit), kUnits[int(unit)]);
  else
    std::printf("calibration unit    %.9g (unknown)\n", double(unit));
  std::printf("pixel size          %.9g\n", double(PrefPixelSize(file)));
  // The two above are the plug-ins' own run preferences (their logs' units); no command sets them.
  std::printf("                    (the unit and pixel size are the filters' run preferences, read\n"
              "                    by their logs; no command sets them)\n");
  const std::string& log = file.strings[kPrefLogPathString];
  if (log.empty())
    std::printf("text log            none\n");
  else
    std::printf("text log            %s\n", PosixPathOfLogPreference(log).c_str());
  return kExitOK;
}

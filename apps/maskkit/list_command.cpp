// maskkit list: the plug-ins found in the plug-in folders, what each works on, what it would only
// carry, and its settings; then the image-file formats the program reads and writes.
#include <dirent.h>
#include <getopt.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "command_line.h"
#include "host/host_driver.h"
#include "hostkit/settings.h"
#include "hostkit/documents.h"
#include "hostkit/plugins.h"
#include "hostkit/preferences.h"
#include "hostkit/second_image.h"
#include "hostkit/sentences.h"
#include "imagefile/image_file.h"
#include "program.h"

// Goes through the plug-in folders in order, loads each shared library whose name it has not met
// yet, prints its name, modes, path and settings, and unloads it before going on to the next. The
// names already met are kept across folders, so the folder searched first wins when two hold the
// same name. The command fails only when no library loaded, and the closing line about image
// formats is then not printed.
int CommandList(int argc, char** argv) {
  static const option longs[] = {{"plugins", required_argument, nullptr, 'P'},
                                 {"prefs", required_argument, nullptr, 'p'},
                                 {"help", no_argument, nullptr, 'h'},
                                 {nullptr, 0, nullptr, 0}};
  std::string pluginDir;
  optind = 1;
  // Silences getopt's own message; BadOption prints the program's wording instead.
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, "P:p:h", longs, nullptr)) != -1;) {
    if (c == 'P') pluginDir = optarg;
    else if (c == 'p' && !*optarg) return Usage("--prefs needs a folder", "list");
    else if (c == 'p') continue;  // taken as every command takes it; the plug-ins do not depend on it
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
    // readdir gives names in no set order, so each folder's names are sorted; the order of the
    // folders themselves stays.
    std::sort(names.begin(), names.end());
    for (const auto& n : names) {
      const std::string shortName = n.substr(0, n.size() - 3);
      if (std::find(seen.begin(), seen.end(), shortName) != seen.end()) continue;
      // Recorded before the load is tried, so a later folder's file of this name is passed over
      // whether or not this one loads.
      seen.push_back(shortName);
      HostPlugin p{};
      char resolved[PATH_MAX];
      // realpath resolves links and relative parts; if it fails, the joined folder and name are
      // used.
      const std::string path = ::realpath((folder + "/" + n).c_str(), resolved) ? resolved : folder + "/" + n;
      if (HostLoadPlugin(path.c_str(), &p) != noErr) continue;
      // What the operation runs on, and what the plug-in accepts but hands back untouched.
      const uint32_t modes = p.properties->supportedModes, operated = OperatedModes(modes);
      std::printf("%-12s %s (%s)\n", shortName.c_str(), p.properties->name, p.properties->category);
      const bool needsNoImage = p.properties->kind == kPluginDiscards;
      if (needsNoImage)
        std::printf("             needs no image\n");
      else
        std::printf("             operates on %s\n", DescribeModes(operated).c_str());
      if (!needsNoImage && (modes & ~operated) != 0)
        std::printf("             carries unchanged %s (refused by 'maskkit run')\n",
                    DescribeModes(modes & ~operated).c_str());
      std::printf("             %s\n", path.c_str());
      std::fputs(DescribeFilterSettings(p.properties->operationCode, "             ").c_str(), stdout);
      // The name, category and modes belong to the loaded plug-in, so they are printed before it
      // is unloaded.
      HostUnloadPlugin(&p);
      ++found;
    }
  }
  if (!found) return Fail("no plug-ins found; build them, or name their folder with --plugins");
  std::printf("image files: %s\n", ImageFileFormatsLine().c_str());
  return kExitOK;
}

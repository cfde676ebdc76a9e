// hostdemo: the smallest front-end of the plug-in family, to show what a new one has to write:
// only its own conventions. Here those are a synthetic picture made in memory and one line
// printed a run; finding the plug-ins, checking settings, the run, its figures, the checks of the
// second image and every sentence are the host layer's (src/hostkit), the only library it links.
//
// Usage: hostdemo PREFS MEMBER[:NAME=VALUE[,NAME=VALUE]...]...
// Runs each member in turn in the preferences folder PREFS: "store" on the mark (48 x 32 grey,
// white squares of 8 pixels on black, a checkerboard), every other member on a fresh copy of the
// picture (48 x 32 grey, (5x + 3y) mod 256, full white on every 16th column). Each line says the
// member, "done" or "failed" with the host layer's sentence, and for a run on the picture its
// samples changed and their sum, and the figures the run recorded. Exit status 1 when one failed.
#include <cstdio>
#include <string>
#include <vector>

#include "hostkit/documents.h"
#include "hostkit/plugins.h"
#include "hostkit/second_image.h"

namespace {

Picture MakeGrey(bool mark) {
  Picture p;
  p.width = 48;
  p.height = 32;
  p.pixels.resize(p.RowBytes() * size_t(p.height));
  for (int32_t y = 0; y < p.height; ++y)
    for (int32_t x = 0; x < p.width; ++x)
      p.pixels[size_t(y * p.width + x)] = mark ? ((x / 8 + y / 8) % 2 == 0 ? 255 : 0)
                                               : (x % 16 == 0 ? 255 : uint8_t((5 * x + 3 * y) % 256));
  return p;
}

// "wiener:k=0.01,padding=zero" as the member's name and its settings.
std::string ParseMember(const std::string& argument, std::vector<FilterSettingText>* settings) {
  const size_t colon = argument.find(':');
  for (size_t at = colon; at != std::string::npos && at < argument.size();) {
    const size_t end = argument.find(',', at + 1);
    const std::string item = argument.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    const size_t eq = item.find('=');
    settings->push_back(FilterSettingText{item.substr(0, eq), eq == std::string::npos ? "" : item.substr(eq + 1),
                                          eq != std::string::npos && eq + 1 < item.size()});
    at = end;
  }
  return argument.substr(0, colon);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: hostdemo PREFS MEMBER[:NAME=VALUE[,NAME=VALUE]...]...\n");
    return 2;
  }
  const std::string prefs = argv[1];
  const std::vector<std::string> folders = PluginFolders(argv[0], std::string());
  int status = 0;
  for (int i = 2; i < argc; ++i) {
    std::vector<FilterSettingText> settings;
    const std::string name = ParseMember(argv[i], &settings);
    const bool storing = name == "store";
    const Picture given = MakeGrey(storing);
    Picture picture = given;
    FilterRunReport report{};
    const std::string library = FindPlugin(name, folders);
    const FilterRunRequest request{library, name, prefs, nullptr, nullptr, &settings};
    HostOutcome outcome = library.empty() ? HostBadArgument("no plug-in '" + name + "' found")
                                          : RunFilterWithSettings(&request, &picture, &report);
    if (outcome.kind == kHostDone && storing) outcome = CheckStoredSecondImage(prefs, given);
    if (name == "discard" && (outcome.kind == kHostDone || DiscardFoundNothing(outcome, report.operationCode)))
      outcome = CheckDiscardedSecondImage(prefs);  // nothing stored is no failure, one left is
    if (outcome.kind != kHostDone) {
      std::printf("%s: failed: %s\n", name.c_str(), outcome.message.c_str());
      status = 1;
      continue;
    }
    size_t changed = 0;
    uint64_t sum = 0;
    for (size_t s = 0; s < picture.pixels.size(); ++s) {
      changed += picture.pixels[s] != given.pixels[s];
      sum += picture.pixels[s];
    }
    std::printf("%s: done; %zu of %zu samples changed, sum %llu%s%s\n", name.c_str(), changed, picture.pixels.size(),
                static_cast<unsigned long long>(sum), report.recorded ? "; " : "",
                report.recorded ? DescribeFigures(report.figures).c_str() : "");
  }
  return status;
}

// The ImageJ plug-in jar as built: its plugins.config holds one command for every plug-in of the
// family built here, titled and filed as the plug-in's own properties say (so the menu reads as
// `maskkit list`), in the order of the members' operation codes, and the jar carries that file.
// Relies on the built jar, the jar tool and the built plug-ins (loaded through the host driver).
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/host_driver.h"
#include "support/fixtures.h"

#if defined(MASKKIT_IMAGEJ_JAR) && defined(MASKKIT_IMAGEJ_JAR_TOOL)

namespace {

struct Member {
  std::string name, title, category;
  int16_t code;
};

// Every plug-in library built, with what its properties say.
std::vector<Member> BuiltMembers() {
  std::vector<Member> out;
  for (const std::string& file : ListFolder(MASKKIT_PLUGIN_DIR_BUILT)) {
    if (file.size() < 4 || file.compare(file.size() - 3, 3, ".so") != 0) continue;
    HostPlugin p{};
    const std::string path = std::string(MASKKIT_PLUGIN_DIR_BUILT) + "/" + file;
    if (HostLoadPlugin(path.c_str(), &p) != noErr) continue;
    out.push_back(Member{file.substr(0, file.size() - 3), p.properties->name, p.properties->category,
                         p.properties->operationCode});
    HostUnloadPlugin(&p);
  }
  return out;
}

// The jar's plugins.config, unpacked with the JDK's jar tool into a temporary folder.
std::string ConfigInJar(const std::string& dir) {
  const std::string command = "cd '" + dir + "' && '" MASKKIT_IMAGEJ_JAR_TOOL "' xf '" MASKKIT_IMAGEJ_JAR "' plugins.config";
  if (std::system(command.c_str()) != 0) return std::string();
  std::ifstream in(dir + "/plugins.config");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ImageJPluginsConfig, EveryBuiltMemberIsOneCommandTitledFromItsProperties) {
  const std::string dir = MakeTempDir("imagej-config");
  const std::string config = ConfigInJar(dir);
  RemoveTree(dir);
  ASSERT_FALSE(config.empty()) << "the jar holds no plugins.config";
  std::vector<Member> members = BuiltMembers();
  ASSERT_GE(members.size(), 6u) << "the family's plug-ins are not built in " MASKKIT_PLUGIN_DIR_BUILT;

  std::vector<std::string> commands;  // the config's command lines, in order
  std::istringstream lines(config);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] != '#') commands.push_back(line);
  ASSERT_EQ(commands.size(), members.size()) << config;

  std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) {
    return a.code != b.code ? a.code < b.code : a.name < b.name;
  });
  for (size_t i = 0; i < members.size(); ++i) {
    const Member& m = members[i];
    EXPECT_EQ(commands[i], "Plugins>" + m.category + ", \"" + m.title + "\", maskkit.imagej.MaskkitFilter(\"" +
                               m.name + "\")")
        << "member " << m.name;
  }
}

}  // namespace

#else

TEST(ImageJPluginsConfig, EveryBuiltMemberIsOneCommandTitledFromItsProperties) {
  GTEST_SKIP() << "the ImageJ plug-ins are not built (no JDK or ij.jar found; Debian: default-jdk imagej)";
}

#endif

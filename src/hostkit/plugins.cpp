// Plug-in folders and look-up, the libraries of a folder, the cache of loaded plug-ins and the
// process-wide lock. Relies on the host driver's loader and POSIX directories.
#include "hostkit/plugins.h"

#include <dirent.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>

namespace {

bool IsFile(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string DirOf(const std::string& p) {
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
}

// The running program's own path, read once: a process's program does not change (an exec
// starts afresh, and a forked child runs the same program).
const std::string& OwnProgramPath() {
  static const std::string path = [] {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    return n > 0 ? std::string(self, size_t(n)) : std::string();
  }();
  return path;
}

}  // namespace

std::vector<std::string> PluginFolders(const std::string& programPath, const std::string& option) {
  std::vector<std::string> folders;
  if (!option.empty()) folders.push_back(option);
  if (const char* env = std::getenv("MASKKIT_PLUGIN_PATH")) {
    std::string list = env;
    size_t start = 0;
    while (start <= list.size()) {
      const size_t colon = list.find(':', start);
      const std::string part = list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      if (!part.empty()) folders.push_back(part);
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  const std::string& own = OwnProgramPath();
  const std::string bin = DirOf(own.empty() ? programPath : own);
  folders.push_back(bin + "/../lib/maskkit/plugins");  // installed beside the program
  folders.push_back(bin + "/../../plugins");             // the build tree (build/apps/maskkit)
  folders.push_back(bin + "/../plugins");
#ifdef MASKKIT_INSTALLED_PLUGIN_DIR
  folders.push_back(MASKKIT_INSTALLED_PLUGIN_DIR);
#endif
  return folders;
}

std::string FindPlugin(const std::string& argument, const std::vector<std::string>& folders) {
  if (argument.find('/') != std::string::npos) return IsFile(argument) ? argument : std::string();
  for (const auto& f : folders) {
    const std::string candidate = f + "/" + argument + ".so";
    if (IsFile(candidate)) return candidate;
  }
  return std::string();
}

std::vector<std::string> PluginLibrariesIn(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n.size() > 3 && n.compare(n.size() - 3, 3, ".so") == 0) names.push_back(n.substr(0, n.size() - 3));
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> PluginNamesIn(const std::vector<std::string>& folders) {
  std::vector<std::string> names;
  for (const std::string& folder : folders)
    for (const std::string& name : PluginLibrariesIn(folder))
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

std::mutex gProcessLock;

// A fork waits for the run in progress (the prepare handler takes the lock), so the child starts
// with the plug-ins' state between runs and the lock held by its own only thread, which the child
// handler releases; the parent's handler releases it too. Without this a fork while another
// thread ran a filter left the child's lock held by a thread it does not have: its first run hung.
void TakeForFork() { gProcessLock.lock(); }
void ReleaseAfterFork() { gProcessLock.unlock(); }

}  // namespace

std::mutex& HostProcessLock() {
  static const bool registered = ::pthread_atfork(TakeForFork, ReleaseAfterFork, ReleaseAfterFork) == 0;
  (void)registered;
  return gProcessLock;
}

OSErr LoadedPlugin(const std::string& path, HostPlugin** plugin) {
  // Kept for the life of the process: never destroyed, so no plug-in is unloaded at exit while
  // another thread might still use it.
  static auto* loaded = new std::map<std::string, HostPlugin>();
  auto found = loaded->find(path);
  if (found != loaded->end()) {
    *plugin = &found->second;
    return noErr;
  }
  HostPlugin fresh{};
  const OSErr err = HostLoadPlugin(path.c_str(), &fresh);
  if (err != noErr) return err;
  *plugin = &(*loaded)[path];
  **plugin = fresh;
  return noErr;
}

// Loading a plug-in: its shared library is opened with dlopen and its two exported symbols,
// PluginMain and PluginProperties, are looked up, and the optional PluginSettings of a plug-in
// from outside the family is noted by its code while it stays loaded. Also the linked-in variant
// and unloading, which releases the blocks the host keeps for the plug-in. Relies on dlopen and
// the platform's handles.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "host/host_driver.h"
#include "platform/memory.h"

namespace {

char gLoadError[512] = "";

// The declared settings of the loaded plug-ins that export them, in load order.
struct DeclaredSettings {
  void* library;
  int16_t operationCode;
  const FrequencyFilter* settings;
};
std::mutex gDeclaredLock;
std::vector<DeclaredSettings> gDeclared;

void NoteLoadError(const char* what, const char* detail) {
  std::snprintf(gLoadError, sizeof(gLoadError), "%s%s%s", what, detail ? ": " : "",
                detail ? detail : "");
}

}  // namespace

OSErr HostLoadPlugin(const char* path, HostPlugin* plugin) {
  std::memset(plugin, 0, sizeof(HostPlugin));
  gLoadError[0] = 0;
  if (!path || access(path, F_OK) != 0) {
    NoteLoadError("no such plug-in", path);
    return fnfErr;
  }
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    NoteLoadError("cannot load the plug-in", dlerror());
    return ioErr;
  }
  void* entry = dlsym(library, kPluginEntrySymbol);
  void* properties = dlsym(library, kPluginPropertiesSymbol);
  if (!entry || !properties) {
    NoteLoadError(!entry ? "the plug-in exports no PluginMain" : "the plug-in exports no PluginProperties",
                  path);
    dlclose(library);
    return resNotFound;
  }
  plugin->library = library;
  plugin->entry = reinterpret_cast<PluginEntry>(entry);
  plugin->properties = static_cast<const PluginProperties*>(properties);
  if (void* settings = dlsym(library, kPluginSettingsSymbol)) {
    std::lock_guard<std::mutex> hold(gDeclaredLock);
    gDeclared.push_back({library, plugin->properties->operationCode,
                         static_cast<const FrequencyFilter*>(settings)});
  }
  return noErr;
}

const char* HostLoadError() { return gLoadError; }

void HostAttachPlugin(PluginEntry entry, const PluginProperties* properties, HostPlugin* plugin) {
  std::memset(plugin, 0, sizeof(HostPlugin));
  plugin->entry = entry;
  plugin->properties = properties;
}

void HostUnloadPlugin(HostPlugin* plugin) {
  if (plugin->data) DisposeHandle(reinterpret_cast<Handle>(plugin->data));
  if (plugin->parameters) DisposeHandle(plugin->parameters);
  if (plugin->library) {
    std::lock_guard<std::mutex> hold(gDeclaredLock);
    for (size_t i = gDeclared.size(); i-- > 0;)
      if (gDeclared[i].library == plugin->library) {
        gDeclared.erase(gDeclared.begin() + long(i));
        break;
      }
  }
  if (plugin->library) dlclose(plugin->library);
  std::memset(plugin, 0, sizeof(HostPlugin));
}

const FrequencyFilter* HostPluginSettings(int16_t operationCode) {
  std::lock_guard<std::mutex> hold(gDeclaredLock);
  for (size_t i = gDeclared.size(); i-- > 0;)
    if (gDeclared[i].operationCode == operationCode) return gDeclared[i].settings;
  return nullptr;
}

PlatformFaults* HostPluginFaults(const HostPlugin* plugin) {
  if (!plugin || !plugin->library) return nullptr;
  using FaultsEntry = PlatformFaults* (*)();
  void* symbol = dlsym(plugin->library, "PluginPlatformFaults");
  return symbol ? reinterpret_cast<FaultsEntry>(symbol)() : nullptr;
}

// Where a host finds the plug-ins of the family and how it keeps them: the folders searched, a
// name or a path turned into a library, the libraries a folder holds, and, for hosts that run
// many filters in one process (the Python module, a long-lived front-end), a cache of loaded
// plug-ins and the process-wide lock they run under.
//
// One call at a time per process: a loaded plug-in keeps global state (its data slot, its copy of
// the platform with open files and the preferences folder it was handed), and the host driver's
// scripting record is process-wide, so a host that may call from several threads holds
// HostProcessLock() for the whole of each run. The host layer's own calls that load from the
// cache (RunFilterWithSettings, documents.h) and read the second image (second_image.h) take it
// themselves; a host takes it around its own use of process-wide toolkit state beside them.
//
// Relies on the host driver's loader and POSIX directories.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "host/host_driver.h"

// ---- finding plug-ins -----------------------------------------------------------------------
// Folders searched for plug-ins by name, in order: `option` (a host's --plugins) when given, the
// folders of $MASKKIT_PLUGIN_PATH, then beside the running executable (programPath when it cannot
// be found): ../lib/maskkit/plugins, ../../plugins and ../plugins, and the install prefix's.
std::vector<std::string> PluginFolders(const std::string& programPath, const std::string& option);
// The shared library a plug-in argument names: a path as given, or NAME.so in the folders.
// Empty when none is found.
std::string FindPlugin(const std::string& argument, const std::vector<std::string>& folders);
// The plug-in libraries of one folder: their names without ".so", sorted. Empty for a folder
// that cannot be read.
std::vector<std::string> PluginLibrariesIn(const std::string& folder);
// The names of the plug-in libraries in all the folders, each once, sorted.
std::vector<std::string> PluginNamesIn(const std::vector<std::string>& folders);

// ---- one call at a time ---------------------------------------------------------------------
// The process-wide lock (see above).
std::mutex& HostProcessLock();

// ---- loaded plug-ins ------------------------------------------------------------------------
// The plug-in of a library path, loaded on first use and kept loaded, with its data slot, for the
// life of the process (as a host keeps it). 0, or HostLoadPlugin's code (HostLoadError() says
// why). The caller holds HostProcessLock().
OSErr LoadedPlugin(const std::string& path, HostPlugin** plugin);

#pragma once

#include "platform/XdgDirs.h"

#include <string>
#include <vector>

// Where the program's own files live. A copy started from the install prefix's bin directory is installed:
// its directory belongs to the system, and the user expects per-user files in the XDG directories. Any other
// copy (a build tree, an unpacked archive) is portable and keeps everything beside itself, as the service's
// clients always have.
enum class ERunMode { Portable, Installed };

// "portable" or "installed", as the log names the mode.
const char* RunModeName(ERunMode mode);

// Installed when strExeDir and strInstalledBinDir name the same directory (also through symbolic links);
// portable otherwise, also when either does not exist.
ERunMode DecideRunMode(const std::string& strExeDir, const std::string& strInstalledBinDir);

struct CFileLocations {
    ERunMode mode = ERunMode::Portable;
    std::string strExeDir;                // the program's directory, without trailing separator
    std::string strConfigFile;            // vornnotify.conf to read; it need not exist
    std::string strHistoryDir;            // the text that WARN_HISTORY_FILE is appended to (see CWarnHistory)
    std::string strDefaultLogPath;        // LOG_PATH when the configuration sets none, with trailing separator
    std::vector<std::string> privateDirs; // created (0700) before the first log line
};

// Portable: <exe dir>/vornnotify.conf, the history beside the program (the directory without a trailing
// separator, as the service's clients have always joined it), the log in .\vornNotifyLog\ under the current
// directory, nothing created.
CFileLocations PortableLocations(const std::string& strExeDir);

// Installed: the user's $XDG_CONFIG_HOME/vornNotify/vornnotify.conf, else the first vornNotify/vornnotify.conf
// that exists in $XDG_CONFIG_DIRS (an administrator's preset), else the user's path (missing: defaults); the
// history in $XDG_DATA_HOME/vornNotify/, with the trailing separator, so that every WARN_HISTORY_FILE
// value names a file inside it; the log in $XDG_STATE_HOME/vornNotify/log/. Both directories are private.
// Nothing lies in the program's directory.
CFileLocations InstalledLocations(const std::string& strExeDir, const CXdgDirs& xdg);

// The program path that the autostart entry is to start, from the running program's path strModulePath (as
// /proc/self/exe reads it). An installed copy names its installed path, <strInstalledBinDir>/<file name>,
// also after a package upgrade replaced the running file, when its path reads "/usr/bin/vornNotify (deleted)".
// Any other copy names its own path without that suffix, when a file is there again; "" when the program's
// file is gone, since an entry that starts nothing is worse than none.
std::string AutoStartProgramPath(const std::string& strModulePath, const std::string& strInstalledBinDir);

// The locations of the mode that DecideRunMode gives.
CFileLocations LocateFiles(const std::string& strExeDir, const std::string& strInstalledBinDir, const CXdgDirs& xdg);

#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// The per-user and system-wide XDG base directories. A variable that is unset, empty or not an absolute path
// counts as unset: XDG's rules tell programs to ignore relative paths, and following one would make the files
// depend on the current directory.
struct CXdgDirs {
    std::filesystem::path configHome;              // $XDG_CONFIG_HOME, else <home>/.config
    std::filesystem::path dataHome;                // $XDG_DATA_HOME, else <home>/.local/share
    std::filesystem::path stateHome;               // $XDG_STATE_HOME, else <home>/.local/state
    std::vector<std::filesystem::path> configDirs; // absolute entries of $XDG_CONFIG_DIRS, else /etc/xdg
};

// Looks up one environment variable; nullptr when it is unset.
using EnvLookup = std::function<const char*(const char*)>;

// Resolves the directories from getEnv and the user's home directory home (absolute).
CXdgDirs ResolveXdgDirs(const EnvLookup& getEnv, const std::filesystem::path& home);

// The user's home directory: $HOME when it is absolute, otherwise the password database's entry. Empty when
// neither gives one.
std::filesystem::path GetHomeDir();

// ResolveXdgDirs for this process's environment, read now. Without any home directory the home-based
// defaults lie under /nonexistent, Debian's name for a home that must not exist, so that nothing is written
// in their stead into the current directory.
CXdgDirs GetXdgDirs();

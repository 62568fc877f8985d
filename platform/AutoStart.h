#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

// Start with the desktop session: one XDG autostart entry per value name,
// <config home>/autostart/<MakeSafeFileName(value name)>.desktop, whose Exec line starts the program by its
// full path and nothing else. The entry plays the part of a named value that holds the program's path:
// Query reads the path back, Set replaces the entry, Delete removes it. Statuses are those of the settings
// store (platform/SettingsStore.h): 0, SETTINGS_NOT_FOUND, SETTINGS_MORE_DATA, or errno.
class CAutoStart {
public:
    // Uses GetConfigHomeDir()/autostart, read from the environment now. ENOENT when there is no config home.
    int Open();
    // Uses dir as the autostart directory; it need not exist until the first Set.
    int Open(const std::filesystem::path& dir);

    // Path of the program that the entry starts. SETTINGS_NOT_FOUND when there is no entry, or when the entry
    // would not start that program alone at log-in: no [Desktop Entry] group or Exec key, arguments after the
    // program, a broken quote, or an entry that the user switched off in the desktop's settings (Hidden=true,
    // X-GNOME-Autostart-enabled=false). SETTINGS_MORE_DATA when the path and a terminating zero do not fit
    // nLimit bytes. strPath is changed only on success.
    int Query(std::string_view strValueName, std::string& strPath, size_t nLimit) const;

    // Writes (atomically, mode 0644) an entry that starts strProgramPath, with the program's name, comment and
    // icon for the desktops' lists of start-up programs, creating the autostart directory when it is missing.
    // EINVAL for an empty path, one that is not valid UTF-8 (a desktop file must be) or holds control bytes
    // other than tab, CR and LF, and one that ends in " (deleted)": that is how the kernel names a running
    // program's file that is gone, and such an entry would start nothing.
    int Set(std::string_view strValueName, std::string_view strProgramPath);

    // Removes the entry. SETTINGS_NOT_FOUND when there was none.
    int Delete(std::string_view strValueName) const;

    std::filesystem::path EntryPath(std::string_view strValueName) const;

    // The Exec value for a program path: the path as one double-quoted argument (with ", `, $ and \ escaped by
    // a backslash, and % doubled since it would start a field code), then the backslashes escaped again
    // because every desktop file value is a string with its own escapes.
    static std::string MakeExecValue(std::string_view strProgramPath);

    static constexpr size_t MAX_FILE_BYTES = 64 * 1024;

private:
    std::filesystem::path m_dir;
};

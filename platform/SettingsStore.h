#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

// Statuses of the settings store. The loads and saves of the configuration object test for exactly these
// numbers, which are the ones the registry gave; any other status is an errno value, so LogErrorInfo prints
// the system's text for it.
constexpr int SETTINGS_OK = 0;
constexpr int SETTINGS_NOT_FOUND = 2;   // no value of that name (also: a line of the file that cannot be read)
constexpr int SETTINGS_MORE_DATA = 234; // the value does not fit the caller's read limit

// The user's configuration directory: $XDG_CONFIG_HOME when it is set to an absolute path, otherwise
// $HOME/.config (the password database's home directory when HOME is unusable). Read from the environment on
// every call. Empty when no home directory can be found.
std::filesystem::path GetConfigHomeDir();

// Creates dir and every missing parent; what is created is private (0700), as the XDG base directory rules
// ask of a config home. Returns 0 (also when dir exists) or errno (ENOTDIR when dir is not a directory).
int CreatePrivateDirectories(const std::filesystem::path& dir);

// Directory of the settings stores: GetConfigHomeDir()/vornNotify. Empty when there is no config home.
std::filesystem::path GetSettingsStoreDir();

// The settings of one run environment: typed values (text, 32-bit integer) kept in one small UTF-8 text file
// per run environment, <dir>/<MakeSafeFileName(run environment)>.settings. The file is read once by Open;
// every change rewrites it whole and atomically, so a crash or a full disk leaves the old file or the new
// one. The file holds the remembered password digest, which is as good as the password: it is always mode
// 0600 in a 0700 directory, and both modes are set again on every open and every rewrite.
//
// File format, one value a line, fields separated by one space:
//     text <name> <value>
//     int <name> <decimal, -2147483648..2147483647>
// A text line without a value field holds the empty text. Lines starting with '#' and empty lines are ignored;
// a CR before the line break is ignored. In names and values a backslash starts an escape:
// \\ \n \r \t \s (space, names only need it) and \xHH for any other byte; the program escapes every control
// byte and every byte that is not part of valid UTF-8, so its files are always readable UTF-8 text. A line
// that cannot be read (unknown type, broken escape, an integer out of range, a file too large to be ours)
// counts as absent; it is logged once and dropped by the next rewrite. When a name occurs twice the later
// line wins.
//
// One user-interface thread; one process per run environment (the single-instance rule), so the values read
// by Open stay current until this object rewrites them.
class CSettingsStore {
public:
    // Opens the store of strRunEnv in GetSettingsStoreDir(), read from the environment now.
    int Open(std::string_view strRunEnv);
    // Opens (creating the directory and an empty file when missing) the store of strRunEnv in dir, fixes the
    // modes and reads the values. Returns 0, or the errno of the failure (the store is then empty and every
    // write fails with EBADF).
    int Open(const std::filesystem::path& dir, std::string_view strRunEnv);

    // Reads a text value. The text and a terminating zero must fit nLimit bytes, as in a caller's buffer of
    // that size: a text of nLimit or more bytes gives SETTINGS_MORE_DATA and leaves strOut unchanged.
    // SETTINGS_NOT_FOUND when absent; EINVAL when the value is an integer.
    int QueryText(std::string_view strName, std::string& strOut, size_t nLimit) const;
    // Reads an integer value; SETTINGS_NOT_FOUND when absent, EINVAL when the value is a text.
    int QueryInt(std::string_view strName, int32_t& nOut) const;

    // Set or replace one value and rewrite the file. Returns 0 or errno; on failure the file and the values
    // seen by the queries are as they were.
    int SetText(std::string_view strName, std::string_view strValue);
    int SetInt(std::string_view strName, int32_t nValue);
    // Removes one value and rewrites the file. SETTINGS_NOT_FOUND when there was none (nothing is written).
    int DeleteValue(std::string_view strName);

    // Path of the open store's file (empty before a successful Open).
    const std::filesystem::path& FilePath() const { return m_path; }
    // Lines of the file that Open could not read (a file too large to be ours counts as one).
    int UnreadableLines() const { return m_nUnreadableLines; }
    // True when this open found damage that no earlier open in this process saw in the same file content:
    // the caller logs it then, so that the damage is reported once and not by every load.
    bool IsFirstReportOfDamage() const { return m_bFirstReportOfDamage; }

    static constexpr size_t MAX_FILE_BYTES = 256 * 1024;
    static constexpr const char* FILE_EXTENSION = ".settings";

private:
    struct CValue {
        bool bText = false;
        std::string strText;
        int32_t nInt = 0;
    };
    // Writes values as the whole file; on success they become the store's values.
    int Rewrite(std::map<std::string, CValue, std::less<>>& values);

    std::filesystem::path m_path;
    std::map<std::string, CValue, std::less<>> m_values;
    int m_nUnreadableLines = 0;
    bool m_bFirstReportOfDamage = false;
};

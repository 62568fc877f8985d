/*
 * Decides whether the running copy is installed or portable and builds the matching file paths.
 * DecideRunMode compares the program's directory with the install bin directory by file identity,
 * and LocateFiles and AutoStartProgramPath both rest on it. Installed paths come from the XDG
 * directories passed in, with the configuration looked for in the user's directory first, then in
 * the administrator's directories in order.
 */
#include "app/FileLocations.h"

#include <string_view>
#include <system_error>

namespace {
constexpr const char* APP_DIR = "vornNotify";
constexpr const char* CONFIG_FILE = "vornnotify.conf";
} // namespace

const char* RunModeName(ERunMode mode)
{
    return mode == ERunMode::Installed ? "installed" : "portable";
}

ERunMode DecideRunMode(const std::string& strExeDir, const std::string& strInstalledBinDir)
{
    // An empty path can never match, so either one empty means portable without touching the
    // filesystem.
    if (strExeDir.empty() || strInstalledBinDir.empty())
        return ERunMode::Portable;
    // The running program's path comes resolved from /proc/self/exe, while the prefix may reach it through a
    // link (/bin and /usr/bin on a merged /usr): compare the directories themselves, not their names.
    std::error_code ec;
    bool bSame = std::filesystem::equivalent(strExeDir, strInstalledBinDir, ec);
    // equivalent sets ec when either path does not exist, and that counts as portable whatever
    // bSame holds.
    return !ec && bSame ? ERunMode::Installed : ERunMode::Portable;
}

CFileLocations PortableLocations(const std::string& strExeDir)
{
    CFileLocations where;
    where.mode = ERunMode::Portable;
    where.strExeDir = strExeDir;
    where.strConfigFile = strExeDir + "/" + CONFIG_FILE;
    where.strHistoryDir = strExeDir;
    where.strDefaultLogPath = ".\\vornNotifyLog\\";
    return where;
}

CFileLocations InstalledLocations(const std::string& strExeDir, const CXdgDirs& xdg)
{
    CFileLocations where;
    where.mode = ERunMode::Installed;
    where.strExeDir = strExeDir;
    std::filesystem::path userConfig = xdg.configHome / APP_DIR / CONFIG_FILE;
    where.strConfigFile = userConfig.string();
    std::error_code ec;
    // exists with an error code returns false on failure, so a directory that cannot be checked is
    // passed over instead of throwing.
    if (!std::filesystem::exists(userConfig, ec)) {
        for (const auto& dir : xdg.configDirs) {
            std::filesystem::path adminConfig = dir / APP_DIR / CONFIG_FILE;
            if (std::filesystem::exists(adminConfig, ec)) {
                where.strConfigFile = adminConfig.string();
                break;
            }
        }
    }
    std::filesystem::path historyDir = xdg.dataHome / APP_DIR;
    std::filesystem::path logDir = xdg.stateHome / APP_DIR / "log";
    where.strHistoryDir = historyDir.string() + "/";
    where.strDefaultLogPath = logDir.string() + "/";
    where.privateDirs = {historyDir.string(), logDir.string()};
    return where;
}

std::string AutoStartProgramPath(const std::string& strModulePath, const std::string& strInstalledBinDir)
{
    // What the kernel appends to the link of a running program whose file was unlinked or replaced.
    constexpr std::string_view DELETED_SUFFIX = " (deleted)";
    std::string_view strPath = strModulePath;
    // Example: "/usr/bin/vornNotify (deleted)" becomes "/usr/bin/vornNotify" before any further
    // check.
    bool bDeleted = strPath.ends_with(DELETED_SUFFIX);
    if (bDeleted)
        strPath.remove_suffix(DELETED_SUFFIX.size());
    std::filesystem::path path(strPath);
    // A path that ends in a separator has no file name to start, so no entry is made.
    if (path.filename().empty())
        return {};
    if (DecideRunMode(path.parent_path().string(), strInstalledBinDir) == ERunMode::Installed)
        return (std::filesystem::path(strInstalledBinDir) / path.filename()).string();
    std::error_code ec;
    // Only a deleted file needs this check; a new file at the same path lets the entry name it
    // again.
    if (bDeleted && !std::filesystem::is_regular_file(path, ec))
        return {};
    return std::string(strPath);
}

CFileLocations LocateFiles(const std::string& strExeDir, const std::string& strInstalledBinDir, const CXdgDirs& xdg)
{
    if (DecideRunMode(strExeDir, strInstalledBinDir) == ERunMode::Installed)
        return InstalledLocations(strExeDir, xdg);
    return PortableLocations(strExeDir);
}

/*
 * Resolves the XDG base directories and the home directory from the environment, falling back to
 * the password database and to fixed defaults. ResolveXdgDirs takes the lookup as a parameter, so
 * it reads only what getEnv returns.
 */
#include "platform/XdgDirs.h"

#include <cstdlib>
#include <pwd.h>
#include <string_view>
#include <unistd.h>

namespace {
std::filesystem::path AbsoluteOr(const EnvLookup& getEnv, const char* pszName, const std::filesystem::path& fallback)
{
    const char* pszValue = getEnv(pszName);
    // Relative values are ignored as if unset.
    return pszValue && pszValue[0] == '/' ? std::filesystem::path(pszValue) : fallback;
}
} // namespace

CXdgDirs ResolveXdgDirs(const EnvLookup& getEnv, const std::filesystem::path& home)
{
    CXdgDirs dirs;
    dirs.configHome = AbsoluteOr(getEnv, "XDG_CONFIG_HOME", home / ".config");
    dirs.dataHome = AbsoluteOr(getEnv, "XDG_DATA_HOME", home / ".local" / "share");
    dirs.stateHome = AbsoluteOr(getEnv, "XDG_STATE_HOME", home / ".local" / "state");
    const char* pszDirs = getEnv("XDG_CONFIG_DIRS");
    std::string_view strDirs = pszDirs ? pszDirs : "";
    // Each colon-separated entry is kept only when absolute: "/a::rel:/b" gives "/a" and "/b".
    while (!strDirs.empty()) {
        size_t nColon = strDirs.find(':');
        std::string_view strEntry = strDirs.substr(0, nColon);
        if (!strEntry.empty() && strEntry[0] == '/')
            dirs.configDirs.emplace_back(strEntry);
        strDirs = nColon == std::string_view::npos ? std::string_view() : strDirs.substr(nColon + 1);
    }
    if (dirs.configDirs.empty())
        dirs.configDirs.emplace_back("/etc/xdg");
    return dirs;
}

std::filesystem::path GetHomeDir()
{
    const char* pszHome = std::getenv("HOME");
    if (pszHome && pszHome[0] == '/')
        return pszHome;
    std::vector<char> buffer(16384);
    passwd pw{};
    passwd* pResult = nullptr;
    // A record that does not fit the 16384-byte buffer makes getpwuid_r fail, and the home then
    // counts as not found.
    if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &pResult) == 0 && pResult && pw.pw_dir &&
        pw.pw_dir[0] == '/')
        return pw.pw_dir;
    return {};
}

CXdgDirs GetXdgDirs()
{
    std::filesystem::path home = GetHomeDir();
    // Without a home, "/nonexistent" keeps every derived directory absolute yet absent.
    return ResolveXdgDirs([](const char* pszName) { return std::getenv(pszName); },
                          home.empty() ? std::filesystem::path("/nonexistent") : home);
}

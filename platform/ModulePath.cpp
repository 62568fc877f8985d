/*
 * Reads the /proc/self/exe link and splits the path at its last separator for the directory and
 * file name.
 */
#include "platform/ModulePath.h"

#include "platform/PathText.h"

#include <climits>
#include <unistd.h>

std::string GetModulePath()
{
    char szPath[PATH_MAX];
    ssize_t nLen = readlink("/proc/self/exe", szPath, sizeof(szPath) - 1);
    if (nLen <= 0)
        return {};
    return std::string(szPath, static_cast<size_t>(nLen));
}

std::string GetModuleDir() { return std::string(BeforeLastSeparator(GetModulePath())); }

std::string GetModuleFileName() { return std::string(AfterLastSeparator(GetModulePath())); }

// libFuzzer target: any bytes as the autostart entry. Beyond "no crash, no read out of bounds": a program
// path that the reader finds is one that an entry written for it gives back unchanged.
#include "FuzzScratch.h"
#include "platform/AutoStart.h"
#include "platform/SettingsStore.h"

#include <climits>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    CAutoStart autoStart;
    Require(autoStart.Open(FuzzScratchDir()) == SETTINGS_OK);
    const char* pszName = "fuzz_sys_auto_login";
    WriteFuzzFile(autoStart.EntryPath(pszName), pData, nSize);

    std::string strPath;
    int nStatus = autoStart.Query(pszName, strPath, PATH_MAX);
    Require(nStatus == SETTINGS_OK || nStatus == SETTINGS_NOT_FOUND || nStatus == SETTINGS_MORE_DATA);
    if (nStatus != SETTINGS_OK)
        return 0;
    Require(!strPath.empty() && strPath.size() < PATH_MAX);
    // Paths that an entry cannot hold (not UTF-8, control bytes) are refused by Set, not written wrongly.
    if (autoStart.Set(pszName, strPath) != SETTINGS_OK)
        return 0;
    std::string strAgain;
    Require(autoStart.Query(pszName, strAgain, PATH_MAX) == SETTINGS_OK);
    Require(strAgain == strPath);
    return 0;
}

// libFuzzer target: any bytes as a settings store file. Beyond "no crash, no read out of bounds": a rewrite
// keeps every value the reader took, the program's own file is read without a single unreadable line, and
// reading and rewriting it again changes no byte.
#include "FuzzScratch.h"
#include "platform/SettingsStore.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const std::filesystem::path& dir = FuzzScratchDir();
    CSettingsStore store;
    Require(store.Open(dir, "fuzz") == SETTINGS_OK);
    WriteFuzzFile(store.FilePath(), pData, nSize);

    CSettingsStore damaged;
    Require(damaged.Open(dir, "fuzz") == SETTINGS_OK);
    std::string strUser;
    int32_t nAuto = 0;
    int nUserStatus = damaged.QueryText("user_name", strUser, 512);
    int nAutoStatus = damaged.QueryInt("auto_login", nAuto);
    // A rewrite: every value that was read is written back, with the probe.
    if (damaged.SetText("fuzz_probe", "1") != SETTINGS_OK)
        return 0; // nothing was rewritten (a file too large to be ours is one case)
    std::string strFirst = ReadFuzzFile(damaged.FilePath());

    CSettingsStore own;
    Require(own.Open(dir, "fuzz") == SETTINGS_OK);
    Require(own.UnreadableLines() == 0);
    std::string strUserAgain;
    int32_t nAutoAgain = 0;
    Require(own.QueryText("user_name", strUserAgain, 512) == nUserStatus);
    Require(strUserAgain == strUser);
    Require(own.QueryInt("auto_login", nAutoAgain) == nAutoStatus);
    Require(nAutoAgain == nAuto);
    Require(own.SetText("fuzz_probe", "1") == SETTINGS_OK);
    Require(ReadFuzzFile(own.FilePath()) == strFirst);
    return 0;
}

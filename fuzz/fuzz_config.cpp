// libFuzzer target: any bytes as vornnotify.conf. Beyond "no crash, no read out of bounds": every value is
// one token (no blank, tab or line feed, at most 1,023 bytes), and reading the same file twice gives the
// same values.
#include "app/ConfigFile.h"
#include "FuzzScratch.h"

#include <string>

namespace {
struct CValues {
    int nA = 0;
    int nB = 0;
    std::string strC;
    std::string strD;
    bool operator==(const CValues&) const = default;
};

CValues Load(const std::string& strPath)
{
    CValues values;
    const CConfigDescriptor descriptors[] = {
        {"LOG_LEVEL", CFG_INT, &values.nA, "44"},     {"HELLO_TIMER_SEC", CFG_INT, &values.nB, "5"},
        {"SERVER_URL", CFG_STRING, &values.strC, ""}, {"LOG_PATH", CFG_STRING, &values.strD, ".\\vornNotifyLog\\"},
        {nullptr, CFG_INT, nullptr, nullptr},
    };
    Require(LoadConfigFile(strPath, descriptors) == 0);
    return values;
}

bool IsOneToken(const std::string& strValue)
{
    return strValue.size() <= 1023 && strValue.find_first_of(" \t\n") == std::string::npos;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    std::string strPath = (FuzzScratchDir() / "vornnotify.conf").string();
    WriteFuzzFile(strPath, pData, nSize);
    CValues first = Load(strPath);
    Require(IsOneToken(first.strC) && IsOneToken(first.strD));
    Require(Load(strPath) == first);
    return 0;
}

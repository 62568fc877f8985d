#include "platform/ErrorText.h"

#include <cstring>

std::string GetSystemErrorText(uint32_t dwCode)
{
    char szBuf[256];
    // GNU strerror_r: returns either szBuf or a static string; never fails.
    const char* pszText = strerror_r(static_cast<int>(dwCode), szBuf, sizeof(szBuf));
    return pszText ? std::string(pszText) : std::string();
}

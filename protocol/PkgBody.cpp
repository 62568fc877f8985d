/*
 * Moves text between fixed-size packet fields and C strings without reading or writing past either
 * end, and renders the server address as dotted text.
 */
#include "protocol/PkgBody.h"

#include <cstdio>
#include <cstring>

size_t CopyTextField(uint8_t* pField, size_t nFieldLen, std::string_view strText)
{
    if (pField == nullptr || nFieldLen == 0)
        return 0;
    // A 40-byte text in a 32-byte field copies 31 bytes and zeroes the last one.
    size_t nCopy = strText.size() < nFieldLen - 1 ? strText.size() : nFieldLen - 1;
    if (nCopy != 0)
        memcpy(pField, strText.data(), nCopy);
    memset(pField + nCopy, 0, nFieldLen - nCopy);
    return nCopy;
}

void FormatSrvIp(uint32_t dwSrvIp, char (&szOut)[SRV_IP_TEXT_LEN])
{
    snprintf(szOut, sizeof(szOut), "%d.%d.%d.%d", static_cast<int>(dwSrvIp & 0xFF),
             static_cast<int>((dwSrvIp >> 8) & 0xFF), static_cast<int>((dwSrvIp >> 16) & 0xFF),
             static_cast<int>(dwSrvIp >> 24));
}

size_t CopyWarnText(const uint8_t* pField, char (&szOut)[WARN_TEXT_LEN + 1])
{
    const void* pZero = memchr(pField, 0, WARN_TEXT_LEN);
    // szOut has one byte beyond the 512, so even a full field still gets its terminator.
    size_t nLen = pZero ? static_cast<size_t>(static_cast<const uint8_t*>(pZero) - pField) : WARN_TEXT_LEN;
    memcpy(szOut, pField, nLen);
    szOut[nLen] = '\0';
    return nLen;
}

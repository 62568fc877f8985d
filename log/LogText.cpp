/*
 * Prepares text for log records: converts code-page text only when its level is written, hides
 * digests, and escapes control bytes into a caller's buffer.
 */
#include "log/LogText.h"

#include "log/WriteLog.h"
#include "platform/TextCodec.h"

#include <cstring>

std::string GbkForLog(int nLevel, std::string_view strGbk)
{
    if (!IsLogLevelOn(nLevel))
        return {};
    return GbkToUtf8(strGbk);
}

const char* DigestForLog(std::string_view strPassMd5)
{
    return strPassMd5.empty() ? "" : "********";
}

size_t EscapeControls(std::string_view strText, char* pOut, size_t nCapacity)
{
    static const char kHex[] = "0123456789abcdef";
    size_t nOut = 0;
    for (char c : strText) {
        auto by = static_cast<unsigned char>(c);
        char szEscape[4];
        size_t nLen = 0;
        if (by == '\\') {
            szEscape[nLen++] = '\\';
            szEscape[nLen++] = '\\';
        } else if (by >= 0x20 && by != 0x7f) {
            szEscape[nLen++] = c;
        } else if (by == '\r' || by == '\n' || by == '\t') {
            szEscape[nLen++] = '\\';
            szEscape[nLen++] = by == '\r' ? 'r' : by == '\n' ? 'n' : 't';
        } else {
            szEscape[nLen++] = '\\';
            szEscape[nLen++] = 'x';
            szEscape[nLen++] = kHex[by >> 4];
            szEscape[nLen++] = kHex[by & 0x0F];
        }
        // With nCapacity 2 and text "a\n", the 'a' fits but the two-byte "\n" escape does not, so
        // 1 is returned. No terminating NUL is written.
        if (nOut + nLen > nCapacity)
            break;
        memcpy(pOut + nOut, szEscape, nLen);
        nOut += nLen;
    }
    return nOut;
}

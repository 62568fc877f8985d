#include "app/ConfigFile.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr size_t MAX_READ = 1023;

bool IsConfigSpace(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// atoi: optional sign, then digits up to the first non-digit; no digits gives 0. Out-of-range values stop at
// the int limits instead of overflowing.
int AtoiLike(std::string_view strText)
{
    size_t i = 0;
    bool bNegative = false;
    if (i < strText.size() && (strText[i] == '+' || strText[i] == '-'))
        bNegative = strText[i++] == '-';
    long long nValue = 0;
    for (; i < strText.size() && strText[i] >= '0' && strText[i] <= '9'; ++i) {
        nValue = nValue * 10 + (strText[i] - '0');
        if (nValue > static_cast<long long>(INT_MAX) + 1)
            nValue = static_cast<long long>(INT_MAX) + 1;
    }
    if (bNegative)
        nValue = -nValue;
    if (nValue > INT_MAX)
        return INT_MAX;
    return static_cast<int>(nValue);
}

void Assign(const CConfigDescriptor& desc, std::string_view strValue)
{
    if (desc.nKind == CFG_INT)
        *static_cast<int*>(desc.pDest) = AtoiLike(strValue);
    else
        static_cast<std::string*>(desc.pDest)->assign(strValue);
}

// Reads up to MAX_READ characters up to and including the next LF, with CR LF read as LF (the file is text).
// Returns false at the end of the file.
bool ReadPiece(FILE* pFile, std::string& strPiece)
{
    strPiece.clear();
    int c;
    while (strPiece.size() < MAX_READ && (c = getc(pFile)) != EOF) {
        if (c == '\r') {
            int cNext = getc(pFile);
            if (cNext == '\n') {
                c = '\n';
            } else if (cNext != EOF) {
                ungetc(cNext, pFile);
            }
        }
        strPiece += static_cast<char>(c);
        if (c == '\n')
            break;
    }
    return !strPiece.empty();
}

// Opens the file for reading when it is a regular file. A pipe or a device at the path is refused without
// waiting for a writer: the configuration is read before any window exists, and a start that hangs there
// shows nothing at all.
FILE* OpenRegularFile(const std::string& strPath)
{
    int fd = open(strPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    FILE* pFile = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? fdopen(fd, "rb") : nullptr;
    if (!pFile)
        close(fd);
    return pFile;
}

std::string_view NextToken(std::string_view& strRest)
{
    size_t nStart = 0;
    while (nStart < strRest.size() && IsConfigSpace(strRest[nStart]))
        ++nStart;
    size_t nEnd = nStart;
    while (nEnd < strRest.size() && !IsConfigSpace(strRest[nEnd]))
        ++nEnd;
    std::string_view strToken = strRest.substr(nStart, nEnd - nStart);
    strRest.remove_prefix(nEnd);
    return strToken;
}
} // namespace

int LoadConfigFile(const std::string& strPath, const CConfigDescriptor* pDescriptors)
{
    for (const CConfigDescriptor* p = pDescriptors; p->pszKey; ++p)
        Assign(*p, p->pszDefault ? p->pszDefault : "");

    FILE* pFile = OpenRegularFile(strPath);
    if (!pFile)
        return -1;
    std::string strPiece;
    while (ReadPiece(pFile, strPiece)) {
        std::string_view strRest = strPiece;
        std::string_view strKey = NextToken(strRest);
        std::string_view strValue = NextToken(strRest);
        if (strKey.empty() || strKey[0] == '#')
            continue;
        for (const CConfigDescriptor* p = pDescriptors; p->pszKey; ++p) {
            if (strKey == p->pszKey) {
                Assign(*p, strValue);
                break;
            }
        }
    }
    fclose(pFile);
    return 0;
}

#include "log/WriteLog.h"

#include "platform/Clock.h"
#include "platform/ModulePath.h"
#include "platform/PathText.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {
constexpr size_t LINE_BUFFER = 8192;
constexpr size_t MESSAGE_BOUND = 1024;
constexpr int KEEP_OPEN_UNLESS = LOG_DEBUG | LOG_TRACE;

// Plain zero-initialised data: usable from the static initialisation of the configuration object, whatever
// the order in which translation units are initialised.
struct CLogState {
    const int* pnLevelMask;
    const std::string* pstrLogPath;
    char szLine[LINE_BUFFER];
    char szExeName[PATH_MAX];
    char szLastFile[PATH_MAX];
    int fd; // open descriptor + 1, so that zero means none
};
CLogState g_log;

const char* LevelName(int nLevel)
{
    static const char* const kNames[] = {"DEBUG", "TRACE", "WARN", "ERROR", "INFO", "FATAL"};
    for (int i = 0; i < 6; ++i)
        if (nLevel & (1 << i))
            return kNames[i];
    return "UNKNOW";
}

void CloseLogFile()
{
    if (g_log.fd != 0) {
        close(g_log.fd - 1);
        g_log.fd = 0;
    }
}
} // namespace

void BindLogConfig(const int* pnLevelMask, const std::string* pstrLogPath)
{
    g_log.pnLevelMask = pnLevelMask;
    g_log.pstrLogPath = pstrLogPath;
}

void WriteLog(const char* pszFile, int nLine, int nLevel, const char* pszFormat, ...)
{
    int nMask = g_log.pnLevelMask ? *g_log.pnLevelMask : 0;
    if ((nLevel & nMask) == 0)
        return;
    if (pszFormat == nullptr)
        return;

    std::string_view strFile = pszFile ? pszFile : "";
    std::string_view strSource = AfterLastSeparator(strFile);
    if (strSource.size() == strFile.size())
        strSource = {}; // a path without any separator gives an empty source field
    CLocalTime now = CurrentLocalTime();

    int nPrefix = snprintf(g_log.szLine, LINE_BUFFER, "[%.*s:%d-%02d:%02d:%02d.%03d][%s]-",
                           static_cast<int>(std::min<size_t>(strSource.size(), 512)), strSource.data(), nLine,
                           now.nHour, now.nMinute, now.nSecond, now.nMilli, LevelName(nLevel));
    char szMessage[MESSAGE_BOUND];
    va_list args;
    va_start(args, pszFormat);
    int nMessage = vsnprintf(szMessage, sizeof(szMessage), pszFormat, args);
    va_end(args);
    if (nMessage < 0)
        nMessage = 0;
    size_t nMessageLen = std::min<size_t>(static_cast<size_t>(nMessage), MESSAGE_BOUND - 1);
    size_t nLineLen = static_cast<size_t>(nPrefix) + nMessageLen;
    memcpy(g_log.szLine + nPrefix, szMessage, nMessageLen);

    if (g_log.szExeName[0] == '\0') {
        std::string strExe = GetModuleFileName();
        snprintf(g_log.szExeName, sizeof(g_log.szExeName), "%s", strExe.c_str());
    }

    std::string strLogPath = g_log.pstrLogPath ? *g_log.pstrLogPath : std::string();
    std::replace(strLogPath.begin(), strLogPath.end(), '\\', '/');
    char szDate[48];
    snprintf(szDate, sizeof(szDate), ")%d-%d-%d.txt", now.nYear, now.nMonth, now.nDay);
    std::string strFileName = strLogPath + "Log(" + g_log.szExeName + szDate;
    const char* szFile = strFileName.c_str();

    bool bNewName = strcmp(szFile, g_log.szLastFile) != 0;
    if (bNewName)
        CloseLogFile();
    if (g_log.fd == 0) {
        // O_APPEND: instances with different run environments may share one file; each line lands whole at
        // the end, whoever wrote last.
        int fd = open(szFile, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) {
            fprintf(stderr, "::CreateFile Error: %d\n", errno);
            return;
        }
        g_log.fd = fd + 1;
    }

    iovec parts[2] = {{g_log.szLine, nLineLen}, {const_cast<char*>("\r\n"), 2}};
    ssize_t nIgnored = writev(g_log.fd - 1, parts, 2);
    (void)nIgnored; // write errors are not reported: the log has nowhere to report them
    snprintf(g_log.szLastFile, sizeof(g_log.szLastFile), "%s", szFile);

    if (nMask & KEEP_OPEN_UNLESS)
        CloseLogFile();
}

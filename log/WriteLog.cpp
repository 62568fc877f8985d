#include "log/WriteLog.h"

#include "log/LogJournal.h"
#include "log/LogRateLimit.h"
#include "log/LogRetention.h"
#include "log/LogText.h"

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
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {
constexpr size_t LINE_BUFFER = 8192;
constexpr size_t MESSAGE_BOUND = 1024;
constexpr int KEEP_OPEN_UNLESS = LOG_DEBUG | LOG_TRACE;
constexpr uint64_t DEFAULT_DAY_CAP = 64ULL * 1024 * 1024;
constexpr uint64_t CAP_RECORD_ROOM = 256; // kept free for the record that says the cap was reached

// Plain zero-initialised data: usable from the static initialisation of the configuration object, whatever
// the order in which translation units are initialised.
struct CLogState {
    const int* pnLevelMask;
    const std::string* pstrLogPath;
    const int* pnKeepDays;
    char szLine[LINE_BUFFER];
    char szExeName[PATH_MAX];
    char szLastFile[PATH_MAX];
    char szRefusedFile[PATH_MAX]; // the last file refused as not the log's own; said once on stderr
    bool bOwnFolderOnly;
    long nRetentionDay; // the date (year * 10000 + month * 100 + day) old files were last removed for
    int fd; // open descriptor + 1, so that zero means none
    uint64_t nDayCap; // 0: DEFAULT_DAY_CAP
    bool bCapNoted;   // the cap record went into the file named szLastFile
    CLogRateLimit limit;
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

// Formats one record into the line buffer: prefix, then the message with its control bytes escaped and cut
// at MESSAGE_BOUND - 1 bytes. Returns the record's length.
size_t FormatRecord(std::string_view strSource, int nLine, int nLevel, const CLocalTime& now,
                    std::string_view strMessage)
{
    int nPrefix = snprintf(g_log.szLine, LINE_BUFFER, "[%.*s:%d-%02d:%02d:%02d.%03d][%s]-",
                           static_cast<int>(std::min<size_t>(strSource.size(), 512)), strSource.data(), nLine,
                           now.nHour, now.nMinute, now.nSecond, now.nMilli, LevelName(nLevel));
    return static_cast<size_t>(nPrefix) + EscapeControls(strMessage, g_log.szLine + nPrefix, MESSAGE_BOUND - 1);
}

// The day's file name for the bound log path.
std::string DayFileName(const CLocalTime& now)
{
    if (g_log.szExeName[0] == '\0') {
        std::string strExe = GetModuleFileName();
        snprintf(g_log.szExeName, sizeof(g_log.szExeName), "%s", strExe.c_str());
    }
    std::string strLogPath = g_log.pstrLogPath ? *g_log.pstrLogPath : std::string();
    std::replace(strLogPath.begin(), strLogPath.end(), '\\', '/');
    char szDate[48];
    snprintf(szDate, sizeof(szDate), ")%d-%d-%d.txt", now.nYear, now.nMonth, now.nDay);
    return strLogPath + "Log(" + g_log.szExeName + szDate;
}

// Whether the folder of strFile (the part before its last '/', else the current directory) is a directory,
// not a link, that this user owns. errno tells why not.
bool IsOwnFolder(const std::string& strFile)
{
    size_t nSlash = strFile.rfind('/');
    std::string strDir = nSlash == std::string::npos ? "." : nSlash == 0 ? "/" : strFile.substr(0, nSlash);
    struct stat st {};
    if (lstat(strDir.c_str(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        errno = EPERM;
        return false;
    }
    return true;
}

// Old files go once a day: at the first record of a day, and at start (RemoveExpiredLogsNow). Not in a
// folder that is not the user's own where it must be: the files there are not the log's to judge.
void RemoveExpiredFiles(const CLocalTime& now)
{
    long nDay = now.nYear * 10000L + now.nMonth * 100L + now.nDay;
    if (g_log.pnKeepDays == nullptr || g_log.pstrLogPath == nullptr || nDay == g_log.nRetentionDay)
        return;
    g_log.nRetentionDay = nDay;
    if (g_log.bOwnFolderOnly && !IsOwnFolder(DayFileName(now)))
        return;
    RemoveExpiredLogs(*g_log.pstrLogPath, g_log.szExeName, now.nYear, now.nMonth, now.nDay, *g_log.pnKeepDays);
}

// Opens the log's own file: never through a link, never waiting on a pipe or a device, never taking a
// terminal as the controlling one; then only a regular file of this user is written. Anything else at the
// path was put there by someone, maybe to collect the records or to stop the program. -1 when refused or
// failed; bRefused tells which.
int OpenOwnFile(const std::string& strFile, bool& bRefused)
{
    bRefused = false;
    if (g_log.bOwnFolderOnly && !IsOwnFolder(strFile)) {
        bRefused = errno != ENOENT;
        return -1;
    }
    int fd =
        open(strFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0) {
        // ELOOP: a link; ENXIO: a pipe without a reader; a pipe with one, or a device, is caught below.
        bRefused = errno == ELOOP || errno == ENXIO || errno == EISDIR;
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        bRefused = true;
        return -1;
    }
    return fd;
}

// Opens (when needed) the day's file; false, with the line lost, when it cannot be opened.
bool OpenDayFile(const CLocalTime& now)
{
    std::string strFileName = DayFileName(now);
    const char* szFile = strFileName.c_str();

    if (strcmp(szFile, g_log.szLastFile) != 0) {
        CloseLogFile();
        g_log.bCapNoted = false;
        RemoveExpiredFiles(now);
    }
    if (g_log.fd == 0) {
        // O_APPEND: instances with different run environments may share one file; each line lands whole at
        // the end, whoever wrote last. Private: records name users and carry warning texts.
        bool bRefused = false;
        int fd = OpenOwnFile(strFileName, bRefused);
        if (fd < 0 && !bRefused) {
            fprintf(stderr, "::CreateFile Error: %d\n", errno);
            return false;
        }
        if (fd < 0) {
            // Tried again at every record, so the log resumes once the path is sound, but said only once.
            if (strcmp(szFile, g_log.szRefusedFile) != 0)
                fprintf(stderr, "log file %s is not a regular file in a folder of this user, not written\n", szFile);
            snprintf(g_log.szRefusedFile, sizeof(g_log.szRefusedFile), "%s", szFile);
            return false;
        }
        g_log.szRefusedFile[0] = '\0';
        g_log.fd = fd + 1;
    }
    snprintf(g_log.szLastFile, sizeof(g_log.szLastFile), "%s", szFile);
    return true;
}

void WriteLineCrLf(size_t nLen)
{
    iovec parts[2] = {{g_log.szLine, nLen}, {const_cast<char*>("\r\n"), 2}};
    ssize_t nIgnored = writev(g_log.fd - 1, parts, 2);
    (void)nIgnored; // write errors are not reported: the log has nowhere to report them
}

// Writes the record in the line buffer unless the day's file has reached its cap. The file's size is read
// at every line, since other instances may append to it too. The first line that does not fit is replaced
// by one record saying so; nothing more goes into that file from this process, and the file never passes
// the cap.
void WriteWithinCap(size_t nLen, const CLocalTime& now)
{
    uint64_t nCap = g_log.nDayCap ? g_log.nDayCap : DEFAULT_DAY_CAP;
    struct stat st {};
    uint64_t nSize = fstat(g_log.fd - 1, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    if (!g_log.bCapNoted && nSize + nLen + 2 + CAP_RECORD_ROOM <= nCap) {
        WriteLineCrLf(nLen);
        return;
    }
    if (g_log.bCapNoted)
        return;
    g_log.bCapNoted = true;
    char szCap[128];
    snprintf(szCap, sizeof(szCap), "log file reached its daily cap of %llu bytes, later records of the day are dropped",
             static_cast<unsigned long long>(nCap));
    size_t nCapLen = FormatRecord(AfterLastSeparator(__FILE__), __LINE__, LOG_WARN, now, szCap);
    SendToJournal(LOG_WARN, std::string_view(g_log.szLine, nCapLen));
    if (nSize + nCapLen + 2 <= nCap)
        WriteLineCrLf(nCapLen);
}

void EmitRecord(std::string_view strSource, int nLine, int nLevel, const CLocalTime& now, std::string_view strMessage,
                int nMask)
{
    size_t nLen = FormatRecord(strSource, nLine, nLevel, now, strMessage);
    SendToJournal(nLevel, std::string_view(g_log.szLine, nLen));
    if (!OpenDayFile(now))
        return;
    WriteWithinCap(nLen, now);
    if (nMask & KEEP_OPEN_UNLESS)
        CloseLogFile();
}
} // namespace

void BindLogConfig(const int* pnLevelMask, const std::string* pstrLogPath)
{
    g_log.pnLevelMask = pnLevelMask;
    g_log.pstrLogPath = pstrLogPath;
    g_log.limit.Clear();
    // A relative path names another file once the current directory changed: opened anew by its name.
    CloseLogFile();
}

void BindLogKeepDays(const int* pnKeepDays)
{
    g_log.pnKeepDays = pnKeepDays;
    g_log.nRetentionDay = 0;
}

void RequireOwnLogFolder(bool bRequire)
{
    CloseLogFile(); // opened under the other rule
    g_log.bOwnFolderOnly = bRequire;
}

void RemoveExpiredLogsNow()
{
    CLocalTime now = CurrentLocalTime();
    DayFileName(now); // learns the program's name
    RemoveExpiredFiles(now);
}

bool IsLogLevelOn(int nLevel)
{
    return g_log.pnLevelMask != nullptr && (nLevel & *g_log.pnLevelMask) != 0;
}

void SetLogDayCap(uint64_t nBytes)
{
    g_log.nDayCap = nBytes;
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
    int64_t nNowMs = GetClock().NowMs();

    CLogRateLimit::CSuppressed ended{};
    while (g_log.limit.TakeEnded(nNowMs, ended)) {
        char szSummary[64];
        snprintf(szSummary, sizeof(szSummary), "... %u similar records suppressed", ended.nCount);
        EmitRecord(ended.szSource, ended.nLine, ended.nLevel, now, szSummary, nMask);
    }
    if (!g_log.limit.Admit(strSource, nLine, nLevel, nNowMs))
        return;

    char szMessage[MESSAGE_BOUND];
    va_list args;
    va_start(args, pszFormat);
    int nMessage = vsnprintf(szMessage, sizeof(szMessage), pszFormat, args);
    va_end(args);
    if (nMessage < 0)
        nMessage = 0;
    size_t nMessageLen = std::min<size_t>(static_cast<size_t>(nMessage), MESSAGE_BOUND - 1);
    EmitRecord(strSource, nLine, nLevel, now, std::string_view(szMessage, nMessageLen), nMask);
}

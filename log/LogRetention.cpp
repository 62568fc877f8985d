/*
 * Finds and deletes a program's expired daily log files. Dates are turned into day numbers so that
 * age is a plain subtraction. A name qualifies only if it carries the exact prefix and a date
 * written the way the log writes it.
 */
#include "log/LogRetention.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Days since 1970-01-01 of a date in the proleptic Gregorian calendar (H. Hinnant's days_from_civil).
long DaysFromCivil(int nYear, int nMonth, int nDay)
{
    // Worked case: 1970-01-01 gives y 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 +
    // 135080 - 719468 = 0.
    long y = nYear - (nMonth <= 2 ? 1 : 0);
    long era = (y >= 0 ? y : y - 399) / 400;
    long yoe = y - era * 400;
    long doy = (153 * (nMonth + (nMonth > 2 ? -3 : 9)) + 2) / 5 + nDay - 1;
    long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

bool IsValidDate(int nYear, int nMonth, int nDay)
{
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (nYear < 1 || nMonth < 1 || nMonth > 12 || nDay < 1)
        return false;
    bool bLeap = (nYear % 4 == 0 && nYear % 100 != 0) || nYear % 400 == 0;
    return nDay <= kDays[nMonth - 1] + (nMonth == 2 && bLeap ? 1 : 0);
}

// The date of a name "Y-M-D.txt" exactly as the log writes it (no leading zeros, no sign); false otherwise.
bool ParseDayFileDate(std::string_view strRest, int& nYear, int& nMonth, int& nDay)
{
    const char* p = strRest.data();
    const char* pEnd = p + strRest.size();
    int* parts[] = {&nYear, &nMonth, &nDay};
    for (int i = 0; i < 3; ++i) {
        auto [pNext, ec] = std::from_chars(p, pEnd, *parts[i]);
        // from_chars also fails on a number too large for int, so an overlong field rejects the
        // name.
        if (ec != std::errc() || pNext == p)
            return false;
        p = pNext;
        if (i < 2) {
            if (p == pEnd || *p != '-')
                return false;
            ++p;
        }
    }
    if (std::string_view(p, static_cast<size_t>(pEnd - p)) != ".txt" || !IsValidDate(nYear, nMonth, nDay))
        return false;
    // Reprinting the parsed date rejects any other spelling: "2024-01-05.txt" reprints as
    // "2024-1-5.txt" and so stays. A leading '-' passes from_chars, but a negative field fails
    // IsValidDate.
    char szCanonical[48];
    snprintf(szCanonical, sizeof(szCanonical), "%d-%d-%d.txt", nYear, nMonth, nDay);
    return strRest == szCanonical;
}
} // namespace

int RemoveExpiredLogs(const std::string& strLogPath, const std::string& strExeName, int nYear, int nMonth, int nDay,
                      int nKeepDays)
{
    if (nKeepDays <= 0 || strExeName.empty())
        return 0;
    std::string strPath = strLogPath;
    std::replace(strPath.begin(), strPath.end(), '\\', '/');
    size_t nSlash = strPath.rfind('/');
    // "logs/app" gives folder "logs" and prefix "appLog(exe)"; "/x" gives "/" and "x"; a path
    // without '/' uses the current directory; "logs/" gives an empty name part.
    std::string strDir = nSlash == std::string::npos ? "." : nSlash == 0 ? "/" : strPath.substr(0, nSlash);
    std::string strPrefix =
        (nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1)) + "Log(" + strExeName + ")";
    const long nToday = DaysFromCivil(nYear, nMonth, nDay);

    int fdDir = open(strDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdDir < 0)
        return 0;
    DIR* pDir = fdopendir(fdDir);
    if (pDir == nullptr) {
        close(fdDir);
        return 0;
    }
    int nRemoved = 0;
    while (const dirent* pEntry = readdir(pDir)) {
        std::string_view strName = pEntry->d_name;
        int nFileYear = 0, nFileMonth = 0, nFileDay = 0;
        if (strName.substr(0, strPrefix.size()) != strPrefix ||
            !ParseDayFileDate(strName.substr(strPrefix.size()), nFileYear, nFileMonth, nFileDay))
            continue;
        // With nKeepDays 30, a file 30 days old stays and one 31 days old goes; a file dated after
        // today gives a negative age and stays.
        if (nToday - DaysFromCivil(nFileYear, nFileMonth, nFileDay) <= nKeepDays)
            continue;
        // Looked at without following a link: a link named like a log file is not one of ours.
        struct stat st {};
        if (fstatat(fdDir, pEntry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != geteuid())
            continue;
        // A failed unlink is not counted and does not stop the scan.
        if (unlinkat(fdDir, pEntry->d_name, 0) == 0)
            ++nRemoved;
    }
    closedir(pDir); // closes fdDir as well
    return nRemoved;
}

#include "log/LogJournal.h"

#include "log/WriteLog.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {
// The syslog priorities that the journal reads from a line's "<N>" prefix.
const char* JournalPrefix(int nLevel)
{
    if (nLevel & LOG_WARN)
        return "<4>";
    if (nLevel & LOG_ERROR)
        return "<3>";
    if (nLevel & LOG_FATAL)
        return "<2>";
    return nullptr;
}
} // namespace

bool IsStderrTheJournal()
{
    const char* pszStream = getenv("JOURNAL_STREAM");
    if (pszStream == nullptr)
        return false;
    uintmax_t nDev = 0, nIno = 0;
    int nUsed = 0;
    if (sscanf(pszStream, "%" SCNuMAX ":%" SCNuMAX "%n", &nDev, &nIno, &nUsed) != 2 || pszStream[nUsed] != '\0')
        return false;
    struct stat st {};
    return fstat(STDERR_FILENO, &st) == 0 && static_cast<uintmax_t>(st.st_dev) == nDev &&
           static_cast<uintmax_t>(st.st_ino) == nIno;
}

void SendToJournal(int nLevel, std::string_view strRecord)
{
    // Only the first level bit names the record, as in the file.
    int nFirst = nLevel & -nLevel;
    const char* pszPrefix = JournalPrefix(nFirst);
    if (pszPrefix == nullptr || !IsStderrTheJournal())
        return;
    iovec parts[3] = {{const_cast<char*>(pszPrefix), 3},
                      {const_cast<char*>(strRecord.data()), strRecord.size()},
                      {const_cast<char*>("\n"), 1}};
    ssize_t nIgnored = writev(STDERR_FILENO, parts, 3);
    (void)nIgnored; // the journal is a second copy; the file has the record
}

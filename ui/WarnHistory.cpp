#include "ui/WarnHistory.h"

#include "app/vornConfig.h"
#include "log/LogErrorInfo.h"
#include "log/LogText.h"
#include "log/WriteLog.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/ErrorText.h"
#include "platform/FileLock.h"
#include "platform/PathText.h"
#include "res/StringTable.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace {
// The store is part of the login window's module, and operators find every line of that module under its
// one source name.
constexpr const char* LOG_SOURCE = "ui/vornNotifyDlg.cpp";

// A history of the default 20 records is a few kilobytes, and MAX_LOADED_RECORDS of the longest warnings
// about 8 MiB. The bound only keeps a wrong file (a disk image named WarnHistoryInfo) from filling memory;
// its beginning is still read.
constexpr size_t MAX_HISTORY_FILE_BYTES = 16 * 1024 * 1024;

// The file holds the warnings' texts, which are the user's business alone; a file that exists keeps the
// mode its owner gave it.
constexpr mode_t NEW_FILE_MODE = 0600;

// Labels of the display text in GBK, the encoding of the warning text they stand beside.
constexpr const char* LABEL_TIME = "\xB8\xE6\xBE\xAF\xB7\xA2\xC9\xFA\xCA\xB1\xBC\xE4\xA3\xBA"; // 告警发生时间：
constexpr const char* LABEL_ID = "\xB8\xE6\xBE\xAF" "ID" "\xA3\xBA";                         // 告警ID：
constexpr const char* LABEL_TEXT = "\xB8\xE6\xBE\xAF\xC4\xDA\xC8\xDD\xA3\xBA";                 // 告警内容：
} // namespace

CWarnHistoryFile ParseWarnHistoryFile(std::string_view bytes, size_t nMaxRecords)
{
    CWarnHistoryFile file;
    std::string_view rest = bytes;
    std::string strMagic;
    // The magic is an encoded string like any other, so every prefix form of 26 bytes is accepted.
    if (ReadHistoryString(rest, strMagic) != nullptr || strMagic != IDS_HISTORY_MAGIC)
        return file;
    file.bMagicOk = true;

    uint32_t dwCount = 0;
    size_t nHeaderOffset = bytes.size() - rest.size();
    if (!ReadU32(rest, file.dwVersion) || !ReadU32(rest, dwCount)) {
        file.pszDamage = "file ends inside the header";
        file.nDamageOffset = nHeaderOffset;
        return file;
    }
    file.bHeaderOk = true;
    file.nCount = static_cast<int32_t>(dwCount);

    // Records are kept only as far as the bytes hold them, so a lying count allocates nothing. The file runs
    // oldest first: beyond the limit the oldest kept ones go, in batches, so that at most twice the limit
    // is ever held.
    size_t nFirstKept = 0;
    for (int32_t i = 0; i < file.nCount; ++i) {
        CWarnInfo record;
        if (const char* pszCause = record.Deserialize(rest)) {
            file.pszDamage = pszCause;
            file.nDamageOffset = bytes.size() - rest.size();
            break;
        }
        file.records.push_back(std::move(record));
        if (file.records.size() - nFirstKept > nMaxRecords)
            ++nFirstKept;
        if (nFirstKept >= nMaxRecords) {
            file.records.erase(file.records.begin(), file.records.begin() + static_cast<std::ptrdiff_t>(nFirstKept));
            file.nDropped += static_cast<int>(nFirstKept);
            nFirstKept = 0;
        }
    }
    file.records.erase(file.records.begin(), file.records.begin() + static_cast<std::ptrdiff_t>(nFirstKept));
    file.nDropped += static_cast<int>(nFirstKept);
    return file;
}

std::string SerializeWarnHistoryFile(const std::list<CWarnInfo>& listNewestFirst, uint32_t dwVersion)
{
    std::string strBytes;
    AppendHistoryString(strBytes, IDS_HISTORY_MAGIC);
    AppendU32(strBytes, dwVersion);
    AppendU32(strBytes, static_cast<uint32_t>(listNewestFirst.size()));
    for (auto it = listNewestFirst.rbegin(); it != listNewestFirst.rend(); ++it)
        it->Serialize(strBytes);
    return strBytes;
}

CWarnHistory::CWarnHistory(CvornConfig& config) : m_config(config) {}

std::filesystem::path CWarnHistory::BuildHistoryPath(std::string_view strExeDir, std::string_view strFile)
{
    // The texts are joined without a separator. Where the value's first component is only dots (".\x"), the
    // joined component is the directory's name followed by dots, and the platform the service's clients
    // came from drops those trailing dots; what follows then lies inside the directory.
    auto itSeparator = std::find_if(strFile.begin(), strFile.end(), IsPathSeparator);
    std::string_view strHead = strFile.substr(0, static_cast<size_t>(itSeparator - strFile.begin()));
    bool bDotsOnly = !strHead.empty() && strHead.find_first_not_of('.') == std::string_view::npos;
    std::string strJoined(strExeDir);
    if (bDotsOnly && itSeparator != strFile.end())
        strJoined += strFile.substr(strHead.size());
    else
        strJoined += strFile;
    return ToLocalPath(strJoined);
}

std::filesystem::path CWarnHistory::GetHistoryPath() const
{
    return BuildHistoryPath(m_config.m_strHistoryDir, m_config.m_strWarnHistoryFile);
}

std::filesystem::path CWarnHistory::GetLockPath() const
{
    std::filesystem::path path = GetHistoryPath();
    path += ".lock";
    return path;
}

CWarnHistory::CFileStamp CWarnHistory::StampOf(const struct stat& st)
{
    CFileStamp stamp;
    stamp.bKnown = true;
    stamp.bExists = true;
    stamp.dev = st.st_dev;
    stamp.ino = st.st_ino;
    stamp.size = st.st_size;
    stamp.nMtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.nCtimeNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return stamp;
}

CWarnHistory::CFileStamp CWarnHistory::CurrentStamp(const std::string& strPath)
{
    struct stat st {};
    if (stat(strPath.c_str(), &st) == 0)
        return StampOf(st);
    CFileStamp stamp;
    stamp.bKnown = errno == ENOENT; // a file that cannot be looked at counts as changed
    return stamp;
}

size_t CWarnHistory::LoadedRecordsLimit() const
{
    return static_cast<size_t>(std::max(MAX_LOADED_RECORDS, m_config.m_nMaxWarnHistoryShow));
}

void CWarnHistory::RemoveLeftoverFiles()
{
    CFileLock lock(GetLockPath());
    // A lock held by another instance all along means its rewrite is under way: its temporary file stays.
    if (TakeLock(lock, m_nLockWaitMs) == EWOULDBLOCK)
        return;
    RemoveLeftoverTemporaryFiles(GetHistoryPath());
}

void CWarnHistory::ReadWarnHistory()
{
    if (!m_listWarnHistory.empty())
        return;
    std::string strPath = GetHistoryPath().string();
    // Held while reading, so that the count of writes read with it belongs to this content of the file.
    CFileLock lock(GetLockPath());
    TakeLock(lock, m_nLockWaitMs);
    m_bWriteCountKnown = lock.IsHeld();
    m_qwWriteCount = lock.ReadWriteCount();
    std::string strBytes;
    struct stat st {};
    int nError = ReadWholeFile(strPath, strBytes, MAX_HISTORY_FILE_BYTES, &st);
    if (nError == ENOENT) {
        m_stamp = CurrentStamp(strPath);
        return;
    }
    if (nError == EINVAL) {
        WriteLog(LOG_SOURCE, __LINE__, LOG_WARN, "warn history file:%s is not a regular file, not read",
                 strPath.c_str());
        return;
    }
    if (nError == EFBIG) {
        WriteLog(LOG_SOURCE, __LINE__, LOG_WARN, "warn history file:%s is larger than %zu bytes, reading its beginning",
                 strPath.c_str(), MAX_HISTORY_FILE_BYTES);
    } else if (nError != 0) {
        LogErrorInfo(static_cast<uint32_t>(nError), "open warn history file failed");
        WriteLog(LOG_SOURCE, __LINE__, LOG_WARN, "open file:%s failed", strPath.c_str());
        return;
    }
    m_stamp = StampOf(st);
    ParseInto(strBytes, strPath, m_listWarnHistory, true);
}

bool CWarnHistory::ParseInto(std::string_view bytes, const std::string& strPath, std::list<CWarnInfo>& list, bool bLog)
{
    CWarnHistoryFile file = ParseWarnHistoryFile(bytes, LoadedRecordsLimit());
    if (!file.bMagicOk) {
        WriteLog(LOG_SOURCE, __LINE__, LOG_WARN, "invalid warn history file:%s, check magic string failed",
                 strPath.c_str());
        return false;
    }
    if (file.bHeaderOk) {
        m_config.m_nHistoryVersionRead = static_cast<int>(file.dwVersion);
        if (bLog)
            WriteLog(LOG_SOURCE, __LINE__, LOG_TRACE, "read warn history records count:%d, from:%s", file.nCount,
                     strPath.c_str());
    }
    if (file.nDropped > 0)
        WriteLog(LOG_SOURCE, __LINE__, LOG_WARN,
                 "warn history file:%s holds more records than %zu, left out the oldest %d", strPath.c_str(),
                 LoadedRecordsLimit(), file.nDropped);
    // The file runs oldest to newest, so inserting each at the front leaves the newest at the front.
    int i = file.nDropped;
    for (CWarnInfo& record : file.records) {
        if (bLog)
            WriteLog(LOG_SOURCE, __LINE__, LOG_TRACE, "warn:%d info - %u - %u - %s", i, record.m_dwWarnId,
                     record.m_dwWarnTime, GbkForLog(LOG_TRACE, record.m_strWarnInfo).c_str());
        list.push_front(std::move(record));
        ++i;
    }
    if (file.pszDamage != nullptr)
        WriteLog(LOG_SOURCE, __LINE__, LOG_WARN,
                 "warn history file:%s damaged at offset:%zu, %s, loaded %d of %d records", strPath.c_str(),
                 file.nDamageOffset, file.pszDamage, i, file.nCount);
    return true;
}

int CWarnHistory::Apply(std::list<CWarnInfo>& list, const CWarnHistoryChange& change, bool bLog) const
{
    if (change.eKind != CWarnHistoryChange::EKind::Add) {
        int nMarked = 0;
        for (const CWarnHistoryChange::CKey& key : change.keys) {
            auto it = std::find_if(list.begin(), list.end(), [&key](const CWarnInfo& record) {
                return record.m_dwWarnId == key.dwId && record.m_dwWarnTime == key.dwTime;
            });
            if (it != list.end() && it->m_bRead == 0) {
                it->m_bRead = 1;
                ++nMarked;
            }
        }
        return nMarked;
    }

    const uint32_t dwId = change.dwId;
    const uint32_t dwTime = change.dwTime;
    auto it =
        std::find_if(list.begin(), list.end(), [dwId](const CWarnInfo& record) { return record.m_dwWarnId == dwId; });
    if (it != list.end()) {
        if (it->m_dwWarnTime >= dwTime) {
            if (bLog)
                WriteLog(LOG_SOURCE, __LINE__, LOG_WARN, "warn too old %u >= %u, warn id:%u", it->m_dwWarnTime, dwTime,
                         dwId);
            return 0;
        }
        // Moved, not recreated: the record keeps its id and becomes the newest.
        list.splice(list.begin(), list, it);
        if (bLog)
            WriteLog(LOG_SOURCE, __LINE__, LOG_TRACE, "update warn info - %u - %u - %s to history", dwId, dwTime,
                     GbkForLog(LOG_TRACE, change.strText).c_str());
    } else {
        list.emplace_front();
        list.front().m_dwWarnId = dwId;
        if (bLog)
            WriteLog(LOG_SOURCE, __LINE__, LOG_TRACE, "add new warn info - %u - %u - %s to history", dwId, dwTime,
                     GbkForLog(LOG_TRACE, change.strText).c_str());
    }
    CWarnInfo& record = list.front();
    record.m_dwWarnTime = dwTime;
    record.m_strWarnInfo = FormatWarnInfo(dwId, dwTime, change.strText);
    record.m_bRead = 0;

    // One record per addition, whatever the excess: a history loaded under a larger limit keeps its size.
    int nLimit = m_config.m_nMaxWarnHistoryShow;
    if (static_cast<long long>(list.size()) > nLimit) {
        if (bLog)
            WriteLog(LOG_SOURCE, __LINE__, LOG_INFO, "warn history count over:%d, remove oldest", nLimit);
        list.pop_back();
    }
    return 1;
}

int CWarnHistory::Change(CWarnHistoryChange change)
{
    int nResult = Apply(m_listWarnHistory, change, true);
    if (nResult > 0) {
        KeepPending(std::move(change));
        if (m_fnScheduleWrite)
            m_fnScheduleWrite();
        else
            WriteWarnHistory();
    }
    return nResult;
}

void CWarnHistory::KeepPending(CWarnHistoryChange change)
{
    m_pending.push_back(std::move(change));
    if (m_pending.size() <= MAX_PENDING_CHANGES)
        return;
    m_pending.pop_front();
    if (!m_bPendingOverflowLogged) {
        m_bPendingOverflowLogged = true;
        WriteLog(LOG_SOURCE, __LINE__, LOG_WARN,
                 "warn history file:%s has more than %zu changes waiting, only the newest are kept for it",
                 GetHistoryPath().c_str(), MAX_PENDING_CHANGES);
    }
}

int CWarnHistory::AddWarnHistory(uint32_t dwTime, uint32_t dwId, std::string_view strText)
{
    CWarnHistoryChange change;
    change.eKind = CWarnHistoryChange::EKind::Add;
    change.dwId = dwId;
    change.dwTime = dwTime;
    change.strText = std::string(strText);
    return Change(std::move(change)) > 0 ? 1 : 0;
}

CWarnHistory::EReread CWarnHistory::RereadWithPendingChanges(const std::string& strPath, int& nError)
{
    std::string strBytes;
    struct stat st {};
    nError = ReadWholeFile(strPath, strBytes, MAX_HISTORY_FILE_BYTES, &st);
    // Gone, or something that is no history at all: the list is all there is to write. Any other failure
    // (no permission, an I/O error, no descriptor left) may hide another instance's records, which a write
    // of this list would destroy for good.
    if (nError == ENOENT || nError == EISDIR || nError == EINVAL)
        return EReread::NothingToBuildOn;
    if (nError != 0 && nError != EFBIG)
        return EReread::Failed;
    nError = 0;
    std::list<CWarnInfo> list;
    if (!ParseInto(strBytes, strPath, list, false))
        return EReread::NothingToBuildOn;
    for (const CWarnHistoryChange& change : m_pending)
        Apply(list, change, false);
    m_listWarnHistory = std::move(list);
    m_stamp = StampOf(st);
    WriteLog(LOG_SOURCE, __LINE__, LOG_TRACE,
             "warn history file:%s changed since last read, read again with %zu changes of this instance",
             strPath.c_str(), m_pending.size());
    return EReread::Merged;
}

int CWarnHistory::TakeLock(CFileLock& lock, int nWaitMs)
{
    int nLock = lock.Lock(nWaitMs);
    if (nLock == 0 || nLock == EWOULDBLOCK) {
        m_bLockUnusableLogged = false;
        return nLock;
    }
    // The file is still replaced in one rename, so it ends up whole; what is lost without the lock is the
    // protection of other instances' changes, which the operator has to hear about once.
    if (!m_bLockUnusableLogged) {
        m_bLockUnusableLogged = true;
        WriteLog(LOG_SOURCE, __LINE__, LOG_ERROR,
                 "warn history lock:%s unusable, error:%d %s, the history is read and written without it",
                 GetLockPath().c_str(), nLock, GetSystemErrorText(static_cast<uint32_t>(nLock)).c_str());
    }
    return nLock;
}

int CWarnHistory::CountPendingWarnings() const
{
    return static_cast<int>(std::count_if(m_pending.begin(), m_pending.end(), [](const CWarnHistoryChange& change) {
        return change.eKind == CWarnHistoryChange::EKind::Add;
    }));
}

int CWarnHistory::WriteWarnHistory()
{
    // After a wait in vain the next tries do not wait, until the lock is had again: an instance stopped while
    // holding it (a debugger, SIGSTOP) must not cost every warning of a storm a wait on the one thread.
    return WriteUnderLock(m_bLockWasBusy ? 0 : m_nLockWaitMs);
}

int CWarnHistory::WriteWarnHistoryAtExit()
{
    if (m_pending.empty())
        return 1;
    // The server never sends an acknowledged warning again: what is not written now is gone, so the exit
    // waits for another instance's write even after earlier waits in vain.
    if (WriteUnderLock(m_nExitLockWaitMs) == 1)
        return 1;
    WriteLog(LOG_SOURCE, __LINE__, LOG_ERROR,
             "warn history file:%s not written at exit: %d warnings (%zu changes) are lost", GetHistoryPath().c_str(),
             CountPendingWarnings(), m_pending.size());
    return 0;
}

int CWarnHistory::WriteUnderLock(int nWaitMs)
{
    std::string strPath = GetHistoryPath().string();
    CFileLock lock(GetLockPath());
    int nLock = TakeLock(lock, nWaitMs);
    m_bLockWasBusy = nLock == EWOULDBLOCK;
    if (nLock == EWOULDBLOCK) {
        WriteLog(LOG_SOURCE, __LINE__, LOG_WARN, "warn history file:%s busy in another instance, %zu changes wait",
                 strPath.c_str(), m_pending.size());
        return 0;
    }

    CFileStamp now = CurrentStamp(strPath);
    bool bChanged = !m_stamp.bKnown || !(now == m_stamp);
    if (lock.IsHeld() && (!m_bWriteCountKnown || lock.ReadWriteCount() != m_qwWriteCount))
        bChanged = true;
    // A file that could not even be looked at (!bKnown) is read as well, so that its error decides.
    int nReadError = 0;
    if (bChanged && (now.bExists || !now.bKnown) && RereadWithPendingChanges(strPath, nReadError) == EReread::Failed) {
        WriteLog(LOG_SOURCE, __LINE__, LOG_WARN,
                 "warn history file:%s cannot be read again, error:%d %s, %zu changes wait", strPath.c_str(),
                 nReadError, GetSystemErrorText(static_cast<uint32_t>(nReadError)).c_str(), m_pending.size());
        return 0;
    }

    std::string strBytes =
        SerializeWarnHistoryFile(m_listWarnHistory, static_cast<uint32_t>(m_config.m_nHistoryVersionWrite));
    struct stat st {};
    mode_t mode = stat(strPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? (st.st_mode & 07777) : NEW_FILE_MODE;
    m_bWriteCountKnown = lock.IsHeld();
    if (lock.IsHeld())
        m_qwWriteCount = lock.CountWrite();
    int nError = WriteFileAtomically(strPath, strBytes, mode);
    if (nError != 0) {
        m_stamp = CurrentStamp(strPath);
        WriteLog(LOG_SOURCE, __LINE__, LOG_WARN, "write warn history to file:%s", strPath.c_str());
        LogErrorInfo(static_cast<uint32_t>(nError), "");
        return 0;
    }
    m_stamp = CurrentStamp(strPath);
    m_pending.clear();
    m_bPendingOverflowLogged = false;
    ++m_nWriteCount;
    WriteLog(LOG_SOURCE, __LINE__, LOG_TRACE, "write :%d warning recoreds info to file:%s",
             static_cast<int>(m_listWarnHistory.size()), strPath.c_str());
    return 1;
}

std::string CWarnHistory::FormatWarnInfo(uint32_t dwId, uint32_t dwTime, std::string_view strText)
{
    std::string strInfo = LABEL_TIME;
    strInfo += FormatLocalTime(dwTime);
    strInfo += "\r\n\r\n";
    strInfo += LABEL_ID;
    strInfo += std::to_string(dwId);
    strInfo += "\r\n";
    strInfo += LABEL_TEXT;
    strInfo += "\r\n> ";
    strInfo += strText;

    // Parts of a warning are joined by ';'; each gets a line of its own. No GBK byte pair contains ';'.
    std::string strOut;
    strOut.reserve(strInfo.size() + 16);
    for (char c : strInfo) {
        if (c == ';')
            strOut += "\r\n>";
        else
            strOut += c;
    }
    return strOut;
}

void CWarnHistory::GetWarnHistoryCount(int& nTotal, int& nUnread) const
{
    nUnread = static_cast<int>(std::count_if(m_listWarnHistory.begin(), m_listWarnHistory.end(),
                                             [](const CWarnInfo& record) { return record.m_bRead == 0; }));
    nTotal = static_cast<int>(m_listWarnHistory.size());
}

int CWarnHistory::SetCurWarnRead(uint32_t dwCurWarnId, uint32_t dwCurWarnTime)
{
    if (dwCurWarnId == 0 || dwCurWarnTime == 0)
        return 0;
    auto it = std::find_if(m_listWarnHistory.begin(), m_listWarnHistory.end(),
                           [dwCurWarnId](const CWarnInfo& record) { return record.m_dwWarnId == dwCurWarnId; });
    if (it == m_listWarnHistory.end())
        return 1;
    if (it->m_bRead != 0)
        return 0;
    MarkRead(it->m_dwWarnId, it->m_dwWarnTime);
    WriteLog(LOG_SOURCE, __LINE__, LOG_TRACE, "set cur warn:%u read", dwCurWarnId);
    return 1;
}

int CWarnHistory::MarkRead(uint32_t dwId, uint32_t dwTime)
{
    CWarnHistoryChange change;
    change.eKind = CWarnHistoryChange::EKind::MarkRead;
    change.keys.push_back({dwId, dwTime});
    return Change(std::move(change));
}

int CWarnHistory::ReadAllHistoryWarn()
{
    CWarnHistoryChange change;
    change.eKind = CWarnHistoryChange::EKind::MarkAllRead;
    for (const CWarnInfo& record : m_listWarnHistory)
        if (record.m_bRead == 0)
            change.keys.push_back({record.m_dwWarnId, record.m_dwWarnTime});
    int nChanged = change.keys.empty() ? 0 : Change(std::move(change));
    WriteLog(LOG_SOURCE, __LINE__, LOG_TRACE, "read all history warn, change:%d", nChanged);
    return nChanged;
}

const CWarnInfo* CWarnHistory::GetAt(int n) const
{
    if (n < 0 || static_cast<size_t>(n) >= m_listWarnHistory.size())
        return nullptr;
    return &*std::next(m_listWarnHistory.begin(), n);
}

void CWarnHistory::Clear()
{
    m_listWarnHistory.clear();
    m_pending.clear();
    m_stamp = CFileStamp{};
    m_bWriteCountKnown = false;
}

#include "ui/WarnHistory.h"

#include "app/vornConfig.h"
#include "log/LogErrorInfo.h"
#include "log/LogText.h"
#include "log/WriteLog.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/PathText.h"
#include "res/StringTable.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace {
// The store is part of the login window's module, and operators find every line of that module under its
// one source name.
constexpr const char* LOG_SOURCE = "ui/vornNotifyDlg.cpp";

// A history of the default 20 records is a few kilobytes. The bound only keeps a wrong file (a disk image
// named WarnHistoryInfo, a device) from filling memory; its beginning is still read.
constexpr size_t MAX_HISTORY_FILE_BYTES = 64 * 1024 * 1024;

// A new file is readable by all like the program beside it; a file that exists keeps the mode its owner gave it.
constexpr mode_t NEW_FILE_MODE = 0644;

// Labels of the display text in GBK, the encoding of the warning text they stand beside.
constexpr const char* LABEL_TIME = "\xB8\xE6\xBE\xAF\xB7\xA2\xC9\xFA\xCA\xB1\xBC\xE4\xA3\xBA"; // 告警发生时间：
constexpr const char* LABEL_ID = "\xB8\xE6\xBE\xAF" "ID" "\xA3\xBA";                         // 告警ID：
constexpr const char* LABEL_TEXT = "\xB8\xE6\xBE\xAF\xC4\xDA\xC8\xDD\xA3\xBA";                 // 告警内容：
} // namespace

CWarnHistoryFile ParseWarnHistoryFile(std::string_view bytes)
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

    // Records are kept only as far as the bytes hold them, so a lying count allocates nothing.
    for (int32_t i = 0; i < file.nCount; ++i) {
        CWarnInfo record;
        if (const char* pszCause = record.Deserialize(rest)) {
            file.pszDamage = pszCause;
            file.nDamageOffset = bytes.size() - rest.size();
            break;
        }
        file.records.push_back(std::move(record));
    }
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

void CWarnHistory::ReadWarnHistory()
{
    if (!m_listWarnHistory.empty())
        return;
    std::string strPath = GetHistoryPath().string();
    std::string strBytes;
    int nError = ReadWholeFile(strPath, strBytes, MAX_HISTORY_FILE_BYTES);
    if (nError == ENOENT)
        return;
    if (nError == EFBIG) {
        WriteLog(LOG_SOURCE, __LINE__, LOG_WARN, "warn history file:%s is larger than %zu bytes, reading its beginning",
                 strPath.c_str(), MAX_HISTORY_FILE_BYTES);
    } else if (nError != 0) {
        LogErrorInfo(static_cast<uint32_t>(nError), "open warn history file failed");
        WriteLog(LOG_SOURCE, __LINE__, LOG_WARN, "open file:%s failed", strPath.c_str());
        return;
    }
    LoadFromBytes(strBytes, strPath);
}

void CWarnHistory::LoadFromBytes(std::string_view bytes, const std::string& strPath)
{
    CWarnHistoryFile file = ParseWarnHistoryFile(bytes);
    if (!file.bMagicOk) {
        WriteLog(LOG_SOURCE, __LINE__, LOG_WARN, "invalid warn history file:%s, check magic string failed",
                 strPath.c_str());
        return;
    }
    if (file.bHeaderOk) {
        m_config.m_nHistoryVersionRead = static_cast<int>(file.dwVersion);
        WriteLog(LOG_SOURCE, __LINE__, LOG_TRACE, "read warn history records count:%d, from:%s", file.nCount,
                 strPath.c_str());
    }
    // The file runs oldest to newest, so inserting each at the front leaves the newest at the front.
    int i = 0;
    for (CWarnInfo& record : file.records) {
        WriteLog(LOG_SOURCE, __LINE__, LOG_TRACE, "warn:%d info - %u - %u - %s", i, record.m_dwWarnId,
                 record.m_dwWarnTime, GbkForLog(LOG_TRACE, record.m_strWarnInfo).c_str());
        m_listWarnHistory.push_front(std::move(record));
        ++i;
    }
    if (file.pszDamage != nullptr)
        WriteLog(LOG_SOURCE, __LINE__, LOG_WARN, "warn history file:%s damaged at offset:%zu, %s, loaded %d of %d records",
                 strPath.c_str(), file.nDamageOffset, file.pszDamage, i, file.nCount);
}

int CWarnHistory::AddWarnHistory(uint32_t dwTime, uint32_t dwId, std::string_view strText)
{
    std::string strRaw(strText);
    auto it = std::find_if(m_listWarnHistory.begin(), m_listWarnHistory.end(),
                           [dwId](const CWarnInfo& record) { return record.m_dwWarnId == dwId; });
    if (it != m_listWarnHistory.end()) {
        if (it->m_dwWarnTime >= dwTime) {
            WriteLog(LOG_SOURCE, __LINE__, LOG_WARN, "warn too old %u >= %u, warn id:%u", it->m_dwWarnTime, dwTime,
                     dwId);
            return 0;
        }
        // Moved, not recreated: the record keeps its id and becomes the newest.
        m_listWarnHistory.splice(m_listWarnHistory.begin(), m_listWarnHistory, it);
        WriteLog(LOG_SOURCE, __LINE__, LOG_TRACE, "update warn info - %u - %u - %s to history", dwId, dwTime,
                 GbkForLog(LOG_TRACE, strRaw).c_str());
    } else {
        m_listWarnHistory.emplace_front();
        m_listWarnHistory.front().m_dwWarnId = dwId;
        WriteLog(LOG_SOURCE, __LINE__, LOG_TRACE, "add new warn info - %u - %u - %s to history", dwId, dwTime,
                 GbkForLog(LOG_TRACE, strRaw).c_str());
    }
    CWarnInfo& record = m_listWarnHistory.front();
    record.m_dwWarnTime = dwTime;
    record.m_strWarnInfo = FormatWarnInfo(dwId, dwTime, strText);
    record.m_bRead = 0;

    // One record per addition, whatever the excess: a history loaded under a larger limit keeps its size.
    int nLimit = m_config.m_nMaxWarnHistoryShow;
    if (static_cast<long long>(m_listWarnHistory.size()) > nLimit) {
        WriteLog(LOG_SOURCE, __LINE__, LOG_INFO, "warn history count over:%d, remove oldest", nLimit);
        m_listWarnHistory.pop_back();
    }
    WriteWarnHistory();
    return 1;
}

int CWarnHistory::WriteWarnHistory()
{
    std::string strPath = GetHistoryPath().string();
    std::string strBytes =
        SerializeWarnHistoryFile(m_listWarnHistory, static_cast<uint32_t>(m_config.m_nHistoryVersionWrite));
    struct stat st {};
    mode_t mode = stat(strPath.c_str(), &st) == 0 ? (st.st_mode & 07777) : NEW_FILE_MODE;
    int nError = WriteFileAtomically(strPath, strBytes, mode);
    if (nError != 0) {
        WriteLog(LOG_SOURCE, __LINE__, LOG_WARN, "write warn history to file:%s", strPath.c_str());
        LogErrorInfo(static_cast<uint32_t>(nError), "");
        return 0;
    }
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
    it->m_bRead = 1;
    WriteWarnHistory();
    WriteLog(LOG_SOURCE, __LINE__, LOG_TRACE, "set cur warn:%u read", dwCurWarnId);
    return 1;
}

int CWarnHistory::ReadAllHistoryWarn()
{
    int nChanged = 0;
    for (CWarnInfo& record : m_listWarnHistory) {
        if (record.m_bRead == 0) {
            record.m_bRead = 1;
            ++nChanged;
        }
    }
    if (nChanged > 0)
        WriteWarnHistory();
    WriteLog(LOG_SOURCE, __LINE__, LOG_TRACE, "read all history warn, change:%d", nChanged);
    return nChanged;
}

CWarnInfo* CWarnHistory::GetAt(int n)
{
    if (n < 0 || static_cast<size_t>(n) >= m_listWarnHistory.size())
        return nullptr;
    return &*std::next(m_listWarnHistory.begin(), n);
}

#pragma once

#include "ui/WarnInfo.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <string>
#include <string_view>
#include <vector>

class CvornConfig;

// What a history file's bytes hold, as far as they can be read.
struct CWarnHistoryFile {
    bool bMagicOk = false;          // false: not a history file; nothing else below is filled
    bool bHeaderOk = false;         // version and count were read
    uint32_t dwVersion = 0;         // written by the other side; not checked
    int32_t nCount = 0;             // the count the file declares; zero or negative means no records
    std::vector<CWarnInfo> records; // file order, oldest first
    const char* pszDamage = nullptr; // why reading stopped before the declared count; nullptr when it did not
    size_t nDamageOffset = 0;        // byte offset where the unreadable part begins
};

// Splits the bytes of a history file into header and records. Stops at the first field that the bytes do
// not hold in full: the records before it stay, and nothing is allocated for lengths the bytes cannot hold.
CWarnHistoryFile ParseWarnHistoryFile(std::string_view bytes);

// The bytes of a history file holding the records of a newest-first list (written oldest first).
std::string SerializeWarnHistoryFile(const std::list<CWarnInfo>& listNewestFirst, uint32_t dwVersion);

// The warning history: the newest warnings with their read marks, newest first, and the file that keeps
// them across restarts. Owned by the login window; no window and no Qt of its own. One thread.
//
// Settings come from the configuration object given at construction, read at each call: m_strHistoryDir and
// m_strWarnHistoryFile (the file's path), m_nMaxWarnHistoryShow (records kept after an addition),
// m_nHistoryVersionWrite (written into the file); the store writes m_nHistoryVersionRead when it loads.
//
// Every change rewrites the whole file through a temporary file and a rename, so the file on disk is
// always either the old or the new history. When the rewrite fails the change stays in memory and the
// next change tries again.
class CWarnHistory {
public:
    explicit CWarnHistory(CvornConfig& config);
    CWarnHistory(const CWarnHistory&) = delete;
    CWarnHistory& operator=(const CWarnHistory&) = delete;

    // Loads the file when the list is empty; does nothing otherwise. A missing file is silent; an unreadable
    // or foreign file, or a damaged one, is logged. Of a damaged file the records before the damage are kept.
    void ReadWarnHistory();

    // Stores a warning (raw GBK text as received). Returns 0, changing nothing, when a record with this id
    // already has a time not older than dwTime; else 1: the record (new, or the earlier one with this id)
    // enters at the front, unread, with the display text of FormatWarnInfo; when the list then holds more
    // than the limit the oldest one record goes; the file is rewritten.
    int AddWarnHistory(uint32_t dwTime, uint32_t dwId, std::string_view strText);

    // Rewrites the file from the list. Returns 1 when the file now holds the list, 0 when the old file was
    // kept (logged). Called by the store after every change; callers that changed a record in memory
    // may call it too.
    int WriteWarnHistory();

    // The display text of a warning, GBK bytes: labels, local time "%Y-%m-%d %H:%M:%S", id and text, every
    // ';' turned into a line break and "> ".
    static std::string FormatWarnInfo(uint32_t dwId, uint32_t dwTime, std::string_view strText);

    // Number of records and number of unread ones.
    void GetWarnHistoryCount(int& nTotal, int& nUnread) const;

    // Marks the announced warning (its id and time, 0 when there is none) read and rewrites the file.
    // Returns 0 when there is no announced warning or its record is already read, 1 otherwise (also when
    // the id is not in the list); the caller refreshes its count line when the result is not 0.
    int SetCurWarnRead(uint32_t dwCurWarnId, uint32_t dwCurWarnTime);

    // Marks every record read. Returns how many were unread; when that is above 0 the file was rewritten and
    // the caller refreshes its count line.
    int ReadAllHistoryWarn();

    // The records, newest first. The history viewer walks it and may set m_bRead of a record through GetAt;
    // such a mark reaches the file with the next rewrite.
    const std::list<CWarnInfo>& GetList() const { return m_listWarnHistory; }
    // The n-th record from the front (0 = newest), or nullptr.
    CWarnInfo* GetAt(int n);

    // Destroys every record without writing: every change was written when it was made.
    void Clear() { m_listWarnHistory.clear(); }

    // Where the file is for the current configuration.
    std::filesystem::path GetHistoryPath() const;

    // The program's directory joined with the WARN_HISTORY_FILE value the way the service's clients always
    // joined them: as texts, without a separator in between, with a path component's trailing dots dropped.
    // ".\WarnHistoryInfo", "./x", "\x" and "/x" therefore name files inside the directory, while "hist"
    // beside a directory "prog" names "proghist" in the parent.
    static std::filesystem::path BuildHistoryPath(std::string_view strExeDir, std::string_view strFile);

private:
    void LoadFromBytes(std::string_view bytes, const std::string& strPath);

    CvornConfig& m_config;
    std::list<CWarnInfo> m_listWarnHistory; // front = newest
};

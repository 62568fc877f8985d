#pragma once

#include "ui/WarnInfo.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

class CFileLock;
class CvornConfig;

// What a history file's bytes hold, as far as they can be read.
struct CWarnHistoryFile {
    bool bMagicOk = false;           // false: not a history file; nothing else below is filled
    bool bHeaderOk = false;          // version and count were read
    uint32_t dwVersion = 0;          // written by the other side; not checked
    int32_t nCount = 0;              // the count the file declares; zero or negative means no records
    std::vector<CWarnInfo> records;  // file order, oldest first
    const char* pszDamage = nullptr; // why reading stopped before the declared count; nullptr when it did not
    size_t nDamageOffset = 0;        // byte offset where the unreadable part begins
    int nDropped = 0;                // older records left out to stay within the record limit
};

// Splits the bytes of a history file into header and records. Stops at the first field that the bytes do
// not hold in full: the records before it stay, and nothing is allocated for lengths the bytes cannot hold.
// Of more than nMaxRecords records only the newest nMaxRecords are kept (nDropped counts the others), so
// memory stays bounded whatever the file declares or holds.
CWarnHistoryFile ParseWarnHistoryFile(std::string_view bytes, size_t nMaxRecords = SIZE_MAX);

// The bytes of a history file holding the records of a newest-first list (written oldest first).
std::string SerializeWarnHistoryFile(const std::list<CWarnInfo>& listNewestFirst, uint32_t dwVersion);

// One change of the history, kept as an operation rather than as its result, so that it can be applied
// again to the history as another instance has left it on disk.
struct CWarnHistoryChange {
    enum class EKind {
        Add,         // a warning arrived: dwId, dwTime, strText (raw GBK, as received)
        MarkRead,    // the record of keys[0] was read
        MarkAllRead, // "mark all read": the records of keys, which were the unread ones this instance showed
    };
    // A record is the same warning when id and time are equal: another instance may have replaced it with
    // a newer warning of the same id, which the user has not seen and which stays unread.
    struct CKey {
        uint32_t dwId = 0;
        uint32_t dwTime = 0;
    };
    EKind eKind = EKind::Add;
    uint32_t dwId = 0;
    uint32_t dwTime = 0;
    std::string strText;
    std::vector<CKey> keys;
};

// The warning history: the newest warnings with their read marks, newest first, and the file that keeps
// them across restarts. Owned by the login window; no window and no Qt of its own. One thread.
//
// Settings come from the configuration object given at construction, read at each call: m_strHistoryDir and
// m_strWarnHistoryFile (the file's path), m_nMaxWarnHistoryShow (records kept after an addition),
// m_nHistoryVersionWrite (written into the file); the store writes m_nHistoryVersionRead when it loads.
//
// Instances of the program with different run environments may share one file. Every change is therefore
// an operation (CWarnHistoryChange): it is applied to the list in memory at once, and then, when it is
// written (at once, or when the write scheduler says; see SetWriteScheduler), under the lock beside the file
// (CFileLock), to the history on disk: when another instance wrote the file since
// this one last read or wrote it, the file is read again and every change of this instance that is not on
// disk yet is applied to what it holds; then the whole file is rewritten through a temporary file and a
// rename, so the file on disk is always either the old or the new history. When the rewrite fails, or the
// lock stays busy, the change stays in memory and goes to disk with the next write.
//
// Whether a warning is new (AddWarnHistory's result, which decides whether it is announced) is judged by
// this instance's own list, so a warning that another instance stored meanwhile is still announced here.
class CWarnHistory {
public:
    explicit CWarnHistory(CvornConfig& config);
    CWarnHistory(const CWarnHistory&) = delete;
    CWarnHistory& operator=(const CWarnHistory&) = delete;

    // Removes what a killed instance left beside the file (temporary files of an unfinished rewrite). Called
    // once at start; under the lock, so that a live instance's rewrite is never disturbed.
    void RemoveLeftoverFiles();

    // Loads the file when the list is empty; does nothing otherwise. A missing file is silent; an unreadable
    // or foreign file, anything but a regular file, or a damaged one, is logged. Of a damaged file the
    // records before the damage are kept; of a file with more records than MAX_LOADED_RECORDS (or the limit,
    // when that is larger) the newest ones.
    void ReadWarnHistory();

    // Stores a warning (raw GBK text as received). Returns 0, changing nothing, when a record with this id
    // already has a time not older than dwTime; else 1: the record (new, or the earlier one with this id)
    // enters at the front, unread, with the display text of FormatWarnInfo; when the list then holds more
    // than the limit the oldest one record goes; the change is written (see SetWriteScheduler).
    int AddWarnHistory(uint32_t dwTime, uint32_t dwId, std::string_view strText);

    // Writes the changes not on disk yet (see above); with none, rewrites the file from the list. Returns 1
    // when the file now holds the history, 0 when the old file was kept (logged). A file that changed since
    // it was last seen here but cannot be read again (no permission, an I/O error, no descriptor left) is
    // never replaced: the changes wait. A missing, non-regular or foreign file is replaced by the list.
    int WriteWarnHistory();

    // The last write, for the program's exit: with changes waiting, waits up to the exit wait (below) for
    // another instance's lock, also after earlier waits in vain, and writes them. Returns 1 when nothing
    // is left unwritten; 0 otherwise, with an ERROR record naming the warnings (additions) that are lost.
    int WriteWarnHistoryAtExit();

    // True when changes wait for a write (a burst waits for its rewrite, the lock was busy, the rewrite failed).
    bool HasUnwrittenChanges() const { return !m_pending.empty(); }

    // The display text of a warning, GBK bytes: labels, local time "%Y-%m-%d %H:%M:%S", id and text, every
    // ';' turned into a line break and "> ".
    static std::string FormatWarnInfo(uint32_t dwId, uint32_t dwTime, std::string_view strText);

    // Number of records and number of unread ones.
    void GetWarnHistoryCount(int& nTotal, int& nUnread) const;

    // Marks the announced warning (its id and time, 0 when there is none) read; the change is written.
    // Returns 0 when there is no announced warning or its record is already read, 1 otherwise (also when
    // the id is not in the list); the caller refreshes its count line when the result is not 0.
    int SetCurWarnRead(uint32_t dwCurWarnId, uint32_t dwCurWarnTime);

    // Marks the record of this warning (id and time) read; the change is written. Returns 1 when it was
    // unread, 0 when it is read already or not in the list (nothing is written then).
    int MarkRead(uint32_t dwId, uint32_t dwTime);

    // Marks every record read. Returns how many were unread; when that is above 0 the change is written and
    // the caller refreshes its count line.
    int ReadAllHistoryWarn();

    // The records, newest first. A write may replace every record (when it read the file again), so a
    // caller keeps no reference across a change.
    const std::list<CWarnInfo>& GetList() const { return m_listWarnHistory; }
    // The n-th record from the front (0 = newest), or nullptr.
    const CWarnInfo* GetAt(int n) const;

    // Destroys every record, and the changes still waiting, without writing: the owner has given them their
    // last chance (WriteWarnHistoryAtExit) before.
    void Clear();

    // How long a change waits for another instance's write to finish before it stays in memory for the next
    // write. Real time: the default is short, since the one thread waits; after a wait in vain the following
    // writes only try, until one gets the lock.
    void SetLockWait(int nWaitMs) { m_nLockWaitMs = nWaitMs; }
    // The real time WriteWarnHistoryAtExit waits for the lock: well inside a desktop logout's grace period.
    void SetExitLockWait(int nWaitMs) { m_nExitLockWaitMs = nWaitMs; }

    // Where the file is for the current configuration, and the lock beside it.
    std::filesystem::path GetHistoryPath() const;
    std::filesystem::path GetLockPath() const;

    // The program's directory joined with the WARN_HISTORY_FILE value the way the service's clients always
    // joined them: as texts, without a separator in between, with a path component's trailing dots dropped.
    // ".\WarnHistoryInfo", "./x", "\x" and "/x" therefore name files inside the directory, while "hist"
    // beside a directory "prog" names "proghist" in the parent.
    static std::filesystem::path BuildHistoryPath(std::string_view strExeDir, std::string_view strFile);

    // A history this program wrote holds about MAX_WARN_HISTORY_SHOW records (20 by default); a file with
    // many more is not ours, and loading all of it would only fill memory.
    static constexpr int MAX_LOADED_RECORDS = 5000;
    // Changes kept for a file that cannot be written (a read-only directory, a lock held for good) or for the
    // rewrite of a storm: the oldest go beyond this, since only the newest can still matter to a history of a
    // few thousand records.
    static constexpr size_t MAX_PENDING_CHANGES = 1000;
    // While a scheduler is set, a change is made in memory and kept for a later WriteWarnHistory; the
    // scheduler is called after each such change and decides when to write, so that a burst of changes
    // costs one rewrite. Without one, every change is written at once.
    void SetWriteScheduler(std::function<void()> fnChanged) { m_fnScheduleWrite = std::move(fnChanged); }

    // Rewrites of the file that succeeded since construction: what a storm costs the disk.
    int GetWriteCount() const { return m_nWriteCount; }

private:
    // What identifies the file's content as this instance last read or wrote it.
    struct CFileStamp {
        bool bKnown = false; // false: never looked at, compares unequal to everything
        bool bExists = false;
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        int64_t nMtimeNs = 0;
        int64_t nCtimeNs = 0;
        bool operator==(const CFileStamp&) const = default;
    };
    static CFileStamp StampOf(const struct stat& st);
    static CFileStamp CurrentStamp(const std::string& strPath);

    // Applies one change to a newest-first list: the Add of AddWarnHistory (with eviction), or read marks.
    // Returns AddWarnHistory's result for Add, the number of records marked otherwise. Logs only when
    // bLog: a change applied again to what another instance wrote was logged when it was first made.
    int Apply(std::list<CWarnInfo>& list, const CWarnHistoryChange& change, bool bLog) const;
    // Applies the change to the list in memory and, when it changed something, writes it.
    int Change(CWarnHistoryChange change);
    // Keeps the changes that wait for a write bounded while the file cannot be written at all.
    void KeepPending(CWarnHistoryChange change);
    // The history as the file holds it, with this instance's unwritten changes applied, in the list. The
    // list stays alone when the file holds no history to build on (missing, non-regular, foreign) or could
    // not be read (nError then holds why).
    enum class EReread { Merged, NothingToBuildOn, Failed };
    EReread RereadWithPendingChanges(const std::string& strPath, int& nError);
    // Takes the lock beside the file, waiting at most nWaitMs; CFileLock::Lock's result. A lock that cannot
    // be used is logged once at ERROR (again after it worked in between); the caller goes on without it.
    int TakeLock(CFileLock& lock, int nWaitMs);
    // The write of WriteWarnHistory with the given wait for the lock.
    int WriteUnderLock(int nWaitMs);
    // The additions among the changes that wait: warnings that no file holds yet.
    int CountPendingWarnings() const;
    size_t LoadedRecordsLimit() const;
    // Parses bytes read from strPath into a newest-first list. False for a file that is not a history file.
    // Logs as a load does when bLog; otherwise only damage.
    bool ParseInto(std::string_view bytes, const std::string& strPath, std::list<CWarnInfo>& list, bool bLog);

    CvornConfig& m_config;
    std::list<CWarnInfo> m_listWarnHistory;    // front = newest
    std::deque<CWarnHistoryChange> m_pending;  // applied to the list, not yet to the file
    CFileStamp m_stamp;                        // the file as last read or written here
    uint64_t m_qwWriteCount = 0;               // the lock's count of writes as last seen here
    bool m_bWriteCountKnown = false;
    bool m_bPendingOverflowLogged = false;
    int m_nLockWaitMs = 500;
    int m_nExitLockWaitMs = 3000;
    bool m_bLockUnusableLogged = false;
    bool m_bLockWasBusy = false; // the last write found the lock held by another instance all along
    int m_nWriteCount = 0;
    std::function<void()> m_fnScheduleWrite;
};

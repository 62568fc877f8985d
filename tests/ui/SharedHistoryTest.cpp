// Two instances of the program (two stores) on one history file, and files at the history's path that the
// program did not write.
#include "ui/WarnHistory.h"

#include "app/vornConfig.h"
#include "fakes/FakeClock.h"
#include "platform/AtomicFile.h"
#include "platform/FileLock.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <grp.h>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
std::string Le32(uint32_t dwValue)
{
    std::string s;
    for (int i = 0; i < 4; ++i)
        s += static_cast<char>(dwValue >> (8 * i) & 0xFF);
    return s;
}

// A history file of nRecords records with ids 1..nRecords (1 oldest), empty texts, all unread.
std::string FileOfRecords(uint32_t nRecords, uint32_t dwDeclared)
{
    std::string s = std::string("\x1A") + "518)q947!@#%#@%630274%8^19" + Le32(1) + Le32(dwDeclared);
    size_t nAt = s.size();
    s.resize(nAt + size_t{nRecords} * 13u, '\0'); // text length 0 and read flag 0 stay zero
    for (uint32_t id = 1; id <= nRecords; ++id, nAt += 13) {
        const std::string strId = Le32(id);
        s.replace(nAt, 4, strId);
        s.replace(nAt + 4, 4, strId);
    }
    return s;
}

// Another process that holds a lock file: taken before the constructor returns, released when the process
// ends after nHoldMs, or when the object goes.
class CLockHolder {
public:
    CLockHolder(const fs::path& path, int nHoldMs)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            close(fds[0]);
            CFileLock lock(path);
            char c = lock.Lock(0) == 0 ? 'y' : 'n';
            if (write(fds[1], &c, 1) != 1)
                _exit(1);
            poll(nullptr, 0, nHoldMs);
            _exit(0);
        }
        close(fds[1]);
        char c = 0;
        m_bHeld = m_pid > 0 && read(fds[0], &c, 1) == 1 && c == 'y';
        close(fds[0]);
    }
    ~CLockHolder()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    CLockHolder(const CLockHolder&) = delete;
    CLockHolder& operator=(const CLockHolder&) = delete;
    bool IsHeld() const { return m_bHeld; }

private:
    pid_t m_pid = -1;
    bool m_bHeld = false;
};

// Runs fn with the rights of an ordinary user, who, unlike root, cannot read a file without read permission.
// The tests run as root in CI: there fn runs in a child process that became nobody, and the directories it
// works in are handed to nobody first. Returns whether fn passed.
bool RunAsOrdinaryUser(const std::vector<fs::path>& dirs, const std::function<void()>& fn)
{
    if (geteuid() != 0) {
        fn();
        return !::testing::Test::HasFailure();
    }
    constexpr uid_t NOBODY = 65534;
    for (const fs::path& dir : dirs)
        if (chown(dir.c_str(), NOBODY, NOBODY) != 0)
            return false;
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0)
            _exit(2);
        fn();
        fflush(nullptr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int nStatus = 0;
    return pid > 0 && waitpid(pid, &nStatus, 0) == pid && WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
}

class SharedHistoryTest : public ::testing::Test {
protected:
    SharedHistoryTest() { m_config.m_strHistoryDir = m_dir.Str(); }
    fs::path LockFile() const { return fs::path(HistoryFile()) += ".lock"; }
    size_t CountLogged(const std::string& strText) const
    {
        std::string strLog = Log();
        size_t nCount = 0;
        for (size_t nAt = strLog.find(strText); nAt != std::string::npos; nAt = strLog.find(strText, nAt + 1))
            ++nCount;
        return nCount;
    }

    fs::path HistoryFile() const { return m_dir.Path() / "WarnHistoryInfo"; }
    std::string Log() const { return m_log.Text(2023, 11, 14); }
    bool Logged(const std::string& strText) const { return Log().find(strText) != std::string::npos; }

    // "4u 3r@2000": the records newest first, with their read marks and, where given, their times.
    static std::string Describe(const CWarnHistory& history, bool bTimes)
    {
        std::string strOut;
        for (const CWarnInfo& record : history.GetList()) {
            if (!strOut.empty())
                strOut += ' ';
            strOut += std::to_string(record.m_dwWarnId) + (record.m_bRead ? "r" : "u");
            if (bTimes)
                strOut += "@" + std::to_string(record.m_dwWarnTime);
        }
        return strOut;
    }
    std::string FileHolds(bool bTimes)
    {
        CWarnHistory reader(m_config);
        reader.ReadWarnHistory();
        return Describe(reader, bTimes);
    }

    CFakeClock m_clock{1700000000000LL};
    CLogCapture m_log{-1};
    CTempDir m_dir;
    CvornConfig m_config;
};

struct CInterleaving {
    const char* pszName;
    int nLimit;
    // Steps, each "<store><op>": A or B, then "+id" add (time 1000+id unless "@time" follows), "!id" mark
    // that warning read ("@time" as for add), "cid" mark it read as the current warning, "*" mark all read.
    // "=n" after a step: its expected result.
    const char* pszSteps;
    const char* pszExpected; // the file afterwards: ids newest first, u/r, "@time" where it matters
};

class Interleaving : public SharedHistoryTest, public ::testing::WithParamInterface<CInterleaving> {};

// Each store acts as the program does: it loads the file when its list is empty, before every change.
TEST_P(Interleaving, EveryRecordAndMarkSurvives)
{
    m_config.m_nMaxWarnHistoryShow = GetParam().nLimit;
    CWarnHistory a(m_config), b(m_config);
    std::istringstream steps(GetParam().pszSteps);
    std::string strStep;
    while (steps >> strStep) {
        CWarnHistory& store = strStep[0] == 'A' ? a : b;
        const char cOp = strStep[1];
        size_t nPos = 2;
        uint32_t dwId = 0, dwTime = 0;
        if (cOp != '*') {
            dwId = static_cast<uint32_t>(std::stoul(strStep.substr(nPos), &nPos));
            nPos += 2;
            dwTime = 1000 + dwId;
            if (nPos < strStep.size() && strStep[nPos] == '@') {
                size_t nLen = 0;
                dwTime = static_cast<uint32_t>(std::stoul(strStep.substr(nPos + 1), &nLen));
                nPos += 1 + nLen;
            }
        }
        store.ReadWarnHistory();
        int nResult = 0;
        switch (cOp) {
        case '+':
            nResult = store.AddWarnHistory(dwTime, dwId, "w" + std::to_string(dwId));
            break;
        case '!':
            nResult = store.MarkRead(dwId, dwTime);
            break;
        case 'c':
            nResult = store.SetCurWarnRead(dwId, dwTime);
            break;
        case '*':
            nResult = store.ReadAllHistoryWarn();
            break;
        default:
            FAIL() << "bad step " << strStep;
        }
        if (nPos < strStep.size() && strStep[nPos] == '=') {
            EXPECT_EQ(nResult, std::stoi(strStep.substr(nPos + 1))) << strStep;
        }
    }
    const std::string strExpected = GetParam().pszExpected;
    EXPECT_EQ(FileHolds(strExpected.find('@') != std::string::npos), strExpected);
    // Nothing left beside the file but its lock.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir.Path()), fs::directory_iterator()), 2);
}

INSTANTIATE_TEST_SUITE_P(
    TwoStores, Interleaving,
    ::testing::Values(
        CInterleaving{"AddsFromBoth", 20, "A+1 B+2 A+3 B+4", "4u 3u 2u 1u"},
        CInterleaving{"MarkOfTheOthersWarning", 20, "A+1 B+2 B!1=1 A+3", "3u 2u 1r"},
        CInterleaving{"StaleStoreKeepsTheOthersMarks", 20, "A+1 A+2 B!1 B!2 A+3", "3u 2r 1r"},
        CInterleaving{"CurrentWarningReadBetweenOtherAdds", 20, "A+1 B+2 Ac1=1 B+3", "3u 2u 1r"},
        // "Mark all read" covers what this instance showed, not warnings that reached only the other one.
        CInterleaving{"MarkAllReadLeavesUnseenWarnings", 20, "A+1 B+2 A+3 B*=2", "3u 2r 1r"},
        CInterleaving{"MarkAllReadOnBothSides", 20, "A+1 B+2 A*=1 B+3 B*=2", "3r 2r 1r"},
        // Announced here (this store had not seen it), stored once.
        CInterleaving{"SameWarningFromBothIsStoredOnce", 20, "B+5 A+1 B+1=1", "1u 5u"},
        CInterleaving{"NewerTimeReplacesTheOthersReadRecord", 20, "B+5 A+1 A!1 B+1@2000=1", "1u@2000 5u@1005"},
        // A mark of the older warning must not hide the newer one with the same id.
        CInterleaving{"MarkOfAReplacedWarningIsDropped", 20, "A+1 B+5 B+1@2000 A!1@1001=1", "1u@2000 5u@1005"},
        CInterleaving{"LimitEvictsTheOldestOfBoth", 3, "A+1 B+2 A+3 B+4 A!3=1", "4u 3r 2u"}),
    [](const ::testing::TestParamInfo<CInterleaving>& info) { return std::string(info.param.pszName); });

TEST_F(SharedHistoryTest, ChangeWaitsInMemoryWhileAnotherInstanceHoldsTheLock)
{
    CWarnHistory a(m_config), b(m_config);
    a.SetLockWait(300);
    {
        CFileLock other(fs::path(HistoryFile()) += ".lock");
        ASSERT_EQ(other.Lock(0), 0);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(a.AddWarnHistory(1001, 1, "one"), 1);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300)) << "waited once";
        // A stopped holder costs one wait, not one per warning.
        start = std::chrono::steady_clock::now();
        EXPECT_EQ(a.AddWarnHistory(1004, 4, "four"), 1);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
        EXPECT_EQ(Describe(a, false), "4u 1u");
        EXPECT_FALSE(fs::exists(HistoryFile()));
        EXPECT_TRUE(
            Logged("[WARN]-warn history file:" + HistoryFile().string() + " busy in another instance, 2 changes wait"));
    }
    b.AddWarnHistory(1002, 2, "two");
    a.AddWarnHistory(1003, 3, "three");
    EXPECT_EQ(FileHolds(false), "3u 4u 1u 2u");
    EXPECT_EQ(Describe(a, false), "3u 4u 1u 2u");
}

TEST_F(SharedHistoryTest, LeftoverTemporaryFilesGoAtStartUnlessAWriteIsUnderWay)
{
    const char* leftovers[] = {"WarnHistoryInfo.tmp-a1B2c3", "WarnHistoryInfo.tmp-zzzzzz"};
    const char* others[] = {"WarnHistoryInfo.tmp-short", "Other.tmp-a1B2c3", "WarnHistoryInfo.lock"};
    for (const char* psz : leftovers)
        m_dir.Write(psz, "partial");
    for (const char* psz : others)
        m_dir.Write(psz, "");
    CWarnHistory history(m_config);
    {
        // Another instance is writing: its temporary file is not a leftover.
        CFileLock other(fs::path(HistoryFile()) += ".lock");
        ASSERT_EQ(other.Lock(0), 0);
        history.SetLockWait(20);
        history.RemoveLeftoverFiles();
        for (const char* psz : leftovers)
            EXPECT_TRUE(fs::exists(m_dir.Path() / psz)) << psz;
    }
    history.RemoveLeftoverFiles();
    for (const char* psz : leftovers)
        EXPECT_FALSE(fs::exists(m_dir.Path() / psz)) << psz;
    for (const char* psz : others)
        EXPECT_TRUE(fs::exists(m_dir.Path() / psz)) << psz;
}

TEST_F(SharedHistoryTest, ChangeByAWriterThatDoesNotCountIsNoticedByTheFile)
{
    // A writer that leaves the lock's count alone (a program without the lock): the file itself tells.
    CWarnHistory a(m_config);
    a.AddWarnHistory(1001, 1, "one");
    std::list<CWarnInfo> other(a.GetList());
    other.emplace_front();
    other.front().m_dwWarnId = 2;
    other.front().m_dwWarnTime = 1002;
    ASSERT_EQ(WriteFileAtomically(HistoryFile(), SerializeWarnHistoryFile(other, 1), 0600), 0);
    EXPECT_EQ(a.ReadAllHistoryWarn(), 1);
    EXPECT_EQ(FileHolds(false), "2u 1r");
    EXPECT_TRUE(Logged("changed since last read, read again with 1 changes of this instance"));
}

// A pipe at the history's path or at its lock's: nothing waits for a writer that never comes.
TEST_F(SharedHistoryTest, PipeAtThePathNeitherBlocksNorIsRead)
{
    for (const char* pszPipe : {"WarnHistoryInfo", "WarnHistoryInfo.lock"}) {
        SCOPED_TRACE(pszPipe);
        fs::remove_all(m_dir.Path());
        fs::create_directories(m_dir.Path());
        ASSERT_EQ(mkfifo((m_dir.Path() / pszPipe).c_str(), 0600), 0);
        alarm(30); // a blocked open would otherwise hang the test until ctest's timeout
        CWarnHistory history(m_config);
        history.RemoveLeftoverFiles();
        history.ReadWarnHistory();
        EXPECT_TRUE(history.GetList().empty());
        EXPECT_EQ(history.AddWarnHistory(1001, 1, "one"), 1);
        alarm(0);
    }
    // The pipe at the history's path was replaced by the history; the one at the lock's path made the
    // store write without the lock.
    EXPECT_TRUE(Logged("warn history file:" + HistoryFile().string() + " is not a regular file, not read"));
    EXPECT_TRUE(Logged("[ERROR]-warn history lock:" + HistoryFile().string() + ".lock unusable, error:22"));
    EXPECT_TRUE(fs::is_fifo(fs::path(HistoryFile()) += ".lock"));
    EXPECT_EQ(FileHolds(false), "1u");
}

struct CBigFile {
    const char* pszName;
    uint32_t nRecords; // ids 1..nRecords, oldest first
    uint32_t dwDeclared;
    int nLimit;     // MAX_WARN_HISTORY_SHOW
    size_t nLoaded; // newest records kept
};

class BigHistoryFile : public SharedHistoryTest, public ::testing::WithParamInterface<CBigFile> {};

// A program with the default limit never writes more than 20 records; a file of millions would take
// hundreds of megabytes as records. The newest are kept, the way eviction would have left them.
TEST_P(BigHistoryFile, LoadsOnlyTheNewestRecordsUpToTheBound)
{
    m_config.m_nMaxWarnHistoryShow = GetParam().nLimit;
    m_dir.Write("WarnHistoryInfo", FileOfRecords(GetParam().nRecords, GetParam().dwDeclared));
    CWarnHistory history(m_config);
    history.ReadWarnHistory();
    ASSERT_EQ(history.GetList().size(), GetParam().nLoaded);
    EXPECT_EQ(history.GetList().front().m_dwWarnId, GetParam().nRecords);
    EXPECT_EQ(history.GetList().back().m_dwWarnId, GetParam().nRecords - GetParam().nLoaded + 1);
    const std::string strLeftOut = "holds more records than " + std::to_string(std::max(5000, GetParam().nLimit)) +
                                   ", left out the oldest " + std::to_string(GetParam().nRecords - GetParam().nLoaded);
    EXPECT_EQ(Logged(strLeftOut), GetParam().nRecords > GetParam().nLoaded) << strLeftOut;
}

INSTANTIATE_TEST_SUITE_P(Bounds, BigHistoryFile,
                         ::testing::Values(CBigFile{"AtTheBound", 5000, 5000, 20, 5000},
                                           CBigFile{"FarBeyondTheBound", 200000, 200000, 20, 5000},
                                           CBigFile{"CountLiesUpward", 7001, 0x7FFFFFFF, 20, 5000},
                                           CBigFile{"LargerLimitRaisesTheBound", 7000, 7000, 6000, 6000}),
                         [](const ::testing::TestParamInfo<CBigFile>& info) {
                             return std::string(info.param.pszName);
                         });

TEST_F(SharedHistoryTest, FileBeyondTheByteBoundIsReadOnlyToIt)
{
    // 1.5 million records: about 19 MiB, more than the 16 MiB read.
    m_dir.Write("WarnHistoryInfo", FileOfRecords(1500000, 1500000));
    CWarnHistory history(m_config);
    history.ReadWarnHistory();
    EXPECT_EQ(history.GetList().size(), 5000u);
    EXPECT_TRUE(Logged("is larger than 16777216 bytes, reading its beginning"));
    EXPECT_LT(history.GetList().front().m_dwWarnId, 1500000u);
}

// The exit is the last chance for changes that another instance's lock kept waiting: the server never sends
// an acknowledged warning again.
struct CExitCase {
    const char* pszName;
    int nHoldMs;     // how long another process keeps the lock after the exit began
    int nExitWaitMs; // how long the exit waits for it
    bool bWritten;
};

class ExitWrite : public SharedHistoryTest, public ::testing::WithParamInterface<CExitCase> {};

TEST_P(ExitWrite, WaitsABoundedTimeAndNamesWhatIsLost)
{
    CWarnHistory a(m_config);
    a.SetLockWait(20);
    a.SetExitLockWait(GetParam().nExitWaitMs);
    {
        CFileLock other(LockFile());
        ASSERT_EQ(other.Lock(0), 0);
        a.AddWarnHistory(1001, 1, "one");
        a.AddWarnHistory(1002, 2, "two");
        a.MarkRead(1, 1001);
    }
    ASSERT_TRUE(a.HasUnwrittenChanges());
    CLockHolder holder(LockFile(), GetParam().nHoldMs);
    ASSERT_TRUE(holder.IsHeld());
    EXPECT_EQ(a.WriteWarnHistoryAtExit(), GetParam().bWritten ? 1 : 0);
    std::string strLost =
        "[ERROR]-warn history file:" + HistoryFile().string() + " not written at exit: 2 warnings (3 changes) are lost";
    if (GetParam().bWritten) {
        EXPECT_FALSE(a.HasUnwrittenChanges());
        EXPECT_EQ(FileHolds(false), "2u 1r");
        EXPECT_FALSE(Logged("[ERROR]"));
    } else {
        EXPECT_TRUE(a.HasUnwrittenChanges());
        EXPECT_FALSE(fs::exists(HistoryFile()));
        EXPECT_TRUE(Logged(strLost)) << Log();
    }
}

INSTANTIATE_TEST_SUITE_P(Holders, ExitWrite,
                         ::testing::Values(CExitCase{"HeldShorterThanTheWait", 150, 5000, true},
                                           CExitCase{"HeldLongerThanTheWait", 60000, 300, false}),
                         [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(SharedHistoryTest, ExitWithNothingWaitingNeitherWaitsNorWrites)
{
    CWarnHistory a(m_config);
    a.SetExitLockWait(60000);
    CLockHolder holder(LockFile(), 60000);
    ASSERT_TRUE(holder.IsHeld());
    EXPECT_EQ(a.WriteWarnHistoryAtExit(), 1);
    EXPECT_FALSE(fs::exists(HistoryFile()));
}

// Another instance wrote the file, which this one then cannot read: writing its own list would destroy
// the other's records, so its changes wait until the file can be read.
TEST_F(SharedHistoryTest, FileThatCannotBeReadAgainIsNotReplaced)
{
    bool bPassed = RunAsOrdinaryUser({m_dir.Path(), m_log.m_dir.Path()}, [&] {
        CWarnHistory a(m_config), b(m_config);
        a.AddWarnHistory(1001, 1, "one");
        b.ReadWarnHistory();
        b.AddWarnHistory(1002, 2, "two");
        ASSERT_EQ(chmod(HistoryFile().c_str(), 0200), 0);
        EXPECT_EQ(a.AddWarnHistory(1003, 3, "three"), 1);
        EXPECT_TRUE(a.HasUnwrittenChanges());
        EXPECT_TRUE(Logged("warn history file:" + HistoryFile().string() + " cannot be read again, error:13"));
        ASSERT_EQ(chmod(HistoryFile().c_str(), 0600), 0);
        EXPECT_EQ(FileHolds(false), "2u 1u");
        EXPECT_EQ(a.WriteWarnHistory(), 1);
        EXPECT_EQ(FileHolds(false), "3u 2u 1u");
    });
    EXPECT_TRUE(bPassed);
}

// A lock file the store cannot use: said once at ERROR, and the history is still kept.
struct CLockPathCase {
    const char* pszName;
    std::function<void(const fs::path& lock, const fs::path& dir)> fnMake;
    int nError;
};

class UnusableLock : public SharedHistoryTest, public ::testing::WithParamInterface<CLockPathCase> {};

TEST_P(UnusableLock, IsLoggedOnceAtErrorAndTheHistoryIsWritten)
{
    bool bPassed = RunAsOrdinaryUser({m_dir.Path(), m_log.m_dir.Path()}, [&] {
        GetParam().fnMake(LockFile(), m_dir.Path());
        CWarnHistory a(m_config);
        a.RemoveLeftoverFiles();
        a.ReadWarnHistory();
        EXPECT_EQ(a.AddWarnHistory(1001, 1, "one"), 1);
        EXPECT_EQ(a.AddWarnHistory(1002, 2, "two"), 1);
        EXPECT_EQ(CountLogged("[ERROR]-warn history lock:" + LockFile().string() +
                              " unusable, error:" + std::to_string(GetParam().nError) + " "),
                  1u)
            << Log();
        EXPECT_EQ(CountLogged("unusable"), 1u);
        EXPECT_EQ(FileHolds(false), "2u 1u");
    });
    EXPECT_TRUE(bPassed);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, UnusableLock,
    ::testing::Values(CLockPathCase{"SymbolicLink",
                                    [](const fs::path& lock, const fs::path& dir) {
                                        std::ofstream(dir / "elsewhere") << "";
                                        fs::create_symlink(dir / "elsewhere", lock);
                                    },
                                    ELOOP},
                      CLockPathCase{"Directory",
                                    [](const fs::path& lock, const fs::path&) { fs::create_directory(lock); }, EISDIR},
                      CLockPathCase{"NoPermission",
                                    [](const fs::path& lock, const fs::path&) {
                                        std::ofstream(lock) << "";
                                        fs::permissions(lock, fs::perms::none);
                                    },
                                    EACCES}),
    [](const auto& info) { return std::string(info.param.pszName); });
} // namespace

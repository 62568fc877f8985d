// Whatever lies at the day's log path, the log writes only into its own regular file.
#include "fakes/FakeClock.h"
#include "support/LogCapture.h"

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
// 2024-05-03 09:08:07.045 UTC (tests run with TZ=UTC).
constexpr int64_t kMay3 = 1714727287;
constexpr uid_t NOBODY = 65534;
const std::string kPrefix = "[f.cpp:3-09:08:07.045][WARN]-";

std::string DayFileName()
{
    // The day's name is built from the module name and the date without leading zeros, so this is
    // the only file the log may write today.
    return "Log(" + GetModuleFileName() + ")2024-5-3.txt";
}

std::string Refusal(const fs::path& file)
{
    // The exact single stderr line the log prints when it refuses the day's path.
    return "log file " + file.string() + " is not a regular file in a folder of this user, not written\n";
}

struct COwnFileCase {
    const char* pszName;
    // Puts something at the day's path; false when the case cannot be made here (it then skips).
    std::function<bool(const fs::path& file, const fs::path& dir, int& fdKeep)> fnMake;
};

class LogOwnFile : public ::testing::TestWithParam<COwnFileCase> {
protected:
    LogOwnFile() { clock.SetSeconds(kMay3, 45); }
    ~LogOwnFile() override
    {
        if (m_fdKeep >= 0)
            close(m_fdKeep);
    }
    CFakeClock clock;
    CLogCapture log{-1};
    // Holds the pipe's reading end open for the whole test, so a writer would not fail for want of
    // a reader; the destructor closes it.
    int m_fdKeep = -1;
};

TEST_P(LogOwnFile, AnythingButItsOwnFileIsNamedOnceAndLeftAlone)
{
    const fs::path file = log.m_dir.Path() / DayFileName();
    if (!GetParam().fnMake(file, log.m_dir.Path(), m_fdKeep))
        GTEST_SKIP() << "needs root";
    alarm(30); // a blocked open would otherwise hang the test until ctest's timeout
    ::testing::internal::CaptureStderr();
    WriteLog("/x/f.cpp", 1, LOG_WARN, "one");
    WriteLog("/x/f.cpp", 2, LOG_WARN, "two");
    // Two records but one refusal line: the log names a bad path once, not once for every record
    // it drops.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), Refusal(file));
    alarm(0);
    EXPECT_EQ(log.m_dir.Read("elsewhere"), "") << "nothing went through the link";
    if (m_fdKeep >= 0) {
        char c;
        // The reading end is non-blocking, so read returns 0 or -1 when the pipe holds nothing; a
        // positive count would mean a record went in.
        EXPECT_LE(read(m_fdKeep, &c, 1), 0) << "nothing went into the pipe";
    }

    // Once the path is sound again the log goes on by itself.
    fs::remove(file);
    // The file then holds only this record, so the refused records were dropped rather than kept
    // for later.
    WriteLog("/x/f.cpp", 3, LOG_WARN, "three");
    EXPECT_EQ(log.m_dir.Read(DayFileName()), kPrefix + "three\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Paths, LogOwnFile,
    ::testing::Values(COwnFileCase{"SymbolicLinkToAFile",
                                   [](const fs::path& file, const fs::path& dir, int&) {
                                       std::ofstream(dir / "elsewhere") << "";
                                       // The day's path becomes a link to a regular file, so a
                                       // check that follows links would see a regular file here.
                                       fs::create_symlink(dir / "elsewhere", file);
                                       return true;
                                   }},
                      COwnFileCase{"PipeWithoutReader", [](const fs::path& file, const fs::path&,
                                                           int&) { return mkfifo(file.c_str(), 0600) == 0; }},
                      COwnFileCase{"PipeWithAReader",
                                   [](const fs::path& file, const fs::path&, int& fdKeep) {
                                       // Opening the reading end non-blocking returns at once
                                       // instead of waiting for a writer; with a reader present an
                                       // open for writing would succeed, so only a check of the
                                       // type stops the log.
                                       fdKeep = mkfifo(file.c_str(), 0600) == 0
                                                    ? open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)
                                                    : -1;
                                       return fdKeep >= 0;
                                   }},
                      COwnFileCase{"Directory", [](const fs::path& file, const fs::path&,
                                                   int&) { return fs::create_directory(file); }},
                      COwnFileCase{"FileOfAnotherUser",
                                   [](const fs::path& file, const fs::path&, int&) {
                                       std::ofstream(file) << "";
                                       // The file is made either way, but giving it away needs
                                       // root, so for other users the case skips.
                                       return geteuid() == 0 && chown(file.c_str(), NOBODY, NOBODY) == 0;
                                   }}),
    [](const auto& info) { return std::string(info.param.pszName); });

// The default folder of a copy started in a shared directory may be anyone's.
class LogOwnFolder : public ::testing::Test {
protected:
    LogOwnFolder() { clock.SetSeconds(kMay3, 45); }
    ~LogOwnFolder() override
    {
        // RequireOwnLogFolder and the bound configuration are process-wide, so both are reset for
        // later tests; this body runs before the bound members are destroyed.
        RequireOwnLogFolder(false);
        BindLogConfig(nullptr, nullptr);
    }
    // Writes one record into strFolder (with a trailing separator); returns what went to stderr.
    std::string WriteInto(const std::string& strFolder)
    {
        m_strPath = strFolder;
        // The log is bound to these members' addresses, so setting m_strPath changes the folder
        // for the next call; mask -1 lets WARN through.
        BindLogConfig(&m_nMask, &m_strPath);
        ::testing::internal::CaptureStderr();
        WriteLog("/x/f.cpp", 3, LOG_WARN, "m");
        return ::testing::internal::GetCapturedStderr();
    }
    CFakeClock clock;
    CTempDir m_dir;
    int m_nMask = -1;
    std::string m_strPath;
};

TEST_F(LogOwnFolder, LinkedFolderIsRefusedOnlyWhenTheFolderMustBeOwn)
{
    fs::create_directory(m_dir.Path() / "real");
    fs::create_directory_symlink(m_dir.Path() / "real", m_dir.Path() / "vornNotifyLog");
    RequireOwnLogFolder(true);
    // With the own-folder rule on, a folder name that is a link is refused and nothing reaches the
    // link's target.
    EXPECT_EQ(WriteInto(m_dir.Str() + "/vornNotifyLog/"), Refusal(m_dir.Path() / "vornNotifyLog" / DayFileName()));
    EXPECT_FALSE(fs::exists(m_dir.Path() / "real" / DayFileName()));

    RequireOwnLogFolder(false);
    // With the rule off, the same link is followed and the record lands in its target.
    EXPECT_EQ(WriteInto(m_dir.Str() + "/vornNotifyLog/"), "");
    EXPECT_EQ(m_dir.Read("real/" + DayFileName()), kPrefix + "m\r\n");
}

TEST_F(LogOwnFolder, FolderOfAnotherUserIsRefusedOnlyWhenTheFolderMustBeOwn)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the folder away";
    fs::create_directory(m_dir.Path() / "vornNotifyLog");
    ASSERT_EQ(chown((m_dir.Path() / "vornNotifyLog").c_str(), NOBODY, NOBODY), 0);
    RequireOwnLogFolder(true);
    EXPECT_EQ(WriteInto(m_dir.Str() + "/vornNotifyLog/"), Refusal(m_dir.Path() / "vornNotifyLog" / DayFileName()));
    EXPECT_TRUE(fs::is_empty(m_dir.Path() / "vornNotifyLog"));

    // A folder the configuration names is the administrator's or the user's choice.
    RequireOwnLogFolder(false);
    EXPECT_EQ(WriteInto(m_dir.Str() + "/vornNotifyLog/"), "");
    EXPECT_EQ(m_dir.Read("vornNotifyLog/" + DayFileName()), kPrefix + "m\r\n");
}

TEST_F(LogOwnFolder, MissingOwnFolderIsAnOrdinaryOpenError)
{
    RequireOwnLogFolder(true);
    // A missing folder is not refused as foreign: the open simply fails with ENOENT and the log
    // prints its usual open error.
    EXPECT_EQ(WriteInto(m_dir.Str() + "/missing/"), "::CreateFile Error: " + std::to_string(ENOENT) + "\n");
    fs::create_directory(m_dir.Path() / "missing");
    // Nothing of the failure is remembered; once the folder exists, the next record opens the
    // file.
    EXPECT_EQ(WriteInto(m_dir.Str() + "/missing/"), "");
    EXPECT_EQ(m_dir.Read("missing/" + DayFileName()), kPrefix + "m\r\n");
}
} // namespace

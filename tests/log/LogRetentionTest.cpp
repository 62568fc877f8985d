// Old daily files go; everything else in or near the log folder stays.
#include "fakes/FakeClock.h"
#include "support/TempDir.h"
#include "log/LogRetention.h"
#include "log/WriteLog.h"
#include "platform/ModulePath.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
constexpr uid_t NOBODY = 65534;

std::string Own(const std::string& strDate)
{
    return "Log(" + GetModuleFileName() + ")" + strDate + ".txt";
}

std::set<std::string> Names(const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

class LogRetention : public ::testing::Test {
protected:
    void Make(const std::string& strName) { m_dir.Write(strName, "x"); }
    CTempDir m_dir;
};

TEST_F(LogRetention, OnlyTheProgramsOwnExpiredDailyFilesGo)
{
    // Today is 2024-3-1 (a leap year): with 30 days kept, 2024-1-31 is the oldest file that stays.
    const std::set<std::string> stay = {
        Own("2024-3-1"),
        Own("2024-2-29"),
        Own("2024-1-31"),
        Own("2024-01-01"),        // not a name the log makes
        Own("2023-2-29"),         // no such day
        Own("2023-1-1") + ".bak", // another file
        "Log(otherProgram)2020-1-1.txt",
        "x" + Own("2020-1-1"),
        "notes.txt",
    };
    for (const std::string& strName : stay)
        Make(strName);
    const std::set<std::string> go = {Own("2024-1-30"), Own("2023-12-31"), Own("2020-1-1")};
    for (const std::string& strName : go)
        Make(strName);
    // Named like expired files, but a folder, a file in a subfolder and a link are not the log's files.
    fs::create_directory(m_dir.Path() / "sub");
    Make("sub/" + Own("2020-1-1"));
    fs::create_symlink(m_dir.Path() / "notes.txt", m_dir.Path() / Own("2020-1-2"));
    fs::create_directory(m_dir.Path() / Own("2020-1-3"));

    EXPECT_EQ(RemoveExpiredLogs(m_dir.Str() + "/", GetModuleFileName(), 2024, 3, 1, 30), 3);
    std::set<std::string> expected = stay;
    expected.insert({"sub", Own("2020-1-2"), Own("2020-1-3")});
    EXPECT_EQ(Names(m_dir.Path()), expected);
    EXPECT_TRUE(fs::exists(m_dir.Path() / "sub" / Own("2020-1-1")));
}

TEST_F(LogRetention, ZeroOrLessKeepsEverything)
{
    Make(Own("2000-1-1"));
    for (int nKeep : {0, -5})
        EXPECT_EQ(RemoveExpiredLogs(m_dir.Str() + "/", GetModuleFileName(), 2024, 3, 1, nKeep), 0);
    EXPECT_TRUE(fs::exists(m_dir.Path() / Own("2000-1-1")));
}

TEST_F(LogRetention, PathWithoutTrailingSeparatorIsAPrefixOfTheNames)
{
    Make("logs" + Own("2000-1-1"));
    Make(Own("2000-1-1"));
    EXPECT_EQ(RemoveExpiredLogs(m_dir.Str() + "\\logs", GetModuleFileName(), 2024, 3, 1, 30), 1);
    EXPECT_EQ(Names(m_dir.Path()), std::set<std::string>{Own("2000-1-1")});
}

TEST_F(LogRetention, FileOfAnotherUserStays)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the file away";
    Make(Own("2000-1-1"));
    ASSERT_EQ(chown((m_dir.Path() / Own("2000-1-1")).c_str(), NOBODY, NOBODY), 0);
    EXPECT_EQ(RemoveExpiredLogs(m_dir.Str() + "/", GetModuleFileName(), 2024, 3, 1, 30), 0);
    EXPECT_TRUE(fs::exists(m_dir.Path() / Own("2000-1-1")));
}

// The log itself removes them at start (RemoveExpiredLogsNow) and when a record starts a new day's file.
TEST_F(LogRetention, TheLogRemovesAtStartAndAtTheChangeOfDay)
{
    CFakeClock clock;
    clock.SetSeconds(1714694399, 0); // 2024-05-02 23:59:59 UTC
    int nMask = LOG_WARN, nKeep = 1;
    std::string strPath = m_dir.Str() + "/";
    Make(Own("2024-4-30"));
    Make(Own("2024-5-1"));
    BindLogConfig(&nMask, &strPath);
    BindLogKeepDays(&nKeep);
    RemoveExpiredLogsNow();
    EXPECT_EQ(Names(m_dir.Path()), (std::set<std::string>{Own("2024-5-1")}));
    WriteLog("/f.cpp", 1, LOG_WARN, "late");
    EXPECT_TRUE(fs::exists(m_dir.Path() / Own("2024-5-1")));
    clock.Advance(2000);
    WriteLog("/f.cpp", 2, LOG_WARN, "early");
    BindLogKeepDays(nullptr);
    BindLogConfig(nullptr, nullptr);
    EXPECT_EQ(Names(m_dir.Path()), (std::set<std::string>{Own("2024-5-2"), Own("2024-5-3")}));
}
} // namespace

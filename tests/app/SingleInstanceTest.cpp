/*
 * Starts the instance_probe program as child processes to check that at most one instance runs per
 * run environment. Each child gets a temporary working directory that holds its portable log
 * folder, and XDG_RUNTIME_DIR set to a private run directory, so locks and logs never touch the
 * real ones. A probe prints "running" once the start routine lets it through, then waits until its
 * input is closed. The tests read that line, close the input, and expect exit code 0.
 */
#include "platform/ModulePath.h"
#include "res/StringTable.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {
class SingleInstance : public ::testing::Test {
protected:
    SingleInstance()
    {
        // The log folder exists beforehand, so the children's log records land here where LogText
        // reads them.
        std::filesystem::create_directory(m_work.Path() / "vornNotifyLog");
        std::filesystem::create_directory(m_runtime.Path() / "run");
    }
    std::unique_ptr<CChildProcess> Start(const std::string& strRunEnv)
    {
        // The probe is built beside this test; its own directory holds no vornnotify.conf.
        std::string strProbe = GetModuleDir() + "/instance_probe";
        // The run environment is the probe's only argument, m_work is its working directory, and
        // the runtime variable is passed to it.
        return std::make_unique<CChildProcess>(strProbe, std::vector<std::string>{strRunEnv}, m_work.Str(),
                                               std::vector<std::string>{m_strRuntimeVar});
    }
    std::string LogText()
    {
        std::string strText;
        for (const auto& entry : std::filesystem::directory_iterator(m_work.Path() / "vornNotifyLog"))
            strText += CTempDir::ReadFile(entry.path());
        return strText;
    }

    CTempDir m_work;
    CTempDir m_runtime;
    std::string m_strRuntimeVar = "XDG_RUNTIME_DIR=" + (m_runtime.Path() / "run").string();
};

TEST_F(SingleInstance, SecondStartOfSameEnvironmentIsRefusedWithoutDisturbingTheFirst)
{
    auto first = Start("default");
    ASSERT_NE(first->ReadUntil("running\n").find("running"), std::string::npos);

    auto second = Start("default");
    // The refused second start exits with 255 and shows IDS_ALREADY_RUNNING in its message box. It
    // logs a WARN and an ERROR record but no DEBUG line.
    EXPECT_EQ(second->Wait(), 255);
    EXPECT_EQ(second->ReadUntil("\n"), std::string("box:") + IDS_ALREADY_RUNNING + "\n");

    std::string strLog = LogText();
    EXPECT_NE(strLog.find("[WARN]-IsAlreadyRun, env:default-vornnotify - by - kadrel-prov20190421\r\n"),
              std::string::npos)
        << strLog;
    EXPECT_NE(strLog.find(std::string("[ERROR]-error info:") + IDS_ALREADY_RUNNING + "\r\n"), std::string::npos);
    EXPECT_EQ(strLog.find("ENV info"), std::string::npos) << "DEBUG is not in the default mask";

    // Wait(200) returns -1 while the child is still running after 200 ms.
    EXPECT_EQ(first->Wait(200), -1) << "the first instance is still running";
    first->CloseInput();
    EXPECT_EQ(first->Wait(), 0);
}

TEST_F(SingleInstance, OtherEnvironmentsRunSideBySide)
{
    auto first = Start("default");
    ASSERT_NE(first->ReadUntil("running\n").find("running"), std::string::npos);
    // Names that differ only in letter case, or that would escape the lock directory, are other environments.
    for (const char* pszEnv : {"Default", "../default", "a/b"}) {
        auto other = Start(pszEnv);
        EXPECT_NE(other->ReadUntil("running\n").find("running"), std::string::npos) << pszEnv;
        other->CloseInput();
        EXPECT_EQ(other->Wait(), 0) << pszEnv;
    }
    // Every lock entry must sit directly in the run directory, so names with "/" or ".." created
    // no subdirectories and nothing outside it.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_runtime.Path() / "run"))
        EXPECT_EQ(entry.path().parent_path(), m_runtime.Path() / "run") << entry.path();
    // The runtime directory holds nothing but run itself.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_runtime.Path()), {}), 1);
    first->CloseInput();
    EXPECT_EQ(first->Wait(), 0);
}

TEST_F(SingleInstance, LockIsFreedWhenTheHolderEnds)
{
    {
        auto first = Start("default");
        ASSERT_NE(first->ReadUntil("running\n").find("running"), std::string::npos);
        // SIGKILL gives the holder no chance to clean up, so a new start must get the lock without
        // any help from the first one.
        kill(first->Pid(), SIGKILL);
        first->Wait();
    }
    auto next = Start("default");
    EXPECT_NE(next->ReadUntil("running\n").find("running"), std::string::npos);
    next->CloseInput();
    EXPECT_EQ(next->Wait(), 0);
}
} // namespace

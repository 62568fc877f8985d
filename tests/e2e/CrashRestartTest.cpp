// The real program under its supervisor: killed the ways a crash, an abort in the toolkit or the out-of-memory
// killer end it, it is back within 5 s and logs in again by itself with its remembered login; ended the normal
// way it stays ended; the fourth crash within 10 minutes leaves it ended, with an ERROR record and a desktop
// notification on the session bus.
#include "app/vornNotify.h"
#include "e2e/ProgramEnv.h"
#include "support/PrivateBus.h"
#include "platform/NamedLock.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>

namespace {
// The one child of nParent (the program under its supervisor), or 0.
pid_t ChildOf(pid_t nParent)
{
    pid_t nChild = 0;
    DIR* pDir = opendir("/proc");
    if (pDir == nullptr)
        return 0;
    while (dirent* pEntry = readdir(pDir)) {
        pid_t nPid = static_cast<pid_t>(atoi(pEntry->d_name));
        if (nPid <= 0)
            continue;
        std::ifstream stat("/proc/" + std::to_string(nPid) + "/stat");
        std::string strStat((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // "pid (comm) state ppid ...": comm may hold blanks and parentheses, so read after the last ')'.
        size_t nClose = strStat.rfind(')');
        if (nClose == std::string::npos)
            continue;
        char cState = 0;
        int nPpid = 0;
        if (sscanf(strStat.c_str() + nClose + 1, " %c %d", &cState, &nPpid) == 2 && nPpid == nParent &&
            cState != 'Z')
            nChild = nPid;
    }
    closedir(pDir);
    return nChild;
}

// The program's child, once there is one other than nOld within nTimeoutMs; 0 otherwise.
pid_t NewChild(pid_t nSupervisor, pid_t nOld, int nTimeoutMs)
{
    pid_t nChild = 0;
    WaitFor(
        [&] {
            nChild = ChildOf(nSupervisor);
            return nChild != 0 && nChild != nOld;
        },
        nTimeoutMs);
    return nChild != nOld ? nChild : 0;
}

// The sanitizers of the test build would catch the signals and end the program with an exit status of their
// own; a release build has no such handlers, and this is how it ends.
const std::vector<std::string> kEnv = {"QT_QPA_PLATFORM=offscreen",
                                       "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0"};

class CrashRestart : public ::testing::TestWithParam<int> {};

TEST_P(CrashRestart, ComesBackWithinFiveSecondsAndLogsInByItself)
{
    CProgramEnv env;
    ASSERT_TRUE(env.ServerListening());
    pid_t nSupervisor = env.StartProgram(kEnv).Pid();
    ASSERT_TRUE(env.ServerSaw("accepted")) << "the program logged in";
    pid_t nFirst = ChildOf(nSupervisor);
    ASSERT_NE(nFirst, 0) << "the program runs as the supervisor's child";

    auto killed = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(nFirst, GetParam()), 0);
    pid_t nSecond = NewChild(nSupervisor, nFirst, 5000);
    EXPECT_NE(nSecond, 0) << "a new start within 5 s";
    EXPECT_LE(std::chrono::steady_clock::now() - killed, std::chrono::seconds(5));
    EXPECT_TRUE(env.ServerSawTimes("accepted", 2)) << "logged in again by itself";

    // The new start holds the single-instance lock: a start by the user would be refused as always.
    setenv("XDG_RUNTIME_DIR", env.RuntimeDir().c_str(), 1);
    EXPECT_EQ(AcquireNamedLock(CvornNotifyApp::InstanceLockName("default")), ENamedLock::AlreadyHeld);
    unsetenv("XDG_RUNTIME_DIR");

    EXPECT_TRUE(env.LogHas("[WARN]-started again after the program ended by signal " + std::to_string(GetParam())));
    EXPECT_TRUE(env.Terminate()) << "SIGTERM to the supervisor ends the program cleanly:\n" << env.Stderr();
    EXPECT_EQ(ChildOf(nSupervisor), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, CrashRestart, ::testing::Values(SIGSEGV, SIGABRT, SIGKILL),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// SIGTERM to the program itself (a logout that signals every process of the session) runs its Exit command.
TEST(CrashRestartNot, AfterSigtermToTheProgramItself)
{
    CProgramEnv env;
    ASSERT_TRUE(env.ServerListening());
    pid_t nSupervisor = env.StartProgram(kEnv).Pid();
    ASSERT_TRUE(env.ServerSaw("accepted"));
    pid_t nChild = ChildOf(nSupervisor);
    ASSERT_NE(nChild, 0);
    ASSERT_EQ(kill(nChild, SIGTERM), 0);
    EXPECT_EQ(env.Program().Wait(20000), 0) << "the supervisor ended with the program's status\n" << env.Stderr();
    EXPECT_NE(env.Log().find("vornNotify exit..."), std::string::npos);
    EXPECT_EQ(env.Log().find("started again"), std::string::npos);
}

TEST(CrashRestartNot, WhenSwitchedOff)
{
    CProgramEnv env("RESTART_ON_CRASH 0\n");
    ASSERT_TRUE(env.ServerListening());
    pid_t nPid = env.StartProgram(kEnv).Pid();
    ASSERT_TRUE(env.ServerSaw("accepted"));
    EXPECT_EQ(ChildOf(nPid), 0) << "no supervisor: the started process is the program";
    EXPECT_FALSE(env.LogHas("crash restart off", 0));
    ASSERT_EQ(kill(nPid, SIGKILL), 0);
    EXPECT_EQ(env.Program().Wait(10000), -1) << "ended by the signal";
    EXPECT_FALSE(env.ServerSawTimes("accepted", 2, 3000));
}

TEST(CrashRestartNot, AfterTheFourthCrashInTenMinutes)
{
    CPrivateBus bus;
    ASSERT_FALSE(bus.Address().empty());
    CChildProcess notifyServer(VORN_FAKE_NOTIFY_SERVER, {}, "", {bus.EnvEntry()});
    ASSERT_NE(notifyServer.ReadUntil("ready").find("ready"), std::string::npos);

    CProgramEnv env;
    ASSERT_TRUE(env.ServerListening());
    std::vector<std::string> programEnv = kEnv;
    programEnv.push_back(bus.EnvEntry());
    pid_t nSupervisor = env.StartProgram(programEnv).Pid();
    pid_t nChild = 0;
    for (int nCrash = 1; nCrash <= 4; ++nCrash) {
        ASSERT_TRUE(env.ServerSawTimes("accepted", nCrash)) << "start " << nCrash << " logged in";
        pid_t nNext = NewChild(nSupervisor, nChild, 5000);
        ASSERT_NE(nNext, 0);
        nChild = nNext;
        ASSERT_EQ(kill(nChild, SIGKILL), 0);
    }
    EXPECT_EQ(env.Program().Wait(20000), 128 + SIGKILL) << "the supervisor ended as the program did";
    EXPECT_NE(env.Log().find("[ERROR]-program ended by signal 9 (Killed), 3 restarts within 10 minutes already: it "
                             "stays ended"),
              std::string::npos)
        << env.Log();

    CChildProcess recorded("/usr/bin/gdbus",
                           {"call", "--session", "--dest", "org.freedesktop.Notifications", "--object-path",
                            "/control", "--method", "org.vornnotify.FakeNotifications.Recorded"},
                           "", {bus.EnvEntry()});
    std::string strRecorded = recorded.ReadUntil("\x04", 10000);
    EXPECT_NE(strRecorded.find("vornNotify 已停止运行"), std::string::npos) << strRecorded;
    kill(notifyServer.Pid(), SIGTERM);
    notifyServer.Wait(5000);
}
} // namespace

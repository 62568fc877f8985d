// When a program that ended is started again: the count of restarts on the fake clock, and which ends count
// as crashes, from the wait statuses of real children that ended those ways.
#include "app/CrashSupervisor.h"
#include "app/RestartPolicy.h"
#include "app/SupervisedStart.h"
#include "fakes/FakeClock.h"
#include "support/TempDir.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// Milliseconds in a minute; the tests state every step of the fake clock, and the ten-minute
// window the policy is expected to keep, in these units.
constexpr int64_t MINUTE_MS = 60 * 1000;

// Restarts at t = 0, 1 and 2 minutes are allowed; at t = 3 minutes all three are under ten minutes
// old, so a fourth is refused, and a fifth at the same moment is refused too.
TEST(RestartPolicy, ThreeRestartsInTenMinutesThenNone)
{
    CFakeClock clock;
    CRestartPolicy policy;
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(policy.AllowRestart()) << "restart " << i + 1;
        clock.Advance(MINUTE_MS);
    }
    EXPECT_FALSE(policy.AllowRestart()) << "the fourth crash within 10 minutes";
    EXPECT_FALSE(policy.AllowRestart()) << "and stays refused while the three are recent";
}

// A restart exactly 10 minutes old no longer counts, but one that is 1 ms younger still does. At t
// = 10 min - 1 ms the restart at 0 is 599999 ms old, so three are recent. At t = 10 min it drops
// out, which leaves room for one more.
TEST(RestartPolicy, ARestartOlderThanTenMinutesNoLongerCounts)
{
    CFakeClock clock;
    CRestartPolicy policy;
    ASSERT_TRUE(policy.AllowRestart()); // t = 0
    clock.Advance(5 * MINUTE_MS);
    ASSERT_TRUE(policy.AllowRestart()); // t = 5
    ASSERT_TRUE(policy.AllowRestart()); // t = 5
    clock.Advance(5 * MINUTE_MS - 1);
    EXPECT_FALSE(policy.AllowRestart()) << "the first restart is 1 ms short of 10 minutes old";
    clock.Advance(1);
    EXPECT_TRUE(policy.AllowRestart()) << "the first restart is 10 minutes old";
    EXPECT_FALSE(policy.AllowRestart()) << "the two at t = 5 and the one just now";
}

// The second argument sets the tick count 1000 below the 32-bit maximum. Restarts then fall at
// that tick, at 0xFFFFFFFF, and at 999 after the wrap. The fourth call at tick 1999 must still see
// all three as recent.
TEST(RestartPolicy, CountsAcrossTheTicksWrap)
{
    CFakeClock clock(1700000000000LL, 0xFFFFFFFFu - 1000);
    CRestartPolicy policy;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(policy.AllowRestart());
        clock.Advance(1000);
    }
    EXPECT_FALSE(policy.AllowRestart()) << "the tick wrapped between the restarts, they are still recent";
    // The newest restart is now 10 min + 1000 ms old, so none of the three counts any more.
    clock.Advance(10 * MINUTE_MS);
    EXPECT_TRUE(policy.AllowRestart());
}

// SupervisorPath takes the program's directory, the installed bin directory and the installed
// helper path. When the first two name the same directory it returns the installed helper.
// Otherwise it returns the helper named inside the program's own directory.
TEST(SupervisorPath, BesideAPortableCopyInTheHelperDirectoryWhenInstalled)
{
    CTempDir dir;
    std::filesystem::create_directories(dir.Path() / "usr" / "bin");
    std::filesystem::create_directories(dir.Path() / "build");
    const std::string strBin = (dir.Path() / "usr" / "bin").string();
    const std::string strInstalled = "/usr/libexec/vornnotify/vornNotifySupervisor";
    EXPECT_EQ(SupervisorPath(strBin, strBin, strInstalled), strInstalled);
    EXPECT_EQ(SupervisorPath((dir.Path() / "build").string(), strBin, strInstalled),
              (dir.Path() / "build" / "vornNotifySupervisor").string());
}

// The wait status of a child that ended the given way: by a signal it got, or by exit(nExit) when nSignal is 0.
int StatusOfChildEndedBy(int nSignal, int nExit = 0)
{
    // The child ends itself for real, so the parent gets a wait status built by the kernel and not
    // one made up by hand.
    pid_t nPid = fork();
    if (nPid == 0) {
        // A core limit of 0 keeps the crashing signals from leaving core files behind.
        struct rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        if (nSignal != 0) {
            // The default action is restored so that raise() ends the child even if the test
            // runner inherited a handler for this signal.
            signal(nSignal, SIG_DFL);
            raise(nSignal);
        }
        // Using _exit skips the atexit handlers and the stdio buffers the child copied from the
        // test process. It is reached only when nSignal is 0.
        _exit(nExit);
    }
    int nStatus = 0;
    waitpid(nPid, &nStatus, 0);
    return nStatus;
}

struct CEndCase {
    const char* pszName;
    int nSignal;
    int nExit;
    // What IsCrash is expected to return for this end.
    bool bCrash;
};

class ProgramEnd : public ::testing::TestWithParam<CEndCase> {};

TEST_P(ProgramEnd, IsACrashOrANormalEnd)
{
    int nStatus = StatusOfChildEndedBy(GetParam().nSignal, GetParam().nExit);
    EXPECT_EQ(IsCrash(nStatus), GetParam().bCrash);
}

// SIGSEGV, SIGABRT, SIGKILL, SIGBUS, SIGFPE and SIGILL count as crashes. SIGTERM, SIGINT, SIGHUP
// and SIGUSR1 do not. No exit code counts, whether 0, 1 or 255, the last being a refused second
// instance. The lambda names each case after pszName.
INSTANTIATE_TEST_SUITE_P(Ends, ProgramEnd,
                         ::testing::Values(CEndCase{"Segv", SIGSEGV, 0, true}, CEndCase{"Abort", SIGABRT, 0, true},
                                           CEndCase{"KillAsTheOomKillerDoes", SIGKILL, 0, true},
                                           CEndCase{"Bus", SIGBUS, 0, true}, CEndCase{"Fpe", SIGFPE, 0, true},
                                           CEndCase{"Ill", SIGILL, 0, true}, CEndCase{"Term", SIGTERM, 0, false},
                                           CEndCase{"Int", SIGINT, 0, false}, CEndCase{"Hup", SIGHUP, 0, false},
                                           CEndCase{"Usr1", SIGUSR1, 0, false}, CEndCase{"Exit", 0, 0, false},
                                           CEndCase{"SecondInstanceRefused", 0, 255, false},
                                           CEndCase{"ExitOne", 0, 1, false}),
                         [](const auto& info) { return std::string(info.param.pszName); });
} // namespace

/*
 * Drives CReconnectController through a host that records each request as a string, with a fake
 * clock and fake window timers, so each test can check both which requests were made and which
 * retry or probe timer period was set. The random source always returns 0.5, which adds no jitter,
 * so retry delays are exact: 5000 ms after 22:13:20 shows as 22:13:25, and 300000 ms shows as
 * 22:18:20.
 */
#include "app/vornConfig.h"
#include "fakes/FakeClock.h"
#include "fakes/FakeWindowSystem.h"
#include "support/ConfigGuard.h"
#include "ui/ReconnectController.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {
constexpr int kRetryTimer = 7;
constexpr int kProbeTimer = 8;

// The login window as the controller sees it: a session to describe, and every request recorded.
class CRecordingHost : public IReconnectHost {
public:
    // Tests edit this view directly between calls, for example to say the lost session's window
    // still runs or the server answered.
    CSessionView Session() override { return session; }
    void StartAutomaticLogin(const std::string& strUser, const std::string& strPassMd5) override
    {
        calls.push_back("login " + strUser + " " + strPassMd5);
    }
    void ShowRetryPending(const std::string& strAt, bool bClockRefused) override
    {
        calls.push_back(std::string(bClockRefused ? "clock-wait " : "wait ") + strAt);
    }
    void ClearRetryPending() override { calls.push_back("clear"); }
    void SendProbe() override { calls.push_back("probe"); }
    void EndUnansweredSession() override { calls.push_back("end"); }

    CSessionView session{true, false, false, false, 0};
    std::vector<std::string> calls;
};

// Every test starts with automatic reconnect switched on, and the guard puts the configuration
// back afterwards.
class ReconnectController : public ::testing::Test {
protected:
    ReconnectController() { theConfig.m_bAutoReconnect = 1; }
    int RetryPeriod() { return m_ws.TimerPeriod(kRetryTimer); }

    CConfigGuard m_configGuard;
    CFakeClock m_clock{1700000000000LL}; // 22:13:20 UTC
    CFakeWindowSystem m_ws;
    CRecordingHost m_host;
    CReconnectController m_controller{m_host, CWindowTimer(m_ws, EWindow::Login, kRetryTimer),
                                      CWindowTimer(m_ws, EWindow::Login, kProbeTimer), [] { return 0.5; }};
};

struct CFailureCase {
    const char* pszName;
    CLoginFailure failure;
    int nRetryMs;           // 0: not retried
    const char* pszPending; // what the login window is asked to show meanwhile
};

class FailedAutomaticLogin : public ReconnectController, public ::testing::WithParamInterface<CFailureCase> {};

TEST_P(FailedAutomaticLogin, IsRetriedAtThePaceItsFailureCallsFor)
{
    const CFailureCase& c = GetParam();
    // The failure has to follow a startup login: only a login the program started itself is
    // retried.
    m_controller.OnStartupLogin("demo", "digest");
    m_controller.OnLoginFailed(c.failure);
    EXPECT_EQ(RetryPeriod(), c.nRetryMs);
    EXPECT_FALSE(m_controller.IsProgramLogin());
    // A refusal sets no timer and asks the host for nothing.
    if (c.nRetryMs == 0) {
        EXPECT_TRUE(m_host.calls.empty());
        return;
    }
    ASSERT_EQ(m_host.calls, std::vector<std::string>{c.pszPending});
    m_clock.Advance(c.nRetryMs);
    m_ws.Fire(kRetryTimer);
    // The fake timer fires, and the test calls the handler itself, as the login window would.
    m_controller.OnRetryTimer();
    EXPECT_EQ(m_host.calls.back(), "login demo digest") << "the remembered login, as it was";
    EXPECT_TRUE(m_controller.IsProgramLogin());
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, FailedAutomaticLogin,
    ::testing::Values(CFailureCase{"Refused", {ELoginFailure::Refused, 18}, 0, nullptr},
                      CFailureCase{"ClockRefused", {ELoginFailure::ClockRefused, 29}, 300000, "clock-wait 22:18:20"},
                      CFailureCase{"ServerError", {ELoginFailure::ServerError, 107}, 5000, "wait 22:13:25"},
                      CFailureCase{"Timeout", {ELoginFailure::Timeout, 0}, 5000, "wait 22:13:25"},
                      CFailureCase{"NetworkError", {ELoginFailure::NetworkError, 0}, 5000, "wait 22:13:25"}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(ReconnectController, UsersOwnLoginOrSwitchedOffIsNeverRetried)
{
    // Without a preceding OnStartupLogin, this failure belongs to a login the user started.
    m_controller.OnLoginFailed({ELoginFailure::Timeout, 0}); // the user pressed the button
    EXPECT_EQ(RetryPeriod(), 0);
    // Once reconnect is switched off, even a program login is not retried.
    theConfig.m_bAutoReconnect = 0;
    m_controller.OnStartupLogin("demo", "digest");
    m_controller.OnLoginFailed({ELoginFailure::Timeout, 0});
    EXPECT_EQ(RetryPeriod(), 0);
    EXPECT_TRUE(m_host.calls.empty());
}

TEST_F(ReconnectController, RetryWaitsWhileTheLostSessionsWindowStillRuns)
{
    m_controller.OnLoginOk("demo", "digest");
    m_host.session.bWindowRunning = true;
    m_controller.OnSessionLost();
    EXPECT_EQ(RetryPeriod(), 5000);
    // The window still runs, so the controller sets the timer again for one second instead of
    // logging in.
    m_controller.OnRetryTimer();
    EXPECT_EQ(RetryPeriod(), 1000) << "asks again a second later";
    m_host.session.bWindowRunning = false;
    m_controller.OnRetryTimer();
    EXPECT_EQ(m_host.calls.back(), "login demo digest");
}

TEST_F(ReconnectController, UserTakingOverStopsAWaitingRetry)
{
    m_controller.OnStartupLogin("demo", "digest");
    m_controller.OnLoginFailed({ELoginFailure::Timeout, 0});
    // The first call returns true because a retry was waiting, and the host is told to clear its
    // pending notice.
    EXPECT_TRUE(m_controller.CancelByUser("typing"));
    EXPECT_EQ(RetryPeriod(), 0);
    EXPECT_EQ(m_host.calls.back(), "clear");
    EXPECT_FALSE(m_controller.CancelByUser("typing")) << "nothing left to stop";
}

TEST_F(ReconnectController, SystemEventRetriesAtOnceOrProbesALiveSession)
{
    m_controller.OnStartupLogin("demo", "digest");
    m_controller.OnLoginFailed({ELoginFailure::NetworkError, 0});
    // NetworkUp while a retry waits logs in at once instead of waiting the 5000 ms.
    m_controller.OnSystemEvent(ESystemEvent::NetworkUp);
    EXPECT_EQ(m_host.calls.back(), "login demo digest");

    theConfig.m_nLoginTimeoutSec = 5;
    // Last contact 10 seconds ago, with a login timeout of 5 s, so the probe timer is 5 × 1000 =
    // 5000 ms.
    m_host.session = {true, true, true, false, CurrentTime() - 10};
    m_controller.OnLoginOk("demo", "digest");
    m_controller.OnSystemEvent(ESystemEvent::Resumed);
    EXPECT_EQ(m_host.calls.back(), "probe");
    EXPECT_EQ(m_ws.TimerPeriod(kProbeTimer), 5000);
    m_clock.Advance(5000);
    // No contact has come since the probe went out, so the session is ended as unanswered.
    m_controller.OnProbeTimer();
    EXPECT_EQ(m_host.calls.back(), "end") << "no answer since the probe went out";

    m_host.calls.clear();
    m_controller.OnSystemEvent(ESystemEvent::Resumed);
    // Contact newer than the probe keeps the session, so only the probe is recorded.
    m_host.session.tLastContact = CurrentTime(); // the server answered
    m_controller.OnProbeTimer();
    EXPECT_EQ(m_host.calls, std::vector<std::string>{"probe"});
}
} // namespace

/*
 * Tests of automatic logins again after a session is lost or the remembered login at start fails.
 * The Reconnect fixture drives the fake window system, fake clock and test server through small
 * helpers: Settle trades datagrams until both sides are quiet, RunOutCountdown lets a login
 * attempt time out, and RetryDue advances the clock by the retry timer's own period and fires it.
 * Each test sets the server's script or options before RunLogin, because the login window and its
 * timers act on them as soon as it runs. The tests check the retry pace, the status line, tray tip
 * and icon, and what ends or hurries the retries.
 */
#include "protocol/DetectServer.h"
#include "protocol/plexa_basic_pkg.h"
#include "res/StringTable.h"
#include "session/SessionFixture.h"

#include <cstdio>

namespace {
// "告警" in GBK, as the server sends it.
const std::string kText = "\xb8\xe6\xbe\xaf";

// Builds one entry of the test server's login script; the only non-zero byRet shown goes with
// ELoginStep::Ret, so other steps keep the default.
CTestLoginStep Step(ELoginStep eStep, uint8_t byRet = 0)
{
    CTestLoginStep step;
    step.eStep = eStep;
    step.byRet = byRet;
    return step;
}

// Fills the one %s of a string-table format such as IDS_RECONNECT_WAIT; snprintf cuts any result
// longer than 511 bytes, which would make the expected text shorter than the window's.
std::string Printf(const char* pszFormat, const std::string& strArg)
{
    char szText[512];
    snprintf(szText, sizeof(szText), pszFormat, strArg.c_str());
    return szText;
}

// The fake clock starts at 22:13:20 UTC (tests run with TZ=UTC); the time nSec seconds later as "HH:MM:SS".
std::string ClockAt(int nSec)
{
    // Seconds since midnight, wrapped past a day by the % 24. For example, ClockAt(35) gives 80000
    // + 35 = 80035, which is 22 hours, 1333 % 60 = 13 minutes and 55 seconds, so "22:13:55".
    int nDay = 22 * 3600 + 13 * 60 + 20 + nSec;
    char szText[16];
    snprintf(szText, sizeof(szText), "%02d:%02d:%02d", nDay / 3600 % 24, nDay / 60 % 60, nDay % 60);
    return szText;
}

class Reconnect : public SessionFixture {
protected:
    Reconnect()
    {
        // The 30 s timeout is what the tests' 30000 ms clock jumps are sized to: after one such
        // jump a single TIMER_WAIT_STATUS tick finds the unanswered session lost.
        theConfig.m_nSrvTimeoutSec = 30;
    }
    // A remembered login, so that the window logs in by itself at start.
    void Remember() { ASSERT_EQ(theConfig.SaveLoginInfo(1, "demo", PasswordDigest("demo123")), 1); }
    // Datagrams go back and forth until neither side has anything more to say.
    void Settle()
    {
        // The bitwise | calls both sides on every pass, so the window system is pumped even when
        // the server just handled something; the loop ends only when neither got anything within
        // 50 ms.
        while ((m_server.Poll(50) > 0) | m_ws.PumpSocket(50)) {
        }
    }
    // Lets a login in progress run out its countdown, a second at a time.
    void RunOutCountdown()
    {
        // Stops as soon as TIMER_MAIN stops, that is, when the attempt has ended; the cap of eight
        // ticks keeps a timer that never stops from looping for ever.
        for (int i = 0; i < 8 && m_ws.IsTimerRunning(TIMER_MAIN); ++i) {
            m_clock.Advance(1000);
            m_ws.Fire(TIMER_MAIN);
        }
    }
    // The waiting retry comes due; the login request goes out.
    void RetryDue()
    {
        // Advancing by exactly the timer's period makes the retry due at the moment the test fires
        // it, so the times in the status line fall on whole seconds.
        m_clock.Advance(m_ws.TimerPeriod(TIMER_RECONNECT));
        m_ws.Fire(TIMER_RECONNECT);
    }
    // The automatic login at start, against whatever the server answers.
    void FailAutoLoginAtStart()
    {
        // Needs a remembered login (Remember) to have anything to send.
        m_ws.Fire(TIMER_AUTO_LOGIN);
        Settle();
        RunOutCountdown();
    }
    // Logs in by hand; while logged in the server stops answering keepalives until the session is lost.
    void LoseTheSession(std::function<void()> whileLoggedIn = {})
    {
        // Keepalives go unanswered only for this session; they are answered again once Exchange
        // returns, so later retries and sessions keep their keepalives.
        m_server.m_options.bDropHello = true;
        WhileLoggedIn([this, whileLoggedIn] {
            if (whileLoggedIn)
                whileLoggedIn();
            m_clock.Advance(30000);
            m_ws.Fire(TIMER_WAIT_STATUS);
            // Once the session is lost the current-warnings window must be gone, whether or not
            // the script put it away first.
            EXPECT_FALSE(m_ws.IsVisible(EWindow::Wait));
        });
        TypeAndLogin();
        // Returns after the session has ended and control is back with the login window, where the
        // caller checks the waiting retry.
        Exchange();
        m_server.m_options.bDropHello = false;
    }
    size_t LoginRequests()
    {
        size_t n = 0;
        // Each detect-server request is one login attempt or one redirect it followed; other
        // datagrams such as keepalives are not counted.
        for (const CTestServerRecord& record : m_server.Received())
            n += record.dwCmd == CMD_DETECT_SERVER;
        return n;
    }
    void ExpectWaiting(int nDelayMs, const char* pszStatus, int nNextSec)
    {
        // nNextSec is counted from the fake clock's start, the same way ClockAt counts it.
        EXPECT_EQ(m_ws.TimerPeriod(TIMER_RECONNECT), nDelayMs);
        EXPECT_EQ(m_ws.Text(1007), Printf(pszStatus, ClockAt(nNextSec)));
        EXPECT_EQ(m_ws.Color(EWindow::Login, 1007), RGB_RED);
        EXPECT_EQ(m_ws.TrayTip(), Printf(IDS_TIP_RECONNECT, ClockAt(nNextSec)));
        EXPECT_EQ(m_ws.TrayIcon(), ETrayIcon::Offline);
    }
};

TEST_F(Reconnect, LostSessionLogsInAgainAtFiveTenTwentySecondsAndWarningsFlowOn)
{
    // The first Accept is the hand login; the two Silent steps make the first two retries time out
    // and the last Accept brings the session back.
    m_server.m_options.script = {Step(ELoginStep::Accept), Step(ELoginStep::Silent), Step(ELoginStep::Silent),
                                 Step(ELoginStep::Accept)};
    RunLogin([&] {
        LoseTheSession([&] {
            Warn(kText, CurrentTime());
            // Three unanswered keepalives are what the "3 keepalives unanswered" log line checked
            // below counts.
            for (int i = 0; i < 3; ++i)
                m_ws.Fire(TIMER_HELLO); // unanswered
        });
        // Lost at +30 s, first retry 5 s later, so ClockAt(35).
        ExpectWaiting(5000, IDS_RECONNECT_WAIT, 35); // lost at +30 s
        EXPECT_TRUE(m_ws.IsEnabled(1005));

        RetryDue();
        EXPECT_EQ(m_ws.Text(1007), "登录中请稍等 [ 5 ]");
        EXPECT_FALSE(m_ws.IsEnabled(1005));
        Settle();
        // The retry sent at +35 s times out about six seconds later, and the next wait doubles to
        // 10 s, due at +51 s.
        RunOutCountdown(); // the server stays silent: timeout at +41 s
        ExpectWaiting(10000, IDS_RECONNECT_WAIT, 51);
        RetryDue();
        Settle();
        RunOutCountdown(); // +57 s
        // The second retry at +51 s fails at +57 s; the wait is 20 s, due at +77 s.
        ExpectWaiting(20000, IDS_RECONNECT_WAIT, 77);

        bool bBack = false;
        WhileLoggedIn([&] {
            bBack = true;
            EXPECT_EQ(m_ws.TrayIcon(), ETrayIcon::Online);
            // The warning received before the loss is still counted, so the history survives the
            // new session.
            EXPECT_EQ(m_ws.Text(EWindow::Wait, 1015), "1 条告警历史，1 条未读") << "the history goes on";
            Warn(kText + "2", CurrentTime());
            EXPECT_EQ(m_ws.Text(EWindow::Wait, 1015), "2 条告警历史，2 条未读");
            ExitFromTray();
        });
        RetryDue();
        Exchange();
        EXPECT_TRUE(bBack);
    });
    // One hand login and three automatic attempts.
    EXPECT_EQ(LoginRequests(), 4u);
    EXPECT_EQ(m_server.AckCount(), 2u);
    EXPECT_EQ(m_ws.AbandonedRuns(), 0);
    std::string strLog = Log();
    EXPECT_NE(strLog.find("[INFO]-connection lost: 3 keepalives unanswered, last answer 30 s ago"), std::string::npos);
    EXPECT_NE(strLog.find("[INFO]-automatic login 1, reason:timer, offline 5 s"), std::string::npos);
    // Offline from +30 s to the third retry at +77 s gives 47 s.
    EXPECT_NE(strLog.find("[INFO]-automatic login 3, reason:timer, offline 47 s"), std::string::npos);
    EXPECT_NE(strLog.find("[INFO]-logged in again after 47 s offline, 3 automatic attempts"), std::string::npos);
}

TEST_F(Reconnect, RefusedPasswordOnARetryEndsTheRetries)
{
    // The second login, the first retry, is refused.
    m_server.m_options.script = {Step(ELoginStep::Accept), Step(ELoginStep::Refuse)};
    RunLogin([&] {
        LoseTheSession();
        RetryDue();
        Settle();
        EXPECT_EQ(m_ws.Text(1007), IDS_USER_PASS_ERROR);
        EXPECT_FALSE(m_ws.IsTimerRunning(TIMER_RECONNECT));
        EXPECT_TRUE(m_ws.IsEnabled(1005));
        // A resume would hurry a waiting retry; after a refusal there is none, so nothing is sent.
        m_dlg.OnSystemEvent(ESystemEvent::Resumed);
        EXPECT_EQ(m_server.Poll(100), 0) << "waking up does not try the refused password again";
        m_ws.UserClose(EWindow::Login);
    });
    EXPECT_NE(Log().find("no more retries"), std::string::npos);
}

// A client that loses and regains its connection every few minutes for weeks: each session's window is
// freed once the next one starts, instead of being kept until the program ends.
TEST_F(Reconnect, EndedSessionWindowsDoNotPileUpOverManyRelogins)
{
    // The first session logs in by hand and each later one by a retry, so every session but the
    // last ends in a lost connection.
    constexpr int kSessions = 20;
    auto FreedWindows = [this] {
        std::string strLog = Log();
        size_t nFreed = 0;
        // Moving one past each match counts every log line once.
        for (size_t nAt = 0; (nAt = strLog.find("wait warning dlg of an ended session freed", nAt)) != std::string::npos;
             ++nAt)
            ++nFreed;
        return nFreed;
    };
    RunLogin([&] {
        for (int n = 0; n < kSessions; ++n) {
            WhileLoggedIn([&, n] {
                // During session n, the windows of the n sessions before it have been freed.
                EXPECT_EQ(FreedWindows(), static_cast<size_t>(n)) << "every earlier session's window is gone";
                if (n == kSessions - 1) {
                    ExitFromTray();
                    return;
                }
                m_server.m_options.bDropHello = true;
                m_clock.Advance(30000);
                m_ws.Fire(TIMER_WAIT_STATUS); // the keepalive times out: the session ends
            });
            m_server.m_options.bDropHello = false;
            if (n == 0)
                TypeAndLogin();
            else
                RetryDue();
            Exchange();
        }
    });
    // The twentieth is freed only after its own run has returned, so the count reaches kSessions
    // here.
    EXPECT_EQ(FreedWindows(), static_cast<size_t>(kSessions)) << "the last one once its run returned";
    EXPECT_EQ(m_ws.AbandonedRuns(), 0);
}

TEST_F(Reconnect, RedirectLoopFailsEachAttemptAndTheRetriesKeepTheirPace)
{
    Remember();
    // Each attempt follows redirects until CDetectServer::MAX_REDIRECTS and then fails.
    m_server.m_options.script = {Step(ELoginStep::Redirect)}; // to this server again, for ever
    RunLogin([&] {
        m_ws.Fire(TIMER_AUTO_LOGIN);
        Settle();
        EXPECT_EQ(m_ws.Text(1007), Printf(IDS_RECONNECT_WAIT, ClockAt(5)));
        int64_t nElapsedMs = 0;
        // nElapsedMs sums the retry periods: 5000, then 15000, then 35000; the loop ends when the
        // next period would take it past 60000 ms, or after ten retries.
        for (int n = 0; n < 10 && nElapsedMs + m_ws.TimerPeriod(TIMER_RECONNECT) <= 60000; ++n) {
            ASSERT_GT(m_ws.TimerPeriod(TIMER_RECONNECT), 0);
            nElapsedMs += m_ws.TimerPeriod(TIMER_RECONNECT);
            RetryDue();
            Settle();
        }
        m_ws.UserClose(EWindow::Login);
    });
    // Attempts at 0, 5, 15 and 35 s within the minute, each the first request and three redirects.
    EXPECT_EQ(LoginRequests(), 4u * (CDetectServer::MAX_REDIRECTS + 1));
}

// The automatic login at start fails in each of the ways the server client reports.
struct CStartCase {
    const char* pszName;
    std::function<void(CTestServer&)> setUp;
    const char* pszFailure; // the status line after a failure that is not retried
    int nFailSec;           // when the attempt fails, seconds after the start
    int nRetryMs;           // 0: no retry
    const char* pszWaiting; // the status line while the retry waits
};

// Each parameter sets the server up for one kind of failure before the window starts.
class AutoLoginAtStart : public Reconnect, public ::testing::WithParamInterface<CStartCase> {};

TEST_P(AutoLoginAtStart, FailureIsRetriedAtItsPace)
{
    const CStartCase& c = GetParam();
    Remember();
    c.setUp(m_server);
    RunLogin([&] {
        FailAutoLoginAtStart();
        EXPECT_FALSE(m_ws.IsTimerRunning(TIMER_MAIN)) << "the attempt has ended";
        EXPECT_TRUE(m_ws.IsEnabled(1005));
        // A period of 0 is expected where no retry is waiting.
        EXPECT_EQ(m_ws.TimerPeriod(TIMER_RECONNECT), c.nRetryMs);
        if (c.nRetryMs == 0)
            EXPECT_EQ(m_ws.Text(1007), c.pszFailure);
        else
            EXPECT_EQ(m_ws.Text(1007), Printf(c.pszWaiting, ClockAt(c.nFailSec + c.nRetryMs / 1000)));
        m_ws.UserClose(EWindow::Login);
    });
}

// The clock refusal starts straight at 300000 ms with its own message, and a refused password is
// the one failure left without a retry.
INSTANTIATE_TEST_SUITE_P(
    Failures, AutoLoginAtStart,
    ::testing::Values(CStartCase{"Timeout", [](CTestServer& s) { s.m_options.script = {Step(ELoginStep::Silent)}; },
                                 nullptr, 6, 5000, IDS_RECONNECT_WAIT},
                      CStartCase{"ServerError", [](CTestServer& s) { s.m_options.script = {Step(ELoginStep::Ret, 5)}; },
                                 nullptr, 0, 5000, IDS_RECONNECT_WAIT},
                      CStartCase{"SendError", [](CTestServer&) { theConfig.m_strServerUrl = "host.invalid"; }, nullptr,
                                 1, 5000, IDS_RECONNECT_WAIT},
                      CStartCase{"ClockRefusedSlowestPace",
                                 [](CTestServer& s) { s.m_options.nClockOffsetSec = 100000; }, nullptr, 0, 300000,
                                 IDS_RECONNECT_CLOCK},
                      CStartCase{"WrongPasswordNever",
                                 [](CTestServer& s) { s.m_options.script = {Step(ELoginStep::Refuse)}; },
                                 IDS_USER_PASS_ERROR, 0, 0, nullptr}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(Reconnect, ClockRefusalStaysAtTheSlowestPace)
{
    Remember();
    m_server.m_options.nClockOffsetSec = 100000;
    RunLogin([&] {
        FailAutoLoginAtStart();
        // Each attempt sends three requests, so six after one retry.
        EXPECT_EQ(m_server.Received().size(), 3u) << "one attempt: the three clock divisors";
        RetryDue();
        Settle();
        EXPECT_EQ(m_server.Received().size(), 6u);
        // Failed at start, retried at +300 s, and the next wait is again 300 s, due at +600 s.
        ExpectWaiting(300000, IDS_RECONNECT_CLOCK, 600);
        m_ws.UserClose(EWindow::Login);
    });
}

// The user takes over while a retry waits.
struct CTakeOverCase {
    const char* pszName;
    std::function<void(CFakeWindowSystem&)> act;
    const char* pszLogged;
};

class UserTakesOver : public Reconnect, public ::testing::WithParamInterface<CTakeOverCase> {};

TEST_P(UserTakesOver, RetriesStop)
{
    Remember();
    // Silent makes the start attempt time out, which leaves a 5 s retry waiting.
    m_server.m_options.script = {Step(ELoginStep::Silent)};
    theConfig.m_bHelloTimeoutPopDlg = 0;
    RunLogin([&] {
        FailAutoLoginAtStart();
        ASSERT_EQ(m_ws.TimerPeriod(TIMER_RECONNECT), 5000);
        // Hidden first, so that the visibility check shows the user's action brought the login
        // window back.
        m_ws.ShowWindow(EWindow::Login, false);
        GetParam().act(m_ws);
        EXPECT_FALSE(m_ws.IsTimerRunning(TIMER_RECONNECT));
        EXPECT_TRUE(m_ws.IsVisible(EWindow::Login)) << "the user has the login window";
        Settle();
        RunOutCountdown(); // a login the user started (if any) fails
        EXPECT_FALSE(m_ws.IsTimerRunning(TIMER_RECONNECT)) << "and is not retried either";
        // Once the user has taken over, a returning network starts no login either.
        m_dlg.OnSystemEvent(ESystemEvent::NetworkUp);
        EXPECT_FALSE(m_ws.IsTimerRunning(TIMER_MAIN)) << "no login when the network comes back";
        m_ws.UserClose(EWindow::Login);
    });
    EXPECT_NE(Log().find(std::string("[INFO]-automatic login stopped by the user: ") + GetParam().pszLogged),
              std::string::npos);
}

// pszLogged is the reason text each action writes after "automatic login stopped by the user: ".
INSTANTIATE_TEST_SUITE_P(Actions, UserTakesOver,
                         ::testing::Values(CTakeOverCase{"Types",
                                                         [](CFakeWindowSystem& ws) {
                                                             ws.ShowWindow(EWindow::Login, true);
                                                             ws.Type(EWindow::Login, 1003, "x");
                                                         },
                                                         "typing"},
                                           CTakeOverCase{"PressesLogin",
                                                         [](CFakeWindowSystem& ws) {
                                                             ws.ShowWindow(EWindow::Login, true);
                                                             ws.Click(EWindow::Login, 1005);
                                                         },
                                                         "the login button"},
                                           CTakeOverCase{"ChangesAccount",
                                                         [](CFakeWindowSystem& ws) {
                                                             ws.ChooseMenu(ID_MENU_CHANGE_USER);
                                                             ws.Tray(ETrayMouse::RightUp);
                                                         },
                                                         "change account"}),
                         [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(Reconnect, NothingRememberedAndNeverLoggedInRetriesNothing)
{
    // No Remember: nothing is stored and no session ever started, so there is nothing to retry.
    m_server.m_options.script = {Step(ELoginStep::Silent)};
    RunLogin([&] {
        TypeAndLogin();
        Settle();
        RunOutCountdown();
        EXPECT_EQ(m_ws.Text(1007), IDS_LOGIN_TIMEOUT);
        EXPECT_FALSE(m_ws.IsTimerRunning(TIMER_RECONNECT));
        m_dlg.OnSystemEvent(ESystemEvent::Resumed);
        EXPECT_EQ(m_server.Poll(100), 0);
        m_ws.UserClose(EWindow::Login);
    });
    EXPECT_EQ(Log().find("automatic login"), std::string::npos);
}

TEST_F(Reconnect, AutoReconnectOffLeavesAFailedAutomaticLoginAlone)
{
    // The remembered login is still tried at start, but its failure leaves only the timeout
    // message.
    theConfig.m_bAutoReconnect = 0;
    Remember();
    m_server.m_options.script = {Step(ELoginStep::Silent)};
    RunLogin([&] {
        FailAutoLoginAtStart();
        EXPECT_EQ(m_ws.Text(1007), IDS_LOGIN_TIMEOUT);
        EXPECT_FALSE(m_ws.IsTimerRunning(TIMER_RECONNECT));
        m_ws.UserClose(EWindow::Login);
    });
}

struct CEventCase {
    const char* pszName;
    ESystemEvent event;
    const char* pszReason;
};

class SystemSaysSo : public Reconnect, public ::testing::WithParamInterface<CEventCase> {};

TEST_P(SystemSaysSo, WaitingRetryGoesAtOnce)
{
    // Hand login, one retry that times out, then the retry the system event sends early.
    m_server.m_options.script = {Step(ELoginStep::Accept), Step(ELoginStep::Silent), Step(ELoginStep::Accept)};
    bool bBack = false;
    RunLogin([&] {
        LoseTheSession();
        RetryDue();
        Settle();
        RunOutCountdown();
        // After one failed retry the wait is 10 s, long enough that only the event can explain a
        // login now.
        ASSERT_EQ(m_ws.TimerPeriod(TIMER_RECONNECT), 10000);
        WhileLoggedIn([&] {
            bBack = true;
            ExitFromTray();
        });
        m_dlg.OnSystemEvent(GetParam().event);
        EXPECT_FALSE(m_ws.IsTimerRunning(TIMER_RECONNECT));
        EXPECT_TRUE(m_ws.IsTimerRunning(TIMER_MAIN)) << "the login is under way without the clock moving";
        Exchange();
    });
    EXPECT_TRUE(bBack);
    // Hand login, the failed retry and the one the event started.
    EXPECT_EQ(LoginRequests(), 3u);
    EXPECT_NE(Log().find(std::string("reason:") + GetParam().pszReason), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Events, SystemSaysSo,
                         ::testing::Values(CEventCase{"Resumed", ESystemEvent::Resumed, "resume"},
                                           CEventCase{"NetworkUp", ESystemEvent::NetworkUp, "network up"},
                                           CEventCase{"DefaultRoute", ESystemEvent::DefaultRoute, "new default route"}),
                         [](const auto& info) { return std::string(info.param.pszName); });

struct CProbeCase {
    const char* pszName;
    bool bServerAnswers;
};

class ResumeWhileLoggedIn : public Reconnect, public ::testing::WithParamInterface<CProbeCase> {};

TEST_P(ResumeWhileLoggedIn, KeepaliveAnswerWithinTheLoginTimeoutKeepsTheSession)
{
    const bool bAnswers = GetParam().bServerAnswers;
    RunLogin([&] {
        WhileLoggedIn([&] {
            // Within the 30 s server timeout, so the session has not yet timed out by the clock.
            m_clock.Advance(20000); // asleep, within SRV_TIMEOUT_SEC
            m_server.m_options.bDropHello = !bAnswers;
            // Cleared so that only what the resume sends is counted.
            m_server.ClearReceived();
            m_dlg.OnSystemEvent(ESystemEvent::Resumed);
            m_server.Poll(1000);
            ASSERT_EQ(m_server.Received().size(), 1u);
            EXPECT_EQ(m_server.Received()[0].dwCmd, CMD_HELLO) << "a keepalive at once";
            // A longer pump when an answer is expected gives it time to arrive; the short one only
            // drains the socket.
            m_ws.PumpSocket(bAnswers ? 1000 : 50);
            EXPECT_EQ(m_ws.TimerPeriod(TIMER_SESSION_PROBE), 5000);
            m_clock.Advance(5000);
            m_ws.Fire(TIMER_SESSION_PROBE);
            // The probe keeps the session only if the keepalive was answered within its 5 s;
            // otherwise the session ends and the window goes.
            EXPECT_EQ(m_ws.IsVisible(EWindow::Wait), bAnswers);
            if (bAnswers)
                ExitFromTray();
        });
        TypeAndLogin();
        Exchange();
        // A session lost by the probe waits for its first retry at 5 s; a kept one leaves none.
        EXPECT_EQ(m_ws.TimerPeriod(TIMER_RECONNECT), bAnswers ? 0 : 5000);
        if (!bAnswers)
            m_ws.UserClose(EWindow::Login);
    });
    EXPECT_EQ(Log().find("no keepalive answer 5 s after a resume") != std::string::npos, !bAnswers);
}

INSTANTIATE_TEST_SUITE_P(Probe, ResumeWhileLoggedIn,
                         ::testing::Values(CProbeCase{"Answered", true}, CProbeCase{"Unanswered", false}),
                         [](const auto& info) { return std::string(info.param.pszName); });
} // namespace

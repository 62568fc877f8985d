/*
 * Drives the login window through SessionFixture's simulated window system m_ws, its test server
 * m_server and theConfig. Each RunLogin body must end the run, either by closing the window or by
 * logging in. In the second case the body given earlier to WhileLoggedIn runs once the login is
 * accepted and ends the session by exiting from the tray. The cases cover the start state, the
 * countdown when the server is silent, inputs refused before sending, a login that hands over to
 * the warnings window, automatic login with a stored digest, repeated send errors, saving on
 * close, exit order, tray tip cutting and the context menu. Stored settings are checked by loading
 * a fresh CvornConfig afterwards.
 */
#include "protocol/plexa_basic_pkg.h"
#include "res/StringTable.h"
#include "session/SessionFixture.h"

namespace {
using LoginWindow = SessionFixture;

// Takes 32 characters at offset 32 of a recorded request body, which the tests compare with
// PasswordDigest values.
std::string DigestSentIn(const CTestServerRecord& record)
{
    return std::string(reinterpret_cast<const char*>(record.body.data()) + 32, 32);
}

TEST_F(LoginWindow, StartsLoggedOutWithTheOfflineTray)
{
    RunLogin([&] {
        EXPECT_TRUE(m_ws.TrayShown());
        EXPECT_EQ(m_ws.TrayIcon(), ETrayIcon::Offline);
        EXPECT_EQ(m_ws.TrayTip(), IDS_TIP_OFFLINE);
        EXPECT_EQ(m_ws.Focus(EWindow::Login), 1002) << "no remembered user: the user field has the focus";
        EXPECT_TRUE(m_ws.IsEnabled(1005));
        EXPECT_FALSE(m_ws.IsTimerRunning(TIMER_AUTO_LOGIN));
        m_ws.UserClose(EWindow::Login);
    });
    EXPECT_FALSE(m_ws.TrayShown()) << "the exit sequence removes the tray icon";
}

TEST_F(LoginWindow, CountdownGivesUpAfterZero)
{
    // A silent server never answers, so only the countdown can end the attempt.
    CTestLoginStep silent;
    silent.eStep = ELoginStep::Silent;
    m_server.m_options.script = {silent};
    RunLogin([&] {
        TypeAndLogin();
        // The countdown starts at 5. Five TIMER_MAIN ticks show 4 down to 0, and the sixth gives
        // the timeout, re-enables the button and stops the timer.
        EXPECT_EQ(m_ws.Text(1007), "登录中请稍等 [ 5 ]");
        EXPECT_FALSE(m_ws.IsEnabled(1005));
        m_server.Poll(1000);
        for (int n : {4, 3, 2, 1, 0}) {
            m_ws.Fire(TIMER_MAIN);
            EXPECT_EQ(m_ws.Text(1007), "登录中请稍等 [ " + std::to_string(n) + " ]");
        }
        m_ws.Fire(TIMER_MAIN);
        EXPECT_EQ(m_ws.Text(1007), IDS_LOGIN_TIMEOUT);
        EXPECT_TRUE(m_ws.IsEnabled(1005));
        EXPECT_EQ(m_ws.Focus(EWindow::Login), 1003) << "the password is what gets typed again";
        EXPECT_FALSE(m_ws.IsTimerRunning(TIMER_MAIN));
        m_ws.UserClose(EWindow::Login);
    });
}

struct CInputCase {
    const char* pszName;
    std::string strUser;
    std::string strPassword;
    const char* pszStatus;
};

class LoginInput : public SessionFixture, public ::testing::WithParamInterface<CInputCase> {};

TEST_P(LoginInput, IsRefusedBeforeAnythingIsSent)
{
    RunLogin([&] {
        TypeAndLogin(GetParam().strUser, GetParam().strPassword);
        EXPECT_EQ(m_ws.Text(1007), GetParam().pszStatus);
        EXPECT_EQ(m_ws.Color(EWindow::Login, 1007), RGB_RED);
        EXPECT_TRUE(m_ws.IsEnabled(1005));
        // A zero count shows that the refusal happened locally, before any request reached the
        // server.
        EXPECT_EQ(m_server.Poll(100), 0) << "nothing was sent";
        m_ws.UserClose(EWindow::Login);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoginInput,
    ::testing::Values(CInputCase{"NameOf32Characters", std::string(32, 'a'), "pw", IDS_INVALID_USER},
                      CInputCase{"NameOfSpacesOnly", "   ", "pw", IDS_INVALID_USER},
                      // 16 Chinese characters are 32 bytes on the wire, one more than the field holds.
                      CInputCase{"NameOf32GbkBytes", "告警告警告警告警告警告警告警告警", "pw", IDS_INVALID_USER},
                      CInputCase{"EmptyPassword", "demo", "", IDS_INVALID_PASSWORD}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(LoginWindow, AcceptedLoginHidesTheWindowGoesOnlineAndRunsTheWarningsWindow)
{
    // Proves the logged-in body ran rather than being skipped by an early end of the run.
    bool bRan = false;
    WhileLoggedIn([&] {
        bRan = true;
        EXPECT_FALSE(m_ws.IsVisible(EWindow::Login));
        EXPECT_TRUE(m_ws.IsVisible(EWindow::Wait));
        EXPECT_EQ(m_ws.TrayIcon(), ETrayIcon::Online);
        EXPECT_EQ(m_ws.TrayTip(), "Orvane监控\n已登录：demo\n告警监听中 ...");
        EXPECT_EQ(m_ws.TimerPeriod(TIMER_HELLO), 5000);
        EXPECT_EQ(m_ws.TimerPeriod(TIMER_WAIT_STATUS), 1000);
        EXPECT_FALSE(m_ws.IsTimerRunning(TIMER_MAIN));
        EXPECT_EQ(m_ws.Text(EWindow::Wait, 1013), " 欢迎您：demo ");
        EXPECT_EQ(m_ws.Text(EWindow::Wait, 1011), "告警监听中..") << "the first tick shows two dots";
        ExitFromTray();
    });
    RunLogin([&] {
        TypeAndLogin();
        Exchange();
    });
    EXPECT_TRUE(bRan);
    // A freshly loaded config proves the user name was written to storage, not only kept in
    // memory.
    CvornConfig stored;
    stored.LoadDynConfig();
    EXPECT_EQ(stored.m_strUserName, "demo") << "the login was remembered";
    EXPECT_EQ(m_ws.AbandonedRuns(), 0);
}

TEST_F(LoginWindow, RememberedLoginStartsBy300msWithTheStoredDigest)
{
    // Only the digest is stored, never the password itself.
    ASSERT_EQ(theConfig.SaveLoginInfo(1, "demo", PasswordDigest("demo123")), 1);
    bool bLoggedIn = false;
    WhileLoggedIn([&] {
        bLoggedIn = true;
        ExitFromTray();
    });
    RunLogin([&] {
        EXPECT_EQ(m_ws.Check(EWindow::Login, 1004), 1);
        EXPECT_EQ(m_ws.Text(1002), "demo");
        // Six filler characters, whatever the length of the stored password ("demo123" has seven).
        EXPECT_EQ(m_ws.Text(1003).size(), 6u) << "filler characters, not the password";
        EXPECT_FALSE(m_ws.IsEnabled(1005));
        // Auto login waits 300 ms; firing the timer stops it and starts the same TIMER_MAIN
        // countdown as a typed login.
        EXPECT_EQ(m_ws.TimerPeriod(TIMER_AUTO_LOGIN), 300);
        m_ws.Fire(TIMER_AUTO_LOGIN);
        EXPECT_FALSE(m_ws.IsTimerRunning(TIMER_AUTO_LOGIN));
        EXPECT_TRUE(m_ws.IsTimerRunning(TIMER_MAIN));
        Exchange();
    });
    EXPECT_TRUE(bLoggedIn);
    ASSERT_FALSE(m_server.Received().empty());
    EXPECT_EQ(DigestSentIn(m_server.Received().front()), PasswordDigest("demo123"));
}

TEST_F(LoginWindow, AfterAFailedAutoLoginTheStoredDigestIsReusedUntilAFieldChanges)
{
    // A stale digest makes the server refuse the first, automatic attempt.
    ASSERT_EQ(theConfig.SaveLoginInfo(1, "demo", PasswordDigest("stale")), 1);
    bool bLoggedIn = false;
    WhileLoggedIn([&] {
        bLoggedIn = true;
        ExitFromTray();
    });
    RunLogin([&] {
        m_ws.Fire(TIMER_AUTO_LOGIN);
        Exchange();
        EXPECT_EQ(m_ws.Text(1007), IDS_USER_PASS_ERROR);
        EXPECT_TRUE(m_ws.IsEnabled(1005));

        // With unchanged fields the stored digest is sent again, and the log records the
        // auto-login path.
        m_ws.Click(EWindow::Login, 1005); // fields untouched
        Exchange();
        EXPECT_EQ(m_ws.Text(1007), IDS_USER_PASS_ERROR);
        EXPECT_NE(Log().find("[DEBUG]-user auto login config"), std::string::npos);

        // Typing into the password field makes the next login use the digest of the typed text and
        // clears m_bAutoLogin.
        m_ws.Type(EWindow::Login, 1003, "demo123");
        m_ws.Click(EWindow::Login, 1005);
        EXPECT_EQ(theConfig.m_bAutoLogin, 0) << "a typed password ends automatic login for this run";
        Exchange();
    });
    EXPECT_TRUE(bLoggedIn);
    const auto& received = m_server.Received();
    // Three attempts mean three requests, in order: stale, stale, then the typed password.
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(DigestSentIn(received[0]), PasswordDigest("stale"));
    EXPECT_EQ(DigestSentIn(received[1]), PasswordDigest("stale"));
    EXPECT_EQ(DigestSentIn(received[2]), PasswordDigest("demo123"));
}

TEST_F(LoginWindow, SendErrorsRepeatLoginErrorEverySecond)
{
    // The .invalid top-level domain is reserved and never resolves.
    theConfig.m_strServerUrl = "host.invalid"; // cannot be resolved: the only send fails
    RunLogin([&] {
        TypeAndLogin();
        // The name lookup answers asynchronously, so the socket is pumped before the timer ticks
        // are checked.
        ASSERT_TRUE(m_ws.PumpSocket(5000)) << "the name lookup's answer";
        for (int i = 0; i < 3; ++i) {
            m_ws.Fire(TIMER_MAIN);
            EXPECT_EQ(m_ws.Text(1007), IDS_LOGIN_NET_ERROR);
            EXPECT_FALSE(m_ws.IsEnabled(1005)) << "the button stays disabled while the error lasts";
        }
        m_ws.UserClose(EWindow::Login);
    });
}

TEST_F(LoginWindow, ClosingTheVisibleWindowSavesTheLoginInformation)
{
    RunLogin([&] {
        m_ws.Type(EWindow::Login, 1002, "carol");
        m_ws.SetUserCheck(EWindow::Login, 1004, 1);
        m_ws.Type(EWindow::Login, 1003, "pw");
        // The click copies the fields into the configuration, so closing the window saves them
        // even though the login is refused.
        m_ws.Click(EWindow::Login, 1005); // reads the fields; the server refuses this user
        Exchange();
        m_ws.UserClose(EWindow::Login);
    });
    CvornConfig stored;
    stored.LoadDynConfig();
    EXPECT_EQ(stored.m_strUserName, "carol");
    EXPECT_EQ(stored.m_bAutoLogin, 1);
    // The stored value is the digest of "pw", not the typed text.
    EXPECT_EQ(stored.m_strUserPassMd5, PasswordDigest("pw"));
}

TEST_F(LoginWindow, ExitWhileLoggedInEndsTheWarningsWindowFirst)
{
    WhileLoggedIn([&] { ExitFromTray(); });
    RunLogin([&] {
        TypeAndLogin();
        Exchange();
    });
    std::string strLog = Log();
    // Comparing log positions shows the warnings window ended before the program's own exit
    // message.
    size_t nWaitExit = strLog.find("Wait warning dlg exit, blogin exit:0");
    size_t nExit = strLog.find("vornNotify exit...");
    ASSERT_NE(nWaitExit, std::string::npos);
    ASSERT_NE(nExit, std::string::npos);
    EXPECT_LT(nWaitExit, nExit);
    EXPECT_FALSE(m_ws.TrayShown());
    EXPECT_EQ(m_ws.WatchedSockets(), 0u) << "the server client's socket is no longer watched";
    EXPECT_EQ(m_ws.AbandonedRuns(), 0);
}

TEST(TrayTip, IsCutAt63GbkBytesNeverInsideACharacter)
{
    EXPECT_EQ(MakeTrayTip(IDS_TIP_OFFLINE), IDS_TIP_OFFLINE);
    std::string strAscii(70, 'a');
    // ASCII text is cut to exactly 63 bytes.
    EXPECT_EQ(MakeTrayTip(strAscii), std::string(63, 'a'));
    // "a" then 40 two-byte characters: 1 + 31 * 2 = 63 bytes hold 31 of them.
    std::string strMixed = "a";
    for (int i = 0; i < 40; ++i)
        strMixed += "告";
    std::string strExpected = "a";
    for (int i = 0; i < 31; ++i)
        strExpected += "告";
    EXPECT_EQ(MakeTrayTip(strMixed), strExpected);
    // Without the leading "a" the 32nd character would end at byte 64: it is left out whole.
    EXPECT_EQ(MakeTrayTip(strMixed.substr(1)), strExpected.substr(1));
}

TEST_F(LoginWindow, RunEnvironmentOtherThanDefaultShowsInTheTip)
{
    // The comparison with "Default" is case-sensitive, so a value differing only in case is shown
    // in the tip.
    theConfig.m_strRunEnv = "Default"; // differs in letter case only
    RunLogin([&] { m_ws.UserClose(EWindow::Login); });
    EXPECT_EQ(m_ws.TrayTip(), "Orvane监控\n运行环境：Default \n - 未登录");
}

// With a tray as well: the Menu key and Shift+F10 in the login window open the tray menu's commands.
TEST_F(LoginWindow, ContextMenuOpensTheTrayMenuAlsoWithATray)
{
    RunLogin([&] {
        // With a system tray present, the context menu still opens from the login window.
        ASSERT_TRUE(m_ws.HasSystemTray());
        int nBefore = m_ws.MenuCount();
        m_ws.UserContextMenu(EWindow::Login);
        EXPECT_EQ(m_ws.MenuCount(), nBefore + 1);
        // The last item of the opened menu is the exit command.
        EXPECT_EQ(m_ws.LastMenu().back(), std::make_pair(ID_MENU_EXIT, std::string("退 出")));
        m_ws.UserClose(EWindow::Login);
    });
}
} // namespace

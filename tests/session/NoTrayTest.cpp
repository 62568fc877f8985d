// Desktops without a tray (GNOME without extensions, many Wayland sessions), a tray that comes and goes while
// the program runs, and the windows' states that the tray handling depends on.
#include "res/StringTable.h"
#include "session/SessionFixture.h"

namespace {
constexpr int IDC_BTN_MINI = 1012;

class NoTray : public SessionFixture {
protected:
    NoTray() { m_ws.SetHasTray(false); }
    // Logs in and runs the script while logged in; the script ends the session itself.
    void LogInAnd(std::function<void()> script)
    {
        WhileLoggedIn(std::move(script));
        RunLogin([&] {
            TypeAndLogin();
            Exchange();
        });
    }
    bool Ran(EWindow w)
    {
        std::string strRun = "run " + std::to_string(static_cast<int>(w));
        for (const std::string& strEvent : m_ws.Events())
            if (strEvent == strRun)
                return true;
        return false;
    }
    // Ends the program from the current-warnings window's own menu button.
    void ExitFromWaitMenu()
    {
        m_ws.ChooseMenu(ID_MENU_EXIT);
        m_ws.Click(EWindow::Wait, IDC_BTN_MENU);
    }
};

TEST_F(NoTray, MenuButtonsAppearOnlyWithoutATray)
{
    m_ws.SetHasTray(true);
    LogInAnd([&] {
        EXPECT_FALSE(m_ws.IsShown(EWindow::Wait, IDC_BTN_MENU));
        EXPECT_EQ(m_ws.Text(EWindow::Wait, IDC_BTN_MINI), "最小化到托盘");
        m_ws.ChangeTray(false);
        EXPECT_TRUE(m_ws.IsShown(EWindow::Wait, IDC_BTN_MENU));
        EXPECT_TRUE(m_ws.IsShown(EWindow::Login, IDC_BTN_MENU));
        EXPECT_EQ(m_ws.Text(EWindow::Wait, IDC_BTN_MINI), IDS_MINI_TO_TASKBAR);
        m_ws.ChangeTray(true);
        EXPECT_FALSE(m_ws.IsShown(EWindow::Wait, IDC_BTN_MENU));
        EXPECT_FALSE(m_ws.IsShown(EWindow::Login, IDC_BTN_MENU));
        EXPECT_EQ(m_ws.Text(EWindow::Wait, IDC_BTN_MINI), "最小化到托盘");
        ExitFromTray();
    });
    EXPECT_EQ(m_ws.AbandonedRuns(), 0);
}

// Every item of the tray menu, reached from the windows themselves: by their menu button or their context
// menu, logged out (login window) and logged in (current-warnings window).
struct CMenuCase {
    const char* pszName;
    EWindow from;
    bool bContextMenu;
    int nCommand;
};

class NoTrayMenu : public NoTray, public ::testing::WithParamInterface<CMenuCase> {
protected:
    void Open(EWindow w)
    {
        m_ws.ChooseMenu(GetParam().nCommand);
        if (GetParam().bContextMenu)
            m_ws.UserContextMenu(w);
        else
            m_ws.Click(w, IDC_BTN_MENU);
    }
};

TEST_P(NoTrayMenu, ReachesTheCommand)
{
    const CMenuCase& c = GetParam();
    m_ws.OnModal(EWindow::Setting, [&] { m_ws.Click(EWindow::Setting, IDCANCEL); });
    m_ws.OnModal(EWindow::About, [&] { m_ws.Click(EWindow::About, IDOK); });
    bool bLoggedIn = false;
    WhileLoggedIn([&] {
        bLoggedIn = true;
        EXPECT_TRUE(m_ws.IsShown(EWindow::Wait, IDC_BTN_MENU));
        Open(EWindow::Wait);
        if (c.nCommand != ID_MENU_EXIT && c.nCommand != ID_MENU_CHANGE_USER)
            ExitFromWaitMenu();
    });
    RunLogin([&] {
        EXPECT_TRUE(m_ws.IsShown(EWindow::Login, IDC_BTN_MENU));
        if (c.from == EWindow::Login) {
            Open(EWindow::Login);
            if (c.nCommand != ID_MENU_EXIT)
                m_ws.UserClose(EWindow::Login);
            return;
        }
        TypeAndLogin();
        Exchange();
        ASSERT_TRUE(bLoggedIn);
        if (c.nCommand == ID_MENU_CHANGE_USER) {
            EXPECT_FALSE(m_ws.IsRunning(EWindow::Wait));
            EXPECT_TRUE(m_ws.IsVisible(EWindow::Login));
            EXPECT_TRUE(m_ws.IsEnabled(1005));
            m_ws.UserClose(EWindow::Login);
        }
    });
    ASSERT_EQ(m_ws.LastMenu().size(), 5u);
    EXPECT_EQ(Ran(EWindow::Setting), c.nCommand == ID_MENU_SETTING);
    EXPECT_EQ(Ran(EWindow::About), c.nCommand == ID_MENU_ABOUT);
    EXPECT_EQ(Log().find("change login user") != std::string::npos, c.nCommand == ID_MENU_CHANGE_USER);
    EXPECT_NE(Log().find("vornNotify exit..."), std::string::npos);
    EXPECT_EQ(m_ws.AbandonedRuns(), 0) << "every window ended";
}

INSTANTIATE_TEST_SUITE_P(
    Commands, NoTrayMenu,
    ::testing::Values(CMenuCase{"SettingFromLoginButton", EWindow::Login, false, ID_MENU_SETTING},
                      CMenuCase{"AboutFromLoginContextMenu", EWindow::Login, true, ID_MENU_ABOUT},
                      CMenuCase{"ExitFromLoginButton", EWindow::Login, false, ID_MENU_EXIT},
                      CMenuCase{"SettingFromWarningsContextMenu", EWindow::Wait, true, ID_MENU_SETTING},
                      CMenuCase{"AboutFromWarningsButton", EWindow::Wait, false, ID_MENU_ABOUT},
                      CMenuCase{"ChangeUserFromWarningsButton", EWindow::Wait, false, ID_MENU_CHANGE_USER},
                      CMenuCase{"ExitFromWarningsContextMenu", EWindow::Wait, true, ID_MENU_EXIT}),
    [](const auto& info) { return std::string(info.param.pszName); });

// Without a tray a lost connection must leave something on screen, whatever the option says: otherwise the
// program runs on invisibly and refuses to be started again.
struct CLostCase {
    const char* pszName;
    int bPopLogin;
    bool bOnTaskbar; // the session waited minimised on the taskbar
};

class NoTrayLost : public NoTray, public ::testing::WithParamInterface<CLostCase> {};

TEST_P(NoTrayLost, AlwaysShowsTheLoginWindowWithTheLossMessage)
{
    theConfig.m_nSrvTimeoutSec = 30;
    theConfig.m_bHelloTimeoutPopDlg = GetParam().bPopLogin;
    theConfig.m_bAutoReconnect = 0; // the loss message itself, not the retry line that follows it
    m_server.m_options.bDropHello = true;
    WhileLoggedIn([&] {
        if (GetParam().bOnTaskbar)
            m_ws.Click(EWindow::Wait, IDC_BTN_MINI);
        m_clock.Advance(30000);
        m_ws.Fire(TIMER_WAIT_STATUS); // the check runs on the taskbar too
    });
    RunLogin([&] {
        TypeAndLogin();
        Exchange();
        EXPECT_FALSE(m_ws.IsRunning(EWindow::Wait));
        EXPECT_TRUE(m_ws.IsVisible(EWindow::Login));
        EXPECT_EQ(m_ws.Text(1007), IDS_SERVER_LOST);
        EXPECT_EQ(m_ws.Color(EWindow::Login, 1007), RGB_RED) << "red until the next login attempt";
        EXPECT_TRUE(m_ws.IsEnabled(1005));
        m_ws.UserClose(EWindow::Login);
    });
    EXPECT_NE(Log().find("[ERROR]-hello response timeout"), std::string::npos);
    EXPECT_EQ(m_ws.AbandonedRuns(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, NoTrayLost,
                         ::testing::Values(CLostCase{"PopUpOff", 0, false}, CLostCase{"PopUpOn", 1, false},
                                           CLostCase{"PopUpOffFromTheTaskbar", 0, true}),
                         [](const auto& info) { return std::string(info.param.pszName); });

// Putting the current-warnings window away without a tray: its button, the minimise box and the option to
// minimise after login all leave it on the taskbar, still running its status tick.
struct CPutAwayCase {
    const char* pszName;
    std::function<void(CFakeWindowSystem&)> putAway;
};

class NoTrayMinimise : public NoTray, public ::testing::WithParamInterface<CPutAwayCase> {};

TEST_P(NoTrayMinimise, LeavesTheWindowOnTheTaskbarAndAWarningBringsItBack)
{
    theConfig.m_bAutoLoginMini = 1;
    LogInAnd([&] {
        EXPECT_EQ(m_ws.Text(EWindow::Wait, IDC_BTN_MINI), IDS_MINI_TO_TASKBAR);
        GetParam().putAway(m_ws);
        EXPECT_TRUE(m_ws.IsMinimized(EWindow::Wait));
        EXPECT_TRUE(m_ws.IsVisible(EWindow::Wait)) << "minimised, not hidden: the taskbar entry stays";
        EXPECT_TRUE(m_ws.IsTimerRunning(TIMER_WAIT_STATUS));
        std::string strListening = m_ws.Text(EWindow::Wait, 1011);
        m_ws.Fire(TIMER_WAIT_STATUS);
        EXPECT_EQ(m_ws.Text(EWindow::Wait, 1011), strListening) << "no animation step while minimised";
        Warn("\xb8\xe6\xbe\xaf", CurrentTime()); // pop-up off: without a tray it pops up all the same
        EXPECT_FALSE(m_ws.IsMinimized(EWindow::Wait));
        EXPECT_TRUE(m_ws.IsVisible(EWindow::Wait));
        EXPECT_FALSE(m_ws.IsTimerRunning(TIMER_TRAY_BLINK));
        ExitFromWaitMenu();
    });
    EXPECT_EQ(m_ws.AbandonedRuns(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, NoTrayMinimise,
    ::testing::Values(CPutAwayCase{"Button", [](CFakeWindowSystem& ws) { ws.Click(EWindow::Wait, IDC_BTN_MINI); }},
                      CPutAwayCase{"MinimiseBox", [](CFakeWindowSystem& ws) { ws.UserMinimize(EWindow::Wait); }},
                      CPutAwayCase{"AfterLogin", [](CFakeWindowSystem& ws) { ws.Fire(TIMER_AUTO_MINI); }}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(NoTray, TrayGoingAwayBringsBackWhatWaitedInItAndTheReturningTrayTakesItAgain)
{
    m_ws.SetHasTray(true);
    theConfig.m_bReceWarnPopDlg = 0;
    LogInAnd([&] {
        m_ws.Tray(ETrayMouse::LeftDown); // hidden to the tray: no ticks, no keepalive check
        Warn("\xb8\xe6\xbe\xaf", CurrentTime());
        ASSERT_TRUE(m_ws.IsTimerRunning(TIMER_TRAY_BLINK));
        ASSERT_FALSE(m_ws.IsTimerRunning(TIMER_WAIT_STATUS));
        m_ws.Fire(TIMER_TRAY_BLINK);
        m_ws.ChangeTray(false);
        EXPECT_TRUE(m_ws.IsMinimized(EWindow::Wait));
        EXPECT_TRUE(m_ws.IsVisible(EWindow::Wait));
        EXPECT_TRUE(m_ws.IsTimerRunning(TIMER_WAIT_STATUS)) << "the keepalive check runs again";
        EXPECT_FALSE(m_ws.IsTimerRunning(TIMER_TRAY_BLINK));
        EXPECT_EQ(m_ws.TrayIcon(), ETrayIcon::Online) << "a tray that returns shows no half-done blink";
        m_ws.ChangeTray(true);
        m_ws.Tray(ETrayMouse::LeftDown); // a window on the taskbar is not on screen: the click brings it up
        EXPECT_TRUE(m_ws.IsVisible(EWindow::Wait));
        EXPECT_FALSE(m_ws.IsMinimized(EWindow::Wait));
        ExitFromTray();
    });
    EXPECT_EQ(m_ws.AbandonedRuns(), 0);
}

TEST_F(NoTray, TrayGoingAwayShowsTheHiddenLoginWindowOfALostSession)
{
    m_ws.SetHasTray(true);
    theConfig.m_nSrvTimeoutSec = 30;
    theConfig.m_bHelloTimeoutPopDlg = 0;
    m_server.m_options.bDropHello = true;
    WhileLoggedIn([&] {
        m_clock.Advance(30000);
        m_ws.Fire(TIMER_WAIT_STATUS);
    });
    RunLogin([&] {
        TypeAndLogin();
        Exchange();
        ASSERT_FALSE(m_ws.IsVisible(EWindow::Login)) << "with a tray the option keeps it in the tray";
        m_ws.ChangeTray(false);
        EXPECT_TRUE(m_ws.IsVisible(EWindow::Login));
        EXPECT_TRUE(m_ws.IsShown(EWindow::Login, IDC_BTN_MENU));
        m_ws.UserClose(EWindow::Login);
    });
    EXPECT_EQ(m_ws.AbandonedRuns(), 0);
}

// A minimised login window is still a shown one: quitting saves the login as for any shown login window,
// and a tray click, which shows only a hidden login window, leaves it as it is.
TEST_F(NoTray, MinimisedLoginWindowCountsAsShown)
{
    m_ws.SetHasTray(true);
    RunLogin([&] {
        m_ws.Type(EWindow::Login, 1002, "carol");
        m_ws.SetUserCheck(EWindow::Login, 1004, 1);
        m_ws.Type(EWindow::Login, 1003, "pw");
        m_ws.Click(EWindow::Login, 1005);
        Exchange(); // refused
        m_ws.UserMinimize(EWindow::Login);
        size_t nEvents = m_ws.Events().size();
        m_ws.Tray(ETrayMouse::LeftDown);
        EXPECT_EQ(m_ws.Events().size(), nEvents) << "nothing shown or restored";
        EXPECT_TRUE(m_ws.IsMinimized(EWindow::Login));
        m_ws.UserClose(EWindow::Login);
    });
    CvornConfig stored;
    stored.LoadDynConfig();
    EXPECT_EQ(stored.m_strUserName, "carol");
    EXPECT_EQ(stored.m_strUserPassMd5, PasswordDigest("pw"));
}

// An error is drawn red when it is set; the line's next redraw is black (only a lost connection keeps it red
// until the next login attempt).
TEST_F(NoTray, LoginErrorIsDrawnRedAndRedrawnBlack)
{
    RunLogin([&] {
        TypeAndLogin("carol", "pw");
        Exchange();
        EXPECT_EQ(m_ws.Text(1007), IDS_USER_PASS_ERROR);
        EXPECT_EQ(m_ws.DrawnColor(EWindow::Login, 1007), RGB_RED);
        EXPECT_EQ(m_ws.Color(EWindow::Login, 1007), RGB_BLACK);
        m_ws.Type(EWindow::Login, 1002, "");
        m_ws.Click(EWindow::Login, 1005); // an input error stays red: nothing sets the flag back
        EXPECT_EQ(m_ws.DrawnColor(EWindow::Login, 1007), RGB_RED);
        EXPECT_EQ(m_ws.Color(EWindow::Login, 1007), RGB_RED);
        m_ws.UserClose(EWindow::Login);
    });
}
} // namespace

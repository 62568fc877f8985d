/*
 * Exercises the logged-in warnings window: how an arriving warning is announced (pop-up, tray
 * blinking, sound), kept once per id and time, aged off the display, marked read, and written to
 * the history file in bursts, plus the tray and menu commands, account change and keepalive loss.
 * Each test runs its script inside the warnings window's modal run through SessionFixture's
 * LoggedIn, or WhileLoggedIn registered before RunLogin. Tests advance the fake clock and fire
 * timers themselves, so every elapsed time they check is exact.
 */
#include "platform/FileLock.h"
#include "res/StringTable.h"
#include "session/SessionFixture.h"

#include <algorithm>

namespace {
// "告警" in GBK, as the server sends it.
const std::string kText = "\xb8\xe6\xbe\xaf";

class WarningsWindow : public SessionFixture {
protected:
    // CurrentTime() in the unit warnings carry; tests subtract from it to make a warning older
    // than the fixture's 600 s display limit.
    uint32_t Now() { return CurrentTime(); }
};

// bPopDlg and bSound go into the configuration. bWindowVisible says whether the window stays up or
// is sent to the tray before the warning. The last two fields are what the case expects to see.
struct CAnnounceCase {
    const char* pszName;
    int bPopDlg;
    int bSound;
    bool bWindowVisible;
    bool bExpectPopup;
    bool bExpectBlink;
};

class WarningAnnounce : public WarningsWindow, public ::testing::WithParamInterface<CAnnounceCase> {};

TEST_P(WarningAnnounce, PopsUpOrBlinksAndSounds)
{
    const CAnnounceCase& c = GetParam();
    theConfig.m_bReceWarnPopDlg = c.bPopDlg;
    theConfig.m_bReceWarnPopMiniMsg = c.bSound;
    LoggedIn([&] {
        if (!c.bWindowVisible)
            m_ws.Click(EWindow::Wait, 1012); // to the tray
        Warn(kText, Now());
        // The window is visible after the warning if it already was or if the case expects it to
        // pop up.
        EXPECT_EQ(m_ws.IsVisible(EWindow::Wait), c.bWindowVisible || c.bExpectPopup);
        // A period of 0 is expected when no blink timer runs; 450 ms is the blink step.
        EXPECT_EQ(m_ws.TimerPeriod(TIMER_TRAY_BLINK), c.bExpectBlink ? 450 : 0);
        EXPECT_EQ(m_ws.SoundCount(), c.bSound ? 1 : 0);
        // After a fresh warning, 1009 is hidden and 1010 and 1016 are shown; the aging test below
        // checks that an old warning swaps them back.
        EXPECT_FALSE(m_ws.IsShown(EWindow::Wait, 1009));
        EXPECT_TRUE(m_ws.IsShown(EWindow::Wait, 1010));
        EXPECT_TRUE(m_ws.IsShown(EWindow::Wait, 1016));
        EXPECT_NE(m_ws.Text(EWindow::Wait, 1010).find("告警"), std::string::npos);
        EXPECT_EQ(m_ws.Text(EWindow::Wait, 1015), "1 条告警历史，1 条未读");
        // Each fire alternates the tray icon, starting with Alert. After the third fire the icon
        // is Alert again, so the click must both stop the timer and put the Online icon back.
        if (c.bExpectBlink) {
            m_ws.Fire(TIMER_TRAY_BLINK);
            EXPECT_EQ(m_ws.TrayIcon(), ETrayIcon::Alert);
            m_ws.Fire(TIMER_TRAY_BLINK);
            EXPECT_EQ(m_ws.TrayIcon(), ETrayIcon::Online);
            m_ws.Fire(TIMER_TRAY_BLINK);
            m_ws.Tray(ETrayMouse::LeftDown); // the user opens the window: the blinking stops
            EXPECT_TRUE(m_ws.IsVisible(EWindow::Wait));
            EXPECT_FALSE(m_ws.IsTimerRunning(TIMER_TRAY_BLINK));
            EXPECT_EQ(m_ws.TrayIcon(), ETrayIcon::Online);
        }
    });
    // Warn polls the server once after the client has received, so exactly one acknowledgement
    // must have arrived.
    EXPECT_EQ(m_server.AckCount(), 1u);
}

// SoundOff checks that the pop-up does not depend on the sound.
INSTANTIATE_TEST_SUITE_P(
    Options, WarningAnnounce,
    ::testing::Values(CAnnounceCase{"PopUpWhenHidden", 1, 1, false, true, false},
                      CAnnounceCase{"BlinkWhenHidden", 0, 1, false, false, true},
                      CAnnounceCase{"VisibleNeitherPopsNorBlinks", 0, 1, true, false, false},
                      CAnnounceCase{"SoundOff", 1, 0, false, true, false}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(WarningsWindow, SameIdAndTimeDeliveredTwiceIsAnnouncedOnce)
{
    LoggedIn([&] {
        uint32_t t = Now();
        m_dlg.OnReceiveWarn(kText.c_str(), t, 77);
        // The same id and the same time are a duplicate: no second sound.
        m_dlg.OnReceiveWarn(kText.c_str(), t, 77);
        EXPECT_EQ(m_ws.SoundCount(), 1);
        // The extra second keeps the sound gap from hiding a real second announcement.
        m_clock.Advance(1000); // past the sound's one-second gap
        // Only the time differs from the duplicate, and that is enough to count as a new warning.
        m_dlg.OnReceiveWarn(kText.c_str(), t + 1, 77); // newer: announced again
        EXPECT_EQ(m_ws.SoundCount(), 2);
    });
}

TEST_F(WarningsWindow, OldWarningGivesWayToTheNoWarningLineAtTheNextTick)
{
    LoggedIn([&] {
        // At 601 s old it is one second past the 600 s display limit. It is still shown on
        // arrival, and the next status tick removes it.
        Warn(kText, Now() - 601);
        EXPECT_TRUE(m_ws.IsShown(EWindow::Wait, 1010));
        m_ws.Fire(TIMER_WAIT_STATUS);
        EXPECT_TRUE(m_ws.IsShown(EWindow::Wait, 1009));
        EXPECT_FALSE(m_ws.IsShown(EWindow::Wait, 1010));
        EXPECT_FALSE(m_ws.IsShown(EWindow::Wait, 1016));
        EXPECT_EQ(m_ws.Text(EWindow::Wait, 1010), "");
    });
}

// With the pop-up on, the window is visible, so on-screen time counts. After one tick at 1 s the
// warning is still unread, and the tick at 2 s marks it read.
TEST_F(WarningsWindow, WarningOnDisplayIsMarkedReadAfterTwoSeconds)
{
    theConfig.m_bReceWarnPopDlg = 1;
    LoggedIn([&] {
        Warn(kText, Now());
        EXPECT_EQ(m_ws.Text(EWindow::Wait, 1015), "1 条告警历史，1 条未读");
        m_clock.Advance(1000);
        m_ws.Fire(TIMER_WAIT_STATUS);
        EXPECT_EQ(m_ws.Text(EWindow::Wait, 1015), "1 条告警历史，1 条未读");
        m_clock.Advance(1000);
        m_ws.Fire(TIMER_WAIT_STATUS);
        EXPECT_EQ(m_ws.Text(EWindow::Wait, 1015), "1 条告警历史，0 条未读");
    });
}

TEST_F(WarningsWindow, HiddenWindowMarksNothingRead)
{
    LoggedIn([&] {
        // Sends the window to the tray, so the five one-second ticks below pass without the
        // warning being on screen.
        m_ws.Click(EWindow::Wait, 1012);
        Warn(kText, Now());
        for (int i = 0; i < 5; ++i) {
            m_clock.Advance(1000);
            m_server.Tick();
            m_ws.Fire(TIMER_WAIT_STATUS);
        }
        EXPECT_EQ(m_ws.Text(EWindow::Wait, 1015), "1 条告警历史，1 条未读");
    });
}

// The first text after login is the second frame. Six fires step through frames 3, 4, 5, 6, 1 and
// back to 2, so the cycle is six ticks long.
TEST_F(WarningsWindow, AnimationStartsAtTwoDotsAndCyclesEverySixTicks)
{
    LoggedIn([&] {
        EXPECT_EQ(m_ws.Text(EWindow::Wait, 1011), IDS_LISTENING_2);
        const char* kNext[] = {IDS_LISTENING_3, IDS_LISTENING_4, IDS_LISTENING_5,
                               IDS_LISTENING_6, IDS_LISTENING_1, IDS_LISTENING_2};
        for (const char* pszText : kNext) {
            m_ws.Fire(TIMER_WAIT_STATUS);
            EXPECT_EQ(m_ws.Text(EWindow::Wait, 1011), pszText);
        }
        EXPECT_EQ(m_ws.Color(EWindow::Wait, 1011), RGB_BLUE);
    });
}

// The window is visible after login, so the first tray click hides it and stops the status timer;
// the second shows it and restarts the timer.
TEST_F(WarningsWindow, TrayClickTogglesAndDoubleClickLeavesItAsItWas)
{
    LoggedIn([&] {
        m_ws.Tray(ETrayMouse::LeftDown);
        EXPECT_FALSE(m_ws.IsVisible(EWindow::Wait));
        EXPECT_FALSE(m_ws.IsTimerRunning(TIMER_WAIT_STATUS)) << "hidden from the tray: no ticks";
        m_ws.Tray(ETrayMouse::LeftDown);
        EXPECT_TRUE(m_ws.IsVisible(EWindow::Wait));
        EXPECT_TRUE(m_ws.IsTimerRunning(TIMER_WAIT_STATUS));
        // A click followed by a double click must not end hidden.
        m_ws.Tray(ETrayMouse::LeftDown);
        m_ws.Tray(ETrayMouse::LeftDoubleClick);
        EXPECT_TRUE(m_ws.IsVisible(EWindow::Wait));
        m_ws.UserMinimize(EWindow::Wait);
        EXPECT_FALSE(m_ws.IsVisible(EWindow::Wait));
        // Minimising hides the window like the tray does but keeps the status timer, unlike hiding
        // from the tray.
        EXPECT_TRUE(m_ws.IsTimerRunning(TIMER_WAIT_STATUS)) << "minimising keeps the keepalive check";
    });
}

TEST_F(WarningsWindow, TrayMenuOffersItsFourItemsExitBehindASeparator)
{
    LoggedIn([&] {
        m_ws.Tray(ETrayMouse::RightUp);
        // Five entries: settings at index 0, a separator as the pair (0, empty text) at index 3,
        // and exit last at index 4.
        ASSERT_EQ(m_ws.LastMenu().size(), 5u);
        EXPECT_EQ(m_ws.LastMenu()[0], std::make_pair(ID_MENU_SETTING, std::string("设 置")));
        EXPECT_EQ(m_ws.LastMenu()[3], std::make_pair(0, std::string()));
        EXPECT_EQ(m_ws.LastMenu()[4], std::make_pair(ID_MENU_EXIT, std::string("退 出")));
    });
}

// With a tray as well: the Menu key and Shift+F10 are the keyboard's way to the tray menu's commands.
TEST_F(WarningsWindow, ContextMenuOpensTheTrayMenuAlsoWithATray)
{
    LoggedIn([&] {
        ASSERT_TRUE(m_ws.HasSystemTray());
        int nBefore = m_ws.MenuCount();
        // The menu choice and the About window's script are registered before the context menu
        // opens, so the fake window system picks the command and then runs the script inside the
        // About window's modal run.
        bool bAbout = false;
        m_ws.ChooseMenu(ID_MENU_ABOUT);
        m_ws.OnModal(EWindow::About, [&] {
            bAbout = true;
            m_ws.Click(EWindow::About, IDOK);
        });
        m_ws.UserContextMenu(EWindow::Wait);
        EXPECT_EQ(m_ws.MenuCount(), nBefore + 1);
        EXPECT_EQ(m_ws.LastMenu().back(), std::make_pair(ID_MENU_EXIT, std::string("退 出")));
        EXPECT_TRUE(bAbout) << "the chosen command is carried out";
    });
}

// The logged-in script only picks change account; when it returns, the RunLogin script goes on
// after Exchange with the login window running again.
TEST_F(WarningsWindow, ChangeAccountReturnsToTheLoginWindow)
{
    bool bChanged = false;
    WhileLoggedIn([&] {
        m_ws.ChooseMenu(ID_MENU_CHANGE_USER);
        m_ws.Tray(ETrayMouse::RightUp);
        bChanged = true;
    });
    RunLogin([&] {
        TypeAndLogin();
        Exchange();
        ASSERT_TRUE(bChanged);
        EXPECT_FALSE(m_ws.IsRunning(EWindow::Wait));
        EXPECT_TRUE(m_ws.IsVisible(EWindow::Login));
        EXPECT_TRUE(m_ws.IsEnabled(1005));
        EXPECT_EQ(m_ws.Text(1007), "");
        EXPECT_EQ(m_ws.TrayIcon(), ETrayIcon::Offline);
        EXPECT_EQ(m_ws.TrayTip(), IDS_TIP_OFFLINE);
        // None of the three timers may survive the session that ended.
        for (int nTimer : {TIMER_HELLO, TIMER_WAIT_STATUS, TIMER_TRAY_BLINK})
            EXPECT_FALSE(m_ws.IsTimerRunning(nTimer)) << nTimer;
        // A second login creates a new warnings window.
        bool bSecond = false;
        // Registered before the second click, so the new warnings window runs this script.
        WhileLoggedIn([&] {
            bSecond = true;
            ExitFromTray();
        });
        m_ws.Click(EWindow::Login, 1005);
        Exchange();
        EXPECT_TRUE(bSecond);
    });
    EXPECT_NE(Log().find("Wait warning dlg exit, blogin exit:1"), std::string::npos);
}

// Without AUTO_RECONNECT the session ends as it always did: the loss message, no retry.
struct CLostCase {
    const char* pszName;
    // 1 shows the login window when the server is lost, 0 leaves it hidden in the tray.
    int bPopLogin;
};

class ServerLost : public WarningsWindow, public ::testing::WithParamInterface<CLostCase> {};

TEST_P(ServerLost, KeepaliveTimeoutEndsTheSession)
{
    // The server drops every keepalive, so the timeout counts from the login. At 29 s the session
    // is still running, and at exactly 30 s the tick ends it.
    theConfig.m_nSrvTimeoutSec = 30;
    theConfig.m_bHelloTimeoutPopDlg = GetParam().bPopLogin;
    theConfig.m_bAutoReconnect = 0;
    m_server.m_options.bDropHello = true;
    bool bRan = false;
    WhileLoggedIn([&] {
        bRan = true;
        m_clock.Advance(29000);
        m_ws.Fire(TIMER_WAIT_STATUS);
        EXPECT_TRUE(m_ws.IsRunning(EWindow::Wait));
        m_clock.Advance(1000);
        m_ws.Fire(TIMER_WAIT_STATUS);
        EXPECT_FALSE(m_ws.IsVisible(EWindow::Wait));
    });
    RunLogin([&] {
        TypeAndLogin();
        Exchange();
        ASSERT_TRUE(bRan);
        EXPECT_FALSE(m_ws.IsRunning(EWindow::Wait));
        EXPECT_EQ(m_ws.Text(1007), IDS_SERVER_LOST);
        EXPECT_EQ(m_ws.Color(EWindow::Login, 1007), RGB_RED);
        EXPECT_EQ(m_ws.TrayIcon(), ETrayIcon::Offline);
        // The login window comes up only when bPopLogin is 1.
        EXPECT_EQ(m_ws.IsVisible(EWindow::Login), GetParam().bPopLogin == 1);
        EXPECT_FALSE(m_ws.IsTimerRunning(TIMER_HELLO));
        EXPECT_FALSE(m_ws.IsTimerRunning(TIMER_RECONNECT));
        // Even with reconnection off, a network-up event from the system sends nothing to the
        // server.
        m_dlg.OnSystemEvent(ESystemEvent::NetworkUp);
        EXPECT_EQ(m_server.Poll(100), 0) << "nothing is sent when the system says the network is back";
        m_ws.UserClose(EWindow::Login);
    });
    EXPECT_NE(Log().find("[ERROR]-hello response timeout, last:"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Notice, ServerLost,
                         ::testing::Values(CLostCase{"ShowsTheLoginWindow", 1}, CLostCase{"StaysInTheTray", 0}),
                         [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(WarningsWindow, AutoLoginMiniHidesTheWindowAfter200ms)
{
    theConfig.m_bAutoLoginMini = 1;
    LoggedIn([&] {
        // The timer runs 200 ms after login; one fire hides the window and stops the timer, so it
        // acts only once.
        EXPECT_EQ(m_ws.TimerPeriod(TIMER_AUTO_MINI), 200);
        m_ws.Fire(TIMER_AUTO_MINI);
        EXPECT_FALSE(m_ws.IsVisible(EWindow::Wait));
        EXPECT_FALSE(m_ws.IsTimerRunning(TIMER_AUTO_MINI));
    });
}

TEST_F(WarningsWindow, WarningsReachTheHistoryFileAndTheViewer)
{
    LoggedIn([&] {
        Warn(kText, Now());
        m_ws.OnModal(EWindow::History, [&] {
            // The history viewer's list already holds the one warning received in this session.
            ASSERT_EQ(m_ws.Items(EWindow::History, 1024).size(), 1u);
            m_ws.Click(EWindow::History, IDOK);
        });
        m_ws.Click(EWindow::Wait, 1014);
    });
    EXPECT_TRUE(std::filesystem::exists(m_dir.Path() / "WarnHistoryInfo"));
}

// A burst of warnings reaches the history file in one rewrite after a short gap, so a storm does not stall
// the one thread on the disk; a lone warning is written at once, and nothing waits past the exit.
class HistoryBurst : public WarningsWindow {
protected:
    // Counts the records by parsing the file's contents as they are on disk now, not as they are
    // in memory.
    size_t RecordsOnDisk() { return ParseWarnHistoryFile(m_dir.Read("WarnHistoryInfo")).records.size(); }
    // Rewrites of the file so far, as the lock beside it counts them for every instance.
    uint64_t RewritesOnDisk()
    {
        // Lock(0) must succeed at once (0) before the count beside the file is read.
        CFileLock lock(m_dir.Path() / "WarnHistoryInfo.lock");
        EXPECT_EQ(lock.Lock(0), 0);
        return lock.ReadWriteCount();
    }
};

// The first warning is written at once (1 record). Ids 2 to 10 arrive within the gap and wait, so
// the disk still holds 1. One flush writes all 10, making 2 rewrites in total. Id 11 comes 10 ms
// after that rewrite and waits only the rest of the gap, for example 40 ms if the gap is 50. Id 12
// comes a quiet second later and is written at once, with no timer.
TEST_F(HistoryBurst, LoneWarningAtOnceBurstInOneRewriteWithinTheGap)
{
    LoggedIn([&] {
        uint32_t t = Now();
        uint64_t nRewritesBefore = RewritesOnDisk();
        m_dlg.OnReceiveWarn(kText.c_str(), t, 1);
        EXPECT_EQ(RecordsOnDisk(), 1u);
        for (uint32_t dwId = 2; dwId <= 10; ++dwId)
            m_dlg.OnReceiveWarn(kText.c_str(), t, dwId);
        EXPECT_EQ(RecordsOnDisk(), 1u);
        int nGap = m_ws.TimerPeriod(TIMER_HISTORY_FLUSH);
        EXPECT_GT(nGap, 0);
        EXPECT_LE(nGap, 50); // at most 20 rewrites a second, and each warning on disk well within 100 ms
        m_clock.Advance(nGap);
        m_ws.Fire(TIMER_HISTORY_FLUSH);
        EXPECT_EQ(RecordsOnDisk(), 10u);
        EXPECT_EQ(RewritesOnDisk() - nRewritesBefore, 2u);
        EXPECT_FALSE(m_ws.IsTimerRunning(TIMER_HISTORY_FLUSH));

        m_clock.Advance(10);
        m_dlg.OnReceiveWarn(kText.c_str(), t, 11); // 10 ms after the last rewrite: waits for the rest of the gap
        EXPECT_EQ(m_ws.TimerPeriod(TIMER_HISTORY_FLUSH), nGap - 10);
        m_clock.Advance(nGap - 10);
        m_ws.Fire(TIMER_HISTORY_FLUSH);
        EXPECT_EQ(RecordsOnDisk(), 11u);
        m_clock.Advance(1000);
        m_dlg.OnReceiveWarn(kText.c_str(), t, 12); // a quiet second later: at once again
        EXPECT_EQ(RecordsOnDisk(), 12u);
        EXPECT_FALSE(m_ws.IsTimerRunning(TIMER_HISTORY_FLUSH));
    });
}

TEST_F(HistoryBurst, ExitWritesWhatTheBurstLeft)
{
    // Only the first of the three is on disk during the session; the other two are written by the
    // exit.
    LoggedIn([&] {
        for (uint32_t dwId = 1; dwId <= 3; ++dwId)
            m_dlg.OnReceiveWarn(kText.c_str(), Now(), dwId);
        EXPECT_EQ(RecordsOnDisk(), 1u);
    });
    EXPECT_EQ(RecordsOnDisk(), 3u);
}

TEST_F(HistoryBurst, AnnouncedOnceWithTheNewestTextAndAnExactCount)
{
    theConfig.m_bReceWarnPopDlg = 1;
    theConfig.m_bReceWarnPopMiniMsg = 1;
    LoggedIn([&] {
        m_ws.Click(EWindow::Wait, 1012); // to the tray
        // Only the events recorded after the window went to the tray are counted, so the window is
        // shown once for the whole burst of five.
        size_t nEventsBefore = m_ws.Events().size();
        for (uint32_t dwId = 1; dwId <= 5; ++dwId)
            m_dlg.OnReceiveWarn(("warning " + std::to_string(dwId)).c_str(), Now(), dwId);
        EXPECT_EQ(std::count(m_ws.Events().begin() + static_cast<long>(nEventsBefore), m_ws.Events().end(),
                             "show 132"),
                  1);
        EXPECT_NE(m_ws.Text(EWindow::Wait, 1010).find("warning 5"), std::string::npos);
        // The counter counts all five as stored and unread, while the text shown is the newest and
        // the sound plays once.
        EXPECT_EQ(m_ws.Text(EWindow::Wait, 1015), "5 条告警历史，5 条未读");
        EXPECT_EQ(m_ws.SoundCount(), 1);
    });
}
} // namespace

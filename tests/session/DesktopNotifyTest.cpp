// What the login window hands to the desktop's notification service: one notification per announced
// warning, a burst counted in the one still shown, and the default action leading back to the session.
#include "platform/TextCodec.h"
#include "res/StringTable.h"
#include "session/SessionFixture.h"

namespace {
const std::string kTextUtf8 = "磁盘 <sda> & 告警";

class DesktopNotify : public SessionFixture {
protected:
    void WarnNow(const std::string& strUtf8) { Warn(Utf8ToGbk(strUtf8), CurrentTime()); }
    std::string Summary(size_t n) { return m_ws.Notifications().at(n).first; }
};

struct CNotifyCase {
    const char* pszName;
    int bDesktopNotify;
    int bPopDlg;
    bool bHideFirst;
};

class DesktopNotifyAnnounce : public DesktopNotify, public ::testing::WithParamInterface<CNotifyCase> {};

TEST_P(DesktopNotifyAnnounce, EveryAnnouncedWarningIsNotifiedUnlessSwitchedOff)
{
    const CNotifyCase& c = GetParam();
    theConfig.m_bDesktopNotify = c.bDesktopNotify;
    theConfig.m_bReceWarnPopDlg = c.bPopDlg;
    LoggedIn([&] {
        if (c.bHideFirst)
            m_ws.Click(EWindow::Wait, 1012);
        WarnNow(kTextUtf8);
        if (!c.bDesktopNotify) {
            EXPECT_TRUE(m_ws.Notifications().empty());
            return;
        }
        ASSERT_EQ(m_ws.Notifications().size(), 1u);
        EXPECT_EQ(Summary(0), IDS_NOTIFY_SUMMARY);
        EXPECT_EQ(m_ws.Notifications()[0].second, kTextUtf8) << "the warning's own text, unescaped here";
    });
}

INSTANTIATE_TEST_SUITE_P(Options, DesktopNotifyAnnounce,
                         ::testing::Values(CNotifyCase{"WithPopUp", 1, 1, true}, CNotifyCase{"WithBlink", 1, 0, true},
                                           CNotifyCase{"WindowAlreadyVisible", 1, 0, false},
                                           CNotifyCase{"SwitchedOff", 0, 1, true}),
                         [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(DesktopNotify, DefaultActionShowsTheWarningsWindow)
{
    LoggedIn([&] {
        m_ws.Tray(ETrayMouse::LeftDown); // hidden from the tray: no ticks
        ASSERT_FALSE(m_ws.IsTimerRunning(TIMER_WAIT_STATUS));
        WarnNow(kTextUtf8); // pop-up off: the tray blinks
        ASSERT_TRUE(m_ws.IsTimerRunning(TIMER_TRAY_BLINK));
        m_ws.NotifyActivate();
        EXPECT_TRUE(m_ws.IsVisible(EWindow::Wait));
        EXPECT_FALSE(m_ws.IsTimerRunning(TIMER_TRAY_BLINK));
        EXPECT_EQ(m_ws.TrayIcon(), ETrayIcon::Online);
        EXPECT_TRUE(m_ws.IsTimerRunning(TIMER_WAIT_STATUS));
        // Already visible, perhaps behind other windows: shown again, which raises it, and left visible.
        size_t nEvents = m_ws.Events().size();
        m_ws.NotifyActivate();
        EXPECT_TRUE(m_ws.IsVisible(EWindow::Wait));
        EXPECT_EQ(m_ws.Events().back(), "show 132");
        EXPECT_GT(m_ws.Events().size(), nEvents);
    });
}

TEST_F(DesktopNotify, DefaultActionAfterTheSessionEndedShowsTheLoginWindow)
{
    theConfig.m_nSrvTimeoutSec = 30;
    theConfig.m_bHelloTimeoutPopDlg = 0; // the loss leaves the login window hidden
    m_server.m_options.bDropHello = true;
    WhileLoggedIn([&] {
        WarnNow(kTextUtf8);
        m_clock.Advance(31000);
        m_ws.Fire(TIMER_WAIT_STATUS);
    });
    RunLogin([&] {
        TypeAndLogin();
        Exchange();
        ASSERT_FALSE(m_ws.IsVisible(EWindow::Login));
        m_ws.NotifyActivate();
        EXPECT_TRUE(m_ws.IsVisible(EWindow::Login));
        m_ws.UserClose(EWindow::Login);
    });
    EXPECT_EQ(m_ws.Notifications().size(), 1u);
}
} // namespace

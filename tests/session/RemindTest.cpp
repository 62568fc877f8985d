// Reminders until seen (REMIND_SEC): sound and notification come again while an announced warning waits
// unseen, and stop in each of the ways the user can see it.
#include "platform/TextCodec.h"
#include "session/SessionFixture.h"

#include <algorithm>
#include <functional>

namespace {
class Remind : public SessionFixture {
protected:
    // At 60 s the reminder timer's period is 60000 ms, and two reminders add up to the 120 s in
    // the log lines below.
    Remind() { theConfig.m_nRemindSec = 60; }
    // The id goes into the text as well, so each id gives a distinct warning. The text is
    // converted to GBK as the server sends it, and its time is the fake clock's current time.
    void WarnNow(uint32_t dwId) { m_dlg.OnReceiveWarn(Utf8ToGbk("磁盘告警 " + std::to_string(dwId)).c_str(), CurrentTime(), dwId); }
    void RemindDue()
    {
        // The clock moves by exactly the timer's period before the fire, so the unseen time logged
        // grows by 60 s with each reminder.
        m_clock.Advance(m_ws.TimerPeriod(TIMER_REMIND));
        m_ws.Fire(TIMER_REMIND);
    }
};

struct CSeenCase {
    const char* pszName;
    int bPopDlg; // the warning pops the window up (without the focus: another program has it)
    // The action by which the user sees the warnings.
    std::function<void(CFakeWindowSystem&)> see;
    // The way of seeing named in the log line once the warnings are seen.
    const char* pszLogged;
};

class SeenBy : public Remind, public ::testing::WithParamInterface<CSeenCase> {};

TEST_P(SeenBy, EndsTheReminders)
{
    const CSeenCase& c = GetParam();
    theConfig.m_bReceWarnPopDlg = c.bPopDlg;
    LoggedIn([&] {
        m_ws.Click(EWindow::Wait, 1012); // to the tray
        // In the tray and without the focus, the user has not seen the warnings; an active window
        // would need no reminder, as the last test shows.
        m_ws.Deactivate();
        for (uint32_t dwId = 1; dwId <= 3; ++dwId)
            WarnNow(dwId);
        EXPECT_EQ(m_ws.TimerPeriod(TIMER_REMIND), 60000);
        // The timer starts with the first of the three warnings, and the next two do not restart
        // it.
        EXPECT_EQ(m_ws.TimerStarts(TIMER_REMIND), 1) << "a burst is one reminder";
        int nSounds = m_ws.SoundCount();
        RemindDue();
        RemindDue();
        // Each reminder plays one sound, so two are added.
        EXPECT_EQ(m_ws.SoundCount(), nSounds + 2);
        EXPECT_EQ(m_ws.Notifications().back().first, "Orvane监控：收到 3 条新告警");
        c.see(m_ws);
        EXPECT_FALSE(m_ws.IsTimerRunning(TIMER_REMIND));
        EXPECT_EQ(std::count(m_ws.Events().begin(), m_ws.Events().end(), "notify closed"), 1)
            << "the notification still shown goes once the user has the window";
    });
    std::string strLog = Log();
    EXPECT_NE(strLog.find("[INFO]-reminder 2: 3 warning(s) unseen for 120 s"), std::string::npos);
    // The seen line counts all three warnings, two reminders and 120 s.
    EXPECT_NE(strLog.find(std::string("[INFO]-3 warning(s) seen (") + c.pszLogged + ") after 120 s, 2 reminder(s)"),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, SeenBy,
    ::testing::Values(CSeenCase{"TrayClick", 0, [](CFakeWindowSystem& ws) { ws.Tray(ETrayMouse::LeftDown); }, "tray"},
                      CSeenCase{"Notification", 0, [](CFakeWindowSystem& ws) { ws.NotifyActivate(); }, "notification"},
                      CSeenCase{"WindowFocused", 1, [](CFakeWindowSystem& ws) { ws.Activate(EWindow::Wait); },
                                "window activated"},
                      CSeenCase{"MarkedReadInTheHistory", 0,
                                [](CFakeWindowSystem& ws) {
                                    // Registered before the click that opens the history, so the
                                    // script runs inside the history window's modal run.
                                    ws.OnModal(EWindow::History, [&ws] {
                                        ws.Click(EWindow::History, 1027); // mark all read
                                        ws.Click(EWindow::History, IDOK);
                                    });
                                    ws.Click(EWindow::Wait, 1014);
                                },
                                "marked read in the history"}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(Remind, WarningArrivingInTheActiveWindowNeedsNoReminder)
{
    LoggedIn([&] {
        m_ws.Activate(EWindow::Wait);
        WarnNow(1);
        EXPECT_FALSE(m_ws.IsTimerRunning(TIMER_REMIND));
    });
}
} // namespace

/*
 * Tests the warning announcer. Each Announce builds a warning with a rising id and GBK text and
 * hands it to CWarnAnnouncer. A fake clock and a fake window system record sounds, desktop
 * notifications, close events and the reminder timer. The fixture switches sound and desktop
 * notification on, so each test turns off only what it checks. Reminder tests route the timer
 * through a login-window logic object, as its owner would.
 */
#include "app/vornConfig.h"
#include "fakes/FakeClock.h"
#include "fakes/FakeWindowSystem.h"
#include "platform/TextCodec.h"
#include "res/StringTable.h"
#include "support/ConfigGuard.h"
#include "ui/WarnAnnouncer.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>

namespace {
class WarnAnnouncer : public ::testing::Test {
protected:
    // Declared first, so it exists before the constructor body writes theConfig and is destroyed
    // only after the test.
    CConfigGuard m_configGuard;
    WarnAnnouncer()
    {
        theConfig.m_bReceWarnPopMiniMsg = 1;
        theConfig.m_bDesktopNotify = 1;
    }
    void Announce(const std::string& strUtf8)
    {
        CWarnCommandInput warning;
        // Ids start at 1 and grow by one per call, so each warning in a test is distinct.
        warning.dwWarnId = ++m_dwNextId;
        // The announcer takes GBK text; the notification body is expected back as UTF-8.
        warning.strRawTextGbk = Utf8ToGbk(strUtf8);
        m_announcer.Announce(warning, false);
    }
    // The reminder timer comes due after its period.
    void RemindDue()
    {
        // Advancing by the period the announcer set makes the fake clock agree that the reminder
        // is due when it fires.
        m_clock.Advance(m_ws.TimerPeriod(kRemindTimer));
        m_ws.Fire(kRemindTimer);
    }
    std::string Summary(size_t n) const { return m_ws.Notifications().at(n).first; }

    static constexpr int kRemindTimer = 10;
    // Drives the announcer's timer as the login window does: its events are handed to the announcer.
    class CTimerOwner : public CWindowLogic {
    public:
        CTimerOwner(IWindowSystem& ws, CWarnAnnouncer& announcer) : CWindowLogic(ws, EWindow::Login), m_announcer(announcer) {}
        void OnTimer(int nId) override
        {
            if (nId == kRemindTimer)
                m_announcer.OnRemindTimer();
        }
        CWarnAnnouncer& m_announcer;
    };

    uint32_t m_dwNextId = 0;
    CFakeClock m_clock;
    CFakeWindowSystem m_ws;
    // Declared after m_clock and m_ws, so both exist when the announcer is built from them.
    CWarnAnnouncer m_announcer{m_ws, CWindowTimer(m_ws, EWindow::Login, kRemindTimer), 11};
};

TEST_F(WarnAnnouncer, SoundAtMostOnceASecond)
{
    // Five warnings at one instant give one sound; 999 ms later there is still one; at 1000 ms
    // there is a second.
    for (int n = 0; n < 5; ++n)
        Announce("告警");
    EXPECT_EQ(m_ws.SoundCount(), 1);
    m_clock.Advance(999);
    Announce("告警");
    EXPECT_EQ(m_ws.SoundCount(), 1);
    m_clock.Advance(1);
    Announce("告警");
    EXPECT_EQ(m_ws.SoundCount(), 2);
}

TEST_F(WarnAnnouncer, SwitchedOffNeitherSoundsNorNotifies)
{
    theConfig.m_bReceWarnPopMiniMsg = 0;
    theConfig.m_bDesktopNotify = 0;
    Announce("告警");
    EXPECT_EQ(m_ws.SoundCount(), 0);
    EXPECT_TRUE(m_ws.Notifications().empty());
    // Only the sound setting comes back on, so this announce checks the sound alone.
    theConfig.m_bReceWarnPopMiniMsg = 1;
    Announce("告警");
    EXPECT_EQ(m_ws.SoundCount(), 1) << "a silent warning does not hold back the next sound";
}

TEST_F(WarnAnnouncer, BurstIsCountedUntilTheNotificationCloses)
{
    for (int n = 1; n <= 3; ++n)
        Announce("告警 " + std::to_string(n));
    // Each warning of the burst updates the count: the first uses the plain summary, the second
    // and third show 2 and 3.
    ASSERT_EQ(m_ws.Notifications().size(), 3u);
    EXPECT_EQ(Summary(0), IDS_NOTIFY_SUMMARY);
    EXPECT_EQ(Summary(1), "Orvane监控：收到 2 条新告警");
    EXPECT_EQ(Summary(2), "Orvane监控：收到 3 条新告警");
    EXPECT_EQ(m_ws.Notifications()[2].second, "告警 3") << "the newest warning, as UTF-8";
    m_announcer.OnNotifyClosed();
    Announce("告警 4");
    EXPECT_EQ(Summary(3), IDS_NOTIFY_SUMMARY) << "a new notification counts from one";
}

TEST_F(WarnAnnouncer, SeenClosesTheNotificationStillShown)
{
    Announce("告警 1");
    Announce("告警 2");
    m_announcer.OnSeen("tray");
    // OnSeen closes the one notification on screen, recorded as a single close event.
    EXPECT_EQ(std::count(m_ws.Events().begin(), m_ws.Events().end(), "notify closed"), 1);
    Announce("告警 3");
    EXPECT_EQ(Summary(2), IDS_NOTIFY_SUMMARY) << "counts from one again";
    // Two OnSeen calls for one notification add one close, since the second finds nothing shown.
    m_announcer.OnSeen("tray");
    m_announcer.OnSeen("tray");
    EXPECT_EQ(std::count(m_ws.Events().begin(), m_ws.Events().end(), "notify closed"), 2) << "once per notification";
}

TEST_F(WarnAnnouncer, NoRemindersByDefault)
{
    Announce("告警");
    EXPECT_FALSE(m_ws.IsTimerRunning(kRemindTimer));
}

TEST_F(WarnAnnouncer, RemindsEveryPeriodUntilSeenABurstAsOne)
{
    theConfig.m_nRemindSec = 60;
    CTimerOwner owner(m_ws, m_announcer);
    // The checks run inside the modal loop that DoModal below starts, so a fired reminder timer
    // reaches CTimerOwner::OnTimer and the announcer.
    m_ws.OnModal(EWindow::Login, [&] {
        for (int n = 1; n <= 5; ++n)
            Announce("告警 " + std::to_string(n));
        // A reminder setting of 60 s becomes a 60000 ms period, and five warnings start the timer
        // once.
        EXPECT_EQ(m_ws.TimerPeriod(kRemindTimer), 60000);
        EXPECT_EQ(m_ws.TimerStarts(kRemindTimer), 1) << "a burst is one reminder";
        size_t nNotified = m_ws.Notifications().size();
        for (int nReminder = 1; nReminder <= 3; ++nReminder) {
            // Each due reminder adds one sound and one notification that repeats the count of 5
            // and the newest text.
            RemindDue();
            EXPECT_EQ(m_ws.SoundCount(), 1 + nReminder);
            ASSERT_EQ(m_ws.Notifications().size(), nNotified + nReminder);
            EXPECT_EQ(m_ws.Notifications().back().first, "Orvane监控：收到 5 条新告警");
            EXPECT_EQ(m_ws.Notifications().back().second, "告警 5") << "the newest one";
        }
        m_announcer.OnSeen("window activated");
        EXPECT_FALSE(m_ws.IsTimerRunning(kRemindTimer));
        Announce("告警 6");
        EXPECT_EQ(m_ws.TimerStarts(kRemindTimer), 2) << "a new unseen warning starts over";
        // Ending the modal loop lets DoModal below return.
        m_ws.EndModal(EWindow::Login, IDCANCEL);
    });
    owner.DoModal();
}
} // namespace

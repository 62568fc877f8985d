#include "app/vornConfig.h"
#include "fakes/FakeClock.h"
#include "fakes/FakeWindowSystem.h"
#include "platform/TextCodec.h"
#include "res/StringTable.h"
#include "ui/WarnAnnouncer.h"

#include <gtest/gtest.h>
#include <string>

namespace {
class WarnAnnouncer : public ::testing::Test {
protected:
    WarnAnnouncer()
    {
        theConfig.m_bReceWarnPopMiniMsg = 1;
        theConfig.m_bDesktopNotify = 1;
    }
    ~WarnAnnouncer() override
    {
        theConfig.m_bReceWarnPopMiniMsg = m_nSavedSound;
        theConfig.m_bDesktopNotify = m_nSavedNotify;
    }
    void Announce(const std::string& strUtf8) { m_announcer.Announce(Utf8ToGbk(strUtf8).c_str()); }
    std::string Summary(size_t n) const { return m_ws.Notifications().at(n).first; }

    int m_nSavedSound = theConfig.m_bReceWarnPopMiniMsg;
    int m_nSavedNotify = theConfig.m_bDesktopNotify;
    CFakeClock m_clock;
    CFakeWindowSystem m_ws;
    CWarnAnnouncer m_announcer{m_ws};
};

TEST_F(WarnAnnouncer, SoundAtMostOnceASecond)
{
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
    theConfig.m_bReceWarnPopMiniMsg = 1;
    Announce("告警");
    EXPECT_EQ(m_ws.SoundCount(), 1) << "a silent warning does not hold back the next sound";
}

TEST_F(WarnAnnouncer, BurstIsCountedUntilTheNotificationCloses)
{
    for (int n = 1; n <= 3; ++n)
        Announce("告警 " + std::to_string(n));
    ASSERT_EQ(m_ws.Notifications().size(), 3u);
    EXPECT_EQ(Summary(0), IDS_NOTIFY_SUMMARY);
    EXPECT_EQ(Summary(1), "Orvane监控：收到 2 条新告警");
    EXPECT_EQ(Summary(2), "Orvane监控：收到 3 条新告警");
    EXPECT_EQ(m_ws.Notifications()[2].second, "告警 3") << "the newest warning, as UTF-8";
    m_announcer.OnNotifyClosed();
    Announce("告警 4");
    EXPECT_EQ(Summary(3), IDS_NOTIFY_SUMMARY) << "a new notification counts from one";
}
} // namespace

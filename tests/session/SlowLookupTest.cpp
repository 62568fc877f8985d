#include "fakes/HeldLookup.h"
#include "session/SessionFixture.h"

namespace {
using SlowLookup = SessionFixture;

// While the configured server's name is being looked up, the window goes on: the countdown runs, and the
// lookup's answer arrives through the event loop like a datagram.
TEST_F(SlowLookup, CountdownRunsWhileTheServerNameIsLookedUp)
{
    CHeldLookup lookup;
    theConfig.m_strServerUrl = "alarm.slow.example";
    bool bLoggedIn = false;
    WhileLoggedIn([&] {
        bLoggedIn = true;
        ExitFromTray();
    });
    RunLogin([&] {
        TypeAndLogin();
        ASSERT_EQ(lookup.Asked(1).size(), 1u);
        for (int n : {4, 3}) {
            m_ws.Fire(TIMER_MAIN);
            EXPECT_EQ(m_ws.Text(1007), "登录中请稍等 [ " + std::to_string(n) + " ]");
        }
        EXPECT_EQ(m_server.Poll(100), 0) << "the request waits for the address";
        lookup.Release();
        ASSERT_TRUE(m_ws.PumpSocket(5000)) << "the lookup's answer";
        Exchange();
    });
    EXPECT_TRUE(bLoggedIn);
    EXPECT_FALSE(lookup.TimedOut());
    EXPECT_EQ(lookup.Asked(), std::vector<std::string>{"alarm.slow.example"});
    EXPECT_NE(
        Log().find("Sendto detect pkg to server:alarm.slow.example:" + std::to_string(m_server.GetPort()) + " ok"),
        std::string::npos);
}
} // namespace

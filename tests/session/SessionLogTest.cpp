#include "res/StringTable.h"
#include "session/SessionFixture.h"

namespace {
using SessionLog = SessionFixture;

// The digest logs in as well as the password: with every level written, neither the remembered digest nor
// the one of a typed password reaches the log, while the records that would carry them are there.
TEST_F(SessionLog, NoPasswordDigestEverReachesTheLog)
{
    const std::string strRemembered = PasswordDigest("stale");
    const std::string strTyped = PasswordDigest("demo123");
    ASSERT_EQ(theConfig.SaveLoginInfo(1, "demo", strRemembered), 1);
    WhileLoggedIn([&] {
        m_clock.Advance(5000);
        m_ws.Fire(TIMER_HELLO);
        m_server.Poll(1000);
        ExitFromTray();
    });
    RunLogin([&] {
        m_ws.Fire(TIMER_AUTO_LOGIN); // the remembered digest is refused
        Exchange();
        ASSERT_EQ(m_ws.Text(1007), IDS_USER_PASS_ERROR);
        m_ws.Type(EWindow::Login, 1003, "demo123");
        m_ws.Click(EWindow::Login, 1005);
        Exchange();
    });
    ASSERT_EQ(m_server.Received().size(), 3u) << "two logins and a keepalive went out";

    std::string strLog = Log();
    EXPECT_EQ(strLog.find(strRemembered), std::string::npos);
    EXPECT_EQ(strLog.find(strTyped), std::string::npos);
    for (const char* pszRecord :
         {"[TRACE]-load dyn config from regedit info - auto login:1, user:demo, passmd5:********",
          "[DEBUG]-read user:demo, pass:********", "[TRACE]-remerber login:1, user:demo, pass:********",
          "user:demo, pass:********\r\n"}) // the server client's login request record
        EXPECT_NE(strLog.find(pszRecord), std::string::npos) << pszRecord;
    EXPECT_NE(strLog.find("[TRACE]-Send hello pkg to server:127.0.0.1:"), std::string::npos);
}
} // namespace

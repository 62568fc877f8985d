// The real program against the real test server program on loopback: it logs in by itself with a
// remembered login, takes a warning, acknowledges it and keeps it in its history file, and ends cleanly on
// SIGTERM, as at the end of a desktop session. The build runs it under the sanitizers, whose reports would
// make its exit status non-zero.
#include "e2e/ProgramEnv.h"

namespace {
TEST(Program, LogsInTakesAWarningAndEndsCleanlyOnSigterm)
{
    CProgramEnv env;
    ASSERT_TRUE(env.ServerListening());
    env.StartProgram({"QT_QPA_PLATFORM=offscreen"});
    ASSERT_TRUE(env.ServerSaw("accepted")) << "the program logged in";

    env.PushWarning("磁盘告警：/data 使用率 95%");
    EXPECT_TRUE(env.ServerSaw("acknowledged"));
    const std::string kHistoryText = Utf8ToGbk("磁盘告警");
    EXPECT_TRUE(WaitFor([&] { return env.History().find(kHistoryText) != std::string::npos; }, 10000));

    EXPECT_TRUE(env.Terminate()) << "a clean exit, without sanitizer reports:\n" << env.Stderr();
    std::string strLog = env.Log();
    EXPECT_NE(strLog.find("Wait warning dlg exit, blogin exit:0"), std::string::npos);
    EXPECT_NE(strLog.find("vornNotify exit..."), std::string::npos);
}
} // namespace

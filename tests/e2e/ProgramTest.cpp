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
// The toolkit's options on the command line, as a session manager or a user passes them: the program hands
// them to the toolkit (through its crash supervisor, which passes them on), and runs without a display.
TEST(Program, TakesTheToolkitsOptionsOnTheCommandLine)
{
    CProgramEnv env;
    ASSERT_TRUE(env.ServerListening());
    env.StartProgram({"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="}, "",
                     {"-platform", "offscreen", "-style", "fusion", "-session", "1a2b3c"});
    ASSERT_TRUE(env.ServerSaw("accepted")) << "the program started and logged in:\n" << env.Stderr();
    EXPECT_TRUE(env.Terminate()) << env.Stderr();
}

// The server goes away and comes back on the same port: the program notices the silence after
// SRV_TIMEOUT_SEC (30 s, the shortest allowed) and logs in again by itself at its first retry, 4 to 6 s
// later; a warning pushed then reaches it.
TEST(Program, LogsInAgainByItselfWhenTheServerComesBack)
{
    CProgramEnv env("SRV_TIMEOUT_SEC 30\nHELLO_TIMER_SEC 5\n");
    ASSERT_TRUE(env.ServerListening());
    env.StartProgram({"QT_QPA_PLATFORM=offscreen"});
    ASSERT_TRUE(env.ServerSaw("accepted")) << "the program logged in";

    ASSERT_TRUE(env.StopServer());
    ASSERT_TRUE(env.LogHas("[INFO]-connection lost:", 45000)) << "the program noticed the silence";

    env.StartServer();
    ASSERT_TRUE(env.ServerSaw("accepted", 15000)) << "logged in again";
    env.PushWarning("磁盘告警：/data 使用率 95%");
    EXPECT_TRUE(env.ServerSaw("acknowledged"));

    EXPECT_TRUE(env.Terminate()) << "a clean exit, without sanitizer reports:\n" << env.Stderr();
    std::string strLog = env.Log();
    EXPECT_NE(strLog.find("[INFO]-automatic login 1, reason:timer"), std::string::npos);
    EXPECT_NE(strLog.find("[INFO]-logged in again after"), std::string::npos);
}

// No file can grow (RLIMIT_FSIZE 0), so saving the login fails and its message box opens inside the
// receive handler that accepted the login. A warning acknowledged meanwhile shows that the box's event loop
// runs. SIGTERM must end the box and the program, as at a desktop logout; the exit's own save fails too and
// must not open another box.
TEST(Program, SigtermEndsTheProgramWhileAMessageBoxIsOpen)
{
    CProgramEnv env;
    ASSERT_TRUE(env.ServerListening());
    // SIGXFSZ ignored: a write past the limit then fails with EFBIG instead of killing the program.
    env.StartProgram({"QT_QPA_PLATFORM=offscreen"}, "trap '' XFSZ; ulimit -f 0; ");
    ASSERT_TRUE(env.ServerSaw("accepted"));
    env.PushWarning("inside the box");
    ASSERT_TRUE(env.ServerSaw("acknowledged"));
    EXPECT_TRUE(env.Terminate()) << "ended cleanly, without waiting for the box to be closed";
}
} // namespace

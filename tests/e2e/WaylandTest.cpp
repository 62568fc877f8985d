// The real program as a native Wayland client of a headless weston: the login window maps, the program logs
// in by itself, and a warning from the test server reaches the current-warnings window. What the program
// asks of the compositor is read from the Wayland protocol trace of its client side (WAYLAND_DEBUG).
#include "e2e/ProgramEnv.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <unistd.h>

namespace {
// The end of the protocol trace, where a sanitizer report would be.
std::string Tail(const std::string& strText)
{
    return strText.size() > 6000 ? strText.substr(strText.size() - 6000) : strText;
}

// Without animations, so that the screenshot shows no window that is fading out.
std::string WestonConfig(const CProgramEnv& env)
{
    std::string strPath = env.RuntimeDir() + "/weston.ini";
    std::ofstream(strPath) << "[shell]\nclose-animation=none\nstartup-animation=none\nfocus-animation=none\n";
    return strPath;
}

// What one run of the program on weston showed.
struct CWestonRun {
    bool bServerListening = false;
    bool bWestonListening = false;
    bool bLoggedIn = false;
    std::string strTrace; // the program's standard error: its Wayland requests and events
    bool bWarningsWindow = false;
    bool bAcknowledged = false;
    bool bLogged = false;
    std::string strHistory;
    int nShooterStatus = -1;
    bool bScreenshotSaved = false;
    bool bCleanExit = false;
};

CWestonRun RunOnWeston()
{
    CWestonRun run;
    CProgramEnv env;
    run.bServerListening = env.ServerListening();
    const std::string kSocket = "wayland-vorn-" + std::to_string(getpid());
    CChildProcess weston("/usr/bin/weston",
                         // The pixman renderer and the debug protocols give the screenshot at the end.
                         {"--backend=headless-backend.so", "--use-pixman", "--debug", "--width=1024", "--height=768",
                          "--socket=" + kSocket, "--idle-time=0", "--config=" + WestonConfig(env)},
                         "", {"XDG_RUNTIME_DIR=" + env.RuntimeDir()});
    run.bWestonListening = WaitFor([&] { return std::filesystem::exists(env.RuntimeDir() + "/" + kSocket); }, 10000);
    if (!run.bServerListening || !run.bWestonListening)
        return run;

    env.StartProgram({"QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=" + kSocket, "WAYLAND_DEBUG=client",
                      "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"});
    run.bLoggedIn = env.ServerSaw("accepted");
    run.bWarningsWindow = WaitFor(
        [&] { return env.Stderr().find("set_title(\"Orvane监控系统告警客户端-当前告警\")") != std::string::npos; },
        10000);
    env.PushWarning("磁盘告警：/data 使用率 95%");
    run.bAcknowledged = env.ServerSaw("acknowledged");
    run.bLogged = env.LogHas("receive warn info - warnid:");
    run.strHistory = env.History();

    // A picture of the desktop for people to look at: the compositor's own screenshot client writes it into its
    // working directory under a dated name.
    CTempDir shots;
    CChildProcess shooter("/usr/bin/weston-screenshooter", {}, shots.Str(),
                          {"XDG_RUNTIME_DIR=" + env.RuntimeDir(), "WAYLAND_DISPLAY=" + kSocket});
    run.nShooterStatus = shooter.Wait(10000);
    for (const auto& entry : std::filesystem::directory_iterator(shots.Path()))
        run.bScreenshotSaved = std::filesystem::copy_file(entry.path(), "desktop_wayland.png",
                                                          std::filesystem::copy_options::overwrite_existing) ||
                               run.bScreenshotSaved;
    run.bCleanExit = env.Terminate();
    run.strTrace = env.Stderr();
    return run;
}

// Qt 6.4's Wayland plugin can destroy a window's pending frame callback on the main thread while its event
// thread delivers it; libwayland then aborts the program with this assertion, now and then, when a window
// hides right after it drew. The race is the toolkit's: a run that met it is run once more, any other
// failure counts.
const char kToolkitFrameRace[] = "wl_proxy_unref: Assertion `proxy->refcount > 0' failed";

TEST(Wayland, LoginWindowMapsAndAWarningReachesTheWarningsWindow)
{
    if (access("/usr/bin/weston", X_OK) != 0)
        GTEST_SKIP() << "needs weston (scripts/install-deps.sh)";
    CWestonRun run = RunOnWeston();
    if (run.strTrace.find(kToolkitFrameRace) != std::string::npos) {
        std::cerr << "the toolkit's frame-callback race ended the first run; running once more\n";
        run = RunOnWeston();
    }
    ASSERT_TRUE(run.bServerListening);
    ASSERT_TRUE(run.bWestonListening) << "weston is listening";
    ASSERT_TRUE(run.bLoggedIn) << "the program logged in:\n" << run.strTrace.substr(0, 4000);
    size_t nLoginTitle = run.strTrace.find("set_title(\"Orvane监控系统告警客户端-登录\")");
    ASSERT_NE(nLoginTitle, std::string::npos) << "a Wayland toplevel for the login window";
    EXPECT_NE(run.strTrace.find("set_app_id(\"net.vornnotify.vornNotify\")"), std::string::npos)
        << "the app id names the desktop entry";
    EXPECT_EQ(run.strTrace.find("set_app_id(\"vornNotify\")"), std::string::npos);
    size_t nAck = run.strTrace.find(".ack_configure(", nLoginTitle);
    ASSERT_NE(nAck, std::string::npos) << "the compositor configured it";
    EXPECT_NE(run.strTrace.find(".attach(wl_buffer@", nAck), std::string::npos) << "and the window drew into it";
    EXPECT_TRUE(run.bWarningsWindow) << "the current-warnings window came up";
    EXPECT_TRUE(run.bAcknowledged);
    EXPECT_TRUE(run.bLogged) << "the warning was shown in the warnings window";
    EXPECT_NE(run.strHistory.find(Utf8ToGbk("磁盘告警")), std::string::npos);
    EXPECT_EQ(run.nShooterStatus, 0);
    EXPECT_TRUE(run.bScreenshotSaved);
    EXPECT_TRUE(run.bCleanExit) << "a clean exit, without sanitizer reports:\n" << Tail(run.strTrace);
}
} // namespace

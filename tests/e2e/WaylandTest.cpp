// The real program as a native Wayland client of a headless weston: the login window maps, the program logs
// in by itself, a warning from the test server reaches the current-warnings window, a warning brings that
// window back after it was minimised, and a tray that comes after the program is taken up. What the program
// asks of the compositor is read from the Wayland protocol trace of its client side (WAYLAND_DEBUG).
#include "e2e/ProgramEnv.h"
#include "support/PicturePath.h"
#include "support/PrivateBus.h"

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

// A headless weston in the runtime directory of env, on a socket of its own.
class CWeston {
public:
    explicit CWeston(const CProgramEnv& env)
        : m_strSocket("wayland-vorn-" + std::to_string(getpid())),
          m_process("/usr/bin/weston",
                    // The pixman renderer and the debug protocols give the screenshot at the end.
                    {"--backend=headless-backend.so", "--use-pixman", "--debug", "--width=1024", "--height=768",
                     "--socket=" + m_strSocket, "--idle-time=0", "--config=" + WestonConfig(env)},
                    "", {"XDG_RUNTIME_DIR=" + env.RuntimeDir()})
    {
        m_bListening = WaitFor([&] { return std::filesystem::exists(env.RuntimeDir() + "/" + m_strSocket); }, 10000);
    }
    bool Listening() const { return m_bListening; }
    const std::string& Socket() const { return m_strSocket; }
    // The program as a traced Wayland client of this compositor, on the session bus of strBusEntry (the
    // default names none: no tray, no notifications). Its widgets draw into shared memory either way; without
    // Qt's EGL buffer integration, Mesa's software driver is not loaded, whose allocation left at exit the leak
    // check cannot tell from the program's own (the driver is unloaded by then, so no suppression names it).
    std::vector<std::string>
    ClientEnv(const std::string& strBusEntry = "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent") const
    {
        return {"QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=" + m_strSocket, "WAYLAND_DEBUG=client",
                "QT_WAYLAND_CLIENT_BUFFER_INTEGRATION=none", strBusEntry};
    }

private:
    std::string m_strSocket;
    CChildProcess m_process;
    bool m_bListening = false;
};

const char kWarningsTitle[] = "set_title(\"Orvane监控系统告警客户端-当前告警\")";

CWestonRun RunOnWeston()
{
    CWestonRun run;
    CProgramEnv env;
    run.bServerListening = env.ServerListening();
    CWeston weston(env);
    run.bWestonListening = weston.Listening();
    if (!run.bServerListening || !run.bWestonListening)
        return run;
    const std::string kSocket = weston.Socket();

    env.StartProgram(weston.ClientEnv());
    run.bLoggedIn = env.ServerSaw("accepted");
    run.bWarningsWindow = WaitFor([&] { return env.Stderr().find(kWarningsTitle) != std::string::npos; }, 10000);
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
        run.bScreenshotSaved = std::filesystem::copy_file(entry.path(), PicturePath("desktop_wayland.png"),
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

// What the program asked of the compositor while it minimised the current-warnings window and a warning came.
struct CMinimisedRun {
    bool bReady = false; // server, compositor and login
    bool bMinimised = false;
    bool bAcknowledged = false;
    bool bMappedAgain = false;
    bool bCleanExit = false;
    std::string strTrace;
};

CMinimisedRun RunMinimisedOnWeston()
{
    CMinimisedRun run;
    CProgramEnv env;
    // "Minimise after login": without a tray the window goes to the taskbar, that is, it is minimised.
    CSettingChecks checks;
    checks.m_bCheckLoginMini = 1;
    checks.m_bCheckPlaySound = 1;
    checks.m_bCheckLostPopDlg = 1;
    env.StoreSettings(checks);
    bool bServer = env.ServerListening();
    CWeston weston(env);
    if (!bServer || !weston.Listening())
        return run;
    env.StartProgram(weston.ClientEnv());
    run.bReady = env.ServerSaw("accepted");
    size_t nMinimised = std::string::npos;
    run.bMinimised = WaitFor(
        [&] {
            std::string strTrace = env.Stderr();
            size_t nTitle = strTrace.find(kWarningsTitle);
            nMinimised = nTitle == std::string::npos ? nTitle : strTrace.find(".set_minimized()", nTitle);
            return nMinimised != std::string::npos;
        },
        10000);
    if (run.bReady && run.bMinimised) {
        env.PushWarning("磁盘告警：/data 使用率 95%");
        run.bAcknowledged = env.ServerSaw("acknowledged");
        // A new toplevel for the window, which then draws.
        run.bMappedAgain = WaitFor(
            [&] {
                std::string strTrace = env.Stderr();
                size_t nTitle = strTrace.find(kWarningsTitle, nMinimised);
                return nTitle != std::string::npos && strTrace.find(".attach(wl_buffer@", nTitle) != std::string::npos;
            },
            10000);
    }
    run.bCleanExit = env.Terminate();
    run.strTrace = env.Stderr();
    return run;
}

TEST(Wayland, AWarningBringsTheMinimisedWarningsWindowBack)
{
    if (access("/usr/bin/weston", X_OK) != 0)
        GTEST_SKIP() << "needs weston (scripts/install-deps.sh)";
    CMinimisedRun run = RunMinimisedOnWeston();
    if (run.strTrace.find(kToolkitFrameRace) != std::string::npos) {
        std::cerr << "the toolkit's frame-callback race ended the first run; running once more\n";
        run = RunMinimisedOnWeston();
    }
    ASSERT_TRUE(run.bReady) << run.strTrace.substr(0, 4000);
    ASSERT_TRUE(run.bMinimised) << "the window went to the taskbar";
    EXPECT_TRUE(run.bAcknowledged);
    EXPECT_TRUE(run.bMappedAgain) << "the warning mapped the window anew:\n" << Tail(run.strTrace);
    // Where the compositor offers activation, the window asks for it.
    if (run.strTrace.find("\"xdg_activation_v1\"") != std::string::npos)
        EXPECT_NE(run.strTrace.find("xdg_activation_v1@", run.strTrace.rfind(kWarningsTitle)), std::string::npos);
    EXPECT_TRUE(run.bCleanExit) << "a clean exit, without sanitizer reports:\n" << Tail(run.strTrace);
}

// What the program did while a StatusNotifierWatcher came after it and went again.
struct CLateTrayRun {
    bool bReady = false; // bus, server, compositor and login
    bool bTraylessAtStart = false;
    bool bRegistered = false;
    bool bTrayTakenUp = false;
    bool bTrayLost = false;
    bool bCleanExit = false;
    std::string strTrace;
    std::string strLog;
};

CLateTrayRun RunWithLateTray()
{
    CLateTrayRun run;
    CPrivateBus bus;
    CProgramEnv env;
    bool bServer = env.ServerListening();
    CWeston weston(env);
    if (bus.Address().empty() || !bServer || !weston.Listening())
        return run;
    env.StartProgram(weston.ClientEnv(bus.EnvEntry()));
    run.bReady = env.ServerSaw("accepted") &&
                 WaitFor([&] { return env.Stderr().find(kWarningsTitle) != std::string::npos; }, 10000);
    if (run.bReady) {
        // The program logs each change of the tray: none before the watcher came.
        run.bTraylessAtStart = env.Log().find("system tray available") == std::string::npos;
        auto pWatcher = std::make_unique<CChildProcess>(VORN_FAKE_STATUS_WATCHER, std::vector<std::string>{}, "",
                                                        std::vector<std::string>{bus.EnvEntry()});
        run.bRegistered = pWatcher->ReadUntil("registered ", 20000).find("registered ") != std::string::npos;
        run.bTrayTakenUp = env.LogHas("system tray available:1", 20000);
        kill(pWatcher->Pid(), SIGTERM);
        pWatcher->Wait(5000);
        run.bTrayLost = env.LogHas("system tray available:0", 20000);
    }
    run.bCleanExit = env.Terminate();
    run.strTrace = env.Stderr();
    run.strLog = env.Log();
    return run;
}

TEST(Wayland, TheTrayComesAndGoesWithTheStatusNotifierWatcher)
{
    if (access("/usr/bin/weston", X_OK) != 0)
        GTEST_SKIP() << "needs weston (scripts/install-deps.sh)";
    CLateTrayRun run = RunWithLateTray();
    if (run.strTrace.find(kToolkitFrameRace) != std::string::npos) {
        std::cerr << "the toolkit's frame-callback race ended the first run; running once more\n";
        run = RunWithLateTray();
    }
    ASSERT_TRUE(run.bReady) << run.strTrace.substr(0, 4000);
    EXPECT_TRUE(run.bTraylessAtStart) << run.strLog;
    EXPECT_TRUE(run.bRegistered) << "the tray icon registered as an item with the watcher that came";
    EXPECT_TRUE(run.bTrayTakenUp) << run.strLog;
    EXPECT_TRUE(run.bTrayLost) << run.strLog;
    EXPECT_TRUE(run.bCleanExit) << "a clean exit, without sanitizer reports:\n" << Tail(run.strTrace);
}
} // namespace

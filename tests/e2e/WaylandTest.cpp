// The real program as a native Wayland client of a headless weston: the login window maps, the program logs
// in by itself, and a warning from the test server reaches the current-warnings window. What the program
// asks of the compositor is read from the Wayland protocol trace of its client side (WAYLAND_DEBUG).
#include "e2e/ProgramEnv.h"

#include <filesystem>
#include <fstream>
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

TEST(Wayland, LoginWindowMapsAndAWarningReachesTheWarningsWindow)
{
    if (access("/usr/bin/weston", X_OK) != 0)
        GTEST_SKIP() << "needs weston (scripts/install-deps.sh)";
    CProgramEnv env;
    ASSERT_TRUE(env.ServerListening());
    const std::string kSocket = "wayland-vorn-" + std::to_string(getpid());
    CChildProcess weston("/usr/bin/weston",
                         // The pixman renderer and the debug protocols give the screenshot at the end.
                         {"--backend=headless-backend.so", "--use-pixman", "--debug", "--width=1024", "--height=768",
                          "--socket=" + kSocket, "--idle-time=0", "--config=" + WestonConfig(env)},
                         "", {"XDG_RUNTIME_DIR=" + env.RuntimeDir()});
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(env.RuntimeDir() + "/" + kSocket); }, 10000))
        << "weston is listening";

    env.StartProgram({"QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=" + kSocket, "WAYLAND_DEBUG=client",
                      "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"});
    ASSERT_TRUE(env.ServerSaw("accepted")) << "the program logged in:\n" << env.Stderr().substr(0, 4000);
    std::string strTrace = env.Stderr();
    size_t nLoginTitle = strTrace.find("set_title(\"Orvane监控系统告警客户端-登录\")");
    ASSERT_NE(nLoginTitle, std::string::npos) << "a Wayland toplevel for the login window";
    size_t nAck = strTrace.find(".ack_configure(", nLoginTitle);
    ASSERT_NE(nAck, std::string::npos) << "the compositor configured it";
    EXPECT_NE(strTrace.find(".attach(wl_buffer@", nAck), std::string::npos) << "and the window drew into it";
    EXPECT_TRUE(WaitFor(
        [&] { return env.Stderr().find("set_title(\"Orvane监控系统告警客户端-当前告警\")") != std::string::npos; },
        10000))
        << "the current-warnings window came up";

    env.PushWarning("磁盘告警：/data 使用率 95%");
    EXPECT_TRUE(env.ServerSaw("acknowledged"));
    EXPECT_TRUE(env.LogHas("receive warn info - warnid:")) << "the warning was shown in the warnings window";
    EXPECT_NE(env.History().find(Utf8ToGbk("磁盘告警")), std::string::npos);

    // A picture of the desktop for people to look at: the compositor's own screenshot client writes it into its
    // working directory under a dated name.
    CTempDir shots;
    CChildProcess shooter("/usr/bin/weston-screenshooter", {}, shots.Str(),
                          {"XDG_RUNTIME_DIR=" + env.RuntimeDir(), "WAYLAND_DISPLAY=" + kSocket});
    EXPECT_EQ(shooter.Wait(10000), 0);
    bool bSaved = false;
    for (const auto& entry : std::filesystem::directory_iterator(shots.Path()))
        bSaved = std::filesystem::copy_file(entry.path(), "desktop_wayland.png",
                                            std::filesystem::copy_options::overwrite_existing) ||
                 bSaved;
    EXPECT_TRUE(bSaved);
    EXPECT_TRUE(env.Terminate()) << "a clean exit, without sanitizer reports:\n" << Tail(env.Stderr());
}
} // namespace

// The real program on a real X server (Xvfb) with a real tray host (trayer), driven with xdotool as a user
// would: while the current-warnings window is up, the tray icon must still answer, a right click opening
// the tray menu and a left click hiding the window; the menu's "退 出" ends the program cleanly.
#include "e2e/ProgramEnv.h"

#include <cstdio>
#include <unistd.h>

namespace {
bool Installed(const char* pszPath) { return access(pszPath, X_OK) == 0; }

// Runs a short X client command (xdotool) on the test's display and returns its output.
std::string Shell(const std::string& strCommand)
{
    std::string strOut;
    if (FILE* pPipe = popen((strCommand + " 2>/dev/null").c_str(), "r")) {
        char szBuf[512];
        while (fgets(szBuf, sizeof(szBuf), pPipe))
            strOut += szBuf;
        pclose(pPipe);
    }
    return strOut;
}

size_t Lines(const std::string& strText)
{
    size_t n = 0;
    for (char c : strText)
        n += c == '\n' ? 1 : 0;
    return n;
}

bool WarningsWindowShown() { return !Shell("xdotool search --onlyvisible --name '当前告警'").empty(); }
size_t ProgramWindowsShown() { return Lines(Shell("xdotool search --onlyvisible --classname vornNotify")); }

TEST(TrayHost, TrayIconAnswersWhileTheWarningsWindowIsUp)
{
    if (!Installed("/usr/bin/Xvfb") || !Installed("/usr/bin/trayer") || !Installed("/usr/bin/xdotool"))
        GTEST_SKIP() << "needs xvfb, trayer and xdotool (scripts/install-deps.sh)";
    CChildProcess xvfb("/usr/bin/Xvfb", {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
    std::string strDisplay = xvfb.ReadUntil("\n", 10000);
    ASSERT_FALSE(strDisplay.empty()) << "Xvfb found a free display";
    std::string strDisplayVar = "DISPLAY=:" + std::to_string(std::stoi(strDisplay));
    setenv("DISPLAY", strDisplayVar.c_str() + 8, 1);
    CChildProcess trayer("/usr/bin/trayer",
                         {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32"}, "",
                         {strDisplayVar});
    std::string strPanel;
    ASSERT_TRUE(WaitFor([&] { return !(strPanel = Shell("xdotool search --name '^panel$'")).empty(); }, 10000));
    strPanel = strPanel.substr(0, strPanel.find('\n'));

    CProgramEnv env;
    ASSERT_TRUE(env.ServerListening());
    // No session bus: Qt then docks its icon in the X tray (XEmbed) that trayer offers.
    env.StartProgram({"QT_QPA_PLATFORM=xcb", strDisplayVar, "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"});
    ASSERT_TRUE(env.ServerSaw("accepted")) << "the program logged in";
    ASSERT_TRUE(WaitFor(WarningsWindowShown, 10000));
    // The panel grows around the icon once it has docked.
    ASSERT_TRUE(WaitFor(
        [&] {
            std::string strGeometry = Shell("xdotool getwindowgeometry --shell " + strPanel);
            size_t nAt = strGeometry.find("WIDTH=");
            return nAt != std::string::npos && std::stoi(strGeometry.substr(nAt + 6)) > 16;
        },
        10000))
        << "the tray icon docked";
    const std::string kOnIcon = "xdotool mousemove --window " + strPanel + " 12 16 ";

    size_t nShown = ProgramWindowsShown();
    Shell(kOnIcon + "click 3");
    EXPECT_TRUE(WaitFor([&] { return ProgramWindowsShown() == nShown + 1; }, 5000)) << "a right click opened the menu";
    Shell("xdotool key Escape");
    EXPECT_TRUE(WaitFor([&] { return ProgramWindowsShown() == nShown; }, 5000));
    EXPECT_TRUE(WarningsWindowShown());

    Shell(kOnIcon + "click 1");
    EXPECT_TRUE(WaitFor([] { return !WarningsWindowShown(); }, 5000)) << "a left click hid the window";
    EXPECT_TRUE(env.LogHas("kill wait status timer"));

    Shell(kOnIcon + "click 3"); // the menu takes the hidden window's place in the count
    ASSERT_TRUE(WaitFor([&] { return ProgramWindowsShown() == nShown; }, 5000)) << "the menu again";
    Shell("xdotool key Up Return"); // the last item, "退 出"
    EXPECT_EQ(env.Program().Wait(20000), 0) << "a clean exit, without sanitizer reports:\n" << env.Stderr();
    std::string strLog = env.Log();
    EXPECT_NE(strLog.find("get exit menu event"), std::string::npos);
    EXPECT_NE(strLog.find("Wait warning dlg exit, blogin exit:0"), std::string::npos);
    unsetenv("DISPLAY");
}
} // namespace

// The real program on a real X server (Xvfb) with a real tray host (trayer), driven with xdotool as a user
// would: while the current-warnings window is up the tray icon must still answer, and the program follows a
// tray that appears or goes away while it runs.
#include "e2e/ProgramEnv.h"
#include "support/XServer.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {
bool Installed(const char* pszPath)
{
    return access(pszPath, X_OK) == 0;
}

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

bool WarningsWindowShown()
{
    return !Shell("xdotool search --onlyvisible --name '当前告警'").empty();
}
// The program's windows on screen with their types, one per line. The icon's tooltip is a window of the
// program too, and may come and go while the test looks: it is left out.
std::string ProgramWindows()
{
    std::string strWindows;
    std::istringstream ids(Shell("xdotool search --onlyvisible --classname vornNotify"));
    for (std::string strId; std::getline(ids, strId);) {
        std::string strType = Shell("xprop -id " + strId + " _NET_WM_WINDOW_TYPE");
        if (strType.find("_NET_WM_WINDOW_TYPE_TOOLTIP") == std::string::npos)
            strWindows += strId + " " + strType;
    }
    return strWindows;
}
size_t ProgramWindowsShown()
{
    std::string strWindows = ProgramWindows();
    return static_cast<size_t>(std::count(strWindows.begin(), strWindows.end(), '\n'));
}

// The window class that the desktop entry says the program's windows have.
std::string EntryWindowClass()
{
    std::ifstream entry(VORN_TEST_DATA_DIR "/../../dist/net.vornnotify.vornNotify.desktop");
    for (std::string strLine; std::getline(entry, strLine);)
        if (strLine.rfind("StartupWMClass=", 0) == 0)
            return strLine.substr(15);
    return "";
}

// A window of its own on the taskbar is a normal window; without one it is a utility window.
bool WarningsWindowOnTaskbar()
{
    std::string strWindow = Shell("xdotool search --name '当前告警'");
    strWindow = strWindow.substr(0, strWindow.find('\n'));
    std::string strType = Shell("xprop -id " + strWindow + " _NET_WM_WINDOW_TYPE");
    return strType.find("_NET_WM_WINDOW_TYPE_NORMAL") != std::string::npos &&
           strType.find("_NET_WM_WINDOW_TYPE_UTILITY") == std::string::npos;
}

// An X server of its own on a free display, a tray host that can come and go, and the program.
class TrayHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* pszTool : {"/usr/bin/Xvfb", "/usr/bin/trayer", "/usr/bin/xdotool", "/usr/bin/xprop"})
            if (!Installed(pszTool))
                GTEST_SKIP() << "needs " << pszTool << " (scripts/install-deps.sh)";
        m_pXServer = std::make_unique<CXServer>("1024x768x24");
        ASSERT_FALSE(m_pXServer->Display().empty()) << "Xvfb found a free display";
        m_strDisplayVar = "DISPLAY=" + m_pXServer->Display();
        setenv("DISPLAY", m_strDisplayVar.c_str() + 8, 1);
        ASSERT_TRUE(m_env.ServerListening());
    }
    void TearDown() override { unsetenv("DISPLAY"); }

    void StartProgram()
    {
        // No session bus: Qt then docks its icon in the X tray (XEmbed) that trayer offers.
        m_env.StartProgram({"QT_QPA_PLATFORM=xcb", m_strDisplayVar, "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"});
        ASSERT_TRUE(m_env.ServerSaw("accepted")) << "the program logged in";
        ASSERT_TRUE(WaitFor(WarningsWindowShown, 10000));
    }
    void StartTrayer()
    {
        m_pTrayer = std::make_unique<CChildProcess>(
            "/usr/bin/trayer",
            std::vector<std::string>{"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32"},
            "", std::vector<std::string>{m_strDisplayVar});
        ASSERT_TRUE(WaitFor([&] { return !(m_strPanel = Shell("xdotool search --name '^panel$'")).empty(); }, 10000));
        m_strPanel = m_strPanel.substr(0, m_strPanel.find('\n'));
    }
    // The panel grows around the icon once it has docked.
    void WaitForDockedIcon()
    {
        ASSERT_TRUE(WaitFor(
            [&] {
                std::string strGeometry = Shell("xdotool getwindowgeometry --shell " + m_strPanel);
                size_t nAt = strGeometry.find("WIDTH=");
                return nAt != std::string::npos && std::stoi(strGeometry.substr(nAt + 6)) > 16;
            },
            10000))
            << "the tray icon docked";
    }
    void StopTrayer()
    {
        kill(m_pTrayer->Pid(), SIGTERM);
        m_pTrayer->Wait(5000);
        m_pTrayer.reset();
    }
    // Clicks the icon and moves the pointer off it, so that the icon's tooltip seldom comes up at all.
    void ClickIcon(int nButton)
    {
        Shell("xdotool mousemove --window " + m_strPanel + " 12 16 click " + std::to_string(nButton) +
              " mousemove 500 740");
    }

    CProgramEnv m_env;
    std::unique_ptr<CXServer> m_pXServer;
    std::unique_ptr<CChildProcess> m_pTrayer;
    std::string m_strDisplayVar;
    std::string m_strPanel;
};

TEST_F(TrayHost, TrayIconAnswersWhileTheWarningsWindowIsUp)
{
    StartTrayer();
    StartProgram();
    WaitForDockedIcon();
    size_t nShown = ProgramWindowsShown();
    ClickIcon(3);
    EXPECT_TRUE(WaitFor([&] { return ProgramWindowsShown() == nShown + 1; }, 5000))
        << "a right click opened the menu:\n"
        << ProgramWindows();
    Shell("xdotool key Escape");
    EXPECT_TRUE(WaitFor([&] { return ProgramWindowsShown() == nShown; }, 5000)) << ProgramWindows();
    EXPECT_TRUE(WarningsWindowShown());
    // Desktops tie a window to its desktop entry by the class part of WM_CLASS (instance, class).
    std::string strWindow = Shell("xdotool search --name '当前告警'");
    std::string strClass = Shell("xprop -id " + strWindow.substr(0, strWindow.find('\n')) + " WM_CLASS");
    ASSERT_FALSE(EntryWindowClass().empty());
    EXPECT_NE(strClass.find(", \"" + EntryWindowClass() + "\"\n"), std::string::npos) << strClass;

    ClickIcon(1);
    EXPECT_TRUE(WaitFor([] { return !WarningsWindowShown(); }, 5000)) << "a left click hid the window";
    EXPECT_TRUE(m_env.LogHas("kill wait status timer"));

    ClickIcon(3); // the menu takes the hidden window's place in the count
    ASSERT_TRUE(WaitFor([&] { return ProgramWindowsShown() == nShown; }, 5000)) << "the menu again:\n"
                                                                                << ProgramWindows();
    Shell("xdotool key Up Return"); // the last item, "退 出"
    EXPECT_EQ(m_env.Program().Wait(20000), 0) << "a clean exit, without sanitizer reports:\n" << m_env.Stderr();
    std::string strLog = m_env.Log();
    EXPECT_NE(strLog.find("get exit menu event"), std::string::npos);
    EXPECT_NE(strLog.find("Wait warning dlg exit, blogin exit:0"), std::string::npos);
}

// A panel that restarts takes the tray away and brings it back: the program follows both ways.
TEST_F(TrayHost, ProgramFollowsATrayThatComesAndGoes)
{
    StartProgram();
    EXPECT_TRUE(WarningsWindowOnTaskbar()) << "no tray at start: the window has a taskbar entry";
    StartTrayer();
    WaitForDockedIcon();
    EXPECT_TRUE(m_env.LogHas("system tray available:1"));
    EXPECT_TRUE(WaitFor([] { return !WarningsWindowOnTaskbar(); }, 5000)) << "with the tray, no taskbar entry";

    ClickIcon(1);
    ASSERT_TRUE(WaitFor([] { return !WarningsWindowShown(); }, 5000)) << "hidden to the tray";
    StopTrayer();
    EXPECT_TRUE(m_env.LogHas("system tray available:0"));
    EXPECT_TRUE(WaitFor(WarningsWindowShown, 5000)) << "what waited in the tray came back";
    EXPECT_TRUE(WarningsWindowOnTaskbar());
    EXPECT_TRUE(m_env.Terminate()) << "a clean exit, without sanitizer reports:\n" << m_env.Stderr();
}
} // namespace

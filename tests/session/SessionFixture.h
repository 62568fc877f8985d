#pragma once

#include "app/vornConfig.h"
#include "fakes/FakeClock.h"
#include "fakes/FakeWindowSystem.h"
#include "support/ConfigGuard.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "tools/TestServer.h"
#include "ui/DialogWait.h"
#include "ui/vornNotifyDlg.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

// The login window on the recording window system, against the test server on loopback, with a fake clock.
// Everything a test does while the login window runs goes into the script given to RunLogin; everything
// while the current-warnings window runs (the logged-in period, nested in the receive handler that
// accepted the login) goes into the script given to WhileLoggedIn.
class SessionFixture : public ::testing::Test {
protected:
    SessionFixture() : m_server(ServerOptions())
    {
        setenv("XDG_CONFIG_HOME", (m_dir.Path() / "config").c_str(), 1);
        theConfig.m_strHistoryDir = m_dir.Str();
        theConfig.m_strServerUrl = "127.0.0.1";
        theConfig.m_strServerPort = std::to_string(m_server.GetPort());
        theConfig.m_strRunEnv = "default";
        theConfig.m_strWarnHistoryFile = ".\\WarnHistoryInfo";
        theConfig.m_nMaxWarnHistoryShow = 20;
        theConfig.m_nSrvTimeoutSec = 120;
        theConfig.m_nLoginTimeoutSec = 5;
        theConfig.m_nHelloTimerSec = 5;
        theConfig.m_nShowWarnMsgTime = 600;
        theConfig.m_strModulePath = (m_dir.Path() / "vornNotify").string();
    }
    ~SessionFixture() override { unsetenv("XDG_CONFIG_HOME"); }

    static CTestServerOptions ServerOptions()
    {
        CTestServerOptions options;
        options.users.push_back({"demo", PasswordDigest("demo123")});
        options.bKeepRecords = true;
        return options;
    }

    void RunLogin(std::function<void()> script)
    {
        m_ws.OnModal(EWindow::Login, std::move(script));
        m_dlg.DoModal();
    }
    void WhileLoggedIn(std::function<void()> script) { m_ws.OnModal(EWindow::Wait, std::move(script)); }

    // The server answers what reached it; then the client handles one datagram.
    void Exchange()
    {
        m_server.Poll(1000);
        m_ws.PumpSocket(1000);
    }
    void TypeAndLogin(const std::string& strUser = "demo", const std::string& strPassword = "demo123")
    {
        m_ws.Type(EWindow::Login, 1002, strUser);
        m_ws.Type(EWindow::Login, 1003, strPassword);
        m_ws.Click(EWindow::Login, 1005);
    }
    // The server pushes a warning and the client receives it.
    void Warn(const std::string& strTextGbk, uint32_t dwTime)
    {
        m_server.PushWarnInfo(strTextGbk, dwTime);
        m_server.Tick();
        m_ws.PumpSocket(1000);
        m_server.Poll(200); // the acknowledgement
    }
    // Ends the session and the program as the tray menu's Exit does.
    void ExitFromTray()
    {
        m_ws.ChooseMenu(ID_MENU_EXIT);
        m_ws.Tray(ETrayMouse::RightUp);
    }
    // Logs in, runs the script while logged in, and exits from the tray at its end.
    void LoggedIn(std::function<void()> script)
    {
        WhileLoggedIn([this, script] {
            script();
            ExitFromTray();
        });
        RunLogin([&] {
            TypeAndLogin();
            Exchange();
        });
        EXPECT_EQ(m_ws.AbandonedRuns(), 0);
    }
    std::string Log() { return m_log.Text(2023, 11, 14); }

    CConfigGuard m_configGuard;
    CTempDir m_dir;
    CFakeClock m_clock{1700000000000LL}; // 2023-11-14 22:13:20 UTC
    CLogCapture m_log{-1};
    CTestServer m_server;
    CFakeWindowSystem m_ws;
    // No jitter: reconnection delays are the pace itself.
    CvornNotifyDlg m_dlg{m_ws, [] { return 0.5; }};
};

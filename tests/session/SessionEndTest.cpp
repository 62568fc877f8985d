// How a session and the program end when something else is on the stack: the message box of a failed save
// inside the receive handler that accepted the login, and SIGTERM or SIGINT while a nested window is open.
#include "app/AppMessageBox.h"
#include "res/StringTable.h"
#include "session/SessionFixture.h"

#include <algorithm>

namespace {
// "告警" in GBK, as the server sends it.
const std::string kText = "\xb8\xe6\xbe\xaf";

class SessionEnd : public SessionFixture {
protected:
    ~SessionEnd() override { SetMessageBoxHandler({}); }

    // Saving the login fails: the settings store's directory cannot be made under a plain file.
    void BlockSettingsStore()
    {
        m_dir.Write("blocker", "");
        setenv("XDG_CONFIG_HOME", (m_dir.Path() / "blocker").c_str(), 1);
    }
    // Boxes are counted; script runs inside the box (the event loop of a modal box), with its number.
    void OnMessageBox(std::function<void(int)> script)
    {
        SetMessageBoxHandler([this, script](std::string_view strText) {
            m_boxes.emplace_back(strText);
            script(static_cast<int>(m_boxes.size()));
        });
    }
    int CountEvents(const std::string& strEvent) const
    {
        const auto& events = m_ws.Events();
        return static_cast<int>(std::count(events.begin(), events.end(), strEvent));
    }
    // Index of the first occurrence of strEvent in the events, or -1.
    int EventAt(const std::string& strEvent) const
    {
        const auto& events = m_ws.Events();
        auto it = std::find(events.begin(), events.end(), strEvent);
        return it == events.end() ? -1 : static_cast<int>(it - events.begin());
    }
    bool Logged(const std::string& strText) { return Log().find(strText) != std::string::npos; }

    std::vector<std::string> m_boxes;
};

// Further acceptances while the box is open belong to the same login: no second box, one session.
TEST_F(SessionEnd, FailedSaveShowsOneBoxAndRunsOneSession)
{
    BlockSettingsStore();
    OnMessageBox([this](int nBox) {
        if (nBox == 1) {
            m_dlg.OnLoginOk();
            m_dlg.OnLoginOk();
        }
    });
    WhileLoggedIn([&] {
        EXPECT_TRUE(m_ws.IsTimerRunning(TIMER_HELLO));
        ExitFromTray();
    });
    RunLogin([&] {
        TypeAndLogin();
        Exchange();
    });
    EXPECT_EQ(m_boxes, std::vector<std::string>{IDS_SAVE_LOGIN_FAILED});
    EXPECT_EQ(CountEvents("run 132"), 1);
    EXPECT_EQ(m_ws.AbandonedRuns(), 0);
    EXPECT_TRUE(Logged("login ok again while the first one is handled, ignored"));
    EXPECT_TRUE(Logged("vornNotify exit..."));
}

// The user exits while the box is open: the exit sequence runs (its own save fails and shows its box, with
// the socket no longer watched), and when the boxes close no session starts for a program that has ended.
TEST_F(SessionEnd, ExitWhileTheBoxIsOpenStartsNoSession)
{
    BlockSettingsStore();
    size_t nWatchedInExitBox = 99;
    OnMessageBox([&](int nBox) {
        if (nBox == 1) {
            ExitFromTray();
            m_ws.DispatchPosted();
            m_dlg.OnLoginOk(); // a late acceptance
        } else {
            nWatchedInExitBox = m_ws.WatchedSockets();
        }
    });
    RunLogin([&] {
        TypeAndLogin();
        Exchange();
    });
    EXPECT_EQ(m_boxes.size(), 2u) << "the login's save and the exit's save";
    EXPECT_EQ(nWatchedInExitBox, 0u) << "datagrams stop before the exit's save";
    EXPECT_EQ(CountEvents("run 132"), 0);
    EXPECT_FALSE(m_ws.IsTimerRunning(TIMER_HELLO));
    EXPECT_EQ(m_ws.AbandonedRuns(), 0);
    EXPECT_FALSE(m_ws.TrayShown());
}

struct CQuitCase {
    const char* pszName;
    bool bLoggedIn;
    // Opens the nested window; the quit request arrives inside it (see QuitInside).
    void (*open)(SessionEnd&, CFakeWindowSystem&);
    EWindow nested; // the window whose run the request must end; Login when it is no window of ours
};

class QuitSignal : public SessionEnd, public ::testing::WithParamInterface<CQuitCase> {
public:
    // The request as the signal handler delivers it, inside the nested run of window w.
    void QuitInside(EWindow w)
    {
        m_ws.OnModal(w, [this] { m_dlg.OnQuitRequest(); });
    }
    void QuitInsideMenu()
    {
        m_ws.OnMenu([this] { m_dlg.OnQuitRequest(); });
    }
    void TrayMenu(int nCommand)
    {
        m_ws.ChooseMenu(nCommand);
        m_ws.Tray(ETrayMouse::RightUp);
    }
    // A warning arrives and is kept, then the nested window opens.
    void WarnThenOpen()
    {
        m_server.PushWarnInfo(kText, CurrentTime());
        m_server.Tick();
        m_ws.PumpSocket(1000);
        GetParam().open(*this, m_ws);
    }
};

TEST_P(QuitSignal, EndsNestedRunsAndTheProgram)
{
    const CQuitCase& c = GetParam();
    if (c.bLoggedIn) {
        WhileLoggedIn([&] { WarnThenOpen(); });
        RunLogin([&] {
            TypeAndLogin();
            Exchange();
        });
        EXPECT_LT(EventAt("end 132 2"), EventAt("end 102 2")) << "the current-warnings window ends first";
        EXPECT_NE(CTempDir::ReadFile(m_dir.Path() / "WarnHistoryInfo").find(kText), std::string::npos);
    } else {
        RunLogin([&] { c.open(*this, m_ws); });
        EXPECT_TRUE(Logged("save login info to register ok")) << "the visible login window saved the login";
    }
    EXPECT_EQ(m_ws.AbandonedRuns(), 0) << "every run ended without the user";
    if (c.nested != EWindow::Login) {
        int nEnd = EventAt("end " + std::to_string(static_cast<int>(c.nested)) + " 2");
        EXPECT_GT(nEnd, EventAt("end secondary runs"));
        EXPECT_LT(nEnd, EventAt("end 102 2"));
    }
    EXPECT_NE(EventAt("end 102 2"), -1);
    EXPECT_EQ(CountEvents("run 134"), c.nested == EWindow::Setting ? 1 : 0) << "nothing opens after the request";
    EXPECT_TRUE(Logged("quit requested, ending the open windows"));
    EXPECT_TRUE(Logged("vornNotify exit..."));
    EXPECT_FALSE(m_ws.TrayShown());
}

INSTANTIATE_TEST_SUITE_P(
    Nested, QuitSignal,
    ::testing::Values(CQuitCase{"HistoryViewer", true,
                                [](SessionEnd& t, CFakeWindowSystem& ws) {
                                    static_cast<QuitSignal&>(t).QuitInside(EWindow::History);
                                    ws.Click(EWindow::Wait, 1014);
                                },
                                EWindow::History},
                      CQuitCase{"SettingsWindow", true,
                                [](SessionEnd& t, CFakeWindowSystem&) {
                                    static_cast<QuitSignal&>(t).QuitInside(EWindow::Setting);
                                    static_cast<QuitSignal&>(t).TrayMenu(ID_MENU_SETTING);
                                },
                                EWindow::Setting},
                      CQuitCase{"AboutBoxWhileLoggedOut", false,
                                [](SessionEnd& t, CFakeWindowSystem&) {
                                    static_cast<QuitSignal&>(t).QuitInside(EWindow::About);
                                    static_cast<QuitSignal&>(t).TrayMenu(ID_MENU_ABOUT);
                                },
                                EWindow::About},
                      // The user was about to choose the settings: after the request the choice is void.
                      CQuitCase{"TrayMenu", true,
                                [](SessionEnd& t, CFakeWindowSystem&) {
                                    static_cast<QuitSignal&>(t).QuitInsideMenu();
                                    static_cast<QuitSignal&>(t).TrayMenu(ID_MENU_SETTING);
                                },
                                EWindow::Login}),
    [](const auto& info) { return std::string(info.param.pszName); });

// The box of a failed save at login, when the request comes: no session starts, the program ends.
TEST_F(SessionEnd, QuitRequestDuringTheLoginSaveBoxEndsWithoutASession)
{
    BlockSettingsStore();
    OnMessageBox([this](int nBox) {
        if (nBox == 1)
            m_dlg.OnQuitRequest();
    });
    RunLogin([&] {
        TypeAndLogin();
        Exchange();
    });
    EXPECT_EQ(CountEvents("run 132"), 0);
    EXPECT_NE(EventAt("end 102 2"), -1);
    EXPECT_EQ(m_ws.AbandonedRuns(), 0);
    EXPECT_TRUE(Logged("vornNotify exit..."));
}

// A killed instance's unfinished rewrite of the history is cleaned up when the next one starts.
TEST_F(SessionEnd, StartRemovesLeftoverHistoryTemporaryFiles)
{
    m_dir.Write("WarnHistoryInfo.tmp-Ab12Cd", "partial");
    RunLogin([&] {
        EXPECT_FALSE(std::filesystem::exists(m_dir.Path() / "WarnHistoryInfo.tmp-Ab12Cd"));
        m_ws.UserClose(EWindow::Login);
    });
}
} // namespace

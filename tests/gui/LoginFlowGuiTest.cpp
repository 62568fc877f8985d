// The real Qt windows through a whole session: log in through the login window's controls against the test
// server on loopback, receive a warning inside the nested run of the current-warnings window, open the
// history viewer, exit. Saves pictures of the three windows into the test's directory.
#include "app/vornConfig.h"
#include "gui/GuiSteps.h"
#include "platform/TextCodec.h"
#include "protocol/plexa_basic_pkg.h"
#include "support/ConfigGuard.h"
#include "support/TempDir.h"
#include "tools/TestServer.h"
#include "ui/qt/QtDialog.h"
#include "ui/qt/QtWindowSystem.h"
#include "ui/vornNotifyDlg.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>

namespace {
// The program's windows on the Qt window system against the test server on loopback, served from the same
// event loop.
class LoginFlowGui : public ::testing::Test {
protected:
    LoginFlowGui() : server(Options())
    {
        setenv("XDG_CONFIG_HOME", (dir.Path() / "config").c_str(), 1);
        theConfig.m_strHistoryDir = dir.Str();
        theConfig.m_strServerUrl = "127.0.0.1";
        theConfig.m_strServerPort = std::to_string(server.GetPort());
        ws.WatchSocket(server.GetSocket(), [this] { server.HandleDatagrams(); });
        QObject::connect(&serverTick, &QTimer::timeout, [this] { server.Tick(); });
        serverTick.start(50);
    }
    ~LoginFlowGui() override
    {
        ws.UnwatchSocket(server.GetSocket());
        unsetenv("XDG_CONFIG_HOME");
    }
    static CTestServerOptions Options()
    {
        CTestServerOptions options;
        options.users.push_back({"demo", PasswordDigest("demo123")});
        options.bKeepRecords = true;
        return options;
    }
    QWidget* Widget(EWindow w, int nId)
    {
        CQtDialog* pDialog = ws.Dialog(w);
        return pDialog ? pDialog->Control(nId) : nullptr;
    }
    void Click(EWindow w, int nId) { QTest::mouseClick(qobject_cast<QPushButton*>(Widget(w, nId)), Qt::LeftButton); }

    CConfigGuard configGuard;
    CTempDir dir;
    CTestServer server;
    CQtWindowSystem ws;
    QTimer serverTick;
    CvornNotifyDlg dlg{ws};
};

TEST_F(LoginFlowGui, LogInReceiveAWarningViewTheHistoryAndExit)
{
    ASSERT_TRUE(server.IsOpen());
    const std::string kWarning = "磁盘告警：/data 使用率 95%";
    bool bViewerSeen = false;

    When([&] { return ws.Dialog(EWindow::Login) != nullptr; }, [&] {
        SavePicture(ws.Dialog(EWindow::Login), "window_login.png");
        QTest::keyClicks(qobject_cast<QLineEdit*>(Widget(EWindow::Login, 1002)), "demo");
        QTest::keyClicks(qobject_cast<QLineEdit*>(Widget(EWindow::Login, 1003)), "demo123");
        When([&] { return ws.IsWindowVisible(EWindow::Wait); }, [&] {
            server.PushWarnInfo(Utf8ToGbk(kWarning));
            When(
                [&] {
                    auto* pText = qobject_cast<QPlainTextEdit*>(Widget(EWindow::Wait, 1010));
                    return pText && pText->isVisible() && pText->toPlainText().contains(QString::fromStdString(kWarning));
                },
                [&] {
                    SavePicture(ws.Dialog(EWindow::Wait), "window_wait.png");
                    When([&] { return ws.Dialog(EWindow::History) != nullptr; }, [&] {
                        bViewerSeen = true;
                        SavePicture(ws.Dialog(EWindow::History), "window_history_session.png");
                        QTest::mouseClick(qobject_cast<QPushButton*>(Widget(EWindow::History, IDOK)), Qt::LeftButton);
                        When([&] { return ws.Dialog(EWindow::History) == nullptr; },
                             [&] { dlg.OnCommand(ID_MENU_EXIT); });
                    });
                    QTest::mouseClick(qobject_cast<QPushButton*>(Widget(EWindow::Wait, 1014)), Qt::LeftButton);
                });
        });
        QTest::mouseClick(qobject_cast<QPushButton*>(Widget(EWindow::Login, 1005)), Qt::LeftButton);
    });
    dlg.DoModal();

    EXPECT_TRUE(bViewerSeen);
    EXPECT_GE(server.AckCount(), 1u) << "the warning was acknowledged";
    std::string strHistory = CTempDir::ReadFile(dir.Path() / "WarnHistoryInfo");
    EXPECT_NE(strHistory.find(Utf8ToGbk("磁盘告警")), std::string::npos);
}

// A user who clicked 登 录 with a wrong password types the right one and presses Enter: the login button,
// which had the focus until it was disabled for the refused login, is still what Enter presses.
TEST_F(LoginFlowGui, AfterARefusedLoginThePasswordIsTypedAgainAndEnterLogsIn)
{
    auto loginRequests = [&] {
        return std::count_if(server.Received().begin(), server.Received().end(),
                             [](const CTestServerRecord& r) { return r.dwCmd == CMD_DETECT_SERVER; });
    };
    bool bLoggedIn = false;
    When([&] { return ws.Dialog(EWindow::Login) != nullptr; }, [&] {
        ws.Dialog(EWindow::Login)->activateWindow(); // focus changes reach the controls of the active window
        ASSERT_TRUE(QTest::qWaitForWindowActive(ws.Dialog(EWindow::Login)));
        QTest::keyClicks(qobject_cast<QLineEdit*>(Widget(EWindow::Login, 1002)), "demo");
        QTest::keyClicks(qobject_cast<QLineEdit*>(Widget(EWindow::Login, 1003)), "wrong");
        When([&] { return loginRequests() == 1 && Widget(EWindow::Login, 1005)->isEnabled(); }, [&] {
            // After the refusal the password field has the focus, its text selected: typing replaces it.
            auto* pPassword = qobject_cast<QLineEdit*>(Widget(EWindow::Login, 1003));
            EXPECT_EQ(QApplication::focusWidget(), pPassword);
            EXPECT_EQ(pPassword->selectedText(), QStringLiteral("wrong"));
            QTest::keyClicks(QApplication::focusWidget(), "demo123");
            When([&] { return ws.IsWindowVisible(EWindow::Wait); }, [&] {
                bLoggedIn = true;
                EXPECT_EQ(loginRequests(), 2) << "one request for one Enter";
                dlg.OnCommand(ID_MENU_EXIT);
            });
            QTest::keyClick(pPassword, Qt::Key_Return);
        });
        QTest::mouseClick(qobject_cast<QPushButton*>(Widget(EWindow::Login, 1005)), Qt::LeftButton);
    });
    dlg.DoModal();
    EXPECT_TRUE(bLoggedIn);
}

// Chooses the item of the open popup menu that has the given text.
bool ChooseFromMenu(const char* pszItem)
{
    auto* pMenu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!pMenu)
        return false;
    for (QAction* pAction : pMenu->actions())
        if (pAction->text() == QString::fromUtf8(pszItem)) {
            pMenu->setActiveAction(pAction);
            QTest::keyClick(pMenu, Qt::Key_Return);
            return true;
        }
    return false;
}

// The offscreen platform has no tray, as many desktops have none: the tray menu is reached from the windows'
// own menu buttons, and the current-warnings window goes to the taskbar. Saves pictures of both windows and
// of the menu.
TEST_F(LoginFlowGui, WithoutATrayTheWindowsOfferTheTrayMenuAndUseTheTaskbar)
{
    ASSERT_FALSE(ws.HasSystemTray());
    bool bAboutSeen = false;
    bool bMinimised = false;
    When([&] { return ws.Dialog(EWindow::Login) != nullptr; }, [&] {
        EXPECT_TRUE(Widget(EWindow::Login, IDC_BTN_MENU)->isVisible());
        SavePicture(ws.Dialog(EWindow::Login), "window_login_notray.png");
        When([&] { return QApplication::activePopupWidget() != nullptr; }, [&] {
            QWidget* pMenu = QApplication::activePopupWidget();
            QWidget* pButton = Widget(EWindow::Login, IDC_BTN_MENU);
            EXPECT_EQ(pMenu->parentWidget(), ws.Dialog(EWindow::Login)) << "the menu belongs to its window";
            EXPECT_EQ(pMenu->pos(), pButton->mapToGlobal(QPoint(0, pButton->height()))) << "it drops from the button";
            SavePicture(pMenu, "menu_notray.png");
            EXPECT_TRUE(ChooseFromMenu("关 于"));
        });
        When([&] { return ws.Dialog(EWindow::About) != nullptr; }, [&] {
            bAboutSeen = true;
            Click(EWindow::About, IDOK);
        });
        Click(EWindow::Login, IDC_BTN_MENU);
        QTest::keyClicks(qobject_cast<QLineEdit*>(Widget(EWindow::Login, 1002)), "demo");
        QTest::keyClicks(qobject_cast<QLineEdit*>(Widget(EWindow::Login, 1003)), "demo123");
        Click(EWindow::Login, 1005);
    });
    When([&] { return ws.IsWindowVisible(EWindow::Wait); }, [&] {
        auto* pMini = qobject_cast<QPushButton*>(Widget(EWindow::Wait, 1012));
        EXPECT_EQ(pMini->text(), QString::fromUtf8("最小化到任务栏"));
        EXPECT_TRUE(Widget(EWindow::Wait, IDC_BTN_MENU)->isVisible());
        SavePicture(ws.Dialog(EWindow::Wait), "window_wait_notray.png");
        Click(EWindow::Wait, 1012);
        bMinimised = ws.IsWindowMinimized(EWindow::Wait) && ws.IsWindowVisible(EWindow::Wait);
        When([&] { return QApplication::activePopupWidget() != nullptr; }, [&] { EXPECT_TRUE(ChooseFromMenu("退 出")); });
        Click(EWindow::Wait, IDC_BTN_MENU);
    });
    dlg.DoModal();

    EXPECT_TRUE(bAboutSeen);
    EXPECT_TRUE(bMinimised);
    EXPECT_EQ(ws.Dialog(EWindow::Wait), nullptr) << "the exit ended the session first";
}
} // namespace

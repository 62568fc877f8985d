// The real Qt windows through a whole session: log in through the login window's controls against the test
// server on loopback, receive a warning inside the nested run of the current-warnings window, open the
// history viewer, exit. Saves pictures of the three windows into the test's directory.
#include "app/vornConfig.h"
#include "fakes/TempDir.h"
#include "gui/GuiSteps.h"
#include "platform/TextCodec.h"
#include "tools/TestServer.h"
#include "ui/qt/QtDialog.h"
#include "ui/qt/QtWindowSystem.h"
#include "ui/vornNotifyDlg.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>

namespace {
void SavePicture(QWidget* pWidget, const char* pszName)
{
    ASSERT_NE(pWidget, nullptr);
    EXPECT_TRUE(pWidget->grab().save(QString::fromUtf8(pszName)));
}

TEST(LoginFlowGui, LogInReceiveAWarningViewTheHistoryAndExit)
{
    CTempDir dir;
    setenv("XDG_CONFIG_HOME", (dir.Path() / "config").c_str(), 1);
    CTestServerOptions options;
    options.users.push_back({"demo", PasswordDigest("demo123")});
    CTestServer server(options);
    ASSERT_TRUE(server.IsOpen());
    theConfig.m_strExeDir = dir.Str();
    theConfig.m_strServerUrl = "127.0.0.1";
    theConfig.m_strServerPort = std::to_string(server.GetPort());

    CQtWindowSystem ws;
    ws.WatchSocket(server.GetSocket(), [&server] { server.HandleDatagrams(); });
    QTimer serverTick;
    QObject::connect(&serverTick, &QTimer::timeout, [&server] { server.Tick(); });
    serverTick.start(50);

    CvornNotifyDlg dlg(ws);
    auto Widget = [&ws](EWindow w, int nId) {
        CQtDialog* pDialog = ws.Dialog(w);
        return pDialog ? pDialog->Control(nId) : nullptr;
    };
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
    ws.UnwatchSocket(server.GetSocket());
    theConfig.m_strServerUrl.clear();
    theConfig.m_strServerPort = "48110";
    unsetenv("XDG_CONFIG_HOME");
}
} // namespace

#include "ui/WindowLogic.h"
#include "ui/qt/QtColorLabel.h"
#include "ui/qt/QtDialog.h"
#include "ui/qt/QtWindowSystem.h"

#include <QApplication>
#include <QCloseEvent>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QMenu>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace {
// Window logic that records the handlers the window system calls.
class CRecordingLogic : public CWindowLogic {
public:
    CRecordingLogic(IWindowSystem& ws, EWindow w) : CWindowLogic(ws, w) {}
    std::function<void()> onInit;
    std::vector<std::string> calls;

    void OnInitDialog() override
    {
        calls.push_back("init");
        if (onInit)
            onInit();
    }
    void OnCommand(int nId) override
    {
        calls.push_back("command " + std::to_string(nId));
        CWindowLogic::OnCommand(nId);
    }
    void OnClose() override
    {
        calls.push_back("close");
        CWindowLogic::OnClose();
    }
    void OnTimer(int nId) override { calls.push_back("timer " + std::to_string(nId)); }
    void OnEditChange(int nCtrl) override { calls.push_back("edit " + std::to_string(nCtrl)); }
    void OnDestroy() override { calls.push_back("destroy"); }
};

// Runs fn inside the next nested event loop.
void Inside(std::function<void()> fn) { QTimer::singleShot(0, std::move(fn)); }

TEST(QtWindowSystem, ControlsFollowTheTemplateAndClicksReachTheLogic)
{
    CQtWindowSystem ws;
    CRecordingLogic logic(ws, EWindow::Login);
    logic.onInit = [&] { ws.SetControlText(EWindow::Login, 1002, "用户"); };
    Inside([&] {
        CQtDialog* pDialog = ws.Dialog(EWindow::Login);
        ASSERT_NE(pDialog, nullptr);
        EXPECT_EQ(pDialog->windowTitle(), QString::fromUtf8("Orvane监控系统告警客户端-登录"));
        auto* pUser = pDialog->findChild<QLineEdit*>("ctl_1002");
        ASSERT_NE(pUser, nullptr);
        EXPECT_EQ(pUser->text(), QString::fromUtf8("用户"));
        EXPECT_EQ(pUser->maxLength(), 32);
        EXPECT_EQ(pDialog->findChild<QLineEdit*>("ctl_1003")->echoMode(), QLineEdit::Password);
        auto* pLogin = pDialog->findChild<QPushButton*>("ctl_1005");
        ASSERT_NE(pLogin, nullptr);
        EXPECT_EQ(pLogin->text(), QString::fromUtf8("登 录"));
        QTest::mouseClick(pLogin, Qt::LeftButton);
        ws.EndModal(EWindow::Login, 7);
    });
    EXPECT_EQ(logic.DoModal(), 7);
    EXPECT_EQ(logic.calls, (std::vector<std::string>{"init", "command 1005", "destroy"}));
    EXPECT_EQ(ws.Dialog(EWindow::Login), nullptr);
}

TEST(QtWindowSystem, OnlyTheUsersTypingReportsAnEdit)
{
    CQtWindowSystem ws;
    CRecordingLogic logic(ws, EWindow::Login);
    Inside([&] {
        CQtDialog* pDialog = ws.Dialog(EWindow::Login);
        ASSERT_NE(pDialog, nullptr);
        ws.SetControlText(EWindow::Login, 1002, "demo"); // the program's own change
        QTest::keyClick(pDialog->findChild<QLineEdit*>("ctl_1003"), Qt::Key_A);
        ws.EndModal(EWindow::Login, IDOK);
    });
    logic.DoModal();
    EXPECT_EQ(logic.calls, (std::vector<std::string>{"init", "edit 1003", "destroy"}));
}

TEST(QtWindowSystem, HidingAWindowKeepsItsModalRun)
{
    CQtWindowSystem ws;
    CRecordingLogic logic(ws, EWindow::Wait);
    bool bStillRunning = false;
    Inside([&] {
        ws.ShowWindow(EWindow::Wait, false);
        EXPECT_FALSE(ws.IsWindowVisible(EWindow::Wait));
        Inside([&] {
            bStillRunning = ws.Dialog(EWindow::Wait) != nullptr;
            ws.ShowWindow(EWindow::Wait, true);
            EXPECT_TRUE(ws.IsWindowVisible(EWindow::Wait));
            ws.EndModal(EWindow::Wait, IDOK);
        });
    });
    EXPECT_EQ(logic.DoModal(), IDOK);
    EXPECT_TRUE(bStillRunning);
}

TEST(QtWindowSystem, CloseRequestsAreQueuedAndNestedRunsKeepTimersGoing)
{
    CQtWindowSystem ws;
    CRecordingLogic outer(ws, EWindow::Login);
    CRecordingLogic inner(ws, EWindow::Wait);
    Inside([&] {
        ws.SetTimer(EWindow::Login, 3, 1);
        Inside([&] {
            // Inside the nested run of the inner window, the outer window's timer still fires.
            EXPECT_TRUE(QTest::qWaitFor([&] { return !outer.calls.empty() && outer.calls.back() == "timer 3"; }, 2000));
            ws.KillTimer(EWindow::Login, 3);
            EXPECT_TRUE(ws.PostClose(EWindow::Wait));
            EXPECT_EQ(inner.calls.back(), "init") << "a posted close is not handled inline";
        });
        inner.DoModal();
        EXPECT_EQ(inner.calls, (std::vector<std::string>{"init", "close", "destroy"}));
        EXPECT_FALSE(ws.PostClose(EWindow::Wait)) << "the window no longer runs";
        ws.EndModal(EWindow::Login, IDCANCEL);
    });
    EXPECT_EQ(outer.DoModal(), IDCANCEL);
}

TEST(QtWindowSystem, ColoursAndChecksAndLists)
{
    CQtWindowSystem ws;
    CRecordingLogic logic(ws, EWindow::History);
    Inside([&] {
        ws.SetControlColor(EWindow::History, 1022, RGB_RED);
        auto* pLabel = dynamic_cast<CQtColorLabel*>(ws.Dialog(EWindow::History)->findChild<QLabel*>("ctl_1022"));
        ASSERT_NE(pLabel, nullptr);
        EXPECT_EQ(pLabel->TextColor(), QColor(255, 0, 0));
        ws.InsertListItem(EWindow::History, 1024, 0, "b");
        ws.InsertListItem(EWindow::History, 1024, 0, "a");
        ws.SetListItemText(EWindow::History, 1024, 1, "c");
        EXPECT_EQ(ws.GetSelectedListItem(EWindow::History, 1024), -1);
        ws.SetControlText(EWindow::History, 1025, "x\r\ny");
        EXPECT_EQ(ws.GetControlText(EWindow::History, 1025), "x\r\ny");
        ws.EndModal(EWindow::History, IDOK);
    });
    logic.DoModal();

    CRecordingLogic settings(ws, EWindow::Setting);
    Inside([&] {
        ws.SetCheck(EWindow::Setting, 1017, 1);
        ws.SetCheck(EWindow::Setting, 1018, 2);
        EXPECT_EQ(ws.GetCheck(EWindow::Setting, 1017), 1);
        EXPECT_EQ(ws.GetCheck(EWindow::Setting, 1018), 2);
        EXPECT_EQ(ws.GetCheck(EWindow::Setting, 1019), 0);
        ws.EndModal(EWindow::Setting, IDCANCEL);
    });
    settings.DoModal();
}

// A nested run must not make the application modal: Qt then blocks input to the tray icon. It disables the
// windows of the runs around it instead, for as long as it runs, and their close boxes with them.
TEST(QtWindowSystem, NestedRunDisablesTheWindowsAroundItAndNotTheApplication)
{
    CQtWindowSystem ws;
    CRecordingLogic outer(ws, EWindow::Login);
    CRecordingLogic inner(ws, EWindow::Wait);
    Inside([&] {
        ws.EnableControl(EWindow::Login, 1005, false);
        Inside([&] {
            EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
            EXPECT_FALSE(ws.Dialog(EWindow::Login)->isEnabled());
            EXPECT_TRUE(ws.Dialog(EWindow::Wait)->isEnabled());
            QCloseEvent close;
            QApplication::sendEvent(ws.Dialog(EWindow::Login), &close);
            EXPECT_EQ(outer.calls.back(), "init") << "the disabled window's close box did nothing";
            ws.EndModal(EWindow::Wait, IDOK);
        });
        inner.DoModal();
        EXPECT_TRUE(ws.Dialog(EWindow::Login)->isEnabled());
        EXPECT_FALSE(ws.Dialog(EWindow::Login)->Control(1005)->isEnabled()) << "a control disabled on its own stays so";
        ws.EndModal(EWindow::Login, IDCANCEL);
    });
    outer.DoModal();
}

TEST(QtWindowSystem, MinimisedWindowIsStillShown)
{
    CQtWindowSystem ws;
    CRecordingLogic logic(ws, EWindow::Wait);
    Inside([&] {
        ws.MinimizeWindow(EWindow::Wait);
        EXPECT_TRUE(ws.IsWindowVisible(EWindow::Wait));
        EXPECT_TRUE(ws.IsWindowMinimized(EWindow::Wait));
        ws.ShowWindow(EWindow::Wait, true);
        EXPECT_FALSE(ws.IsWindowMinimized(EWindow::Wait)) << "showing restores";
        ws.ShowWindow(EWindow::Wait, false);
        EXPECT_FALSE(ws.IsWindowVisible(EWindow::Wait));
        ws.EndModal(EWindow::Wait, IDOK);
    });
    logic.DoModal();
}

int RedPixels(QWidget* pWidget)
{
    QImage image = pWidget->grab().toImage();
    int nRed = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            QColor c = image.pixelColor(x, y);
            nRed += c.red() > 160 && c.green() < 90 && c.blue() < 90 ? 1 : 0;
        }
    return nRed;
}

// A text is drawn at once in the colour set before it; a colour set later is used by the next redraw.
TEST(QtWindowSystem, LabelTakesItsColourAtEachRedraw)
{
    CQtWindowSystem ws;
    CRecordingLogic logic(ws, EWindow::Login);
    Inside([&] {
        auto* pStatus = dynamic_cast<CQtColorLabel*>(ws.Dialog(EWindow::Login)->Control(1007));
        ASSERT_NE(pStatus, nullptr);
        ws.SetControlColor(EWindow::Login, 1007, RGB_RED);
        ws.SetControlText(EWindow::Login, 1007, "用户名或密码错误！");
        EXPECT_GT(RedPixels(pStatus), 0);
        ws.SetControlColor(EWindow::Login, 1007, RGB_BLACK);
        EXPECT_EQ(pStatus->TextColor(), QColor(0, 0, 0));
        EXPECT_EQ(RedPixels(pStatus), 0) << "redrawn black";
        ws.EndModal(EWindow::Login, IDOK);
    });
    logic.DoModal();
}
} // namespace

namespace {
int BoundUdpSocket(sockaddr_in& addr)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t nLen = sizeof(addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &nLen);
    return fd;
}

// The login is accepted inside a receive callback, and that callback runs the whole session as a nested
// modal run: datagrams must keep arriving there.
TEST(QtWindowSystem, SocketCallbacksArriveInsideARunNestedInAnEarlierCallback)
{
    CQtWindowSystem ws;
    sockaddr_in rxAddr{}, txAddr{};
    int rx = BoundUdpSocket(rxAddr);
    int tx = BoundUdpSocket(txAddr);
    auto Send = [&](char c) {
        sendto(tx, &c, 1, 0, reinterpret_cast<sockaddr*>(&rxAddr), sizeof(rxAddr));
    };
    CRecordingLogic session(ws, EWindow::Wait);
    std::string strReceived;
    int nDepth = 0;
    ws.WatchSocket(rx, [&] {
        char c = 0;
        while (recv(rx, &c, 1, 0) == 1) {
            strReceived += c;
            if (c != 'a')
                continue;
            ++nDepth;
            Inside([&] {
                Send('b');
                Send('c');
                EXPECT_TRUE(QTest::qWaitFor([&] { return strReceived.size() == 3; }, 2000));
                ws.EndModal(EWindow::Wait, IDOK);
            });
            session.DoModal();
            --nDepth;
        }
    });
    Send('a');
    EXPECT_TRUE(QTest::qWaitFor([&] { return strReceived == "abc" && nDepth == 0; }, 3000)) << strReceived;
    ws.UnwatchSocket(rx);
    close(rx);
    close(tx);
}
// A storm keeps the socket readable without a pause: one datagram per readiness must still leave room for
// the window timers (the history's write, the status tick, the keepalive) between datagrams.
TEST(QtWindowSystem, TimersFireWhileTheSocketNeverDrains)
{
    CQtWindowSystem ws;
    sockaddr_in rxAddr{}, txAddr{};
    int rx = BoundUdpSocket(rxAddr);
    int tx = BoundUdpSocket(txAddr);
    auto Send = [&] {
        char c = 'w';
        sendto(tx, &c, 1, 0, reinterpret_cast<sockaddr*>(&rxAddr), sizeof(rxAddr));
    };
    int nDatagrams = 0;
    ws.WatchSocket(rx, [&] {
        char c = 0;
        if (recv(rx, &c, 1, 0) != 1)
            return;
        ++nDatagrams;
        Send(); // the next one is already waiting when this handler returns
    });
    for (int i = 0; i < 8; ++i)
        Send();
    int nAtTimer = -1;
    QTimer::singleShot(1, [&] { nAtTimer = nDatagrams; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return nAtTimer >= 0; }, 3000));
    EXPECT_GT(nDatagrams, 0);
    ws.UnwatchSocket(rx);
    close(rx);
    close(tx);
}
// The exit path takes the tray away after the last loop has run: its menu, released for a loop that never
// comes, must still go with the window system.
TEST(QtWindowSystem, TrayMenuReleasedAfterTheLastLoopGoesWithTheWindowSystem)
{
    bool bReleased = false;
    {
        CQtWindowSystem ws;
        ws.TrayAdd(ETrayIcon::Online, "vornNotify");
        ws.TrayDelete();
        QMenu* pMenu = nullptr;
        for (QWidget* pWidget : QApplication::topLevelWidgets())
            if (auto* p = qobject_cast<QMenu*>(pWidget))
                pMenu = p;
        ASSERT_NE(pMenu, nullptr);
        QObject::connect(pMenu, &QObject::destroyed, [&] { bReleased = true; });
    }
    EXPECT_TRUE(bReleased);
}
} // namespace

namespace {
// A quit request deep inside nested loops (a window, a message box in it, a popup menu in that) ends them
// all, innermost first; the main window's run ends by its own exit path. Afterwards nothing nested opens.
TEST(QtWindowSystem, EndingSecondaryRunsUnwindsEveryNestedLoop)
{
    CQtWindowSystem ws;
    CRecordingLogic wait(ws, EWindow::Wait);
    CRecordingLogic about(ws, EWindow::About);
    int nMenu = -1, nAbout = -1;
    bool bBoxReturned = false;
    Inside([&] {
        Inside([&] {
            Inside([&] {
                Inside([&] {
                    ws.EndSecondaryRuns();
                    ws.EndModal(EWindow::Wait, 5);
                });
                nMenu = ws.TrackPopupMenu({{1028, "设 置"}});
            });
            ws.ShowMessageBox("保存登录信息到设置文件失败！");
            bBoxReturned = true;
        });
        nAbout = about.DoModal();
    });
    EXPECT_EQ(wait.DoModal(), 5);
    EXPECT_EQ(nMenu, 0);
    EXPECT_TRUE(bBoxReturned);
    EXPECT_EQ(nAbout, IDCANCEL);
    EXPECT_EQ(about.calls, (std::vector<std::string>{"init", "destroy"}));

    // Returns at once now: neither waits for a user.
    ws.ShowMessageBox("x");
    EXPECT_EQ(ws.TrackPopupMenu({{1026, "退 出"}}), 0);
    CRecordingLogic later(ws, EWindow::Setting);
    EXPECT_EQ(later.DoModal(), IDCANCEL);
    EXPECT_TRUE(later.calls.empty());
}
} // namespace

namespace {
// Every label of every window, and the message box, shows its text as it is: markup in a text (from the
// server, the configuration or the user) is never taken as HTML.
TEST(QtWindowSystem, LabelsNeverReadMarkup)
{
    int nLabels = 0;
    for (EWindow w : {EWindow::About, EWindow::Login, EWindow::Wait, EWindow::Setting, EWindow::History}) {
        SCOPED_TRACE(static_cast<int>(w));
        CQtWindowSystem ws;
        CRecordingLogic logic(ws, w);
        Inside([&] {
            CQtDialog* pDialog = ws.Dialog(w);
            ASSERT_NE(pDialog, nullptr);
            const QList<QLabel*> labels = pDialog->findChildren<QLabel*>();
            nLabels += static_cast<int>(labels.size());
            for (QLabel* pLabel : labels)
                EXPECT_EQ(pLabel->textFormat(), Qt::PlainText) << pLabel->objectName().toStdString();
            ws.EndModal(w, IDOK);
        });
        logic.DoModal();
    }
    EXPECT_GT(nLabels, 10);
    CQtWindowSystem ws;
    bool bSeen = false;
    Inside([&] {
        for (QWidget* pTop : QApplication::topLevelWidgets()) {
            if (auto* pBox = qobject_cast<QMessageBox*>(pTop); pBox && pBox->isVisible()) {
                bSeen = true;
                EXPECT_EQ(pBox->textFormat(), Qt::PlainText);
                EXPECT_EQ(pBox->text(), QStringLiteral("<b>x</b>"));
                pBox->done(0);
            }
        }
    });
    ws.ShowMessageBox("<b>x</b>");
    EXPECT_TRUE(bSeen);
}
} // namespace

#include "ui/WindowLogic.h"
#include "ui/qt/QtDialog.h"
#include "ui/qt/QtWindowSystem.h"

#include <QLabel>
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
        auto* pLabel = ws.Dialog(EWindow::History)->findChild<QLabel*>("ctl_1022");
        EXPECT_EQ(pLabel->palette().color(QPalette::WindowText), QColor(255, 0, 0));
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
} // namespace

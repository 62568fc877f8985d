// What the program's windows are to a window manager: boxes and windows above the window they come from,
// a pop-up that leaves the keyboard with the program in use, and texts that fit at 1.5x text scaling.
// The parent test starts Xvfb with openbox and runs the OnX11 tests again in a child on that display.
#include "support/ChildProcess.h"
#include "support/XServer.h"
#include "ui/WindowLogic.h"
#include "ui/qt/QtDialog.h"
#include "ui/qt/QtWindowSystem.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {
// Everything a command prints, up to its end (bounded).
std::string Output(const std::string& strExe, const std::vector<std::string>& args,
                   const std::vector<std::string>& env = {})
{
    CChildProcess command(strExe, args, "", env);
    std::string strOut = command.ReadUntil("\x01", 5000);
    command.Wait(5000);
    return strOut;
}

// The window ids of a root window property, in its order (for the stacking list: bottom first).
std::vector<unsigned long> RootWindows(const char* pszProperty)
{
    std::string strOut = Output("/usr/bin/xprop", {"-root", "-notype", pszProperty});
    std::vector<unsigned long> ids;
    for (size_t n = strOut.find("0x"); n != std::string::npos; n = strOut.find("0x", n + 2))
        ids.push_back(std::stoul(strOut.substr(n), nullptr, 16));
    return ids;
}

long StackPosition(unsigned long id)
{
    std::vector<unsigned long> stack = RootWindows("_NET_CLIENT_LIST_STACKING");
    auto it = std::find(stack.begin(), stack.end(), id);
    return it == stack.end() ? -1 : it - stack.begin();
}

unsigned long ActiveWindow()
{
    std::vector<unsigned long> active = RootWindows("_NET_ACTIVE_WINDOW");
    return active.empty() ? 0 : active.front();
}

bool OnX11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

TEST(WindowManager, OnX11TestsUnderOpenbox)
{
    CXServer xserver("1024x768x24");
    ASSERT_FALSE(xserver.Display().empty()) << "Xvfb started";
    const std::string strDisplay = "DISPLAY=" + xserver.Display();
    CChildProcess openbox("/usr/bin/openbox", {"--sm-disable"}, "", {strDisplay});
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return Output("/usr/bin/xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}, {strDisplay}).find("window id") !=
                   std::string::npos;
        },
        10000))
        << "openbox manages the display";
    // Text scaling of 1.5 is a font resolution of 144 dpi, which desktops publish as the X resource Xft.dpi.
    // Qt would scale whole windows by 1.5 for it; without that, only the fonts grow, and the windows, laid
    // out in units of their font, with them: the harder case for a text that must fit.
    Output("/usr/bin/xprop", {"-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER", "Xft.dpi:\t144\n"},
           {strDisplay});
    CChildProcess tests(std::filesystem::read_symlink("/proc/self/exe").string(),
                        {"--gtest_filter=OnX11.*:StringTable/LongestTexts.*:TextsFit.*"}, "",
                        {strDisplay, "QT_QPA_PLATFORM=xcb", "VORN_GUI_TESTS_ON_X11=1", "QT_ENABLE_HIGHDPI_SCALING=0"});
    std::string strOut = tests.ReadUntil("tests ran", 120000);
    tests.ReadUntil("\x01", 5000);
    EXPECT_EQ(tests.Wait(10000), 0) << strOut;
    EXPECT_EQ(strOut.find("SKIPPED"), std::string::npos) << strOut;
}

// The texts-fit tests of this run see text scaled by 1.5.
TEST(OnX11, TextScalingIsInEffect)
{
    if (!OnX11())
        GTEST_SKIP() << "runs on the X server of WindowManager.OnX11TestsUnderOpenbox";
    EXPECT_EQ(QGuiApplication::primaryScreen()->logicalDotsPerInchY(), 144.0);
}

class CIdleLogic : public CWindowLogic {
public:
    using CWindowLogic::CWindowLogic;
};

TEST(OnX11, MessageBoxFromTheWarningsWindowIsAboveIt)
{
    if (!OnX11())
        GTEST_SKIP() << "runs on the X server of WindowManager.OnX11TestsUnderOpenbox";
    CQtWindowSystem ws;
    CIdleLogic wait(ws, EWindow::Wait);
    QTimer::singleShot(0, [&] {
        CQtDialog* pWait = ws.Dialog(EWindow::Wait);
        ASSERT_NE(pWait, nullptr);
        const unsigned long idWait = pWait->winId();
        EXPECT_TRUE(QTest::qWaitFor([&] { return StackPosition(idWait) >= 0; }, 5000));
        QTimer::singleShot(0, [&] {
            auto* pBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(pBox, nullptr);
            const unsigned long idBox = pBox->winId();
            EXPECT_TRUE(QTest::qWaitFor([&] { return StackPosition(idBox) > StackPosition(idWait); }, 5000))
                << "the box is above the window kept on top";
            pBox->accept();
        });
        ws.ShowMessageBox("Orvane监控告警客户端设置开机自动启动失败");
        ws.EndModal(EWindow::Wait, IDOK);
    });
    wait.DoModal();
}

TEST(OnX11, WindowOpenedFromTheWarningsWindowIsAboveIt)
{
    if (!OnX11())
        GTEST_SKIP() << "runs on the X server of WindowManager.OnX11TestsUnderOpenbox";
    CQtWindowSystem ws;
    CIdleLogic wait(ws, EWindow::Wait);
    CIdleLogic history(ws, EWindow::History);
    QTimer::singleShot(0, [&] {
        const unsigned long idWait = ws.Dialog(EWindow::Wait)->winId();
        EXPECT_TRUE(QTest::qWaitFor([&] { return StackPosition(idWait) >= 0; }, 5000));
        QTimer::singleShot(0, [&] {
            const unsigned long idHistory = ws.Dialog(EWindow::History)->winId();
            EXPECT_TRUE(QTest::qWaitFor([&] { return StackPosition(idHistory) > StackPosition(idWait); }, 5000))
                << "the history viewer is above the window kept on top";
            ws.EndModal(EWindow::History, IDOK);
        });
        history.DoModal();
        ws.EndModal(EWindow::Wait, IDOK);
    });
    wait.DoModal();
}

TEST(OnX11, PopUpLeavesTheKeyboardWithTheProgramInUse)
{
    if (!OnX11())
        GTEST_SKIP() << "runs on the X server of WindowManager.OnX11TestsUnderOpenbox";
    CQtWindowSystem ws;
    CIdleLogic wait(ws, EWindow::Wait);
    QTimer::singleShot(0, [&] {
        CQtDialog* pWait = ws.Dialog(EWindow::Wait);
        ASSERT_NE(pWait, nullptr);
        const unsigned long idWait = pWait->winId();
        // Shown by the run of a program in use, the window takes the keyboard; that must be over first.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return StackPosition(idWait) >= 0 &&
                       (ActiveWindow() == idWait || QGuiApplication::applicationState() != Qt::ApplicationActive);
            },
            5000));
        ws.ShowWindow(EWindow::Wait, false);
        // Another program, where the user types.
        CChildProcess other("/usr/bin/xmessage", {"-name", "other", "typing here"});
        unsigned long idOther = 0;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                std::string strIds = Output("/usr/bin/xdotool", {"search", "--onlyvisible", "--classname", "other"});
                idOther = strIds.empty() ? 0 : std::stoul(strIds);
                return idOther != 0 && StackPosition(idOther) >= 0;
            },
            5000));
        // The user clicks it: a window manager may keep a new window from taking the focus from the program
        // that had it last.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                if (ActiveWindow() != idOther)
                    Output("/usr/bin/xdotool", {"windowactivate", std::to_string(idOther)});
                return ActiveWindow() == idOther && QGuiApplication::applicationState() != Qt::ApplicationActive;
            },
            5000))
            << "the other program has the keyboard";

        ws.ShowWindow(EWindow::Wait, true); // a warning pops the window up
        EXPECT_TRUE(QTest::qWaitFor([&] { return StackPosition(idWait) > StackPosition(idOther); }, 5000)) << "on top";
        QTest::qWait(300); // a focus change, if one were coming, would come meanwhile
        EXPECT_EQ(ActiveWindow(), idOther) << "the keyboard stays with the other program";

        // The program itself in use (another of its windows has the keyboard): the window it shows takes
        // the keyboard as before.
        ws.ShowWindow(EWindow::Wait, false);
        QWidget own;
        own.setWindowTitle(QStringLiteral("own"));
        own.resize(200, 100);
        own.show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return StackPosition(own.winId()) >= 0; }, 5000));
        Output("/usr/bin/xdotool", {"windowactivate", std::to_string(own.winId())}); // the user clicks it
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return ActiveWindow() == own.winId() && QGuiApplication::applicationState() == Qt::ApplicationActive;
            },
            5000));
        ws.ShowWindow(EWindow::Wait, true);
        EXPECT_TRUE(QTest::qWaitFor([&] { return ActiveWindow() == idWait; }, 5000));
        ws.EndModal(EWindow::Wait, IDOK);
    });
    wait.DoModal();
}
} // namespace

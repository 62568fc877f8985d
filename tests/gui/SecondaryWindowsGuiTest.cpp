// The settings window, the history viewer and the About box on the real Qt window system. Each test also
// saves a picture of its window into the current directory, for people to look at.
#include "app/AppMessageBox.h"
#include "app/ProgramVersion.h"
#include "app/vornConfig.h"
#include "gui/GuiSteps.h"
#include "support/TempDir.h"
#include "ui/DialogAbout.h"
#include "ui/DialogSetting.h"
#include "ui/DialogWarnHistory.h"
#include "ui/qt/QtDialog.h"
#include "ui/qt/QtWindowSystem.h"
#include "ui/WarnHistory.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {
// Queues fn on a zero-delay single-shot timer, so it runs only once an event loop turns; each test
// calls it just before DoModal, so fn acts on the window while that modal run keeps it open.
void Inside(std::function<void()> fn)
{
    QTimer::singleShot(0, std::move(fn));
}

// A mouse click where a user would click a check box: on its indicator.
void ClickCheckBox(QCheckBox* pBox)
{
    // The indicator sits at the left edge, so x is fixed at 6 and y is the vertical middle: a box
    // 20 pixels high is clicked at (6, 10).
    QTest::mouseClick(pBox, Qt::LeftButton, {}, QPoint(6, pBox->height() / 2));
}

// A private XDG_CONFIG_HOME and recorded message boxes for the life of the object.
class CConfigHome {
public:
    // Points XDG_CONFIG_HOME at the temp dir's config folder, so the settings store and the
    // autostart entry that the code under test writes land there, and records the text of every
    // message box in m_boxes.
    CConfigHome()
    {
        if (const char* psz = std::getenv("XDG_CONFIG_HOME"))
            m_old = psz;
        setenv("XDG_CONFIG_HOME", Path().c_str(), 1);
        SetMessageBoxHandler([this](std::string_view strText) { m_boxes.emplace_back(strText); });
    }
    // The handler is cleared first because its lambda captures this and must not outlive the
    // object; the variable then goes back to its old value, or is removed if there was none.
    ~CConfigHome()
    {
        SetMessageBoxHandler({});
        if (m_old)
            setenv("XDG_CONFIG_HOME", m_old->c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }
    fs::path Path() const { return m_dir.Path() / "config"; }

    CTempDir m_dir;
    // Empty when the variable was unset, which the destructor keeps apart from a variable that was
    // set to an empty string.
    std::optional<std::string> m_old;
    std::vector<std::string> m_boxes;
};

TEST(SecondaryWindows, SettingsTickedAndSavedReachTheStoreAndTheAutostartEntry)
{
    CConfigHome home;
    CvornConfig config;
    config.m_strRunEnv = "guitest";
    // The space in this path checks that the autostart entry carries the whole path.
    config.m_strModulePath = "/opt/vorn notify/vornNotify";
    // Both paths follow from m_strRunEnv: the store sits under vornNotify and the entry under
    // autostart, each named after "guitest".
    const fs::path store = home.Path() / "vornNotify" / "guitest.settings";
    const fs::path entry = home.Path() / "autostart" / "guitest_sys_auto_login.desktop";
    CQtWindowSystem ws;

    // Switch start-with-the-system on.
    {
        CDialogSetting dlg(ws, config);
        Inside([&] {
            CQtDialog* pDialog = ws.Dialog(EWindow::Setting);
            ASSERT_NE(pDialog, nullptr);
            EXPECT_EQ(pDialog->windowTitle(), QString::fromUtf8("Orvane监控系统告警客户端 - 设 置"));
            auto* pSysStart = pDialog->findChild<QCheckBox*>("ctl_1017");
            ASSERT_NE(pSysStart, nullptr);
            EXPECT_EQ(pSysStart->text(), QString::fromUtf8("开机自动运行Orvane告警客户端"));
            EXPECT_FALSE(pSysStart->isChecked());
            EXPECT_TRUE(pDialog->findChild<QCheckBox*>("ctl_1020")->isChecked()); // the sound is on by default
            ClickCheckBox(pSysStart);
            EXPECT_TRUE(pSysStart->isChecked());
            SavePicture(pDialog, "window_setting.png");
            // ctl_1 is the button that ends the run with IDOK, which DoModal then returns.
            QTest::mouseClick(pDialog->findChild<QPushButton*>("ctl_1"), Qt::LeftButton);
        });
        ASSERT_EQ(dlg.DoModal(), IDOK);
        EXPECT_EQ(dlg.m_bCheckSysStart, 1);
        // Writing happens only here, after the dialog has ended, so the store and the entry are
        // checked against what this call saved.
        config.SaveDialogConfig(dlg);
    }
    EXPECT_EQ(config.m_bSystemLoginStart, 1);
    EXPECT_NE(CTempDir::ReadFile(store).find("int sys_login_start 1"), std::string::npos) << CTempDir::ReadFile(store);
    ASSERT_TRUE(fs::exists(entry));
    EXPECT_NE(CTempDir::ReadFile(entry).find("/opt/vorn notify/vornNotify"), std::string::npos);

    // Cancel after a change keeps everything; switching it off again removes the entry.
    {
        CDialogSetting dlg(ws, config);
        Inside([&] {
            auto* pSysStart = ws.Dialog(EWindow::Setting)->findChild<QCheckBox*>("ctl_1017");
            EXPECT_TRUE(pSysStart->isChecked());
            ClickCheckBox(pSysStart);
            // ctl_2 ends the run with IDCANCEL, and SaveDialogConfig is not called, so the
            // unticking is dropped.
            QTest::mouseClick(ws.Dialog(EWindow::Setting)->findChild<QPushButton*>("ctl_2"), Qt::LeftButton);
        });
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    }
    // The cancelled change left the entry in place.
    EXPECT_TRUE(fs::exists(entry));
    {
        CDialogSetting dlg(ws, config);
        Inside([&] {
            ClickCheckBox(ws.Dialog(EWindow::Setting)->findChild<QCheckBox*>("ctl_1017"));
            // Enter on the dialog acts like the OK button, as the IDOK result below shows.
            QTest::keyClick(ws.Dialog(EWindow::Setting), Qt::Key_Return); // Enter saves
        });
        ASSERT_EQ(dlg.DoModal(), IDOK);
        config.SaveDialogConfig(dlg);
    }
    EXPECT_NE(CTempDir::ReadFile(store).find("int sys_login_start 0"), std::string::npos);
    EXPECT_FALSE(fs::exists(entry));
    // Neither save raised a message box.
    EXPECT_TRUE(home.m_boxes.empty());
}

// A stored 2 shows as an indeterminate box; the user's clicks then switch it on and off, as a two-state box.
TEST(SecondaryWindows, IndeterminateBoxTogglesBetweenOnAndOff)
{
    CvornConfig config;
    // A stored 2 is the third, indeterminate state of the box.
    config.m_bReceWarnPopDlg = 2;
    CQtWindowSystem ws;
    CDialogSetting dlg(ws, config);
    std::vector<int> states;
    Inside([&] {
        auto* pBox = ws.Dialog(EWindow::Setting)->findChild<QCheckBox*>("ctl_1019");
        states.push_back(ws.GetCheck(EWindow::Setting, 1019));
        for (int i = 0; i < 3; ++i) {
            ClickCheckBox(pBox);
            states.push_back(ws.GetCheck(EWindow::Setting, 1019));
        }
        ws.EndModal(EWindow::Setting, IDCANCEL);
    });
    dlg.DoModal();
    // The box starts at 2 and the clicks give 1, 0, 1: once the user has clicked it, it never
    // returns to 2.
    EXPECT_EQ(states, (std::vector<int>{2, 1, 0, 1}));
}

TEST(SecondaryWindows, HistoryItemClickedWithTheMouseIsMarkedRead)
{
    CTempDir dir;
    CvornConfig config;
    config.m_strHistoryDir = dir.Str();
    CWarnHistory history(config);
    history.AddWarnHistory(1700000000, 1001, "\xB4\xC5\xC5\xCC\xD2\xD1\xC2\xFA;/var 98%"); // 磁盘已满
    history.AddWarnHistory(1700000060, 1002, "CPU load 12.5");
    history.AddWarnHistory(1700000120, 1003, "link down");
    int nCountChanged = 0;
    CQtWindowSystem ws;
    // The callback counts calls and is checked at the end to have run no time at all in this test.
    CDialogWarnHistory dlg(ws, history, config, "zhangsan", [&] { ++nCountChanged; });
    Inside([&] {
        CQtDialog* pDialog = ws.Dialog(EWindow::History);
        ASSERT_NE(pDialog, nullptr);
        auto* pList = pDialog->findChild<QListWidget*>("ctl_1024");
        ASSERT_NE(pList, nullptr);
        ASSERT_EQ(pList->count(), 3);
        // The third row holds alarm 1001, the first one added; every row starts out unread.
        EXPECT_TRUE(pList->item(2)->text().endsWith(QString::fromUtf8("未读")));
        EXPECT_EQ(pDialog->findChild<QGroupBox*>("ctl_1021")->title(), QString::fromUtf8(" 欢迎您：zhangsan "));
        auto* pDetail = pDialog->findChild<QPlainTextEdit*>("ctl_1025");
        // Keyboard moves select items without acting on them.
        pList->setFocus();
        // Moving with the keyboard changes the current row and the detail text, but the checks
        // below show that it marks nothing as read.
        QTest::keyClick(pList, Qt::Key_Down);
        QTest::keyClick(pList, Qt::Key_Down);
        EXPECT_NE(pList->currentRow(), -1);
        EXPECT_TRUE(pDetail->toPlainText().contains(QString::fromUtf8("告警ID：1003")));
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(pList->item(i)->text().endsWith(QString::fromUtf8(" - 未读"))) << i;
        // Mouse clicks on a list go to its viewport, so the point is the centre of the third row's
        // rectangle in viewport coordinates.
        QTest::mouseClick(pList->viewport(), Qt::LeftButton, {}, pList->visualItemRect(pList->item(2)).center());
        EXPECT_TRUE(pList->item(2)->text().startsWith(QString::fromUtf8("3、1001 - ")));
        EXPECT_TRUE(pList->item(2)->text().endsWith(QString::fromUtf8(" - 已读")))
            << pList->item(2)->text().toStdString();
        EXPECT_TRUE(pList->item(0)->text().endsWith(QString::fromUtf8(" - 未读")));
        const QString strDetail = pDetail->toPlainText();
        // The detail shows the alarm content on separate lines, each beginning with "> ".
        EXPECT_TRUE(strDetail.contains(QString::fromUtf8("告警ID：1001\n告警内容：\n> 磁盘已满\n>/var 98%")))
            << strDetail.toStdString();
        SavePicture(pDialog, "window_history.png");
        QTest::mouseClick(pDialog->findChild<QPushButton*>("ctl_1"), Qt::LeftButton);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    // Only the row clicked with the mouse is stored as read; row 0 stays unread.
    EXPECT_EQ(history.GetAt(2)->m_bRead, 1);
    EXPECT_EQ(history.GetAt(0)->m_bRead, 0);
    EXPECT_EQ(nCountChanged, 0);
}

TEST(SecondaryWindows, AboutBoxShowsTheIconAndEndsWithOk)
{
    CQtWindowSystem ws;
    CDialogAbout dlg(ws);
    Inside([&] {
        CQtDialog* pDialog = ws.Dialog(EWindow::About);
        ASSERT_NE(pDialog, nullptr);
        EXPECT_EQ(pDialog->windowTitle(), QString::fromUtf8("关于-Orvane监控系统告警客户端"));
        bool bIcon = false, bName = false, bVersion = false;
        for (QLabel* pLabel : pDialog->findChildren<QLabel*>()) {
            // A label with a non-null pixmap is taken as the icon.
            bIcon = bIcon || !pLabel->pixmap().isNull();
            bName = bName || pLabel->text() == QString::fromUtf8("Orvane监控 Linux 告警客户端");
            // The version label must equal "版本 " followed by PROGRAM_VERSION.
            bVersion = bVersion || pLabel->text() == QString::fromUtf8("版本 ") + QString::fromLatin1(PROGRAM_VERSION);
        }
        EXPECT_TRUE(bIcon);
        EXPECT_TRUE(bName);
        EXPECT_TRUE(bVersion) << "the version that --version prints";
        SavePicture(pDialog, "window_about.png");
        QTest::mouseClick(pDialog->findChild<QPushButton*>("ctl_1"), Qt::LeftButton);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
}
} // namespace

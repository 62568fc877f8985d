// What a screen reader gets from the real windows: Qt's accessibility interfaces of every window the user
// works in, walked in process. Every control a user can operate has a name, an edit or a list is named by
// its caption, and the warning text box gives its text.
#include "ui/DialogTemplates.h"
#include "ui/WindowLogic.h"
#include "ui/qt/QtDialog.h"
#include "ui/qt/QtWindowSystem.h"

#include <QAccessible>
#include <QTimer>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace {
// Roles a user can act on. Walk records only these, and the test compares that count with the
// template's controls that are not Label, GroupBox, Icon or Frame, so a role left out here, or a
// new control kind, makes the two counts differ.
bool IsOperable(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::EditableText:
    case QAccessible::CheckBox:
    case QAccessible::PushButton:
    case QAccessible::List:
    case QAccessible::ComboBox:
    case QAccessible::RadioButton:
    case QAccessible::SpinBox:
    case QAccessible::Slider:
        return true;
    default:
        return false;
    }
}

// Operable controls below p, as (object name, accessible name).
void Walk(QAccessibleInterface* p, std::vector<std::pair<std::string, std::string>>& found)
{
    // Depth first over every child, so controls nested inside group boxes or frames are found too;
    // a child the interface returns as null is skipped rather than dereferenced.
    for (int i = 0; i < p->childCount(); ++i) {
        QAccessibleInterface* pChild = p->child(i);
        if (!pChild)
            continue;
        // Only operable roles are recorded, but the walk still descends below every child. A
        // control without a QObject is listed as "?", and the name is trimmed, so a name of only
        // spaces counts as empty.
        if (IsOperable(pChild->role()))
            found.emplace_back(pChild->object() ? pChild->object()->objectName().toStdString() : "?",
                               pChild->text(QAccessible::Name).trimmed().toStdString());
        Walk(pChild, found);
    }
}

// One window under test; pszName becomes the suffix of the generated test name.
struct CWindowCase {
    const char* pszName;
    EWindow window;
    // Control ids such as 1002, each with the exact text its accessible name must equal.
    std::vector<std::pair<int, std::string>> captioned; // edits and lists with the caption that names them
};

class AccessibleWindow : public ::testing::TestWithParam<CWindowCase> {};

// The checks run from a zero-delay timer, so they happen inside DoModal's event loop once the
// window exists; EndModal with IDOK ends that loop, and the last line checks that DoModal returned
// IDOK.
TEST_P(AccessibleWindow, EveryOperableControlHasAName)
{
    const CWindowCase& c = GetParam();
    CQtWindowSystem ws;
    CWindowLogic logic(ws, c.window);
    QTimer::singleShot(0, [&] {
        CQtDialog* pDialog = ws.Dialog(c.window);
        ASSERT_NE(pDialog, nullptr);
        QAccessibleInterface* pWindow = QAccessible::queryAccessibleInterface(pDialog);
        ASSERT_NE(pWindow, nullptr);
        // The window's own accessible name must be its title.
        EXPECT_EQ(pWindow->text(QAccessible::Name), pDialog->windowTitle());
        std::vector<std::pair<std::string, std::string>> found;
        Walk(pWindow, found);
        size_t nOperable = 0;
        // Each bool adds 0 or 1. For example, a template with two edits, one button and three
        // labels gives 3.
        for (const CCtrlTemplate& t : GetDialogTemplate(c.window).controls)
            nOperable += t.kind != ECtrlKind::Label && t.kind != ECtrlKind::GroupBox && t.kind != ECtrlKind::Icon &&
                         t.kind != ECtrlKind::Frame;
        // Equality fails both when a control is missing from the tree and when the tree holds
        // extra operable items.
        EXPECT_EQ(found.size(), nOperable) << "every operable control of the layout is in the tree";
        for (const auto& [strObject, strName] : found)
            EXPECT_FALSE(strName.empty()) << strObject << " has no accessible name";
        for (const auto& [nId, strCaption] : c.captioned) {
            // A captioned control must carry its caption as its name exactly, including the
            // full-width colon.
            QAccessibleInterface* pCtrl = QAccessible::queryAccessibleInterface(pDialog->Control(nId));
            ASSERT_NE(pCtrl, nullptr) << nId;
            EXPECT_EQ(pCtrl->text(QAccessible::Name).toStdString(), strCaption) << nId;
        }
        ws.EndModal(c.window, IDOK);
    });
    EXPECT_EQ(logic.DoModal(), IDOK);
}

// Settings has no captioned controls, so only the title, count and non-empty checks apply to it.
INSTANTIATE_TEST_SUITE_P(
    Windows, AccessibleWindow,
    ::testing::Values(
        CWindowCase{"Login", EWindow::Login, {{1002, "用户名："}, {1003, "密 码："}}},
        CWindowCase{"CurrentWarnings", EWindow::Wait, {{1010, "收到以下告警，请即时登录网站控制台处理："}}},
        CWindowCase{"History", EWindow::History, {{1025, "所选告警信息如下："}, {1024, "最近告警历史列表"}}},
        CWindowCase{"Settings", EWindow::Setting, {}}),
    [](const auto& info) { return std::string(info.param.pszName); });

// Two modal runs follow one another on the same window system, each with its own zero-delay timer.
TEST(AccessibleText, WarningTextIsReadableAndThePasswordIsNot)
{
    CQtWindowSystem ws;
    CWindowLogic wait(ws, EWindow::Wait);
    QTimer::singleShot(0, [&] {
        ws.ShowControl(EWindow::Wait, 1010, true);
        // The text is set with CRLF, and the read-back expects a single "\n", so the box must
        // store each line break as one newline.
        ws.SetControlText(EWindow::Wait, 1010, "1、磁盘告警\r\n/data 使用率 95%");
        QAccessibleInterface* pText = QAccessible::queryAccessibleInterface(ws.Dialog(EWindow::Wait)->Control(1010));
        ASSERT_NE(pText, nullptr);
        ASSERT_NE(pText->textInterface(), nullptr);
        QAccessibleTextInterface* pRead = pText->textInterface();
        EXPECT_EQ(pRead->text(0, pRead->characterCount()), QString::fromUtf8("1、磁盘告警\n/data 使用率 95%"));
        ws.EndModal(EWindow::Wait, IDOK);
    });
    EXPECT_EQ(wait.DoModal(), IDOK);

    CWindowLogic login(ws, EWindow::Login);
    QTimer::singleShot(0, [&] {
        ws.SetControlText(EWindow::Login, 1003, "secret77");
        QAccessibleInterface* pPassword =
            QAccessible::queryAccessibleInterface(ws.Dialog(EWindow::Login)->Control(1003));
        ASSERT_NE(pPassword, nullptr);
        // Neither the Value text nor, where it exists, the text interface may contain the typed
        // password; a password field without a text interface passes.
        EXPECT_FALSE(pPassword->text(QAccessible::Value).contains(QStringLiteral("secret77")));
        if (QAccessibleTextInterface* pRead = pPassword->textInterface()) {
            EXPECT_FALSE(pRead->text(0, pRead->characterCount()).contains(QStringLiteral("secret77")));
        }
        ws.EndModal(EWindow::Login, IDOK);
    });
    EXPECT_EQ(login.DoModal(), IDOK);
}
} // namespace

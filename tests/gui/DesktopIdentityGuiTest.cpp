// The program's identity towards the desktop, on the real toolkit offscreen: the desktop entry it names and
// the toolkit's own texts in Chinese. Installing the translation once is harmless for the other tests of this
// binary, which check the program's own texts only.
#include "ui/qt/QtDesktopIdentity.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <gtest/gtest.h>
#include <memory>

namespace {
class DesktopIdentity : public ::testing::Test {
protected:
    static void SetUpTestSuite() { SetUpDesktopIdentity(*qApp); }
};

TEST_F(DesktopIdentity, NamesTheDesktopEntry)
{
    EXPECT_EQ(QGuiApplication::desktopFileName(), QStringLiteral("net.vornnotify.vornNotify"));
}

TEST_F(DesktopIdentity, ToolkitButtonsAndMenusSpeakChinese)
{
    QMessageBox box(QMessageBox::Information, QStringLiteral("vornNotify"), QStringLiteral("text"),
                    QMessageBox::Ok);
    ASSERT_NE(box.button(QMessageBox::Ok), nullptr);
    EXPECT_EQ(box.button(QMessageBox::Ok)->text(), QString::fromUtf8("确定"));

    QLineEdit edit;
    std::unique_ptr<QMenu> pMenu(edit.createStandardContextMenu());
    ASSERT_FALSE(pMenu->actions().isEmpty());
    bool bHasPaste = false;
    for (QAction* pAction : pMenu->actions())
        bHasPaste = bHasPaste || pAction->text().startsWith(QString::fromUtf8("粘贴"));
    EXPECT_TRUE(bHasPaste) << "the edit field's context menu offers 粘贴";
}
} // namespace

// The windows as an operator meets them: a long warning can be read to its end, the fixed colours and the
// warning's grey stand out from the window under a light and a dark palette, texts fit their controls,
// Enter and the menu keys do what they say.
#include "res/StringTable.h"
#include "ui/ColorContrast.h"
#include "ui/WindowLogic.h"
#include "ui/qt/QtColorLabel.h"
#include "ui/qt/QtDialog.h"
#include "ui/qt/QtWindowSystem.h"

#include <QApplication>
#include <QGroupBox>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QWheelEvent>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {
// Records each command and context-menu request instead of acting on it, so a test can check
// exactly what Enter or a menu key asked the window for.
class CCommandLogic : public CWindowLogic {
public:
    using CWindowLogic::CWindowLogic;
    std::vector<int> commands;
    int nContextMenus = 0;
    void OnCommand(int nId) override { commands.push_back(nId); }
    void OnContextMenu() override { ++nContextMenus; }
};

// Runs window w and calls fn inside its modal run; the run ends when fn returns.
void WhileRunning(CQtWindowSystem& ws, CWindowLogic& logic, const std::function<void(CQtDialog&)>& fn)
{
    // Queued before DoModal, so it runs once the modal loop has started and the dialog exists;
    // EndModal then ends the run with IDCANCEL even when fn returned early through a failed
    // ASSERT, which leaves only fn's lambda.
    QTimer::singleShot(0, [&] {
        CQtDialog* pDialog = ws.Dialog(logic.Window());
        // With no dialog the failure is recorded, fn is skipped and the run is still ended, so
        // DoModal cannot hang.
        EXPECT_NE(pDialog, nullptr);
        if (pDialog)
            fn(*pDialog);
        ws.EndModal(logic.Window(), IDCANCEL);
    });
    logic.DoModal();
}

// Focus changes reach the controls (and a button's default state) only in the active window.
bool Activated(QWidget& window)
{
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
}

uint32_t Rgb(const QColor& color)
{
    // QColor::rgb() carries the alpha in its top byte; masking it leaves 0xRRGGBB, the form the
    // RGB_ constants and ContrastRatio compare, e.g. opaque white 0xFFFFFFFF becomes 0xFFFFFF.
    return color.rgb() & 0xFFFFFF;
}

// A warning of about 512 bytes in GBK: one line per event, as the service writes them.
std::string LongWarning()
{
    // Sixteen numbered lines, each ending in CRLF.
    std::string strText;
    for (int i = 1; i <= 16; ++i)
        strText += std::to_string(i) + "、磁盘告警：/data 使用率 95%\r\n";
    // The last line has no line break, so the document's last block is this text and the scroll
    // test can look for it on screen.
    return strText + "最后一行";
}

// pszName becomes the suffix of the generated test name; nCtrl is the id of the text box in that
// window.
struct CTextBoxCase {
    const char* pszName;
    EWindow window;
    int nCtrl;
};

class WarningTextBox : public ::testing::TestWithParam<CTextBoxCase> {};

TEST_P(WarningTextBox, LongTextScrollsToItsLastLineAndShortTextShowsNoScrollBar)
{
    const CTextBoxCase& c = GetParam();
    CQtWindowSystem ws;
    CCommandLogic logic(ws, c.window);
    WhileRunning(ws, logic, [&](CQtDialog& dialog) {
        auto* pBox = qobject_cast<QPlainTextEdit*>(dialog.Control(c.nCtrl));
        ASSERT_NE(pBox, nullptr);
        // The box is shown first so that whether its scroll bar appears depends only on the text.
        ws.ShowControl(c.window, c.nCtrl, true);
        EXPECT_EQ(pBox->focusPolicy(), Qt::NoFocus) << "read-only: it never takes the keyboard";
        EXPECT_EQ(pBox->textInteractionFlags(), Qt::NoTextInteraction) << "nothing can be selected";

        ws.SetControlText(c.window, c.nCtrl, "1、磁盘告警");
        // Polled for up to 1000 ms because the scroll range is updated after the new text is laid
        // out; a maximum of 0 means the whole text fits.
        EXPECT_TRUE(QTest::qWaitFor([&] { return pBox->verticalScrollBar()->maximum() == 0; }, 1000));
        EXPECT_FALSE(pBox->verticalScrollBar()->isVisible());

        ws.SetControlText(c.window, c.nCtrl, LongWarning());
        EXPECT_TRUE(QTest::qWaitFor([&] { return pBox->verticalScrollBar()->isVisible(); }, 1000));
        QScrollBar* pBar = pBox->verticalScrollBar();
        EXPECT_EQ(pBar->value(), 0);
        const QPoint inside = pBox->viewport()->rect().center();
        // At most 20 wheel steps, stopping as soon as the bar reaches its maximum, so an endless
        // scroll cannot loop forever.
        for (int i = 0; i < 20 && pBar->value() < pBar->maximum(); ++i) {
            // An angle delta of (0, -120) is one notch of a wheel turned towards the user, which
            // scrolls down; the pixel delta stays empty.
            QWheelEvent wheel(inside, pBox->viewport()->mapToGlobal(inside), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(pBox->viewport(), &wheel);
        }
        EXPECT_EQ(pBar->value(), pBar->maximum()) << "the wheel scrolls to the end";
        // The cursor at the start of the last block gives that line's rectangle in viewport
        // coordinates, which the next check compares with the visible area.
        const QRect lastLine = pBox->cursorRect(QTextCursor(pBox->document()->lastBlock()));
        EXPECT_TRUE(pBox->viewport()->rect().contains(lastLine)) << "the last line is on screen";
    });
}

// The lambda names each instance after its case, e.g.
// Boxes/WarningTextBox.LongTextScrollsToItsLastLineAndShortTextShowsNoScrollBar/CurrentWarnings.
INSTANTIATE_TEST_SUITE_P(Boxes, WarningTextBox,
                         ::testing::Values(CTextBoxCase{"CurrentWarnings", EWindow::Wait, 1010},
                                           CTextBoxCase{"HistoryDetail", EWindow::History, 1025}),
                         [](const auto& info) { return std::string(info.param.pszName); });

// The palette of a desktop: the window colour its windows and (disabled) text boxes are drawn on.
struct CPaletteCase {
    const char* pszName;
    QColor window;
    QColor text;
};

// Installs a desktop's palette for one test and restores the saved one in the destructor, so later
// tests see the palette they started with.
class PaletteColours : public ::testing::TestWithParam<CPaletteCase> {
protected:
    PaletteColours() : saved(QApplication::palette())
    {
        // The two-colour QPalette constructor takes the window text and the window colour and
        // derives the remaining roles from them.
        QPalette palette(GetParam().text, GetParam().window);
        // darker(110) divides the window colour's brightness by 1.1, giving text boxes a base a
        // little darker than the window.
        palette.setColor(QPalette::Base, GetParam().window.darker(110));
        QApplication::setPalette(palette);
    }
    ~PaletteColours() override { QApplication::setPalette(saved); }
    QPalette saved;
};

TEST_P(PaletteColours, FixedColoursAndTheWarningsGreyStandOutFromTheWindow)
{
    // Picks which rule applies below: a dark window only needs enough contrast, a light one must
    // show the colours unchanged.
    const bool bDark = IsDarkBackground(Rgb(GetParam().window));
    CQtWindowSystem ws;
    CCommandLogic logic(ws, EWindow::Wait);
    WhileRunning(ws, logic, [&](CQtDialog& dialog) {
        const uint32_t dwWindow = Rgb(dialog.palette().color(QPalette::Window));
        // Checks that the dialog really took the installed palette, since every contrast below is
        // measured against it.
        ASSERT_EQ(dwWindow, Rgb(GetParam().window));
        // Blue, black and red are tried in turn; on a dark window the label may show another
        // colour, which must still reach MIN_TEXT_CONTRAST.
        for (uint32_t dwFixed : {RGB_BLUE, RGB_BLACK, RGB_RED}) {
            SCOPED_TRACE(dwFixed);
            ws.SetControlColor(EWindow::Wait, 1009, dwFixed);
            const uint32_t dwShown = Rgb(static_cast<CQtColorLabel*>(dialog.Control(1009))->TextColor());
            if (bDark)
                EXPECT_GE(ContrastRatio(dwShown, dwWindow), MIN_TEXT_CONTRAST);
            else
                EXPECT_EQ(dwShown, dwFixed) << "the colours as chosen on a light window";
        }
        // Colour set on control 1013 applies to a group box title, which is checked through its
        // palette instead of a label's text colour.
        ws.SetControlColor(EWindow::Wait, 1013, RGB_BLUE); // the welcome line is a group box's title
        const uint32_t dwTitle = Rgb(dialog.Control(1013)->palette().color(QPalette::WindowText));
        // On a light window the title must reach a ratio of 7.0, more than the minimum asked of it
        // on a dark one.
        EXPECT_GE(ContrastRatio(dwTitle, dwWindow), bDark ? MIN_TEXT_CONTRAST : 7.0);

        auto* pBox = qobject_cast<QPlainTextEdit*>(dialog.Control(1010));
        const QPalette& box = pBox->palette();
        // The warning text must be readable (at least MIN_TEXT_CONTRAST against the base) yet
        // below 7.0, so it still reads as a disabled grey.
        const uint32_t dwBoxText = Rgb(box.color(QPalette::Active, QPalette::Text));
        EXPECT_GE(ContrastRatio(dwBoxText, Rgb(box.color(QPalette::Active, QPalette::Base))), MIN_TEXT_CONTRAST);
        EXPECT_LT(ContrastRatio(dwBoxText, Rgb(box.color(QPalette::Active, QPalette::Base))), 7.0)
            << "still a grey that looks disabled, not the normal text colour";
        // The active base equal to the disabled base means the box is drawn on the disabled
        // background whatever the window's state.
        EXPECT_EQ(box.color(QPalette::Active, QPalette::Base), box.color(QPalette::Disabled, QPalette::Base))
            << "drawn on the disabled background";
    });
}

INSTANTIATE_TEST_SUITE_P(Desktops, PaletteColours,
                         ::testing::Values(CPaletteCase{"Light", QColor(0xEF, 0xEF, 0xEF), Qt::black},
                                           CPaletteCase{"BreezeDark", QColor(0x31, 0x36, 0x3B),
                                                        QColor(0xEF, 0xF0, 0xF1)}),
                         [](const auto& info) { return std::string(info.param.pszName); });

// The width a control needs to show its whole text. A push button's size hint has a style's minimum width
// in it, which says nothing about the text.
int NeededWidth(QWidget* pCtrl)
{
    // A button needs its text's advance plus the style's button margin on each side.
    if (auto* pButton = qobject_cast<QPushButton*>(pCtrl))
        return pButton->fontMetrics().horizontalAdvance(pButton->text()) +
               2 * pButton->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, pButton);
    // A group box title gets four average character widths beside its text for the frame pieces
    // around it.
    if (auto* pGroup = qobject_cast<QGroupBox*>(pCtrl)) // the title sits between two short pieces of frame
        return pGroup->fontMetrics().horizontalAdvance(pGroup->title()) + 4 * pGroup->fontMetrics().averageCharWidth();
    // For a label, the gap between its width and its contents rectangle (frame and margins) is
    // added to the text's advance.
    if (auto* pLabel = qobject_cast<QLabel*>(pCtrl))
        return pLabel->fontMetrics().horizontalAdvance(pLabel->text()) + pCtrl->width() -
               pLabel->contentsRect().width();
    // Any other control falls back to its size hint.
    return pCtrl->sizeHint().width();
}

struct CTextCase {
    const char* pszName;
    EWindow window;
    int nCtrl;
    std::string strText;
};

class LongestTexts : public ::testing::TestWithParam<CTextCase> {};

// The longest texts the program puts into each control: the string table's, with the widest values of their
// fields (counts of three digits, a user name of 32 characters, a time of day).
TEST_P(LongestTexts, FitTheirControl)
{
    const CTextCase& c = GetParam();
    CQtWindowSystem ws;
    CCommandLogic logic(ws, c.window);
    WhileRunning(ws, logic, [&](CQtDialog& dialog) {
        ws.SetControlText(c.window, c.nCtrl, c.strText);
        QWidget* pCtrl = dialog.Control(c.nCtrl);
        // The control must be wide enough for the text and must also end inside the dialog.
        EXPECT_LE(NeededWidth(pCtrl), pCtrl->width());
        EXPECT_LE(pCtrl->geometry().right(), dialog.width());
    });
}

// Fills a format's one string field; snprintf stops at 255 characters and always writes the
// terminator.
std::string Filled(const char* pszFormat, const char* pszValue)
{
    char szText[256];
    snprintf(szText, sizeof(szText), pszFormat, pszValue);
    return szText;
}

// Passes 999 twice, the widest three-digit counts; a format that uses only one of them ignores the
// second.
std::string Counts(const char* pszFormat)
{
    char szText[256];
    snprintf(szText, sizeof(szText), pszFormat, 999, 999);
    return szText;
}

// 32 characters long, the widest user name the cases assume.
const char* const kLongUser = "operator.nightshift.platform-007";

INSTANTIATE_TEST_SUITE_P(
    StringTable, LongestTexts,
    ::testing::Values(CTextCase{"CountLine", EWindow::Wait, 1015, Counts(IDS_WARN_COUNT)},
                      CTextCase{"Listening", EWindow::Wait, 1011, IDS_LISTENING_6},
                      CTextCase{"Welcome", EWindow::Wait, 1013, Filled(IDS_WELCOME, kLongUser)},
                      CTextCase{"MinimiseToTaskbar", EWindow::Wait, 1012, IDS_MINI_TO_TASKBAR},
                      CTextCase{"HistoryWelcome", EWindow::History, 1021, Filled(IDS_WELCOME, kLongUser)},
                      CTextCase{"HistoryTip", EWindow::History, 1026, Counts(IDS_HISTORY_TIP)},
                      CTextCase{"ClockError", EWindow::Login, 1007, IDS_CLOCK_ERROR},
                      CTextCase{"ServerLost", EWindow::Login, 1007, IDS_SERVER_LOST},
                      CTextCase{"Countdown", EWindow::Login, 1007, Counts(IDS_LOGIN_COUNTDOWN)},
                      CTextCase{"InvalidPassword", EWindow::Login, 1007, IDS_INVALID_PASSWORD},
                      CTextCase{"ReconnectWait", EWindow::Login, 1007, Filled(IDS_RECONNECT_WAIT, "23:59:59")},
                      CTextCase{"ReconnectClock", EWindow::Login, 1007, Filled(IDS_RECONNECT_CLOCK, "23:59:59")}),
    [](const auto& info) { return std::string(info.param.pszName); });

// The count line is widened only to the left, up to the listening line beside it.
TEST(TextsFit, CountLineStaysBesideTheListeningLine)
{
    // The count line's left edge must lie right of the listening line's right edge, so the two
    // never overlap.
    CQtWindowSystem ws;
    CCommandLogic logic(ws, EWindow::Wait);
    WhileRunning(ws, logic, [&](CQtDialog& dialog) {
        EXPECT_GT(dialog.Control(1015)->geometry().left(), dialog.Control(1011)->geometry().right());
    });
}

// Every fixed text of every window fits its control at the dialog font.
TEST(TextsFit, EveryTemplateText)
{
    // A fresh window system and logic for each window, so nothing from the previous window's run
    // remains.
    for (EWindow w : {EWindow::About, EWindow::Login, EWindow::Wait, EWindow::Setting, EWindow::History}) {
        CQtWindowSystem ws;
        CCommandLogic logic(ws, w);
        WhileRunning(ws, logic, [&](CQtDialog& dialog) {
            for (const CCtrlTemplate& c : GetDialogTemplate(w).controls) {
                // Controls with the id IDC_STATIC, with an empty text, or that are group boxes are
                // not measured here.
                if (c.nId == IDC_STATIC || c.pszText[0] == '\0' || c.kind == ECtrlKind::GroupBox)
                    continue;
                SCOPED_TRACE(c.pszText);
                EXPECT_LE(NeededWidth(dialog.Control(c.nId)), dialog.Control(c.nId)->width());
            }
        });
    }
}

// Enter on a focused Cancel must send only IDCANCEL, while the keypad Enter from check box 1017
// falls through to the default button, IDOK.
TEST(Keyboard, EnterClicksTheFocusedButtonElseTheDefaultOne)
{
    CQtWindowSystem ws;
    CCommandLogic logic(ws, EWindow::Setting);
    WhileRunning(ws, logic, [&](CQtDialog& dialog) {
        ASSERT_TRUE(Activated(dialog));
        QWidget* pCancel = dialog.Control(IDCANCEL);
        pCancel->setFocus();
        QTest::keyClick(pCancel, Qt::Key_Return);
        EXPECT_EQ(logic.commands, std::vector<int>{IDCANCEL}) << "a focused 取 消 cancels, it does not save";
        logic.commands.clear();
        dialog.Control(1017)->setFocus();
        QTest::keyClick(dialog.Control(1017), Qt::Key_Enter);
        EXPECT_EQ(logic.commands, std::vector<int>{IDOK}) << "from a check box: the default button";
    });
}

// The login button is disabled while a login runs, which takes the focus from it: it must stay the default.
TEST(Keyboard, LoginButtonStaysTheDefaultAfterItHadTheFocus)
{
    CQtWindowSystem ws;
    CCommandLogic logic(ws, EWindow::Login);
    WhileRunning(ws, logic, [&](CQtDialog& dialog) {
        ASSERT_TRUE(Activated(dialog));
        QWidget* pLogin = dialog.Control(1005);
        pLogin->setFocus();
        QTest::keyClick(pLogin, Qt::Key_Return);
        EXPECT_EQ(logic.commands, std::vector<int>{1005}) << "one login for one Enter";
        // Disabling and enabling the button repeats what a login in progress does to it, which
        // takes the focus away.
        ws.EnableControl(EWindow::Login, 1005, false);
        ws.EnableControl(EWindow::Login, 1005, true);
        QWidget* pPassword = dialog.Control(1003);
        pPassword->setFocus();
        QTest::keyClick(pPassword, Qt::Key_Return);
        // Parentheses keep the comma in the initializer from splitting the macro's arguments.
        EXPECT_EQ(logic.commands, (std::vector<int>{1005, 1005}));
    });
}

struct CMenuKeyCase {
    const char* pszName;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};

class MenuKeys : public ::testing::TestWithParam<CMenuKeyCase> {};

TEST_P(MenuKeys, AskTheWindowForItsContextMenu)
{
    // Each window gets its own logic, so nContextMenus starts at 0 and exactly one request is
    // expected per key press.
    for (EWindow w : {EWindow::Login, EWindow::Wait}) {
        CQtWindowSystem ws;
        CCommandLogic logic(ws, w);
        WhileRunning(ws, logic, [&](CQtDialog& dialog) {
            // The first push button found is enough: only the key press must reach the window's
            // context-menu handling.
            QWidget* pButton = dialog.findChild<QPushButton*>();
            pButton->setFocus();
            QTest::keyClick(pButton, GetParam().key, GetParam().modifiers);
            EXPECT_EQ(logic.nContextMenus, 1);
        });
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, MenuKeys,
                         ::testing::Values(CMenuKeyCase{"MenuKey", Qt::Key_Menu, Qt::NoModifier},
                                           CMenuKeyCase{"ShiftF10", Qt::Key_F10, Qt::ShiftModifier}),
                         [](const auto& info) { return std::string(info.param.pszName); });

// The menu a window opens from the keyboard is the program's menu, with its separator drawn as a line.
TEST(MenuKeys, OpenTheMenuWithASeparatorBeforeItsLastItem)
{
    CQtWindowSystem ws;
    // Asks the window system for a popup whose middle item has id 0 and no text, which the test
    // expects drawn as a separator; TrackPopupMenu's result is the chosen item's id.
    class CMenuLogic : public CWindowLogic {
    public:
        using CWindowLogic::CWindowLogic;
        int nChosen = -1;
        void OnContextMenu() override { nChosen = m_ws.TrackPopupMenu({{7, "关 于"}, {0, ""}, {9, "退 出"}}); }
    } logic(ws, EWindow::Wait);
    WhileRunning(ws, logic, [&](CQtDialog& dialog) {
        bool bSeen = false;
        // TrackPopupMenu blocks in the popup's own loop, so this queued step runs while the menu
        // is open; selecting the third item and pressing Return makes it return 9.
        QTimer::singleShot(0, [&] {
            auto* pMenu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(pMenu, nullptr);
            bSeen = true;
            ASSERT_EQ(pMenu->actions().size(), 3);
            EXPECT_TRUE(pMenu->actions()[1]->isSeparator());
            EXPECT_EQ(pMenu->parentWidget(), &dialog);
            pMenu->setActiveAction(pMenu->actions()[2]);
            QTest::keyClick(pMenu, Qt::Key_Return);
        });
        QWidget* pButton = dialog.Control(1012);
        pButton->setFocus();
        QTest::keyClick(pButton, Qt::Key_Menu);
        // Checked after keyClick returns, which happens only once the popup's loop has ended.
        EXPECT_TRUE(bSeen);
        EXPECT_EQ(logic.nChosen, 9);
    });
}
} // namespace

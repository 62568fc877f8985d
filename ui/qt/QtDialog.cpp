#include "ui/qt/QtDialog.h"

#include "ui/ColorContrast.h"
#include "ui/qt/QtColorLabel.h"
#include "ui/qt/QtDialogFont.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QEventLoop>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {
// A list view whose clicks on empty space clear the selection, as a list view's do, and that reports every
// mouse click (and only mouse clicks) to the window's logic.
class CClickList : public QListWidget {
public:
    CClickList(QWidget* pParent, std::function<void()> onClick) : QListWidget(pParent), m_onClick(std::move(onClick))
    {
    }

protected:
    void mouseReleaseEvent(QMouseEvent* pEvent) override
    {
        QListWidget::mouseReleaseEvent(pEvent);
        if (!indexAt(pEvent->position().toPoint()).isValid())
            clearSelection();
        if (pEvent->button() == Qt::LeftButton)
            m_onClick();
    }

private:
    std::function<void()> m_onClick;
};

// An automatic two-state check box. The program may show a stored 2 as indeterminate, which makes a QCheckBox
// tristate for good; a click must still only check or uncheck it, never lead back to indeterminate.
class CTwoStateCheckBox : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    void nextCheckState() override { setCheckState(checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked); }
};

// A text box that the layout draws disabled: it takes no focus, no selection and no typing, its text is
// drawn grey on the window colour, but it stays enabled so that a long text can still be scrolled to its
// end. Qt's own disabled grey (#BEBEBE on #EFEFEF) is too faint for the one text an operator must read, so
// the grey is the darker one a disabled text has on the original platform, lightened on a dark palette.
void LookDisabled(QPlainTextEdit* pView)
{
    pView->setFocusPolicy(Qt::NoFocus);
    pView->setTextInteractionFlags(Qt::NoTextInteraction);
    pView->viewport()->setCursor(Qt::ArrowCursor);
    QPalette palette = pView->palette();
    const QColor background = palette.color(QPalette::Disabled, QPalette::Base);
    const QColor text = QColor::fromRgb(WithContrast(DISABLED_TEXT_RGB, background.rgb() & 0xFFFFFF));
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Base, background);
        palette.setColor(group, QPalette::Text, text);
    }
    pView->setPalette(palette);
}
} // namespace

CQtDialog::CQtDialog(const CDialogTemplate& tmpl, CWindowLogic& logic, bool bTaskbarEntry) : m_logic(logic)
{
    setObjectName(QStringLiteral("dlg_%1").arg(static_cast<int>(tmpl.window)));
    Qt::WindowFlags flags = (bTaskbarEntry ? Qt::Window : Qt::Tool) | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                            Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (tmpl.nFlags & DLG_MINIMIZEBOX)
        flags |= Qt::WindowMinimizeButtonHint;
    if (tmpl.nFlags & DLG_TOPMOST)
        flags |= Qt::WindowStaysOnTopHint;
    setWindowFlags(flags);
    setWindowTitle(QString::fromUtf8(tmpl.pszTitle));
    setFont(DialogFont(tmpl.nFontPt));
    setFixedSize(DluToPixels(font(), QRect(0, 0, tmpl.w, tmpl.h)).size());
    QWidget* pCaption = nullptr; // the caption waiting for the input control it names
    for (const CCtrlTemplate& c : tmpl.controls) {
        QWidget* pCtrl = MakeControl(c);
        NameForScreenReaders(c, pCtrl, pCaption);
        pCtrl->setGeometry(DluToPixels(font(), QRect(c.x, c.y, c.w, c.h)));
        if (c.nFlags & CTRL_HIDDEN)
            pCtrl->hide();
        if ((c.nFlags & CTRL_DISABLED) && c.kind != ECtrlKind::MultiLineView)
            pCtrl->setEnabled(false);
        if (c.nId != IDC_STATIC) {
            pCtrl->setObjectName(QStringLiteral("ctl_%1").arg(c.nId));
            m_controls.insert(c.nId, pCtrl);
        }
    }
    // Group boxes are made first and would cover the controls inside them.
    for (QObject* pChild : children())
        if (auto* pGroup = qobject_cast<QGroupBox*>(pChild))
            pGroup->lower();
}

// Screen readers say a control's accessible name when it takes the focus. Buttons and check boxes are named by
// their own text; an edit or a list by the caption before it in the layout (a label or a group box), as a
// sighted user reads it. A label also becomes the buddy of its control, which AT-SPI reports as the
// labelled-by relation.
void CQtDialog::NameForScreenReaders(const CCtrlTemplate& c, QWidget* pCtrl, QWidget*& pCaption)
{
    switch (c.kind) {
    case ECtrlKind::Label:
    case ECtrlKind::GroupBox:
        if (c.pszText[0] != '\0')
            pCaption = pCtrl;
        break;
    case ECtrlKind::Edit:
    case ECtrlKind::PasswordEdit:
    case ECtrlKind::MultiLineView:
    case ECtrlKind::ListView:
        if (auto* pLabel = qobject_cast<QLabel*>(pCaption)) {
            pCtrl->setAccessibleName(pLabel->text());
            pLabel->setBuddy(pCtrl);
        } else if (auto* pGroup = qobject_cast<QGroupBox*>(pCaption)) {
            pCtrl->setAccessibleName(pGroup->title());
        }
        pCaption = nullptr;
        break;
    case ECtrlKind::CheckBox:
    case ECtrlKind::PushButton:
    case ECtrlKind::DefPushButton: // Qt names them by their text
    case ECtrlKind::Icon:
    case ECtrlKind::Frame:
        break;
    }
}

QWidget* CQtDialog::MakeControl(const CCtrlTemplate& c)
{
    QString strText = QString::fromUtf8(c.pszText);
    int nId = c.nId;
    switch (c.kind) {
    case ECtrlKind::Label: {
        auto* p = new CQtColorLabel(this);
        // Texts here come from the network and the user too: never taken as HTML.
        p->setTextFormat(Qt::PlainText);
        p->setText(strText);
        p->setAlignment((c.nFlags & CTRL_RIGHT)    ? Qt::AlignRight | Qt::AlignVCenter
                        : (c.nFlags & CTRL_CENTER) ? Qt::AlignCenter
                                                   : Qt::AlignLeft | Qt::AlignVCenter);
        return p;
    }
    case ECtrlKind::GroupBox:
        return new QGroupBox(strText, this);
    case ECtrlKind::Edit:
    case ECtrlKind::PasswordEdit: {
        auto* p = new QLineEdit(strText, this);
        if (c.nMaxLength > 0)
            p->setMaxLength(c.nMaxLength);
        if (c.kind == ECtrlKind::PasswordEdit)
            p->setEchoMode(QLineEdit::Password);
        connect(p, &QLineEdit::textEdited, this, [this, nId] { m_logic.OnEditChange(nId); });
        return p;
    }
    case ECtrlKind::MultiLineView: {
        auto* p = new QPlainTextEdit(strText, this);
        p->setReadOnly(true);
        p->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        p->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        if (c.nFlags & CTRL_DISABLED)
            LookDisabled(p);
        return p;
    }
    case ECtrlKind::PushButton:
    case ECtrlKind::DefPushButton: {
        auto* p = new QPushButton(strText, this);
        // Outside a QDialog, an auto-default button stops being the default for good once it loses the focus
        // (as the login button does while it is disabled during a login): the window keeps the default itself.
        p->setAutoDefault(false);
        p->setDefault(c.kind == ECtrlKind::DefPushButton);
        if (c.kind == ECtrlKind::DefPushButton)
            m_nDefaultId = nId;
        connect(p, &QPushButton::clicked, this, [this, p, nId] {
            m_menuAnchor = p->mapToGlobal(QPoint(0, p->height()));
            m_logic.OnCommand(nId);
            m_menuAnchor.reset();
        });
        return p;
    }
    case ECtrlKind::CheckBox: {
        auto* p = new CTwoStateCheckBox(strText, this);
        connect(p, &QCheckBox::clicked, this, [this, nId] { m_logic.OnCommand(nId); });
        return p;
    }
    case ECtrlKind::ListView: {
        auto* p = new CClickList(this, [this, nId] { m_logic.OnListClick(nId); });
        p->setSelectionMode(QAbstractItemView::SingleSelection);
        return p;
    }
    case ECtrlKind::Icon: {
        auto* p = new QLabel(this);
        p->setTextFormat(Qt::PlainText);
        p->setPixmap(QIcon(QStringLiteral(":/icons/app.png")).pixmap(32, 32));
        return p;
    }
    case ECtrlKind::Frame: {
        auto* p = new QFrame(this);
        p->setFrameShape(QFrame::Box);
        return p;
    }
    }
    return new QWidget(this);
}

int CQtDialog::RunLoop()
{
    if (m_bEnded)
        return m_nResult;
    QEventLoop loop;
    m_pLoop = &loop;
    int nResult = loop.exec();
    m_pLoop = nullptr;
    return nResult;
}

void CQtDialog::EndRun(int nResult)
{
    if (m_bEnded)
        return;
    m_bEnded = true;
    m_nResult = nResult;
    // Like a dialog's end, this only asks the run to stop: the window goes when the run has returned.
    if (m_pLoop)
        m_pLoop->exit(nResult);
}

void CQtDialog::closeEvent(QCloseEvent* pEvent)
{
    // The logic decides: its default ends the run, the login window runs its exit sequence. A window that a
    // nested run has disabled takes no input, its close box included.
    pEvent->ignore();
    if (isEnabled())
        m_logic.OnClose();
}

void CQtDialog::contextMenuEvent(QContextMenuEvent* pEvent)
{
    pEvent->accept();
    // From the keyboard, the menu opens by the control that has the focus rather than at the mouse.
    OpenContextMenu(pEvent->reason() == QContextMenuEvent::Keyboard ? KeyboardMenuAnchor() : pEvent->globalPos());
}

void CQtDialog::OpenContextMenu(const QPoint& anchor)
{
    m_menuAnchor = anchor;
    m_logic.OnContextMenu();
    m_menuAnchor.reset();
}

QPoint CQtDialog::KeyboardMenuAnchor() const
{
    const QWidget* pFocus = focusWidget();
    if (!pFocus || pFocus->window() != this)
        return mapToGlobal(rect().center());
    return pFocus->mapToGlobal(QPoint(0, pFocus->height()));
}

void CQtDialog::SetTaskbarEntry(bool bTaskbarEntry)
{
    Qt::WindowFlags flags = windowFlags();
    if (((flags & Qt::WindowType_Mask) == Qt::Window) == bTaskbarEntry)
        return;
    bool bVisible = isVisible();
    bool bMinimized = isMinimized();
    setWindowFlags((flags & ~Qt::WindowType_Mask) | (bTaskbarEntry ? Qt::Window : Qt::Tool));
    // Changing the flags hides a window.
    if (bVisible && bMinimized)
        showMinimized();
    else if (bVisible)
        show();
}

void CQtDialog::keyPressEvent(QKeyEvent* pEvent)
{
    if (pEvent->key() == Qt::Key_Escape) {
        m_logic.OnEscape();
        return;
    }
    if (pEvent->key() == Qt::Key_Return || pEvent->key() == Qt::Key_Enter) {
        // The focused push button, else the default one: what Enter means in a dialog. The default button
        // clicks itself when it has the focus and never gets here.
        auto* pButton = qobject_cast<QPushButton*>(focusWidget());
        if (!pButton || pButton->window() != this)
            pButton = qobject_cast<QPushButton*>(Control(m_nDefaultId));
        if (pButton && pButton->isEnabled() && pButton->isVisible())
            pButton->click();
        return;
    }
    // Where the platform turns the Menu key into a context-menu event, that event opens the menu and the key
    // itself then goes to the menu; Shift+F10 is never turned into one.
    if (pEvent->key() == Qt::Key_Menu ||
        (pEvent->key() == Qt::Key_F10 && pEvent->modifiers() == Qt::ShiftModifier)) {
        OpenContextMenu(KeyboardMenuAnchor());
        return;
    }
    QWidget::keyPressEvent(pEvent);
}

void CQtDialog::changeEvent(QEvent* pEvent)
{
    QWidget::changeEvent(pEvent);
    if (pEvent->type() == QEvent::WindowStateChange && isMinimized())
        m_logic.OnMinimize();
    else if (pEvent->type() == QEvent::ActivationChange && isActiveWindow())
        m_logic.OnActivate();
}

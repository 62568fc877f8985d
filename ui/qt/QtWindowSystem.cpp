#include "ui/qt/QtWindowSystem.h"

#include "ui/ColorContrast.h"
#include "ui/DialogTemplates.h"
#include "log/WriteLog.h"
#include "ui/WindowLogic.h"
#include "ui/qt/QtColorLabel.h"
#include "ui/qt/QtDesktopNotifier.h"
#include "ui/qt/QtDialog.h"
#include "ui/qt/QtTrayWatch.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QGroupBox>
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSocketNotifier>
#include <QSoundEffect>
#include <QTimer>
#include <QUrl>
#include <QWindow>

namespace {
QString FromUtf8(std::string_view str)
{
    return QString::fromUtf8(str.data(), static_cast<qsizetype>(str.size()));
}

bool OnWayland() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

// Fills a menu from the items of TrackPopupMenu: an item without command and text is a separator.
void AddMenuItems(QMenu& menu, const std::vector<std::pair<int, std::string>>& items,
                  const std::function<void(QAction*, int)>& onItem)
{
    for (const auto& [nCommand, strText] : items) {
        if (nCommand == 0 && strText.empty())
            menu.addSeparator();
        else
            onItem(menu.addAction(FromUtf8(strText)), nCommand);
    }
}

// A window manager keeps a transient window above the window it belongs to, also when that one is kept
// above others (the current-warnings window), and never lets it hide behind it.
void MakeTransientFor(QWidget* pWindow, QWidget* pOwner)
{
    if (!pOwner)
        return;
    pWindow->winId();
    pOwner->winId();
    pWindow->windowHandle()->setTransientParent(pOwner->windowHandle());
}

QIcon TrayIcon(ETrayIcon icon)
{
    switch (icon) {
    case ETrayIcon::Online:
        return QIcon(QStringLiteral(":/icons/online.png"));
    case ETrayIcon::Alert:
        return QIcon(QStringLiteral(":/icons/alert.png"));
    case ETrayIcon::Offline:
        break;
    }
    return QIcon(QStringLiteral(":/icons/offline.png"));
}
} // namespace

CQtWindowSystem::CQtWindowSystem() = default;

CQtWindowSystem::~CQtWindowSystem()
{
    m_pTray.reset(); // before the menu it exports
    for (auto& [key, pTimer] : m_timers)
        delete pTimer;
    for (const QPointer<QObject>& pObject : m_released)
        delete pObject.data();
}

void CQtWindowSystem::Release(QObject* pObject)
{
    std::erase_if(m_released, [](const QPointer<QObject>& p) { return p.isNull(); });
    m_released.emplace_back(pObject);
    pObject->deleteLater();
}

CQtDialog* CQtWindowSystem::Dialog(EWindow w) const
{
    auto it = m_running.find(w);
    return it == m_running.end() ? nullptr : it->second;
}

QWidget* CQtWindowSystem::Control(EWindow w, int nCtrl) const
{
    CQtDialog* pDialog = Dialog(w);
    return pDialog ? pDialog->Control(nCtrl) : nullptr;
}

// Without a tray the current-warnings window would be unreachable once put away: it gets a taskbar entry.
bool CQtWindowSystem::WantsTaskbarEntry(EWindow w)
{
    return (GetDialogTemplate(w).nFlags & DLG_TASKBAR) || (w == EWindow::Wait && !HasSystemTray());
}

int CQtWindowSystem::RunModal(CWindowLogic& logic)
{
    EWindow w = logic.Window();
    if (m_bEnding && w != EWindow::Login && w != EWindow::Wait)
        return IDCANCEL;
    auto pDialog = std::make_unique<CQtDialog>(GetDialogTemplate(w), logic, WantsTaskbarEntry(w));
    MakeTransientFor(pDialog.get(), OwnerWindow());
    CQtDialog* pOuter = Dialog(w);
    // A modal run takes input from the windows of the runs around it by disabling them, as a modal dialog
    // disables its owner. Qt's own application modality would do it too, but it also blocks the tray icon,
    // which must answer whichever window is up.
    std::vector<QPointer<CQtDialog>> disabled;
    for (auto& [other, pOther] : m_running)
        if (pOther->isEnabled()) {
            pOther->setEnabled(false);
            disabled.emplace_back(pOther);
        }
    m_running[w] = pDialog.get();
    m_runStack.push_back(pDialog.get());
    logic.OnInitDialog();
    // The program's first window is what the user started it for.
    if (!pDialog->IsEnded())
        ShowOnTop(pDialog.get(), m_bUserAsked || m_runStack.size() == 1);
    int nResult = pDialog->RunLoop();
    ForgetWaylandMinimised(pDialog.get());
    logic.OnDestroy();
    m_runStack.pop_back();
    for (auto it = m_timers.begin(); it != m_timers.end();) {
        if (it->first.first == w) {
            delete it->second;
            it = m_timers.erase(it);
        } else {
            ++it;
        }
    }
    if (pOuter)
        m_running[w] = pOuter;
    else
        m_running.erase(w);
    for (const QPointer<CQtDialog>& pOther : disabled)
        if (pOther)
            pOther->setEnabled(true);
    return nResult;
}

void CQtWindowSystem::EndModal(EWindow w, int nResult)
{
    if (CQtDialog* pDialog = Dialog(w))
        pDialog->EndRun(nResult);
}

bool CQtWindowSystem::PostClose(EWindow w)
{
    CQtDialog* pDialog = Dialog(w);
    if (!pDialog)
        return false;
    QPointer<CQtDialog> pTarget(pDialog);
    QMetaObject::invokeMethod(
        this,
        [pTarget] {
            if (pTarget && !pTarget->IsEnded())
                pTarget->Logic().OnClose();
        },
        Qt::QueuedConnection);
    return true;
}

QWidget* CQtWindowSystem::OwnerWindow() const
{
    for (auto it = m_runStack.rbegin(); it != m_runStack.rend(); ++it)
        if ((*it)->isVisible() && !(*it)->isMinimized())
            return *it;
    return nullptr;
}

void CQtWindowSystem::AsUserRequest(const std::function<void()>& handler)
{
    const bool bOuter = m_bUserAsked;
    m_bUserAsked = true;
    handler();
    m_bUserAsked = bOuter;
}

// A window that pops up by itself while the user works in another program comes on top but leaves the
// keyboard where it is, as a background program's window does on the original platform: the next key meant
// for that program must not act on this window.
void CQtWindowSystem::ShowOnTop(QWidget* pWindow, bool bUserAsked)
{
    const bool bActivate = bUserAsked || QGuiApplication::applicationState() == Qt::ApplicationActive;
    pWindow->setAttribute(Qt::WA_ShowWithoutActivating, !bActivate);
    // Qt hands the attribute to the platform window only when it creates it; this window is shown again
    // and again, each time by its own rule.
    pWindow->winId();
    pWindow->windowHandle()->setProperty("_q_showWithoutActivating", !bActivate);
    pWindow->show();
    pWindow->raise();
    if (bActivate)
        pWindow->activateWindow();
}

void CQtWindowSystem::ShowWindow(EWindow w, bool bShow)
{
    CQtDialog* pDialog = Dialog(w);
    if (!pDialog || pDialog->IsEnded())
        return;
    if (bShow) {
        // A Wayland client cannot undo the minimise of its toplevel: a new toplevel, mapped when shown again, is
        // what comes back. The activation asked for below goes through the compositor's activation protocol
        // where it offers one.
        if (OnWayland() && IsWindowMinimized(w))
            pDialog->hide();
        ForgetWaylandMinimised(pDialog);
        pDialog->setWindowState(pDialog->windowState() & ~Qt::WindowMinimized);
        ShowOnTop(pDialog, m_bUserAsked);
    } else {
        ForgetWaylandMinimised(pDialog);
        pDialog->hide();
    }
}

bool CQtWindowSystem::IsWindowVisible(EWindow w)
{
    CQtDialog* pDialog = Dialog(w);
    return pDialog && pDialog->isVisible();
}

void CQtWindowSystem::MinimizeWindow(EWindow w)
{
    CQtDialog* pDialog = Dialog(w);
    if (!pDialog || pDialog->IsEnded())
        return;
    pDialog->showMinimized();
    QWindow* pWindow = pDialog->windowHandle();
    if (OnWayland() && pWindow && !m_waylandMinimised.contains(pDialog))
        m_waylandMinimised[pDialog] =
            QObject::connect(pWindow, &QWindow::activeChanged, this, [this, pDialog, pWindow] {
                if (pWindow->isActive()) // the user brought it back
                    ForgetWaylandMinimised(pDialog);
            });
}

bool CQtWindowSystem::IsWindowMinimized(EWindow w)
{
    CQtDialog* pDialog = Dialog(w);
    return pDialog && (pDialog->isMinimized() || m_waylandMinimised.contains(pDialog));
}

void CQtWindowSystem::ForgetWaylandMinimised(const CQtDialog* pDialog)
{
    auto it = m_waylandMinimised.find(pDialog);
    if (it == m_waylandMinimised.end())
        return;
    QObject::disconnect(it->second);
    m_waylandMinimised.erase(it);
}

bool CQtWindowSystem::IsWindowActive(EWindow w)
{
    CQtDialog* pDialog = Dialog(w);
    return pDialog && !pDialog->IsEnded() && pDialog->isVisible() && pDialog->isActiveWindow();
}

void CQtWindowSystem::CenterWindow(EWindow w)
{
    CQtDialog* pDialog = Dialog(w);
    // A Wayland client may not place its windows, nor learn where they are: the compositor places them.
    if (!pDialog || OnWayland())
        return;
    QScreen* pScreen = pDialog->screen() ? pDialog->screen() : QGuiApplication::primaryScreen();
    if (!pScreen)
        return;
    QRect area = pScreen->availableGeometry();
    pDialog->move(area.center() - QPoint(pDialog->width() / 2, pDialog->height() / 2));
}

void CQtWindowSystem::SetTimer(EWindow w, int nId, int nMs)
{
    if (!Dialog(w))
        return;
    QTimer*& pTimer = m_timers[{w, nId}];
    if (!pTimer) {
        pTimer = new QTimer;
        QObject::connect(pTimer, &QTimer::timeout, this, [this, w, nId] {
            if (CQtDialog* pDialog = Dialog(w))
                pDialog->Logic().OnTimer(nId);
        });
    }
    pTimer->start(nMs);
}

void CQtWindowSystem::KillTimer(EWindow w, int nId)
{
    auto it = m_timers.find({w, nId});
    if (it != m_timers.end())
        it->second->stop();
}

void CQtWindowSystem::SetControlText(EWindow w, int nCtrl, std::string_view strUtf8)
{
    QWidget* pCtrl = Control(w, nCtrl);
    QString strText = FromUtf8(strUtf8);
    if (auto* p = qobject_cast<QLabel*>(pCtrl)) {
        p->setText(strText);
        // Drawn now, in the colour set for it now: a colour set afterwards waits for the next redraw.
        if (p->isVisible())
            p->repaint();
    } else if (auto* p = qobject_cast<QLineEdit*>(pCtrl))
        p->setText(strText);
    else if (auto* p = qobject_cast<QPlainTextEdit*>(pCtrl))
        p->setPlainText(strText.replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    else if (auto* p = qobject_cast<QGroupBox*>(pCtrl))
        p->setTitle(strText);
    else if (auto* p = qobject_cast<QAbstractButton*>(pCtrl))
        p->setText(strText);
}

std::string CQtWindowSystem::GetControlText(EWindow w, int nCtrl)
{
    QWidget* pCtrl = Control(w, nCtrl);
    QString strText;
    if (auto* p = qobject_cast<QLabel*>(pCtrl))
        strText = p->text();
    else if (auto* p = qobject_cast<QLineEdit*>(pCtrl))
        strText = p->text();
    else if (auto* p = qobject_cast<QPlainTextEdit*>(pCtrl))
        strText = p->toPlainText().replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    else if (auto* p = qobject_cast<QGroupBox*>(pCtrl))
        strText = p->title();
    else if (auto* p = qobject_cast<QAbstractButton*>(pCtrl))
        strText = p->text();
    return strText.toStdString();
}

void CQtWindowSystem::EnableControl(EWindow w, int nCtrl, bool bEnable)
{
    if (QWidget* p = Control(w, nCtrl))
        p->setEnabled(bEnable);
}

void CQtWindowSystem::ShowControl(EWindow w, int nCtrl, bool bShow)
{
    if (QWidget* p = Control(w, nCtrl))
        p->setVisible(bShow);
}

void CQtWindowSystem::SetControlColor(EWindow w, int nCtrl, uint32_t dwRgb)
{
    QWidget* p = Control(w, nCtrl);
    if (!p)
        return;
    // Against the colour of the window the text is drawn on: the fixed colours were chosen for a light one.
    const QRgb dwWindow = p->palette().color(QPalette::Window).rgb() & 0xFFFFFF;
    const QColor color = QColor::fromRgb(FixedColorOn(dwRgb, dwWindow));
    if (auto* pLabel = dynamic_cast<CQtColorLabel*>(p)) {
        pLabel->SetTextColor(color);
        return;
    }
    QPalette palette = p->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::WindowText, color);
        palette.setColor(group, QPalette::Text, color);
    }
    p->setPalette(palette);
}

void CQtWindowSystem::SetFocus(EWindow w, int nCtrl)
{
    QWidget* p = Control(w, nCtrl);
    if (!p)
        return;
    p->setFocus(Qt::OtherFocusReason);
    // As a dialog selects an edit field's text when the focus moves to it, so that typing replaces it.
    if (auto* pEdit = qobject_cast<QLineEdit*>(p))
        pEdit->selectAll();
}

void CQtWindowSystem::SetCheck(EWindow w, int nCtrl, int nState)
{
    if (auto* p = qobject_cast<QCheckBox*>(Control(w, nCtrl)))
        p->setCheckState(nState == 1 ? Qt::Checked : nState == 2 ? Qt::PartiallyChecked : Qt::Unchecked);
}

int CQtWindowSystem::GetCheck(EWindow w, int nCtrl)
{
    auto* p = qobject_cast<QCheckBox*>(Control(w, nCtrl));
    if (!p)
        return 0;
    return p->checkState() == Qt::Checked ? 1 : p->checkState() == Qt::PartiallyChecked ? 2 : 0;
}

void CQtWindowSystem::InsertListItem(EWindow w, int nCtrl, int nIndex, std::string_view strUtf8)
{
    if (auto* p = qobject_cast<QListWidget*>(Control(w, nCtrl)))
        p->insertItem(nIndex, FromUtf8(strUtf8));
}

void CQtWindowSystem::SetListItemText(EWindow w, int nCtrl, int nIndex, std::string_view strUtf8)
{
    auto* p = qobject_cast<QListWidget*>(Control(w, nCtrl));
    if (QListWidgetItem* pItem = p ? p->item(nIndex) : nullptr)
        pItem->setText(FromUtf8(strUtf8));
}

int CQtWindowSystem::GetSelectedListItem(EWindow w, int nCtrl)
{
    auto* p = qobject_cast<QListWidget*>(Control(w, nCtrl));
    if (!p)
        return -1;
    const QList<QListWidgetItem*> selected = p->selectedItems();
    return selected.isEmpty() ? -1 : p->row(selected.first());
}

// Qt decides once, at its first question about the tray (or its first tray icon), whether its tray goes over
// D-Bus (StatusNotifierItem) or XEmbed: D-Bus only when a StatusNotifierWatcher is there at that moment. Under
// Wayland there is no other kind, so asked before a watcher came (the program started before the panel), Qt
// would leave the program without a tray for the whole session. There the question waits for a watcher.
bool CQtWindowSystem::MayAskQtAboutTray()
{
    if (!m_bQtAskedAboutTray)
        m_bQtAskedAboutTray = !OnWayland() || CQtTrayWatch::StatusNotifierWatcherPresent();
    return m_bQtAskedAboutTray;
}

bool CQtWindowSystem::HasSystemTray()
{
    return MayAskQtAboutTray() && QSystemTrayIcon::isSystemTrayAvailable();
}

void CQtWindowSystem::TrayAdd(ETrayIcon icon, std::string_view strTipUtf8)
{
    m_bTrayWanted = true;
    m_trayIcon = icon;
    m_strTrayTip = FromUtf8(strTipUtf8);
    if (!m_pTrayWatch)
        m_pTrayWatch = std::make_unique<CQtTrayWatch>(
            HasSystemTray(), [this] { return HasSystemTray(); }, [this](bool bHasTray) { OnTrayAvailable(bHasTray); });
    CreateTrayIcon();
}

// The icon comes once Qt may be asked about the tray; it then follows the tray by itself.
void CQtWindowSystem::CreateTrayIcon()
{
    if (!m_bTrayWanted || !MayAskQtAboutTray())
        return;
    if (!m_pTray) {
        m_pTray = std::make_unique<QSystemTrayIcon>();
        QObject::connect(m_pTray.get(), &QSystemTrayIcon::activated, this,
                         [this](QSystemTrayIcon::ActivationReason reason) { OnTrayActivated(reason); });
        m_pTrayMenu = std::make_unique<QMenu>();
        QObject::connect(m_pTrayMenu.get(), &QMenu::aboutToShow, this, [this] { FillTrayMenu(); });
        m_pTray->setContextMenu(m_pTrayMenu.get());
        // A host may read the exported menu before it ever asks to show it.
        QMetaObject::invokeMethod(
            this, [this] { FillTrayMenu(); }, Qt::QueuedConnection);
    }
    m_pTray->setIcon(TrayIcon(m_trayIcon));
    m_pTray->setToolTip(m_strTrayTip);
    m_pTray->show();
}

void CQtWindowSystem::OnTrayAvailable(bool bHasTray)
{
    if (!m_pTray)
        CreateTrayIcon();
    if (CQtDialog* pWait = Dialog(EWindow::Wait))
        pWait->SetTaskbarEntry(WantsTaskbarEntry(EWindow::Wait));
    if (CQtDialog* pLogin = Dialog(EWindow::Login))
        pLogin->Logic().OnTrayAvailable(bHasTray);
}

void CQtWindowSystem::TrayModify(ETrayIcon icon, std::string_view strTipUtf8)
{
    m_trayIcon = icon;
    m_strTrayTip = FromUtf8(strTipUtf8);
    if (!m_pTray)
        return;
    m_pTray->setIcon(TrayIcon(icon));
    m_pTray->setToolTip(m_strTrayTip);
}

void CQtWindowSystem::TrayDelete()
{
    m_bTrayWanted = false;
    m_pTrayWatch.reset();
    m_pTray.reset();
    // The exit may come from a command of this menu whose handler is still on the stack (a nested run).
    if (m_pTrayMenu)
        Release(m_pTrayMenu.release());
}

void CQtWindowSystem::OnTrayActivated(QSystemTrayIcon::ActivationReason reason)
{
    CQtDialog* pLogin = Dialog(EWindow::Login);
    if (!pLogin)
        return;
    // A right click shows the tray's own menu (FillTrayMenu); reporting it as well would open a second one.
    if (reason == QSystemTrayIcon::Context && m_pTrayMenu)
        return;
    ETrayMouse mouse = reason == QSystemTrayIcon::Trigger       ? ETrayMouse::LeftDown
                       : reason == QSystemTrayIcon::DoubleClick ? ETrayMouse::LeftDoubleClick
                       : reason == QSystemTrayIcon::Context     ? ETrayMouse::RightUp
                                                                : ETrayMouse::Other;
    AsUserRequest([&] { pLogin->Logic().OnTrayNotify(static_cast<int>(ETrayIcon::Offline), mouse); });
}

// The login window builds the tray menu on a right button release; here that build fills the tray's own menu
// (TrackPopupMenu returns at once), and a choice reaches the login window later, as its command.
void CQtWindowSystem::FillTrayMenu()
{
    CQtDialog* pLogin = Dialog(EWindow::Login);
    if (!pLogin || !m_pTrayMenu)
        return;
    m_bFillingTrayMenu = true;
    pLogin->Logic().OnTrayNotify(static_cast<int>(ETrayIcon::Offline), ETrayMouse::RightUp);
    m_bFillingTrayMenu = false;
}

int CQtWindowSystem::TrackPopupMenu(const std::vector<std::pair<int, std::string>>& items)
{
    if (m_bFillingTrayMenu) {
        m_pTrayMenu->clear();
        AddMenuItems(*m_pTrayMenu, items, [this](QAction* pAction, int nCommand) {
            QObject::connect(pAction, &QAction::triggered, this, [this, nCommand] {
                if (CQtDialog* pLogin = Dialog(EWindow::Login))
                    AsUserRequest([&] { pLogin->Logic().OnCommand(nCommand); });
            });
        });
        return 0;
    }
    if (m_bEnding)
        return 0;
    // Opened from a window, the menu belongs to it and drops from where the user asked for it: a Wayland
    // client learns no global cursor position, and its compositor places a popup only next to a window of
    // the client. From the tray icon, it opens at the cursor.
    CQtDialog* pOwner = nullptr;
    for (const auto& [w, pDialog] : m_running)
        if (pDialog->MenuAnchor())
            pOwner = pDialog;
    QMenu menu(pOwner ? pOwner : QApplication::activeWindow());
    AddMenuItems(menu, items, [](QAction* pAction, int nCommand) { pAction->setData(nCommand); });
    m_openPopups.emplace_back(&menu);
    QAction* pChosen = menu.exec(pOwner ? *pOwner->MenuAnchor() : QCursor::pos());
    m_openPopups.pop_back();
    return pChosen && !m_bEnding ? pChosen->data().toInt() : 0;
}

void CQtWindowSystem::ShowMessageBox(std::string_view strUtf8Text)
{
    if (m_bEnding)
        return;
    QMessageBox box(QMessageBox::Warning, QApplication::applicationName(), FromUtf8(strUtf8Text), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    // Not the box's parent: a nested run that starts meanwhile disables the windows around it, and would
    // disable a child box with its window.
    MakeTransientFor(&box, OwnerWindow());
    m_openPopups.emplace_back(&box);
    box.exec();
    m_openPopups.pop_back();
}

// Every nested event loop must return for the outer runs to end: an outer QEventLoop told to exit waits for
// the inner ones, so a desktop logout would otherwise wait for the user to close a forgotten window.
void CQtWindowSystem::EndSecondaryRuns()
{
    m_bEnding = true;
    for (auto& [w, pDialog] : m_running)
        if (w != EWindow::Login && w != EWindow::Wait)
            pDialog->EndRun(IDCANCEL);
    for (const QPointer<QWidget>& pPopup : m_openPopups) {
        if (auto* pDialog = qobject_cast<QDialog*>(pPopup.data()))
            pDialog->done(QDialog::Rejected);
        else if (pPopup)
            pPopup->close();
    }
    // The tray's own menu runs no loop of its own; it only goes away.
    if (m_pTrayMenu)
        m_pTrayMenu->close();
}

// A QSocketNotifier keeps firing inside nested event loops, also while an earlier callback of the same
// notifier is still on the stack (the login is accepted in a receive call that runs the whole session).
// QUdpSocket's readyRead is not emitted again in that situation, which would lose every later datagram.
void CQtWindowSystem::WatchSocket(int fd, std::function<void()> onReadable)
{
    auto pNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(pNotifier.get(), &QSocketNotifier::activated, this, [onReadable] { onReadable(); });
    m_sockets[fd] = std::move(pNotifier);
}

void CQtWindowSystem::UnwatchSocket(int fd)
{
    auto it = m_sockets.find(fd);
    if (it == m_sockets.end())
        return;
    // The notifier may be the sender of the signal being handled.
    it->second->setEnabled(false);
    Release(it->second.release());
    m_sockets.erase(it);
}

void CQtWindowSystem::PlayAlertSound()
{
    if (!m_pSound) {
        m_pSound = new QSoundEffect(this);
        QObject::connect(m_pSound, &QSoundEffect::statusChanged, this, [this] { OnSoundStatus(); });
        m_pSound->setSource(AlertSoundSource());
    }
    m_pSound->stop();
    m_pSound->play();
}

void CQtWindowSystem::SetAlertSoundFile(const std::string& strPath)
{
    m_strAlertSoundFile = strPath;
    if (m_pSound)
        m_pSound->setSource(AlertSoundSource());
}

QUrl CQtWindowSystem::AlertSoundSource() const
{
    if (m_strAlertSoundFile.empty())
        return QUrl(QStringLiteral("qrc:/sounds/alert.wav"));
    return QUrl::fromLocalFile(QString::fromStdString(m_strAlertSoundFile));
}

void CQtWindowSystem::OnSoundStatus()
{
    // The check at start reads only the header: a wave file of a coding Qt cannot play fails only here.
    if (m_pSound->status() != QSoundEffect::Error || m_strAlertSoundFile.empty())
        return;
    WriteLog(__FILE__, __LINE__, LOG_WARN,
             "alert sound %s cannot be played by the sound device: the built-in sound plays",
             m_strAlertSoundFile.c_str());
    SetAlertSoundFile("");
    m_pSound->play();
}

void CQtWindowSystem::SetNotificationBus(const QDBusConnection& bus)
{
    // Events of the notification go to whichever login window runs when they come.
    auto toLogin = [this](void (CWindowLogic::*pHandler)()) {
        return [this, pHandler] {
            if (CQtDialog* pLogin = Dialog(EWindow::Login))
                AsUserRequest([&] { (pLogin->Logic().*pHandler)(); });
        };
    };
    m_pNotifier = std::make_unique<CQtDesktopNotifier>(bus, m_strDesktopEntry, m_strThemeIcon,
                                                       toLogin(&CWindowLogic::OnNotifyActivated),
                                                       toLogin(&CWindowLogic::OnNotifyClosed));
}

void CQtWindowSystem::SetNotificationIdentity(const QString& strDesktopEntry, const QString& strThemeIcon)
{
    m_strDesktopEntry = strDesktopEntry;
    m_strThemeIcon = strThemeIcon;
}

void CQtWindowSystem::DesktopNotify(std::string_view strSummaryUtf8, std::string_view strBodyUtf8)
{
    if (!m_pNotifier)
        SetNotificationBus(QDBusConnection::sessionBus());
    m_pNotifier->Notify(FromUtf8(strSummaryUtf8), FromUtf8(strBodyUtf8));
}

void CQtWindowSystem::CloseDesktopNotify()
{
    if (m_pNotifier)
        m_pNotifier->Close();
}

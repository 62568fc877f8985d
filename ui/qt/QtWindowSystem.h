#pragma once

#include "ui/WindowSystem.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

class CQtDesktopNotifier;
class CQtDialog;
class CQtTrayWatch;
class QDBusConnection;
class QMenu;
class QSocketNotifier;
class QSoundEffect;
class QTimer;
class QUrl;

// The window system of the program, on Qt 6 Widgets.
class CQtWindowSystem : public QObject, public IWindowSystem {
public:
    CQtWindowSystem();
    ~CQtWindowSystem() override;

    // The running window w, for tests that click its controls.
    CQtDialog* Dialog(EWindow w) const;
    // Desktop notifications go to the session bus unless this names another one (tests use a private bus).
    void SetNotificationBus(const QDBusConnection& bus);
    // The alert sound plays this WAV file (a path that passed CheckAlertSound, ui/AlertSound.h) instead of the
    // built-in sound; empty gives the built-in sound. When the sound device cannot play the file after all, a
    // WARN record says so once and the built-in sound plays from then on.
    void SetAlertSoundFile(const std::string& strPath);
    // How desktop notifications name the program: its desktop entry (without ".desktop") and, for a copy whose
    // icon is installed in the icon theme, the icon's name there (empty: the picture itself goes along).
    // Before the first notification and before SetNotificationBus.
    void SetNotificationIdentity(const QString& strDesktopEntry, const QString& strThemeIcon);

    int RunModal(CWindowLogic& logic) override;
    void EndModal(EWindow w, int nResult) override;
    bool PostClose(EWindow w) override;
    void ShowWindow(EWindow w, bool bShow) override;
    bool IsWindowVisible(EWindow w) override;
    void MinimizeWindow(EWindow w) override;
    bool IsWindowMinimized(EWindow w) override;
    bool IsWindowActive(EWindow w) override;
    void CenterWindow(EWindow w) override;
    void SetTimer(EWindow w, int nId, int nMs) override;
    void KillTimer(EWindow w, int nId) override;
    void SetControlText(EWindow w, int nCtrl, std::string_view strUtf8) override;
    std::string GetControlText(EWindow w, int nCtrl) override;
    void EnableControl(EWindow w, int nCtrl, bool bEnable) override;
    void ShowControl(EWindow w, int nCtrl, bool bShow) override;
    void SetControlColor(EWindow w, int nCtrl, uint32_t dwRgb) override;
    void SetFocus(EWindow w, int nCtrl) override;
    void SetCheck(EWindow w, int nCtrl, int nState) override;
    int GetCheck(EWindow w, int nCtrl) override;
    void InsertListItem(EWindow w, int nCtrl, int nIndex, std::string_view strUtf8) override;
    void SetListItemText(EWindow w, int nCtrl, int nIndex, std::string_view strUtf8) override;
    int GetSelectedListItem(EWindow w, int nCtrl) override;
    bool HasSystemTray() override;
    void TrayAdd(ETrayIcon icon, std::string_view strTipUtf8) override;
    void TrayModify(ETrayIcon icon, std::string_view strTipUtf8) override;
    void TrayDelete() override;
    int TrackPopupMenu(const std::vector<std::pair<int, std::string>>& items) override;
    void DesktopNotify(std::string_view strSummaryUtf8, std::string_view strBodyUtf8) override;
    void CloseDesktopNotify() override;
    void WatchSocket(int fd, std::function<void()> onReadable) override;
    void UnwatchSocket(int fd) override;
    void PlayAlertSound() override;
    void EndSecondaryRuns() override;

    // The program's message box (one OK button, the program's name as caption), modal. Shows nothing once
    // EndSecondaryRuns was called, and is ended by it.
    void ShowMessageBox(std::string_view strUtf8Text);

private:
    QWidget* Control(EWindow w, int nCtrl) const;
    void OnTrayActivated(QSystemTrayIcon::ActivationReason reason);
    void OnTrayAvailable(bool bHasTray);
    bool MayAskQtAboutTray();
    void CreateTrayIcon();
    bool WantsTaskbarEntry(EWindow w);
    void ForgetWaylandMinimised(const CQtDialog* pDialog);
    void FillTrayMenu();
    // Shows and raises the window; it takes the keyboard when the user asked for it or the program is the
    // active one.
    void ShowOnTop(QWidget* pWindow, bool bUserAsked);
    // The innermost running window that is on screen: the one a box or a window opened now comes from.
    QWidget* OwnerWindow() const;
    // Runs a handler of something the user did to the program from outside its windows (the tray icon, its
    // menu, the notification's action): a window shown meanwhile takes the keyboard.
    void AsUserRequest(const std::function<void()>& handler);
    // Deletes the object once control is back in an event loop (it may be the sender of the signal being
    // handled), or with the window system when no loop runs again, as on the way out.
    void Release(QObject* pObject);
    QUrl AlertSoundSource() const;
    void OnSoundStatus();

    std::map<EWindow, CQtDialog*> m_running;
    // Windows the program minimised under Wayland. The compositor never tells a client whether its toplevel is
    // still minimised, and Qt takes the next configure event as the end of it: a window counts as minimised
    // until the program shows or hides it, or the user brings it back (it becomes active).
    std::map<const CQtDialog*, QMetaObject::Connection> m_waylandMinimised;
    std::vector<CQtDialog*> m_runStack; // the running windows in the order their runs nest, innermost last
    std::map<std::pair<EWindow, int>, QTimer*> m_timers;
    std::map<int, std::unique_ptr<QSocketNotifier>> m_sockets;
    std::unique_ptr<QSystemTrayIcon> m_pTray;
    std::unique_ptr<CQtTrayWatch> m_pTrayWatch;
    bool m_bQtAskedAboutTray = false;
    bool m_bTrayWanted = false; // between TrayAdd and TrayDelete: the icon to show once Qt may be asked
    ETrayIcon m_trayIcon = ETrayIcon::Offline;
    QString m_strTrayTip;
    // The tray's own menu, filled by the login window whenever it is about to show: a StatusNotifierItem
    // host shows it from the D-Bus menu that Qt exports (GNOME's AppIndicator shows no other), an XEmbed
    // tray pops it up on a right click.
    std::unique_ptr<QMenu> m_pTrayMenu;
    bool m_bFillingTrayMenu = false;
    QSoundEffect* m_pSound = nullptr;
    std::string m_strAlertSoundFile; // empty: the built-in sound
    std::unique_ptr<CQtDesktopNotifier> m_pNotifier;
    QString m_strDesktopEntry, m_strThemeIcon;
    // Message boxes and popup menus whose event loops are running, innermost last.
    std::vector<QPointer<QWidget>> m_openPopups;
    std::vector<QPointer<QObject>> m_released;
    bool m_bEnding = false;
    bool m_bUserAsked = false;
};

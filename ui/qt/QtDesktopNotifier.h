#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <functional>

class QDBusPendingCallWatcher;

// The program's desktop notification through the freedesktop notification service
// (org.freedesktop.Notifications) on the given bus. Calls are asynchronous: the user interface never waits
// for the desktop. While one notification of ours is shown, the next replaces it; while a call is still on
// its way, later notifications wait and only the newest of them is sent when the answer comes, so that a
// burst of warnings costs the desktop two calls, not one per warning.
//
// The service is asked once for its capabilities, before the first notification: only a service that reads
// markup in the body gets &, < and > as entities; any other shows the body as it is. A service that takes the
// bus name over later is asked again.
//
// Without the bus or the service nothing is shown, and the first failure is logged once for the whole run.
class CQtDesktopNotifier : public QObject {
    Q_OBJECT
public:
    // strDesktopEntry: the program's desktop file without ".desktop", which desktops use to apply their
    // per-application notification settings. strThemeIcon: the program's icon by its name in the icon theme,
    // for a copy whose icon is installed there; empty sends the picture itself. onActivated: the user took
    // the default action of the notification shown. onClosed: it is no longer shown, or could not be shown;
    // a call's failure reports it after the current handler has returned.
    CQtDesktopNotifier(const QDBusConnection& bus, const QString& strDesktopEntry, const QString& strThemeIcon,
                       std::function<void()> onActivated, std::function<void()> onClosed);

    void Notify(const QString& strSummary, const QString& strBody);
    // Takes our notification off the screen, also one whose call is still on its way, and drops any that
    // waits to be sent; onClosed does not follow for it. Nothing happens when none is shown.
    void Close();

    // Body text for servers that read markup: &, < and > as entities, nothing else changed.
    static QString EscapeBody(const QString& strPlain);

private slots:
    void OnActionInvoked(uint dwId, const QString& strAction);
    void OnNotificationClosed(uint dwId, uint dwReason);

private:
    enum class EMarkup { Unknown, Asking, Escaped, Plain };

    void AskCapabilities();
    void OnCapabilities(QDBusPendingCallWatcher* pWatcher);
    void SendPending();
    void Send();
    void OnReply(QDBusPendingCallWatcher* pWatcher);
    void CloseById(uint dwId);
    void ReportFailure(const QString& strWhy);

    QDBusConnection m_bus;
    QString m_strDesktopEntry;
    QString m_strThemeIcon;
    std::function<void()> m_onActivated;
    std::function<void()> m_onClosed;
    EMarkup m_markup = EMarkup::Unknown;
    uint m_dwShownId = 0; // the server's id of our notification on screen; 0 = none
    bool m_bInFlight = false;
    bool m_bPending = false;
    bool m_bCloseOnReply = false;    // closed while its call was on its way: the answer's id goes at once
    QString m_strSummary, m_strBody; // the newest notification, sent or waiting
    bool m_bFailureLogged = false;
};

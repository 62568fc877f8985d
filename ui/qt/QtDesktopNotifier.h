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
// Without the bus or the service nothing is shown, and the first failure is logged once for the whole run.
class CQtDesktopNotifier : public QObject {
    Q_OBJECT
public:
    // onActivated: the user took the default action of the notification shown. onClosed: it is no longer
    // shown, or could not be shown; a call's failure reports it after the current handler has returned.
    CQtDesktopNotifier(const QDBusConnection& bus, std::function<void()> onActivated, std::function<void()> onClosed);

    void Notify(const QString& strSummary, const QString& strBody);

    // Body text for servers that read markup: &, < and > as entities, nothing else changed.
    static QString EscapeBody(const QString& strPlain);

private slots:
    void OnActionInvoked(uint dwId, const QString& strAction);
    void OnNotificationClosed(uint dwId, uint dwReason);

private:
    void Send();
    void OnReply(QDBusPendingCallWatcher* pWatcher);
    void ReportFailure(const QString& strWhy);

    QDBusConnection m_bus;
    std::function<void()> m_onActivated;
    std::function<void()> m_onClosed;
    uint m_dwShownId = 0; // the server's id of our notification on screen; 0 = none
    bool m_bInFlight = false;
    bool m_bPending = false;
    QString m_strSummary, m_strBody; // the newest notification, sent or waiting
    bool m_bFailureLogged = false;
};

// A notification server for tests: owns org.freedesktop.Notifications on the bus named by
// DBUS_SESSION_BUS_ADDRESS, records every Notify call, keeps the set of notifications on screen as a real
// server would (replaces_id of one still shown replaces it, keeping its id), and lets the test act as the
// user through a control object: take an action, dismiss. Prints "ready" once it owns the name.
// With --no-markup it announces no "body-markup" capability, as servers that show the body as plain text.
//
// Control object /control, interface org.vornnotify.FakeNotifications:
//   Recorded() -> s        every Notify call so far, a JSON array, oldest first
//   Shown() -> au          ids of the notifications on screen
//   InvokeAction(u id, s key)   ActionInvoked, then NotificationClosed (reason 2), as on a click
//   Dismiss(u id)               NotificationClosed (reason 2)
//   Hold(), Release()           Notify calls wait unanswered from Hold until Release
//   CapabilityQueries() -> u    how often GetCapabilities was called
//   CloseCalls() -> au          the ids of every CloseNotification call, oldest first
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <cstdio>
#include <utility>

namespace {
QJsonObject ImageDataToJson(const QDBusArgument& arg)
{
    int nWidth = 0, nHeight = 0, nStride = 0, nBits = 0, nChannels = 0;
    bool bAlpha = false;
    QByteArray data;
    arg.beginStructure();
    arg >> nWidth >> nHeight >> nStride >> bAlpha >> nBits >> nChannels >> data;
    arg.endStructure();
    return QJsonObject{{"width", nWidth},
                       {"height", nHeight},
                       {"rowstride", nStride},
                       {"has_alpha", bAlpha},
                       {"bits_per_sample", nBits},
                       {"channels", nChannels},
                       {"data", QString::fromLatin1(data.toBase64())}};
}

QJsonValue HintToJson(const QVariant& value)
{
    if (value.canConvert<QDBusArgument>())
        return ImageDataToJson(value.value<QDBusArgument>());
    if (value.metaType().id() == QMetaType::UChar)
        return QJsonObject{{"byte", static_cast<int>(value.value<uchar>())}};
    return QJsonValue::fromVariant(value);
}
} // namespace

class CFakeNotifications : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QJsonArray m_calls;
    QList<uint> m_shown;
    uint m_dwNextId = 1;
    bool m_bMarkup = true;
    uint m_nCapabilityQueries = 0;
    QList<uint> m_closeCalls;
    // While set, Notify calls wait unanswered and untouched, as on a busy desktop; Release handles them.
    bool m_bHold = false;
    QList<std::pair<QDBusMessage, QJsonObject>> m_held;

public slots:
    QStringList GetCapabilities()
    {
        ++m_nCapabilityQueries;
        return m_bMarkup ? QStringList{"actions", "body", "body-markup"} : QStringList{"actions", "body"};
    }
    QString GetServerInformation(QString& strVendor, QString& strVersion, QString& strSpec)
    {
        strVendor = "vornNotify tests";
        strVersion = "1";
        strSpec = "1.2";
        return "fake";
    }
    uint Notify(const QString& strApp, uint dwReplaces, const QString& strIcon, const QString& strSummary,
                const QString& strBody, const QStringList& actions, const QVariantMap& hints, int nTimeout)
    {
        QJsonObject jsonHints;
        for (auto it = hints.begin(); it != hints.end(); ++it)
            jsonHints.insert(it.key(), HintToJson(it.value()));
        QJsonObject call{{"app_name", strApp},  {"replaces_id", static_cast<qint64>(dwReplaces)},
                         {"app_icon", strIcon}, {"summary", strSummary},
                         {"body", strBody},     {"actions", QJsonArray::fromStringList(actions)},
                         {"hints", jsonHints},  {"expire_timeout", nTimeout}};
        if (m_bHold) {
            setDelayedReply(true);
            m_held.append(std::make_pair(message(), call));
            return 0;
        }
        return Show(call);
    }
    void CloseNotification(uint dwId)
    {
        m_closeCalls.append(dwId);
        Close(dwId, 3);
    }

signals:
    void ActionInvoked(uint dwId, const QString& strKey);
    void NotificationClosed(uint dwId, uint dwReason);

public:
    void Close(uint dwId, uint dwReason)
    {
        if (m_shown.removeAll(dwId) > 0)
            emit NotificationClosed(dwId, dwReason);
    }
    void Release()
    {
        m_bHold = false;
        for (auto& [message, call] : std::exchange(m_held, {}))
            QDBusConnection::sessionBus().send(message.createReply(Show(call)));
    }

private:
    // Shows a notification, replacing the one named by replaces_id while that is still shown; records it.
    uint Show(QJsonObject call)
    {
        uint dwReplaces = static_cast<uint>(call["replaces_id"].toInteger());
        uint dwId = m_shown.contains(dwReplaces) ? dwReplaces : m_dwNextId++;
        if (!m_shown.contains(dwId))
            m_shown.append(dwId);
        call.insert("id", static_cast<qint64>(dwId));
        m_calls.append(call);
        return dwId;
    }
};

class CFakeControl : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.vornnotify.FakeNotifications")
public:
    explicit CFakeControl(CFakeNotifications& server) : m_server(server) {}

public slots:
    QString Recorded() { return QString::fromUtf8(QJsonDocument(m_server.m_calls).toJson(QJsonDocument::Compact)); }
    QList<uint> Shown() { return m_server.m_shown; }
    void InvokeAction(uint dwId, const QString& strKey)
    {
        emit m_server.ActionInvoked(dwId, strKey);
        m_server.Close(dwId, 2);
    }
    void Dismiss(uint dwId) { m_server.Close(dwId, 2); }
    void Hold() { m_server.m_bHold = true; }
    void Release() { m_server.Release(); }
    uint CapabilityQueries() { return m_server.m_nCapabilityQueries; }
    QList<uint> CloseCalls() { return m_server.m_closeCalls; }

private:
    CFakeNotifications& m_server;
};

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    qDBusRegisterMetaType<QList<uint>>();
    QDBusConnection bus = QDBusConnection::sessionBus();
    CFakeNotifications server;
    server.m_bMarkup = !app.arguments().contains(QStringLiteral("--no-markup"));
    CFakeControl control(server);
    if (!bus.registerObject("/org/freedesktop/Notifications", &server,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) ||
        !bus.registerObject("/control", &control, QDBusConnection::ExportAllSlots) ||
        !bus.registerService("org.freedesktop.Notifications")) {
        fprintf(stderr, "cannot serve on the bus: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    printf("ready\n");
    fflush(stdout);
    return app.exec();
}

#include "FakeNotifyServer.moc"

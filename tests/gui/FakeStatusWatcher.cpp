// A StatusNotifierWatcher for tests, standing for the tray of KDE, XFCE or GNOME's AppIndicator extension:
// owns org.kde.StatusNotifierWatcher on the bus named by DBUS_SESSION_BUS_ADDRESS, says that a host is
// there, and prints "registered <service>" for every item that registers. Prints "ready" once it owns the
// name.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <cstdio>

class CFakeWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ Items)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ HostRegistered)
    Q_PROPERTY(int ProtocolVersion READ ProtocolVersion)
public:
    QStringList Items() const { return m_items; }
    bool HostRegistered() const { return true; }
    int ProtocolVersion() const { return 0; }

public slots:
    void RegisterStatusNotifierItem(const QString& strService, const QDBusMessage& message)
    {
        // An item may give its object path instead of a service name: then the sender is the service.
        QString strItem = strService.startsWith(u'/') ? message.service() + strService : strService;
        m_items.append(strItem);
        printf("registered %s\n", qPrintable(strItem));
        fflush(stdout);
        emit StatusNotifierItemRegistered(strItem);
    }
    void RegisterStatusNotifierHost(const QString&) {}

signals:
    void StatusNotifierItemRegistered(const QString& strService);
    void StatusNotifierHostRegistered();

private:
    QStringList m_items;
};

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    CFakeWatcher watcher;
    if (!bus.registerObject("/StatusNotifierWatcher", &watcher,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                QDBusConnection::ExportAllProperties) ||
        !bus.registerService("org.kde.StatusNotifierWatcher")) {
        fprintf(stderr, "cannot serve on the bus: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    printf("ready\n");
    fflush(stdout);
    return app.exec();
}

#include "FakeStatusWatcher.moc"

#include "ui/qt/QtTrayWatch.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>

namespace {
// X11 core event codes (the low seven bits of an event's first byte; the top bit marks a sent event).
constexpr uint8_t X_DESTROY_NOTIFY = 17;
constexpr uint8_t X_CLIENT_MESSAGE = 33;

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
} // namespace

CQtTrayWatch::CQtTrayWatch(bool bHasTray, std::function<bool()> hasTray, std::function<void(bool)> onChange)
    : m_bHasTray(bHasTray), m_hasTray(std::move(hasTray)), m_onChange(std::move(onChange))
{
    m_check.setSingleShot(true);
    m_check.setInterval(0);
    QObject::connect(&m_check, &QTimer::timeout, this, [this] { Check(); });
    QCoreApplication::instance()->installNativeEventFilter(this);

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    auto* pWatcherWatch = new QDBusServiceWatcher(kWatcherService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    QObject::connect(pWatcherWatch, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] { m_check.start(); });
    // A watcher may come before the panel that hosts the items: only the host makes it a tray.
    bus.connect(kWatcherService, QStringLiteral("/StatusNotifierWatcher"), kWatcherService,
                QStringLiteral("StatusNotifierHostRegistered"), &m_check, SLOT(start()));
}

CQtTrayWatch::~CQtTrayWatch()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool CQtTrayWatch::StatusNotifierWatcherPresent()
{
    QDBusConnectionInterface* pBus = QDBusConnection::sessionBus().interface();
    return pBus && pBus->isServiceRegistered(kWatcherService).value();
}

bool CQtTrayWatch::nativeEventFilter(const QByteArray& eventType, void* pMessage, qintptr* /*pResult*/)
{
    if (eventType != "xcb_generic_event_t" || !pMessage)
        return false;
    uint8_t nType = *static_cast<const uint8_t*>(pMessage) & 0x7f;
    // Both are rare, so asking again on every one of them costs nothing; the question waits until Qt has
    // taken the event into its own view of the tray.
    if (nType == X_CLIENT_MESSAGE || nType == X_DESTROY_NOTIFY)
        m_check.start();
    return false;
}

void CQtTrayWatch::Check()
{
    bool bHasTray = m_hasTray();
    if (bHasTray == m_bHasTray)
        return;
    m_bHasTray = bHasTray;
    m_onChange(bHasTray);
}

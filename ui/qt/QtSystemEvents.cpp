#include "ui/qt/QtSystemEvents.h"

#include "log/WriteLog.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <cstring>

namespace {
// NetworkManager's states 60 (CONNECTED_SITE: a default route, but its connectivity check failed) and 70
// (CONNECTED_GLOBAL) both count as back: the monitoring server often sits inside a company network that
// the check cannot see past. 50 (CONNECTED_LOCAL) has no default route, and the timer covers a server on
// the local link.
constexpr uint NM_STATE_CONNECTED_SITE = 60;
constexpr uint NM_STATE_CONNECTED_GLOBAL = 70;
} // namespace

CQtSystemEvents::CQtSystemEvents(IWindowSystem& ws, std::function<void(ESystemEvent)> onEvent)
    : m_ws(ws), m_onEvent(std::move(onEvent))
{
}

CQtSystemEvents::~CQtSystemEvents()
{
    if (m_route.GetSocket() >= 0)
        m_ws.UnwatchSocket(m_route.GetSocket());
}

int CQtSystemEvents::Start()
{
    int nSources = 0;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        WriteLog(__FILE__, __LINE__, LOG_WARN, "no system bus (%s): no resume or network events",
                 bus.lastError().message().toUtf8().constData());
    } else {
        // Naming the sender means that only the real services are heard, and their later owners too.
        if (bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                        SLOT(OnPrepareForSleep(bool))))
            ++nSources;
        if (bus.connect(QStringLiteral("org.freedesktop.NetworkManager"),
                        QStringLiteral("/org/freedesktop/NetworkManager"),
                        QStringLiteral("org.freedesktop.NetworkManager"), QStringLiteral("StateChanged"), this,
                        SLOT(OnNetworkStateChanged(uint))))
            ++nSources;
        QDBusConnectionInterface* pBus = bus.interface();
        WriteLog(__FILE__, __LINE__, LOG_INFO, "system bus: login1 %s, NetworkManager %s",
                 pBus && pBus->isServiceRegistered(QStringLiteral("org.freedesktop.login1")) ? "present" : "absent",
                 pBus && pBus->isServiceRegistered(QStringLiteral("org.freedesktop.NetworkManager")) ? "present"
                                                                                                     : "absent");
    }
    int nError = 0;
    if (m_route.Open(&nError)) {
        ++nSources;
        m_ws.WatchSocket(m_route.GetSocket(), [this] {
            if (m_route.ReadNewDefaultRoute())
                m_onEvent(ESystemEvent::DefaultRoute);
        });
    } else {
        WriteLog(__FILE__, __LINE__, LOG_WARN, "no route events: %s", strerror(nError));
    }
    return nSources;
}

void CQtSystemEvents::OnPrepareForSleep(bool bStart)
{
    if (bStart)
        return;
    WriteLog(__FILE__, __LINE__, LOG_INFO, "the system resumed from sleep");
    m_onEvent(ESystemEvent::Resumed);
}

void CQtSystemEvents::OnNetworkStateChanged(uint nState)
{
    if (nState != NM_STATE_CONNECTED_SITE && nState != NM_STATE_CONNECTED_GLOBAL)
        return;
    WriteLog(__FILE__, __LINE__, LOG_INFO, "the network manager reports a connected state (%u)", nState);
    m_onEvent(ESystemEvent::NetworkUp);
}

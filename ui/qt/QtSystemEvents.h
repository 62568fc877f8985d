#pragma once

#include "platform/RouteWatch.h"
#include "ui/SystemEvents.h"
#include "ui/WindowSystem.h"

#include <QObject>
#include <functional>

// What the system says about sleep and the network, for a session that may have died meanwhile:
// logind's PrepareForSleep(false) (the machine woke up) and NetworkManager's StateChanged to a connected
// state, both on the system bus, and a default route added in the kernel (an rtnetlink socket watched
// through the window system). Each source that is missing (no system bus, a machine without
// NetworkManager, a kernel that refuses the socket) is logged once and left out; the timed retries go on
// without it. Events are delivered on the one thread, from the event loop.
class CQtSystemEvents : public QObject {
    Q_OBJECT
public:
    CQtSystemEvents(IWindowSystem& ws, std::function<void(ESystemEvent)> onEvent);
    ~CQtSystemEvents() override;

    // Subscribes to every source that is there; returns how many there are (0 to 3).
    int Start();

private slots:
    void OnPrepareForSleep(bool bStart);
    void OnNetworkStateChanged(uint nState);

private:
    IWindowSystem& m_ws;
    std::function<void(ESystemEvent)> m_onEvent;
    CRouteWatch m_route;
};

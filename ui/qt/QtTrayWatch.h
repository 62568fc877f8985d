#pragma once

#include <QAbstractNativeEventFilter>
#include <QTimer>
#include <functional>

// Follows the desktop's tray while the program runs: a panel that restarts takes the tray away and brings it
// back. Qt re-docks its tray icon by itself but says nothing about it, so this watches the X events that
// announce a tray (the MANAGER message on the root window) and end one (the tray window's destruction), and
// asks Qt again once Qt has handled them. A tray over D-Bus (StatusNotifierItem, the only kind under
// Wayland) Qt judges once, at start, and so does the program.
class CQtTrayWatch : public QAbstractNativeEventFilter {
public:
    // onChange is called on the one thread with the new state, only when it differs from the last one.
    CQtTrayWatch(bool bHasTray, std::function<void(bool)> onChange);
    ~CQtTrayWatch() override;

    bool nativeEventFilter(const QByteArray& eventType, void* pMessage, qintptr* pResult) override;

private:
    void Check();

    bool m_bHasTray;
    std::function<void(bool)> m_onChange;
    QTimer m_check;
};

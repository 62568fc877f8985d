#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QTimer>
#include <functional>

// Follows the desktop's tray while the program runs: a panel that starts after the program brings one, a
// panel that restarts takes it away and brings it back. Qt re-docks or re-registers its tray icon by itself
// but says nothing about it, so this watches what announces a tray and asks again once Qt has seen it too:
// on X11 the MANAGER message on the root window and the tray window's destruction (XEmbed); on the session
// bus the StatusNotifierWatcher (org.kde.StatusNotifierWatcher) coming, going, or gaining its host
// (StatusNotifierItem: KDE, GNOME's AppIndicator extension, the bars of Wayland desktops).
class CQtTrayWatch : public QObject, public QAbstractNativeEventFilter {
public:
    // hasTray answers whether there is a tray now; onChange is called on the one thread with the new answer,
    // only when it differs from the last one (bHasTray at the start).
    CQtTrayWatch(bool bHasTray, std::function<bool()> hasTray, std::function<void(bool)> onChange);
    ~CQtTrayWatch() override;

    bool nativeEventFilter(const QByteArray& eventType, void* pMessage, qintptr* pResult) override;

    // Whether a StatusNotifierWatcher owns its name on the session bus now (a call to the bus daemon).
    static bool StatusNotifierWatcherPresent();

private:
    void Check();

    bool m_bHasTray;
    std::function<bool()> m_hasTray;
    std::function<void(bool)> m_onChange;
    QTimer m_check;
};

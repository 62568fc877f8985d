#pragma once

#include "ui/WindowSystem.h"

#include <cstdint>

// What a new warning sets off beyond the current-warnings window and the tray icon: the alert sound and the
// desktop notification. The login window decides whether the window pops up or the icon blinks, and then
// hands each announced warning to Announce.
//
// The sound plays at most once every ALERT_SOUND_GAP_MS: in a burst each warning would restart the
// one-second sound, and one sound a second says it as well. The notification counts the warnings it has
// announced while it is still shown, so a burst is one notification whose summary gives the count.
class CWarnAnnouncer {
public:
    static constexpr uint32_t ALERT_SOUND_GAP_MS = 1000;

    explicit CWarnAnnouncer(IWindowSystem& ws) : m_ws(ws) {}

    // pszTextGbk is the warning's text as received (GBK). Reads the sound and notification options of
    // theConfig at each call.
    void Announce(const char* pszTextGbk);
    // The desktop notification is no longer shown: the next warning starts a new count.
    void OnNotifyClosed() { m_nNotifyCount = 0; }

private:
    bool IsAlertSoundDue();
    void NotifyDesktop(const char* pszTextGbk);

    IWindowSystem& m_ws;
    int m_nNotifyCount = 0;         // warnings announced by the notification that is still shown
    bool m_bSoundPlayed = false;
    uint32_t m_dwLastSoundTick = 0; // millisecond tick of the last alert sound
};

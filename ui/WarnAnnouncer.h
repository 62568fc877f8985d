#pragma once

#include "ui/WarnCommand.h"
#include "ui/WindowSystem.h"
#include "ui/WindowTimer.h"

#include <cstdint>
#include <string>

// What a new warning sets off beyond the current-warnings window and the tray icon: the alert sound, the
// desktop notification, the operator's command (WARN_COMMAND) and, until the user has seen it, reminders.
// The login window decides whether the window pops up or the icon blinks, hands each announced warning to
// Announce, and tells OnSeen when the user has seen it.
//
// The sound plays at most once every ALERT_SOUND_GAP_MS: in a burst each warning would restart the
// one-second sound, and one sound a second says it as well. The notification counts the warnings it has
// announced while it is still shown, so a burst is one notification whose summary gives the count.
//
// With REMIND_SEC set, sound and notification come again every REMIND_SEC seconds while a warning waits
// unseen; a burst is one reminder. The login window keeps both timers and hands their events to
// OnRemindTimer and OnCommandTimer. Reads theConfig at each call.
class CWarnAnnouncer {
public:
    static constexpr uint32_t ALERT_SOUND_GAP_MS = 1000;

    // The reminders use remindTimer; the command runs on the login window's timer nCommandTimer. The command's
    // path is checked here (an unusable one is logged once).
    CWarnAnnouncer(IWindowSystem& ws, CWindowTimer remindTimer, int nCommandTimer);

    // One announced warning: its raw text (GBK, as received), id, time, and the user and server it came to.
    // bSeen: it arrived in the window the user is working in, which needs no reminder.
    void Announce(const CWarnCommandInput& warning, bool bSeen);
    // The user has seen the announced warnings (pszHow says how, for the log): reminders stop, and a
    // notification still shown goes, since the window it points to is in front of the user now.
    void OnSeen(const char* pszHow);
    // The desktop notification is no longer shown: the next warning starts a new count.
    void OnNotifyClosed() { m_nNotifyCount = 0; }
    void OnRemindTimer();
    void OnCommandTimer() { m_command.OnTimer(); }

private:
    bool IsAlertSoundDue();
    void NotifyDesktop(const std::string& strTextUtf8);

    IWindowSystem& m_ws;
    CWindowTimer m_remindTimer;
    CWarnCommand m_command;
    int m_nNotifyCount = 0;         // warnings announced by the notification that is still shown
    bool m_bSoundPlayed = false;
    uint32_t m_dwLastSoundTick = 0; // millisecond tick of the last alert sound
    int m_nUnseen = 0;              // warnings announced since the user last saw them
    uint32_t m_dwUnseenSinceTick = 0; // when the oldest of them was announced
    int m_nReminders = 0;             // reminders given for them
    std::string m_strLastTextUtf8;    // the newest of them, for the reminder's notification
};

/*
 * Carries out what each new warning sets off: an alert sound spaced at least a gap apart, a
 * desktop notification whose summary counts the warnings it stands for, the warn command, and
 * reminders while warnings wait unseen. Announce raises the unseen and notification counts. OnSeen
 * clears them and stops the reminder timer. OnRemindTimer repeats the sound and the notification
 * with the newest unseen text.
 */
#include "ui/WarnAnnouncer.h"

#include "app/vornConfig.h"
#include "log/WriteLog.h"
#include "platform/Clock.h"
#include "platform/TextCodec.h"
#include "res/StringTable.h"

#include <cstdio>
#include <string>

CWarnAnnouncer::CWarnAnnouncer(IWindowSystem& ws, CWindowTimer remindTimer, int nCommandTimer)
    : m_ws(ws), m_remindTimer(remindTimer), m_command(ws, EWindow::Login, nCommandTimer, theConfig.m_strWarnCommand)
{
}

void CWarnAnnouncer::Announce(const CWarnCommandInput& warning, bool bSeen)
{
    // Converted once, then used for the notification and kept for reminders.
    std::string strTextUtf8 = GbkToUtf8(warning.strRawTextGbk);
    if (IsAlertSoundDue())
        m_ws.PlayAlertSound();
    if (theConfig.m_bDesktopNotify) {
        ++m_nNotifyCount;
        NotifyDesktop(strTextUtf8);
    }
    m_command.Run(warning);
    if (bSeen)
        return;
    // The post-increment tests the old count, so only the first unseen warning of a burst records
    // the start tick and resets the reminder count.
    if (m_nUnseen++ == 0) {
        m_dwUnseenSinceTick = GetClock().TickMs();
        m_nReminders = 0;
    }
    m_strLastTextUtf8 = std::move(strTextUtf8);
    // One reminder for a burst: the period runs from the first warning that waits unseen.
    if (theConfig.m_nRemindSec > 0 && m_nUnseen == 1)
        m_remindTimer.Start(theConfig.m_nRemindSec * 1000);
}

void CWarnAnnouncer::OnSeen(const char* pszHow)
{
    if (m_nNotifyCount > 0) {
        m_ws.CloseDesktopNotify();
        m_nNotifyCount = 0;
    }
    if (m_nUnseen == 0)
        return;
    m_remindTimer.Stop();
    WriteLog(__FILE__, __LINE__, LOG_INFO, "%d warning(s) seen (%s) after %u s, %d reminder(s)", m_nUnseen, pszHow,
             (GetClock().TickMs() - m_dwUnseenSinceTick) / 1000, m_nReminders);
    m_nUnseen = 0;
    m_nReminders = 0;
}

void CWarnAnnouncer::OnRemindTimer()
{
    // The timer stops itself when nothing is unseen, or when reminders were turned off after it
    // started.
    if (m_nUnseen == 0 || theConfig.m_nRemindSec <= 0) {
        m_remindTimer.Stop();
        return;
    }
    ++m_nReminders;
    WriteLog(__FILE__, __LINE__, LOG_INFO, "reminder %d: %d warning(s) unseen for %u s", m_nReminders, m_nUnseen,
             (GetClock().TickMs() - m_dwUnseenSinceTick) / 1000);
    if (IsAlertSoundDue())
        m_ws.PlayAlertSound();
    if (theConfig.m_bDesktopNotify) {
        // Shown again in place of the last one (or anew, when the user closed it), counting every unseen one.
        m_nNotifyCount = m_nUnseen;
        NotifyDesktop(m_strLastTextUtf8);
    }
}

bool CWarnAnnouncer::IsAlertSoundDue()
{
    if (!theConfig.m_bReceWarnPopMiniMsg)
        return false;
    uint32_t dwNow = GetClock().TickMs();
    // The unsigned tick difference stays right across a wrap, and m_bSoundPlayed lets the very
    // first sound play even when the tick is below the gap.
    if (m_bSoundPlayed && dwNow - m_dwLastSoundTick < ALERT_SOUND_GAP_MS)
        return false;
    m_bSoundPlayed = true;
    m_dwLastSoundTick = dwNow;
    return true;
}

void CWarnAnnouncer::NotifyDesktop(const std::string& strTextUtf8)
{
    std::string strSummary = IDS_NOTIFY_SUMMARY;
    // One warning gets the plain summary, and from two on the counting format is used.
    if (m_nNotifyCount > 1) {
        char szSummary[256];
        snprintf(szSummary, sizeof(szSummary), IDS_NOTIFY_SUMMARY_COUNT, m_nNotifyCount);
        strSummary = szSummary;
    }
    m_ws.DesktopNotify(strSummary, strTextUtf8);
}

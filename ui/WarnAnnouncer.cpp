#include "ui/WarnAnnouncer.h"

#include "app/vornConfig.h"
#include "platform/Clock.h"
#include "platform/TextCodec.h"
#include "res/StringTable.h"

#include <cstdio>
#include <string>

void CWarnAnnouncer::Announce(const char* pszTextGbk)
{
    if (theConfig.m_bReceWarnPopMiniMsg && IsAlertSoundDue())
        m_ws.PlayAlertSound();
    if (theConfig.m_bDesktopNotify)
        NotifyDesktop(pszTextGbk);
}

bool CWarnAnnouncer::IsAlertSoundDue()
{
    uint32_t dwNow = GetClock().TickMs();
    if (m_bSoundPlayed && dwNow - m_dwLastSoundTick < ALERT_SOUND_GAP_MS)
        return false;
    m_bSoundPlayed = true;
    m_dwLastSoundTick = dwNow;
    return true;
}

void CWarnAnnouncer::NotifyDesktop(const char* pszTextGbk)
{
    ++m_nNotifyCount;
    std::string strSummary = IDS_NOTIFY_SUMMARY;
    if (m_nNotifyCount > 1) {
        char szSummary[256];
        snprintf(szSummary, sizeof(szSummary), IDS_NOTIFY_SUMMARY_COUNT, m_nNotifyCount);
        strSummary = szSummary;
    }
    m_ws.DesktopNotify(strSummary, GbkToUtf8(pszTextGbk));
}

/*
 * Drops restart ticks older than WINDOW_MS, keeping the rest in order, then records this restart
 * if room remains.
 */
#include "app/RestartPolicy.h"

#include "platform/Clock.h"

bool CRestartPolicy::AllowRestart()
{
    uint32_t nNow = GetClock().TickMs();
    // Unsigned differences stay right across the tick's wrap at 2^32.
    int nRecent = 0;
    for (int i = 0; i < m_nRestarts; ++i)
        if (nNow - m_restartTicks[i] < WINDOW_MS)
            m_restartTicks[nRecent++] = m_restartTicks[i];
    m_nRestarts = nRecent;
    // Three restarts within ten minutes already: the fourth abnormal end is refused and not
    // recorded.
    if (m_nRestarts == MAX_RESTARTS)
        return false;
    m_restartTicks[m_nRestarts++] = nNow;
    return true;
}

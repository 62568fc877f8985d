/*
 * Computes retry delays with doubling backoff, a cap and random spread, and keeps the waiting
 * flag, failure count, attempt count and offline start that the reconnect controller reads.
 */
#include "ui/ReconnectPolicy.h"

#include <algorithm>
#include <cmath>
#include <random>

CReconnectPolicy::CReconnectPolicy()
{
    m_fnRandom = [engine = std::mt19937(std::random_device{}())]() mutable {
        return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
    };
}

int64_t CReconnectPolicy::Schedule(uint32_t tNow, bool bClockRefused)
{
    if (m_tOfflineSince == 0)
        m_tOfflineSince = tNow;
    m_bClockRefused = m_bClockRefused || bClockRefused;
    int64_t nBase = MAX_DELAY_MS;
    if (!m_bClockRefused && m_nFailures < 16)
        nBase = std::min(MAX_DELAY_MS, FIRST_DELAY_MS << m_nFailures);
    ++m_nFailures;
    m_bWaiting = true;
    // The factor lies in [0.8, 1.2]; for example, 0.5 gives 1.0, so 10000 ms stays 10000.
    double dFactor = 0.8 + 0.4 * std::clamp(m_fnRandom(), 0.0, 1.0);
    return std::llround(static_cast<double>(nBase) * dFactor);
}

bool CReconnectPolicy::TakeSystemHint()
{
    if (!m_bWaiting || m_bClockRefused)
        return false;
    m_nFailures = 0;
    return true;
}

void CReconnectPolicy::Reset()
{
    m_bWaiting = false;
    m_bClockRefused = false;
    m_nFailures = 0;
    m_nAttempts = 0;
    m_tOfflineSince = 0;
}

/*
 * The system clock backs IClock with CLOCK_REALTIME for NowMs and CLOCK_MONOTONIC for TickMs, and
 * g_pClock points at it until SetClock installs another. The free functions read through g_pClock
 * and turn its milliseconds into seconds and local time.
 */
#include "platform/Clock.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {
class CSystemClock : public IClock {
public:
    int64_t NowMs() override
    {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    }
    uint32_t TickMs() override
    {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        // Cutting to 32 bits wraps about every 49.7 days, so callers must compare ticks by
        // unsigned difference.
        return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
    }
};

CSystemClock g_systemClock;
IClock* g_pClock = &g_systemClock;

tm ToLocalTm(time_t tTime)
{
    tm local{};
    localtime_r(&tTime, &local);
    return local;
}

// Rounds toward minus infinity: FloorDiv(-1500, 1000) is -1 - 1 = -2, where plain division gives
// -1.
int64_t FloorDiv(int64_t n, int64_t d) { return n / d - ((n % d != 0) && ((n < 0) != (d < 0))); }
} // namespace

IClock& GetClock() { return *g_pClock; }

void SetClock(IClock* pClock) { g_pClock = pClock ? pClock : &g_systemClock; }

uint32_t CurrentTime() { return static_cast<uint32_t>(FloorDiv(g_pClock->NowMs(), 1000)); }

CLocalTime CurrentLocalTime()
{
    int64_t nMs = g_pClock->NowMs();
    int64_t nSec = FloorDiv(nMs, 1000);
    tm local = ToLocalTm(static_cast<time_t>(nSec));
    // With flooring the remainder is always 0..999: -1500 ms gives second -2 and 500 ms.
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
            local.tm_min,         local.tm_sec,     static_cast<int>(nMs - nSec * 1000)};
}

std::string FormatLocalTime(uint32_t tTime)
{
    tm local = ToLocalTm(static_cast<time_t>(tTime));
    char szText[64];
    size_t nLen = strftime(szText, sizeof(szText), "%Y-%m-%d %H:%M:%S", &local);
    return std::string(szText, nLen);
}

std::string FormatIsoLocalTime(uint32_t tTime)
{
    tm local = ToLocalTm(static_cast<time_t>(tTime));
    char szText[64];
    size_t nLen = strftime(szText, sizeof(szText), "%Y-%m-%dT%H:%M:%S", &local);
    // strftime's %z leaves out the colon that ISO 8601's extended form has.
    long nOffsetMin = local.tm_gmtoff / 60;
    snprintf(szText + nLen, sizeof(szText) - nLen, "%c%02ld:%02ld", nOffsetMin < 0 ? '-' : '+', labs(nOffsetMin) / 60,
             labs(nOffsetMin) % 60);
    return szText;
}

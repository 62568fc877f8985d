#pragma once

#include "platform/Clock.h"

// A clock that moves only when the test says so. Installed for the life of the object.
class CFakeClock : public IClock {
public:
    explicit CFakeClock(int64_t nNowMs = 1700000000000LL, uint32_t nTickMs = 1000) : m_nNowMs(nNowMs), m_nTickMs(nTickMs)
    {
        SetClock(this);
    }
    ~CFakeClock() override { SetClock(nullptr); }
    CFakeClock(const CFakeClock&) = delete;
    CFakeClock& operator=(const CFakeClock&) = delete;

    int64_t NowMs() override { return m_nNowMs; }
    uint32_t TickMs() override { return m_nTickMs; }

    void SetSeconds(int64_t nSec, int nMilli = 0) { m_nNowMs = nSec * 1000 + nMilli; }
    // Moves wall clock and tick together, as real time does.
    void Advance(int64_t nMs)
    {
        m_nNowMs += nMs;
        m_nTickMs += static_cast<uint32_t>(nMs);
    }
    void SetTick(uint32_t nTickMs) { m_nTickMs = nTickMs; }

private:
    int64_t m_nNowMs;
    uint32_t m_nTickMs;
};

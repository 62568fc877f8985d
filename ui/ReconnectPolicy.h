#pragma once

#include <cstdint>
#include <functional>

// When the login window tries to log in again by itself after the session was lost or an automatic login
// failed. Only timing and bookkeeping: the login window starts the timer and the login.
//
// Pace: the first retry 5 s after the failure, then twice as long after each failed retry, at most 300 s;
// after a clock refusal only the slowest pace, since the server will refuse the clock again until someone
// sets it. Every delay is spread by up to 20 % either way, so that the clients of a restarted server do
// not all return in the same second.
class CReconnectPolicy {
public:
    static constexpr int64_t FIRST_DELAY_MS = 5000;
    static constexpr int64_t MAX_DELAY_MS = 300000;

    // A number in [0, 1); the default is a generator seeded from the system.
    using RandomSource = std::function<double()>;

    CReconnectPolicy();
    void SetRandomSource(RandomSource fnRandom) { m_fnRandom = std::move(fnRandom); }

    // Arms the next retry and returns its delay in ms. tNow starts the offline time on the first failure.
    // bClockRefused keeps the slowest pace until Reset.
    int64_t Schedule(uint32_t tNow, bool bClockRefused);
    // The system says that the network is back or the machine woke up: the failures so far say little about
    // the next attempt, so the pace starts over and the caller retries at once. False when no retry is
    // waiting, or after a clock refusal.
    bool TakeSystemHint();
    // The waiting retry is being made now.
    void OnAttempt()
    {
        m_bWaiting = false;
        ++m_nAttempts;
    }
    // Nothing more is retried: a login succeeded, the user took over, or the credentials were refused.
    void Reset();

    bool IsWaiting() const { return m_bWaiting; }
    int Attempts() const { return m_nAttempts; }
    // Seconds since the first failure; 0 when not offline.
    uint32_t OfflineSeconds(uint32_t tNow) const { return m_tOfflineSince ? tNow - m_tOfflineSince : 0; }

private:
    RandomSource m_fnRandom;
    bool m_bWaiting = false;
    bool m_bClockRefused = false;
    int m_nFailures = 0; // failures since the pace last started over
    int m_nAttempts = 0; // retries made since the first failure
    uint32_t m_tOfflineSince = 0;
};

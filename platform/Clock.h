#pragma once

#include <cstdint>
#include <string>

// Every reading of time in the program goes through one clock object, so that tests set the time by hand:
// a two-minute keepalive timeout is then tested in microseconds.
class IClock {
public:
    virtual ~IClock() = default;
    // Wall-clock time in milliseconds since 1970-01-01 00:00 UTC.
    virtual int64_t NowMs() = 0;
    // Monotonic milliseconds since an arbitrary start; wraps at 2^32 like the platform tick it replaces.
    virtual uint32_t TickMs() = 0;
};

// The clock in use: the system clock unless a test installed another one.
IClock& GetClock();
// Installs pClock (not owned; must outlive its use); nullptr puts the system clock back.
void SetClock(IClock* pClock);

struct CLocalTime {
    int nYear = 0;
    int nMonth = 0; // 1..12
    int nDay = 0;   // 1..31
    int nHour = 0;
    int nMinute = 0;
    int nSecond = 0;
    int nMilli = 0;
};

// Current time in seconds since 1970 as the protocol carries it: unsigned 32-bit.
uint32_t CurrentTime();
// Current local date and time with milliseconds, from one reading of the clock.
CLocalTime CurrentLocalTime();
// A time in seconds since 1970 as local time "%Y-%m-%d %H:%M:%S".
std::string FormatLocalTime(uint32_t tTime);
// The same as ISO 8601 local time with the zone's offset at that moment, "2026-12-13T12:03:24+08:00": a
// program that receives it knows the instant without knowing our time zone.
std::string FormatIsoLocalTime(uint32_t tTime);

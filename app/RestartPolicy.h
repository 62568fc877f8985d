#pragma once

#include <array>
#include <cstdint>

// How often a program that ended abnormally is started again: at most MAX_RESTARTS times within any
// WINDOW_MS, so that a fault that strikes at every start ends the program instead of looping. Times come
// from the clock's monotonic tick (platform/Clock.h), so a change of the wall clock neither lifts nor
// tightens the limit.
class CRestartPolicy {
public:
    static constexpr int MAX_RESTARTS = 3;
    static constexpr uint32_t WINDOW_MS = 10 * 60 * 1000;

    // Called once for each abnormal end. True (and the restart counted) when fewer than MAX_RESTARTS restarts
    // happened within the last WINDOW_MS; false when the program must stay ended.
    bool AllowRestart();

private:
    std::array<uint32_t, MAX_RESTARTS> m_restartTicks{}; // oldest first
    int m_nRestarts = 0;                                 // entries of m_restartTicks in use
};

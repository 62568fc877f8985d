#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Bounds how often one source place (file name and line) may write: a flood of rejected datagrams would
// otherwise write one record each, without end. At most RECORDS_PER_WINDOW records of a place go out in a
// window of WINDOW_MS that starts with its first record; the rest are counted, and once the window has ended
// the count is reported by one summary record. A wall clock that steps back ends the window.
//
// Plain zero-initialised data, so that it works from static initialisation on; one thread.
class CLogRateLimit {
public:
    static constexpr int RECORDS_PER_WINDOW = 20;
    static constexpr int64_t WINDOW_MS = 1000;
    static constexpr size_t SOURCE_MAX = 64;

    // A place whose window ended with records suppressed.
    struct CSuppressed {
        char szSource[SOURCE_MAX];
        int nLine;
        int nLevel; // level of the last suppressed record
        uint32_t nCount;
    };

    // Whether a record of the place may be written now; a refused one is counted.
    bool Admit(std::string_view strSource, int nLine, int nLevel, int64_t nNowMs);
    // Takes one place whose window has ended with a count, clearing it; false when there is none. Cheap when
    // nothing is counted.
    bool TakeEnded(int64_t nNowMs, CSuppressed& out);
    // Forgets every place and count.
    void Clear();

private:
    struct CSlot {
        uint64_t nKey; // 0: free
        int64_t nWindowStartMs;
        int nInWindow;
        CSuppressed suppressed;
    };
    static constexpr size_t SLOTS = 256; // far more than the program's places that log
    static bool HasEnded(const CSlot& slot, int64_t nNowMs);

    CSlot m_slots[SLOTS];
    size_t m_nCounting; // slots with a suppressed count
};

#pragma once

#include "ui/WindowTimer.h"

#include <cstdint>

class CWarnHistory;

// When the history's changes go to disk. A lone change is written at once; the changes of a burst wait for
// one rewrite at most HISTORY_WRITE_GAP_MS after the last one, so a storm costs the disk 20 rewrites a second
// and each warning is on disk within that gap (plus the rewrite) of its arrival. A rewrite that failed (the
// lock stayed busy, the disk refused) is tried again after HISTORY_RETRY_MS.
//
// It becomes the history's write scheduler for its lifetime. Its timer belongs to the login window, which
// hands the timer's events to OnTimer.
class CWarnHistoryWriter {
public:
    static constexpr uint32_t HISTORY_WRITE_GAP_MS = 50;
    static constexpr int HISTORY_RETRY_MS = 1000;

    CWarnHistoryWriter(CWarnHistory& history, CWindowTimer timer);
    ~CWarnHistoryWriter();
    CWarnHistoryWriter(const CWarnHistoryWriter&) = delete;
    CWarnHistoryWriter& operator=(const CWarnHistoryWriter&) = delete;

    void OnTimer() { WriteNow(); }
    // The exit's last chance for the changes of a burst and those that a busy or failing write kept in
    // memory: waits a bounded time for another instance's lock (CWarnHistory::WriteWarnHistoryAtExit).
    void WriteAtExit();

private:
    void OnChanged();
    void WriteNow();

    CWarnHistory& m_history;
    CWindowTimer m_timer;
    bool m_bWritten = false;       // a rewrite happened, so m_dwLastWrite means something
    bool m_bWriteDue = false;      // the timer runs for changes not yet on disk
    uint32_t m_dwLastWrite = 0;    // millisecond tick of the last rewrite
};

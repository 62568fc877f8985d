/*
 * Decides when the history's changes reach disk. The constructor makes OnChanged the history's
 * write scheduler, and the destructor removes it. A change writes at once when nothing was written
 * yet or the gap has passed; otherwise the timer covers the rest of the gap. WriteNow writes, and
 * re-arms a retry while changes remain.
 */
#include "ui/WarnHistoryWriter.h"

#include "platform/Clock.h"
#include "ui/WarnHistory.h"

CWarnHistoryWriter::CWarnHistoryWriter(CWarnHistory& history, CWindowTimer timer)
    : m_history(history), m_timer(timer)
{
    m_history.SetWriteScheduler([this] { OnChanged(); });
}

CWarnHistoryWriter::~CWarnHistoryWriter() { m_history.SetWriteScheduler(nullptr); }

void CWarnHistoryWriter::OnChanged()
{
    if (m_bWriteDue)
        return; // the timer that is already running writes this change with the rest
    // Unsigned subtraction stays correct across a tick wraparound. Example: last write at 1000,
    // now 1020: dwSince is 20, so the timer runs 30 ms.
    uint32_t dwSince = GetClock().TickMs() - m_dwLastWrite;
    if (!m_bWritten || dwSince >= HISTORY_WRITE_GAP_MS) {
        WriteNow();
        return;
    }
    m_bWriteDue = true;
    m_timer.Start(static_cast<int>(HISTORY_WRITE_GAP_MS - dwSince));
}

void CWarnHistoryWriter::WriteNow()
{
    m_timer.Stop();
    m_bWriteDue = false;
    // An earlier write may already have taken every change, so there is no empty rewrite.
    if (!m_history.HasUnwrittenChanges())
        return;
    m_history.WriteWarnHistory();
    m_bWritten = true;
    m_dwLastWrite = GetClock().TickMs();
    if (m_history.HasUnwrittenChanges()) {
        m_bWriteDue = true;
        m_timer.Start(HISTORY_RETRY_MS);
    }
}

void CWarnHistoryWriter::WriteAtExit()
{
    m_timer.Stop();
    m_bWriteDue = false;
    m_history.WriteWarnHistoryAtExit();
}

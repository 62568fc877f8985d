/*
 * Counts records per source place in a fixed table of slots keyed by a hash of source name and
 * line. Admit finds or claims a slot, counts the records of its current window and counts the
 * refused ones. TakeEnded hands back one ended window that has refusals, resetting it so the
 * place's next Admit opens a fresh window. m_nCounting holds the number of slots with a nonzero
 * count.
 */
#include "log/LogRateLimit.h"

#include "platform/Fnv1a.h"

#include <algorithm>
#include <cstring>

bool CLogRateLimit::HasEnded(const CSlot& slot, int64_t nNowMs)
{
    return nNowMs < slot.nWindowStartMs || nNowMs - slot.nWindowStartMs >= WINDOW_MS;
}

bool CLogRateLimit::Admit(std::string_view strSource, int nLine, int nLevel, int64_t nNowMs)
{
    uint64_t nKey = Fnv1a64(strSource) ^ (static_cast<uint64_t>(static_cast<uint32_t>(nLine)) * 0x9E3779B97F4A7C15ULL);
    // Zero marks a free slot, so a key that hashes to zero is stored as 1.
    if (nKey == 0)
        nKey = 1;
    CSlot* pSlot = nullptr;
    // Linear probing from nKey % SLOTS. Slots are freed only by Clear, so a place already stored
    // is met before any free slot.
    for (size_t i = 0; i < SLOTS; ++i) {
        CSlot& slot = m_slots[(nKey + i) % SLOTS];
        if (slot.nKey == nKey || slot.nKey == 0) {
            pSlot = &slot;
            break;
        }
    }
    if (pSlot == nullptr)
        return true; // more places than slots: the daily size cap still bounds the file
    if (pSlot->nKey == 0) {
        pSlot->nKey = nKey;
        size_t nLen = std::min(strSource.size(), SOURCE_MAX - 1);
        if (nLen > 0)
            memcpy(pSlot->suppressed.szSource, strSource.data(), nLen);
        pSlot->suppressed.szSource[nLen] = '\0';
        pSlot->suppressed.nLine = nLine;
        pSlot->nInWindow = 0;
    }
    // A new slot, a slot just reset by TakeEnded or an ended window all start a window at this
    // record; with 20 per window, the 21st record within 1000 ms is refused.
    if (pSlot->nInWindow == 0 || HasEnded(*pSlot, nNowMs)) {
        pSlot->nWindowStartMs = nNowMs;
        pSlot->nInWindow = 0;
    }
    if (pSlot->nInWindow < RECORDS_PER_WINDOW) {
        ++pSlot->nInWindow;
        return true;
    }
    // Only the step from no count to one adds to m_nCounting, so it counts slots, not records.
    if (pSlot->suppressed.nCount++ == 0)
        ++m_nCounting;
    pSlot->suppressed.nLevel = nLevel;
    return false;
}

bool CLogRateLimit::TakeEnded(int64_t nNowMs, CSuppressed& out)
{
    if (m_nCounting == 0)
        return false;
    for (CSlot& slot : m_slots) {
        if (slot.nKey == 0 || slot.suppressed.nCount == 0 || !HasEnded(slot, nNowMs))
            continue;
        out = slot.suppressed;
        slot.suppressed.nCount = 0;
        slot.nInWindow = 0;
        --m_nCounting;
        return true;
    }
    return false;
}

void CLogRateLimit::Clear()
{
    memset(m_slots, 0, sizeof(m_slots));
    m_nCounting = 0;
}

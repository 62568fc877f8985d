#include "ui/WarnHistory.h"

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <list>
#include <string_view>

// Any bytes as a history file. Beyond "no crash, no read past the end, no huge allocation", whatever the
// loader accepts must survive a rewrite: the writer's forms are a subset of the reader's, so writing the
// loaded records and loading them again has to give the same records.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    std::string_view bytes(reinterpret_cast<const char*>(pData), nSize);
    CWarnHistoryFile file = ParseWarnHistoryFile(bytes);
    if (!file.bHeaderOk)
        return 0;

    // A bound on the records keeps exactly the newest of them, whatever the bound.
    const size_t nMax = nSize % 7;
    CWarnHistoryFile bounded = ParseWarnHistoryFile(bytes, nMax);
    const size_t nKept = std::min(nMax, file.records.size());
    if (bounded.records.size() != nKept || static_cast<size_t>(bounded.nDropped) != file.records.size() - nKept)
        __builtin_trap();
    for (size_t i = 0; i < nKept; ++i)
        if (bounded.records[i].m_dwWarnId != file.records[file.records.size() - nKept + i].m_dwWarnId)
            __builtin_trap();

    std::list<CWarnInfo> listNewestFirst(file.records.rbegin(), file.records.rend());
    std::string strRewritten = SerializeWarnHistoryFile(listNewestFirst, file.dwVersion);
    CWarnHistoryFile again = ParseWarnHistoryFile(strRewritten);
    if (!again.bHeaderOk || again.pszDamage != nullptr || again.dwVersion != file.dwVersion ||
        again.nCount != static_cast<int32_t>(file.records.size()) || again.records.size() != file.records.size())
        __builtin_trap();
    for (size_t i = 0; i < file.records.size(); ++i) {
        const CWarnInfo& a = file.records[i];
        const CWarnInfo& b = again.records[i];
        if (a.m_dwWarnId != b.m_dwWarnId || a.m_dwWarnTime != b.m_dwWarnTime || a.m_strWarnInfo != b.m_strWarnInfo ||
            a.m_bRead != b.m_bRead)
            __builtin_trap();
    }
    return 0;
}

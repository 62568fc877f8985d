#include "ui/DialogWarnHistory.h"

#include "app/vornConfig.h"
#include "platform/Clock.h"
#include "platform/TextCodec.h"
#include "res/StringTable.h"
#include "ui/WarnHistory.h"
#include "ui/ControlIds.h"

#include <utility>

namespace {
// GBK bytes of the list line's fixed texts.
constexpr const char* GBK_ENUM_COMMA = "\xA1\xA2";        // 、
constexpr const char* GBK_READ = " - \xD2\xD1\xB6\xC1";   // " - 已读"
constexpr const char* GBK_UNREAD = " - \xCE\xB4\xB6\xC1"; // " - 未读"

// The string table's formats hold one %d or %s; the value is put in as text, so a user name holding '%'
// stays what it is.
std::string FillFormat(const char* pszFormat, const char* pszField, const std::string& strValue)
{
    std::string strText = pszFormat;
    size_t nAt = strText.find(pszField);
    if (nAt != std::string::npos)
        strText.replace(nAt, 2, strValue);
    return strText;
}
} // namespace

CDialogWarnHistory::CDialogWarnHistory(IWindowSystem& ws, CWarnHistory& history, const CvornConfig& config,
                                       std::string strUserUtf8, std::function<void()> onCountChanged)
    : CWindowLogic(ws, EWindow::History), m_history(history), m_config(config), m_strUserUtf8(std::move(strUserUtf8)),
      m_onCountChanged(std::move(onCountChanged))
{
}

std::string CDialogWarnHistory::FormatItemText(int n, const CWarnInfo& info)
{
    std::string strText = std::to_string(n) + GBK_ENUM_COMMA + std::to_string(info.m_dwWarnId) + " - ";
    strText += FormatLocalTime(info.m_dwWarnTime);
    strText += info.m_bRead != 0 ? GBK_READ : GBK_UNREAD;
    return strText;
}

void CDialogWarnHistory::OnInitDialog()
{
    // The viewer may open before any warning arrived: this loads the file of earlier runs.
    m_history.ReadWarnHistory();

    const std::list<CWarnInfo>& list = m_history.GetList();
    if (!list.empty())
        m_strWarnDetail = list.front().m_strWarnInfo;

    const int nLimit = m_config.m_nMaxWarnHistoryShow;
    int n = 1;
    for (auto it = list.begin(); it != list.end() && n <= nLimit; ++it, ++n) {
        m_ws.InsertListItem(m_window, IDC_LIST_HISTORY, n - 1, GbkToUtf8(FormatItemText(n, *it)));
        m_shownIds.push_back(it->m_dwWarnId);
    }

    m_strShowTip = FillFormat(IDS_HISTORY_TIP, "%d", std::to_string(nLimit));
    m_ws.SetControlText(m_window, IDC_WELCOME_GROUP, FillFormat(IDS_WELCOME, "%s", m_strUserUtf8));
    m_ws.SetControlColor(m_window, IDC_WELCOME_GROUP, RGB_BLUE);
    m_ws.SetControlColor(m_window, IDC_DETAIL_LABEL, RGB_RED);
    UpdateData();
}

const CWarnInfo* CDialogWarnHistory::FindShownRecord(int i) const
{
    if (i < 0 || static_cast<size_t>(i) >= m_shownIds.size())
        return nullptr;
    const uint32_t dwId = m_shownIds[static_cast<size_t>(i)];
    // Unchanged store: the record is still at the item's position (this also tells apart two records with
    // one id, which a file may hold). Otherwise a warning arrived, moved or left since the list was filled,
    // and the item still means its own warning, wherever that is now.
    const CWarnInfo* pInfo = m_history.GetAt(i);
    if (pInfo && pInfo->m_dwWarnId == dwId)
        return pInfo;
    for (const CWarnInfo& info : m_history.GetList()) {
        if (info.m_dwWarnId == dwId)
            return &info;
    }
    return nullptr;
}

void CDialogWarnHistory::OnListClick(int nCtrl)
{
    if (nCtrl != IDC_LIST_HISTORY)
        return;
    const int i = m_ws.GetSelectedListItem(m_window, IDC_LIST_HISTORY);
    if (i < 0)
        return;
    const CWarnInfo* pInfo = FindShownRecord(i);
    if (!pInfo)
        return;
    // A copy: marking writes the file, which may replace the store's records with what is on disk.
    CWarnInfo info = *pInfo;
    m_strWarnDetail = info.m_strWarnInfo;
    if (info.m_bRead == 0) {
        // Written now: a mark kept only in memory would be lost if the program ended before the store's next
        // change.
        m_history.MarkRead(info.m_dwWarnId, info.m_dwWarnTime);
        info.m_bRead = 1;
    }
    m_ws.SetListItemText(m_window, IDC_LIST_HISTORY, i, GbkToUtf8(FormatItemText(i + 1, info)));
    UpdateData();
}

void CDialogWarnHistory::OnCommand(int nId)
{
    if (nId != IDC_BTN_READ_ALL) {
        CWindowLogic::OnCommand(nId);
        return;
    }
    if (m_history.ReadAllHistoryWarn() > 0 && m_onCountChanged)
        m_onCountChanged();
    for (size_t i = 0; i < m_shownIds.size(); ++i) {
        const int nItem = static_cast<int>(i);
        if (const CWarnInfo* pInfo = FindShownRecord(nItem))
            m_ws.SetListItemText(m_window, IDC_LIST_HISTORY, nItem, GbkToUtf8(FormatItemText(nItem + 1, *pInfo)));
    }
    UpdateData();
}

void CDialogWarnHistory::UpdateData()
{
    m_ws.SetControlText(m_window, IDC_WARN_DETAIL, GbkToUtf8(m_strWarnDetail));
    m_ws.SetControlText(m_window, IDC_SHOW_TIP, m_strShowTip);
}

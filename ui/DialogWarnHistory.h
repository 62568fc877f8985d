#pragma once

#include "ui/WindowLogic.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CvornConfig;
class CWarnHistory;
class CWarnInfo;

// The history viewer: the newest warnings of the history store, one list line each ("n、id - time -
// 已读/未读"), the display text of the newest or the clicked one beside it, and a button that marks all read.
// It lists at most m_nMaxWarnHistoryShow records, filled once when it opens; warnings that arrive while it is
// open enter the store but not the list.
//
// The store and the user name come from the opener, who also refreshes its count line after the run
// (nothing here is saved on close); onCountChanged is called while the viewer is open when "全部置为已读"
// changed the store.
class CDialogWarnHistory : public CWindowLogic {
public:
    CDialogWarnHistory(IWindowSystem& ws, CWarnHistory& history, const CvornConfig& config, std::string strUserUtf8,
                       std::function<void()> onCountChanged);

    void OnInitDialog() override;
    // "全部置为已读" marks every record of the store read; OK ends the run.
    void OnCommand(int nId) override;
    // A mouse click in the list shows the clicked record and marks it read; the mark is written at once.
    void OnListClick(int nCtrl) override;

    // The list line of a record at 1-based position n, in GBK: "n、id - %Y-%m-%d %H:%M:%S - 已读" (or 未读).
    static std::string FormatItemText(int n, const CWarnInfo& info);

private:
    // The record that list item i shows, looked up again in the store, which may have changed since the list
    // was filled; nullptr when that record has left the store.
    const CWarnInfo* FindShownRecord(int i) const;
    void UpdateData();

    CWarnHistory& m_history;
    const CvornConfig& m_config;
    const std::string m_strUserUtf8;
    const std::function<void()> m_onCountChanged;

    std::string m_strWarnDetail;      // GBK, exchanged with edit 1025
    std::string m_strShowTip;         // UTF-8, exchanged with static 1026
    std::vector<uint32_t> m_shownIds; // the warning id behind each list item, by item index
};

#include "ui/DialogSetting.h"

#include "app/vornConfig.h"
#include "ui/ControlIds.h"

#include <utility>

CDialogSetting::CDialogSetting(IWindowSystem& ws, CvornConfig& config)
    : CWindowLogic(ws, EWindow::Setting), m_config(config)
{
}

void CDialogSetting::OnInitDialog()
{
    m_bCheckLoginMini = m_config.m_bAutoLoginMini;
    m_bCheckSysStart = m_config.m_bSystemLoginStart;
    m_bCheckPopDlg = m_config.m_bReceWarnPopDlg;
    m_bCheckPlaySound = m_config.m_bReceWarnPopMiniMsg;
    m_bCheckLostPopDlg = m_config.m_bHelloTimeoutPopDlg;

    // A check box knows the states 0, 1 and 2; anything else in the store cannot be shown, so it is taken
    // as off, and saving then stores 0 or 1.
    const std::pair<int, int*> boxes[] = {
        {IDC_CHECK_LOGIN_MINI, &m_bCheckLoginMini},    {IDC_CHECK_SYS_START, &m_bCheckSysStart},
        {IDC_CHECK_POP_DLG, &m_bCheckPopDlg},          {IDC_CHECK_PLAY_SOUND, &m_bCheckPlaySound},
        {IDC_CHECK_LOST_POP_DLG, &m_bCheckLostPopDlg},
    };
    for (const auto& [nCtrl, pnValue] : boxes) {
        if (*pnValue < 0 || *pnValue > 2)
            *pnValue = 0;
        m_ws.SetCheck(m_window, nCtrl, *pnValue);
    }
}

void CDialogSetting::OnCommand(int nId)
{
    if (nId == IDOK) {
        // A box the user left indeterminate gives 2 back, so a stored 2 survives a save unchanged.
        m_bCheckLoginMini = m_ws.GetCheck(m_window, IDC_CHECK_LOGIN_MINI);
        m_bCheckSysStart = m_ws.GetCheck(m_window, IDC_CHECK_SYS_START);
        m_bCheckPopDlg = m_ws.GetCheck(m_window, IDC_CHECK_POP_DLG);
        m_bCheckPlaySound = m_ws.GetCheck(m_window, IDC_CHECK_PLAY_SOUND);
        m_bCheckLostPopDlg = m_ws.GetCheck(m_window, IDC_CHECK_LOST_POP_DLG);
    }
    CWindowLogic::OnCommand(nId);
}

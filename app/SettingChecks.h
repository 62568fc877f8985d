#pragma once

// The five check boxes of the settings window, by the window's own member names: 1018 minimise to the tray
// after login, 1017 start with the system, 1019 pop up the current-warnings window on a warning, 1020 play
// the alert sound, 1021 notice a lost connection. Each holds 0 or 1. The settings window holds these members
// (by deriving from this struct), and SaveDialogConfig reads them from it.
struct CSettingChecks {
    int m_bCheckLoginMini = 0;
    int m_bCheckSysStart = 0;
    int m_bCheckPopDlg = 0;
    int m_bCheckPlaySound = 0;
    int m_bCheckLostPopDlg = 0;
};

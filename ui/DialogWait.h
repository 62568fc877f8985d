#pragma once

#include "ui/WindowLogic.h"

#include <cstdint>
#include <string>

class CvornNotifyDlg;

// The current-warnings window of the logged-in state: welcome line, listening animation, the newest
// warning or the no-warnings line (switched by the login window), the history counts, and buttons to hide
// it to the tray and to open the history viewer. Its status tick (ShowWaitStatus) runs while it is visible.
class CDialogWait : public CWindowLogic {
public:
    explicit CDialogWait(IWindowSystem& ws);

    void SetMainDlg(CvornNotifyDlg* pMainDlg) { m_pMainDlg = pMainDlg; }

    // One status tick: keepalive-timeout check, animation step, read marking of the warning on display.
    void ShowWaitStatus();
    void SetShowTime();
    void ClearShowTime() { m_tShowTime = 0; }
    // Refreshes the counts line from the history.
    void UpdateWarnCount();
    // Ends the window because the keepalive timed out.
    void OnHelloTimeout();
    // Ends the window because the user changes account.
    void ChangeLoginUser();
    // Puts the window away: hidden to the tray, or minimised to the taskbar where there is no tray.
    void HideToTray();
    // The desktop's tray came or went: the menu button and the text of button 1012 follow.
    void OnTrayAvailable(bool bHasTray) override;

    void OnInitDialog() override;
    void OnCommand(int nId) override;
    void OnMinimize() override;
    void OnActivate() override;
    void OnContextMenu() override;
    void OnClose() override;
    void OnDestroy() override;

    std::string m_strStatus;   // the listening line, control 1011
    uint32_t m_tShowTime = 0;  // when the warning on display began to count as seen; 0 = not counting
    int m_bLoginExit = 0;      // ends for a change of account or a lost server: the program goes on
    int m_bServerLost = 0;     // the listening line is drawn red
    CvornNotifyDlg* m_pMainDlg = nullptr;
    int m_nStatusIndex = 6;    // animation step 0..5; 6 until the first tick
    int m_bExit = 0;           // the window has ended or is ending
    int m_bHelloTimeout = 0;   // the window ends because the keepalive timed out

private:
    void OnWaitDlgExit();
    void ApplyColors();
};

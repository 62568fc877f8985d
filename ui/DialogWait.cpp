/*
 * Drives the current-warnings window. It reaches the login window's object only through
 * m_pMainDlg, which SetMainDlg must set before OnInitDialog for the user name and counts to
 * appear; every use checks it for null. OnInitDialog paints the window, and then each
 * ShowWaitStatus tick checks the keepalive, steps the animation and times the read marking of the
 * shown warning. OnHelloTimeout and ChangeLoginUser set m_bLoginExit before closing, so
 * OnWaitDlgExit leaves the login window running; any other end posts it a close.
 */
#include "ui/DialogWait.h"

#include "app/vornConfig.h"
#include "log/WriteLog.h"
#include "platform/Clock.h"
#include "platform/TextCodec.h"
#include "protocol/DetectServer.h"
#include "res/StringTable.h"
#include "ui/DialogTemplates.h"
#include "ui/DialogWarnHistory.h"
#include "ui/vornNotifyDlg.h"
#include "ui/ControlIds.h"

#include <cstdio>

namespace {
// Six frames; the tick wraps the index through 0..5.
const char* const kListening[6] = {IDS_LISTENING_1, IDS_LISTENING_2, IDS_LISTENING_3,
                                   IDS_LISTENING_4, IDS_LISTENING_5, IDS_LISTENING_6};

std::string Format(const char* pszFormat, const std::string& strArg)
{
    char szText[1024];
    // The format must hold exactly one %s; text longer than 1023 bytes is cut.
    snprintf(szText, sizeof(szText), pszFormat, strArg.c_str());
    return szText;
}
} // namespace

CDialogWait::CDialogWait(IWindowSystem& ws) : CWindowLogic(ws, EWindow::Wait) {}

void CDialogWait::ApplyColors()
{
    m_ws.SetControlColor(m_window, IDC_LISTENING, m_bServerLost ? RGB_RED : RGB_BLUE);
    m_ws.SetControlColor(m_window, IDC_WARN_HEADING, RGB_RED);
    for (int nCtrl : {IDC_WELCOME, IDC_NO_WARN, IDC_COUNTS})
        m_ws.SetControlColor(m_window, nCtrl, RGB_BLUE);
}

void CDialogWait::OnInitDialog()
{
    ApplyColors();
    OnTrayAvailable(m_ws.HasSystemTray());
    m_ws.SetControlText(m_window, IDC_WELCOME, Format(IDS_WELCOME, m_pMainDlg ? m_pMainDlg->m_strUser : ""));
    UpdateWarnCount();
    // The timer goes to the login window, not this one, and fires after 200 ms.
    if (theConfig.m_bAutoLoginMini)
        m_ws.SetTimer(EWindow::Login, TIMER_AUTO_MINI, 200);
    // The first tick moves the index from 6 to (6+1)%6 = 1, so the animation starts at its second
    // frame.
    ShowWaitStatus();
}

void CDialogWait::ShowWaitStatus()
{
    uint32_t tNow = CurrentTime();
    CDetectServer* pServer = m_pMainDlg ? m_pMainDlg->m_pServer.get() : nullptr;
    // The sum is done in 64 bits so it cannot wrap. With last 1000, timeout 30 and now 1030, it
    // times out exactly at the limit.
    if (pServer && static_cast<int64_t>(pServer->m_tLastActive) + theConfig.m_nSrvTimeoutSec <= static_cast<int64_t>(tNow)) {
        WriteLog(__FILE__, __LINE__, LOG_ERROR, "hello response timeout, last:%u, timeout:%d, cur:%u",
                 pServer->m_tLastActive, theConfig.m_nSrvTimeoutSec, tNow);
        OnHelloTimeout();
        return;
    }
    m_nStatusIndex = (m_nStatusIndex + 1) % 6;
    m_strStatus = kListening[m_nStatusIndex];
    // Read marking needs two ticks. Counting started at 100 does nothing at 101, marks at 102 and
    // resets to 0, so the tick at 103 starts counting again.
    if (m_tShowTime != 0) {
        if (tNow >= m_tShowTime + 2u) {
            if (m_pMainDlg && m_pMainDlg->SetCurWarnRead())
                UpdateWarnCount();
            m_tShowTime = 0;
        }
    } else {
        m_tShowTime = tNow;
    }
    m_ws.SetControlText(m_window, IDC_LISTENING, m_strStatus);
}

void CDialogWait::SetShowTime() { m_tShowTime = CurrentTime(); }

void CDialogWait::UpdateWarnCount()
{
    int nTotal = 0, nUnread = 0;
    if (m_pMainDlg) {
        // Rereads the history before counting so the counts match the file.
        m_pMainDlg->ReadWarnHistory();
        m_pMainDlg->GetWarnHistoryCount(nTotal, nUnread);
    }
    char szText[256];
    snprintf(szText, sizeof(szText), IDS_WARN_COUNT, nTotal, nUnread);
    m_ws.SetControlText(m_window, IDC_COUNTS, szText);
}

void CDialogWait::OnHelloTimeout()
{
    // The flags are set before PostClose, so the exit path sees m_bLoginExit and does not close
    // the login window.
    m_bServerLost = 1;
    m_bHelloTimeout = 1;
    m_bLoginExit = 1;
    ApplyColors();
    m_ws.ShowWindow(m_window, false);
    m_ws.PostClose(m_window);
    if (m_pMainDlg)
        m_pMainDlg->OnServerLost();
}

void CDialogWait::ChangeLoginUser()
{
    WriteLog(__FILE__, __LINE__, LOG_TRACE, "change login user");
    // Like a lost server, a change of account keeps the login window alive.
    m_bLoginExit = 1;
    m_ws.ShowWindow(m_window, false);
    m_ws.PostClose(m_window);
    if (m_pMainDlg)
        m_pMainDlg->OnChangeUser();
}

void CDialogWait::HideToTray()
{
    // Without a tray a hidden window could not be brought back: it goes to the taskbar instead.
    if (m_ws.HasSystemTray())
        m_ws.ShowWindow(m_window, false);
    else
        m_ws.MinimizeWindow(m_window);
}

void CDialogWait::OnTrayAvailable(bool bHasTray)
{
    m_ws.ShowControl(m_window, IDC_BTN_MENU, !bHasTray);
    // With a tray, the button keeps its layout text; without one, it names the taskbar.
    m_ws.SetControlText(m_window, IDC_BTN_MINI,
                        bHasTray ? GetTemplateText(m_window, IDC_BTN_MINI) : IDS_MINI_TO_TASKBAR);
}

void CDialogWait::OnCommand(int nId)
{
    if (nId == IDC_BTN_MINI) {
        HideToTray();
    } else if (nId == IDC_BTN_MENU && m_pMainDlg) {
        m_pMainDlg->TrackTrayMenu();
    } else if (nId == IDC_BTN_HISTORY && m_pMainDlg) {
        // The viewer runs modally, and its callback refreshes the counts while it is still open
        // after Read all.
        CDialogWarnHistory viewer(m_ws, m_pMainDlg->m_history, theConfig,
                                  m_pMainDlg->m_pServer ? GbkToUtf8(m_pMainDlg->m_pServer->GetUser()) : std::string(),
                                  [this] { UpdateWarnCount(); });
        viewer.DoModal();
        UpdateWarnCount();
        // The newest warning marked read in the viewer has been seen.
        const CWarnInfo* pNewest = m_pMainDlg->m_history.GetAt(0);
        if (pNewest && pNewest->m_bRead)
            m_pMainDlg->OnWarnSeen("marked read in the history");
    }
}

void CDialogWait::OnActivate()
{
    // Activation while the window is ending does not count as the warning being seen.
    if (m_pMainDlg && m_bExit == 0)
        m_pMainDlg->OnWarnSeen("window activated");
}

void CDialogWait::OnMinimize()
{
    // Minimised, the window already sits on the taskbar, which is where it belongs without a tray.
    if (m_ws.HasSystemTray())
        m_ws.ShowWindow(m_window, false);
}

// The tray menu's commands from the keyboard (the Menu key, Shift+F10) and a right click, tray or not: with
// a tray they would otherwise be reachable only with the mouse.
void CDialogWait::OnContextMenu()
{
    if (m_pMainDlg)
        m_pMainDlg->TrackTrayMenu();
}

void CDialogWait::OnClose()
{
    // Close and destroy both reach OnWaitDlgExit, so the login window is told however this window
    // ends.
    m_ws.EndModal(m_window, IDCANCEL);
    OnWaitDlgExit();
}

void CDialogWait::OnDestroy() { OnWaitDlgExit(); }

void CDialogWait::OnWaitDlgExit()
{
    WriteLog(__FILE__, __LINE__, LOG_TRACE, "Wait warning dlg exit, blogin exit:%d", m_bLoginExit);
    // Posting fails only when the login window no longer runs; there is no system error code to add.
    if (m_pMainDlg && m_bLoginExit == 0 && !m_ws.PostClose(EWindow::Login))
        WriteLog(__FILE__, __LINE__, LOG_WARN, "post close message to main dlg failed !");
    m_bExit = 1;
}

#pragma once

#include "protocol/DetectServerOwner.h"
#include "ui/ReconnectPolicy.h"
#include "ui/SystemEvents.h"
#include "ui/WarnHistory.h"
#include "ui/WindowLogic.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CDetectServer;
class CDialogWait;

// The login window's timers; all six belong to it, also those whose work concerns the current-warnings
// window.
constexpr int TIMER_MAIN = 1;        // 1000 ms: login countdown and login-error display
constexpr int TIMER_HELLO = 2;       // HELLO_TIMER_SEC: send a keepalive
constexpr int TIMER_WAIT_STATUS = 3; // 1000 ms: status tick, keepalive-timeout check
constexpr int TIMER_AUTO_LOGIN = 4;  // 300 ms, one event: start an automatic login
constexpr int TIMER_AUTO_MINI = 5;   // 200 ms, one event: hide the current-warnings window after login
constexpr int TIMER_TRAY_BLINK = 6;  // 450 ms: alternate the tray icon while a warning waits unseen
constexpr int TIMER_RECONNECT = 7;   // one event: log in again by itself (CReconnectPolicy's delay)
constexpr int TIMER_SESSION_PROBE = 8; // LOGIN_TIMEOUT_SEC, one event: a keepalive answered after a resume?
constexpr int TIMER_HISTORY_FLUSH = 9; // one event: write the history changes of a burst in one rewrite

// Tray menu commands.
constexpr int ID_MENU_EXIT = 1026;
constexpr int ID_MENU_ABOUT = 1027;
constexpr int ID_MENU_SETTING = 1028;
constexpr int ID_MENU_CHANGE_USER = 1029;
// The button of the login and current-warnings windows that opens the tray menu where there is no tray.
constexpr int IDC_BTN_MENU = 1030;

// The login window: the program's main window and the owner of the session. It asks for the user's name
// and password (or logs in by itself with a remembered digest), drives the server client, runs the
// current-warnings window for the logged-in period, takes and announces every warning, owns the tray icon,
// the six timers and the exit sequence.
class CvornNotifyDlg : public CWindowLogic, public IDetectServerOwner {
public:
    explicit CvornNotifyDlg(IWindowSystem& ws);
    ~CvornNotifyDlg() override;

    // Window events.
    void OnInitDialog() override;
    void OnCommand(int nId) override;
    void OnTimer(int nId) override;
    void OnTrayNotify(int nIconId, ETrayMouse mouse) override;
    void OnEditChange(int nCtrl) override;
    void OnTrayAvailable(bool bHasTray) override;
    void OnContextMenu() override;
    void OnNotifyActivated() override;
    void OnNotifyClosed() override;
    void OnClose() override;
    void OnEscape() override;
    void OnDestroy() override;
    // SIGTERM or SIGINT: ends every nested window (history viewer, settings, About, message box, tray menu)
    // and leaves as the tray menu's Exit does, so that the exit sequence runs and the files are saved.
    void OnQuitRequest();

    // The server client's calls.
    void ShowLoginError(std::string_view strUtf8Text) override;
    void OnLoginOk() override;
    int IsWarnDlgReady() override;
    void OnReceiveWarn(const char* pszText, uint32_t dwTime, uint32_t dwId) override;

    // The current-warnings window's calls.
    void OnChangeUser();
    void OnServerLost();
    void ReadWarnHistory() { m_history.ReadWarnHistory(); }
    void GetWarnHistoryCount(int& nTotal, int& nUnread) const { m_history.GetWarnHistoryCount(nTotal, nUnread); }
    // Marks the warning last announced read; nonzero when the counts may have changed.
    int SetCurWarnRead() { return m_history.SetCurWarnRead(m_dwCurWarnId, m_dwCurWarnTime); }
    // The tray menu (settings, about, change account, exit) and its command; also opened from the windows
    // themselves where the desktop has no tray.
    void TrackTrayMenu();

    // The system says the machine woke up or the network came back: a waiting retry is made at once; a
    // session that seems alive must prove it with a keepalive answer within LOGIN_TIMEOUT_SEC.
    void OnSystemEvent(ESystemEvent event);

    std::string m_strUser;      // control 1002, UTF-8 as typed
    std::string m_strPassword;  // control 1003
    std::string m_strStatus;    // control 1007
    int m_bRemember = 0;        // check box 1004
    uint32_t m_dwCurWarnId = 0; // id of the last announced warning
    int m_bBlinkOn = 0;
    std::string m_strPassHolder; // filler shown in the password field for a remembered login
    std::string m_strPassMd5;    // digest sent at login: 32 lower-case hex digits
    int m_nLoginCountdown = 0;
    uint32_t m_dwCurWarnTime = 0; // server time of the warning on display; 0 = none
    CWarnHistory m_history;
    std::string m_strTip; // the tray icon's tip, UTF-8
    std::unique_ptr<CDetectServer> m_pServer;
    std::unique_ptr<CDialogWait> m_pDialogWait;
    CReconnectPolicy m_reconnect;
    int m_nNotifyCount = 0; // warnings announced by the desktop notification that is still shown
    int m_bSoundPlayed = 0;
    uint32_t m_dwLastSoundTick = 0; // millisecond tick of the last alert sound
    int m_bHistoryWritten = 0;
    int m_bHistoryWriteDue = 0;        // TIMER_HISTORY_FLUSH runs for changes not yet on disk
    uint32_t m_dwLastHistoryWrite = 0; // millisecond tick of the last history rewrite

private:
    void OnBtnLogin();
    void BeginLogin();
    void InitDetectServer();
    void OnMenuCommand(int nId);
    void OnWaitStatusTimer();
    void SetTrayOffline();
    void ShowWaitWindow(); // from the tray or the desktop notification: shown, counted as seen, blinking stops
    void NotifyDesktop(const char* pszTextGbk);
    void ModifyTray(ETrayIcon icon);
    void SetStatus(std::string_view strUtf8Text);
    bool IsAlertSoundDue();
    // The history store calls this after each change; a lone change is written at once, the changes of a
    // burst together when TIMER_HISTORY_FLUSH fires.
    void OnHistoryChanged();
    void WriteHistoryNow();
    void SaveLoginInfo();
    void ExitCleanup();
    bool IsSessionLive() const; // logged in, with a current-warnings window that has not ended
    // The current-warnings window is on screen: shown and not minimised to the taskbar, which is where it
    // waits where there is no tray.
    bool IsWaitShown();

    // Automatic reconnection (AUTO_RECONNECT).
    void OnReconnectLoginOk();
    void OnReconnectLoginFailed(std::string_view strUtf8Text);
    void OnReconnectSessionLost();
    void ScheduleReconnect(const char* pszReason, bool bClockRefused);
    void Reconnect(const char* pszReason);
    // Stops the retries because the user took over; false when none were going on.
    bool CancelReconnect(const char* pszWhy);
    void ProbeSession(const char* pszReason);
    void OnSessionProbeTimer();
    void CountHello();

    std::string m_strReconnectUser; // the login that retries use: the last accepted one, or the remembered one
    std::string m_strReconnectMd5;
    int m_bProgramLogin = 0;        // the login in progress was started by the program, not by the user
    uint32_t m_tProbeSent = 0;      // when the keepalive after a resume went out; 0 = no probe running
    int m_nHelloUnanswered = 0;     // keepalives sent since the last contact with the server
    uint32_t m_tHelloSeenActive = 0; // the server's last contact as the keepalive timer last saw it

    // Objects whose handlers may still be on the stack when the exit sequence lets them go; they are freed
    // with this window, after its modal run has returned.
    std::vector<std::unique_ptr<CDetectServer>> m_retiredServers;
    std::vector<std::unique_ptr<CDialogWait>> m_retiredWaits;
    bool m_bLoginOkSaving = false; // an OnLoginOk is in its save, whose message box runs the event loop
    bool m_bQuitRequested = false;
    bool m_bEnded = false; // the exit sequence has done its work
};

// The tray tip of the given text: at most 63 bytes in its GBK form, cut before a character that would not
// fit whole.
std::string MakeTrayTip(std::string_view strUtf8);

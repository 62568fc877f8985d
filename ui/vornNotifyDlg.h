#pragma once

#include "protocol/DetectServerOwner.h"
#include "ui/ControlIds.h"
#include "ui/ReconnectController.h"
#include "ui/SystemEvents.h"
#include "ui/WarnAnnouncer.h"
#include "ui/WarnHistory.h"
#include "ui/WarnHistoryWriter.h"
#include "ui/WindowLogic.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CDetectServer;
class CDialogWait;

// The login window's timers. All of them belong to it, also those whose work concerns the current-warnings
// window or one of the units below, which start and stop theirs through a CWindowTimer.
constexpr int TIMER_MAIN = 1;        // 1000 ms: login countdown and login-error display
constexpr int TIMER_HELLO = 2;       // HELLO_TIMER_SEC: send a keepalive
constexpr int TIMER_WAIT_STATUS = 3; // 1000 ms: status tick, keepalive-timeout check
constexpr int TIMER_AUTO_LOGIN = 4;  // 300 ms, one event: start an automatic login
constexpr int TIMER_AUTO_MINI = 5;   // 200 ms, one event: hide the current-warnings window after login
constexpr int TIMER_TRAY_BLINK = 6;  // 450 ms: alternate the tray icon while a warning waits unseen
constexpr int TIMER_RECONNECT = 7;   // one event: log in again by itself (CReconnectController)
constexpr int TIMER_SESSION_PROBE = 8; // LOGIN_TIMEOUT_SEC, one event: a keepalive answered after a resume?
constexpr int TIMER_HISTORY_FLUSH = 9; // one event: write the history changes of a burst (CWarnHistoryWriter)
constexpr int TIMER_REMIND = 10;        // REMIND_SEC: remind of warnings not seen yet (CWarnAnnouncer)
constexpr int TIMER_WARN_COMMAND = 11;  // time-outs of the operator's command for each warning (CWarnCommand)

// The login window: the program's main window and the owner of the session. It asks for the user's name
// and password (or logs in by itself with a remembered digest), drives the server client, runs the
// current-warnings window for the logged-in period, takes and announces every warning, owns the tray icon,
// the timers and the exit sequence.
//
// Where its jobs live:
//   login, session, tray, the pop-up-or-blink decision, exit  this class
//   the logged-in window and its status tick                  CDialogWait (ui/DialogWait.h)
//   automatic reconnection, the probe after a resume          CReconnectController (ui/ReconnectController.h)
//   sound pacing, notification, reminders, the warn command   CWarnAnnouncer (ui/WarnAnnouncer.h)
//   the warning history and when it is written                CWarnHistory, CWarnHistoryWriter
//   the server protocol                                       CDetectServer (protocol/DetectServer.h)
class CvornNotifyDlg : public CWindowLogic, public IDetectServerOwner, private IReconnectHost {
public:
    // fnRandom spreads the reconnection delays (CReconnectPolicy); empty means the system's randomness.
    explicit CvornNotifyDlg(IWindowSystem& ws, CReconnectPolicy::RandomSource fnRandom = {});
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
    // The system says the machine woke up or the network came back (CReconnectController decides).
    void OnSystemEvent(ESystemEvent event) { m_reconnect.OnSystemEvent(event); }

    // The server client's calls.
    void ShowLoginError(std::string_view strUtf8Text) override;
    void OnLoginFailed(const CLoginFailure& failure) override;
    void OnLoginOk() override;
    int IsWarnDlgReady() override;
    void OnReceiveWarn(const char* pszText, uint32_t dwTime, uint32_t dwId) override;

    // The current-warnings window's calls.
    void OnChangeUser();
    void OnServerLost();
    void ReadWarnHistory() { m_history.ReadWarnHistory(); }
    void GetWarnHistoryCount(int& nTotal, int& nUnread) const { m_history.GetWarnHistoryCount(nTotal, nUnread); }
    // The user has seen the announced warnings: the window came to the front, or the newest was marked read.
    void OnWarnSeen(const char* pszHow) { m_announcer.OnSeen(pszHow); }
    // Marks the warning last announced read; nonzero when the counts may have changed.
    int SetCurWarnRead() { return m_history.SetCurWarnRead(m_dwCurWarnId, m_dwCurWarnTime); }
    // The tray menu (settings, about, change account, exit) and its command; also opened from the windows
    // themselves where the desktop has no tray.
    void TrackTrayMenu();

protected:
    // The history as this window keeps it, for those that measure what a storm costs the disk.
    const CWarnHistory& GetWarnHistory() const { return m_history; }

private:
    // The current-warnings window reads the user, the server client and the history of the login window
    // that runs it.
    friend class CDialogWait;

    void OnBtnLogin();
    void BeginLogin();
    // A failure the login window finds itself (time-out, send error): the text, then the value.
    void FailLogin(std::string_view strUtf8Text, ELoginFailure eKind);
    void InitDetectServer();
    void OnMenuCommand(int nId);
    void OnWaitStatusTimer();
    void SetTrayOffline();
    // From the tray or the desktop notification (pszHow): shown, counted as seen, blinking stops.
    void ShowWaitWindow(const char* pszHow);
    void ModifyTray(ETrayIcon icon);
    void SetStatus(std::string_view strUtf8Text);
    void SaveLoginInfo();
    void ExitCleanup();
    bool IsSessionLive() const; // logged in, with a current-warnings window that has not ended
    // The current-warnings window is on screen: shown and not minimised to the taskbar, which is where it
    // waits where there is no tray.
    bool IsWaitShown();

    // IReconnectHost
    CSessionView Session() override;
    void StartAutomaticLogin(const std::string& strUser, const std::string& strPassMd5) override;
    void ShowRetryPending(const std::string& strAt, bool bClockRefused) override;
    void ClearRetryPending() override;
    void SendProbe() override;
    void EndUnansweredSession() override;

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
    CWarnHistoryWriter m_historyWriter;
    std::string m_strTip; // the tray icon's tip, UTF-8
    std::unique_ptr<CDetectServer> m_pServer;
    std::unique_ptr<CDialogWait> m_pDialogWait;
    CReconnectController m_reconnect;
    CWarnAnnouncer m_announcer;

    // Lets the current-warnings window go: freed at once, or when its modal run returns if that is still on
    // the stack. No handler ever runs on a freed window, and ended windows do not pile up over re-logins.
    void RetireWait();
    void FreeRetiredWaits();

    // The server client that the exit sequence let go: its receive handler, which accepted the login, may
    // still be on the stack; it is freed with this window, after its modal run has returned.
    std::vector<std::unique_ptr<CDetectServer>> m_retiredServers;
    std::vector<std::unique_ptr<CDialogWait>> m_retiredWaits; // ended, their runs still on the stack
    std::vector<CDialogWait*> m_waitsInRun; // current-warnings windows whose modal run has not returned
    bool m_bLoginOkSaving = false; // an OnLoginOk is in its save, whose message box runs the event loop
    bool m_bQuitRequested = false;
    bool m_bEnded = false; // the exit sequence has done its work
};

// The tray tip of the given text: at most 63 bytes in its GBK form, cut before a character that would not
// fit whole.
std::string MakeTrayTip(std::string_view strUtf8);

/*
 * Drives the login window and, through it, the whole logged-in period. Start-up loads the
 * configuration, puts the offline icon in the tray and builds one CDetectServer whose descriptors
 * the window system watches; a login checks the GBK byte lengths, hashes the password to MD5 hex
 * and counts down on the one-second main timer. An accepted login saves the login and runs the
 * current-warnings window modally inside OnLoginOk for the whole session. OnTimer hands each timer
 * id to this class, the reconnect policy, the history writer or the announcer. ExitCleanup first
 * ends a live session's window and only on a later call stops the watches, saves and retires the
 * objects.
 */
#include "ui/vornNotifyDlg.h"

#include "app/AppMessageBox.h"
#include "app/vornConfig.h"
#include "log/LogText.h"
#include "log/WriteLog.h"
#include "platform/Clock.h"
#include "platform/TextCodec.h"
#include "protocol/DetectServer.h"
#include "protocol/Md5.h"
#include "res/StringTable.h"
#include "ui/DialogAbout.h"
#include "ui/DialogSetting.h"
#include "ui/DialogWait.h"

#include <algorithm>
#include <cstdio>

namespace {
// Limits counted in bytes of the GBK form of the text, not in characters: a two-byte character
// uses two of them.
constexpr size_t TIP_MAX_BYTES = 63;
constexpr size_t USER_MAX_BYTES = 31;
constexpr size_t PASSWORD_MAX_BYTES = 63;

// Output is cut to the 2047 bytes that fit the buffer. A format with a single %s leaves the empty
// second argument unused.
std::string Format(const char* pszFormat, const char* pszArg1, const char* pszArg2 = "")
{
    char szText[2048];
    snprintf(szText, sizeof(szText), pszFormat, pszArg1, pszArg2);
    return szText;
}

std::string FormatInt(const char* pszFormat, int nValue)
{
    char szText[256];
    snprintf(szText, sizeof(szText), pszFormat, nValue);
    return szText;
}

// Strips leading and trailing whitespace only: "  bob \n" gives "bob", and a text of blanks alone
// gives an empty string.
std::string TrimBlanks(const std::string& strText)
{
    const char* kBlanks = " \t\r\n\v\f";
    size_t nFirst = strText.find_first_not_of(kBlanks);
    if (nFirst == std::string::npos)
        return {};
    return strText.substr(nFirst, strText.find_last_not_of(kBlanks) - nFirst + 1);
}

// Tips and the tray text name the environment only when m_strRunEnv is anything other than exactly
// "default".
bool IsDefaultEnv() { return theConfig.m_strRunEnv == "default"; }
} // namespace

// Cuts the text to at most 63 GBK bytes without splitting a character, then converts it back to
// UTF-8.
std::string MakeTrayTip(std::string_view strUtf8)
{
    std::string strGbk = Utf8ToGbk(strUtf8);
    size_t nCut = 0;
    while (nCut < strGbk.size()) {
        // A byte of 0x81 or above opens a two-byte character. With 62 bytes taken and a two-byte
        // character next, 62 + 2 > 63 stops the loop, so the tip ends at 62 bytes rather than with
        // half a character.
        size_t nChar = static_cast<unsigned char>(strGbk[nCut]) >= 0x81 ? 2 : 1;
        if (nCut + nChar > TIP_MAX_BYTES)
            break;
        nCut += nChar;
    }
    return GbkToUtf8(std::string_view(strGbk).substr(0, nCut));
}

// Every helper drives its own timer id on the login window, which is why OnTimer must forward
// those ids to the helpers.
CvornNotifyDlg::CvornNotifyDlg(IWindowSystem& ws, CReconnectPolicy::RandomSource fnRandom)
    : CWindowLogic(ws, EWindow::Login), m_history(theConfig),
      m_historyWriter(m_history, CWindowTimer(ws, EWindow::Login, TIMER_HISTORY_FLUSH)),
      m_reconnect(*this, CWindowTimer(ws, EWindow::Login, TIMER_RECONNECT),
                  CWindowTimer(ws, EWindow::Login, TIMER_SESSION_PROBE), std::move(fnRandom)),
      m_announcer(ws, CWindowTimer(ws, EWindow::Login, TIMER_REMIND), TIMER_WARN_COMMAND)
{
}

CvornNotifyDlg::~CvornNotifyDlg() = default;

// The session counts as live only when the server has accepted the login and the current-warnings
// window exists and has not been told to exit.
bool CvornNotifyDlg::IsSessionLive() const
{
    return m_pServer && m_pServer->m_bLoginOk && m_pDialogWait && m_pDialogWait->m_bExit == 0;
}

// Minimised counts as not shown, so a window sitting in the taskbar is handled like a hidden one.
bool CvornNotifyDlg::IsWaitShown()
{
    return m_ws.IsWindowVisible(EWindow::Wait) && !m_ws.IsWindowMinimized(EWindow::Wait);
}

void CvornNotifyDlg::SetStatus(std::string_view strUtf8Text)
{
    // Stored so that OnInitDialog can draw the line again with its last text.
    m_strStatus = std::string(strUtf8Text);
    // The line is drawn when its text changes, in the colour that the error flag has at that moment.
    m_ws.SetControlColor(m_window, IDC_STATUS, m_bStatusError ? RGB_RED : RGB_BLACK);
    m_ws.SetControlText(m_window, IDC_STATUS, m_strStatus);
}

void CvornNotifyDlg::OnInitDialog()
{
    std::string strTip = IsDefaultEnv() ? IDS_TIP_OFFLINE : Format(IDS_TIP_OFFLINE_ENV, theConfig.m_strRunEnv.c_str());
    m_strTip = MakeTrayTip(strTip);
    m_ws.TrayAdd(ETrayIcon::Offline, m_strTip);
    // The menu button stands in for the tray menu, so it is shown only when there is no tray.
    m_ws.ShowControl(m_window, IDC_BTN_MENU, !m_ws.HasSystemTray());
    WriteLog(__FILE__, __LINE__, LOG_TRACE, "vornNotify start ...");
    theConfig.LoadDynConfig();
    theConfig.LoadDialogConfig();
    theConfig.LoadLastServer();
    m_history.RemoveLeftoverFiles();
    InitDetectServer();
    m_strPassHolder.clear();
    // With auto login on, the remembered MD5 is used as it is, and the password box gets a random
    // six-character placeholder instead of a real password. The 300 ms timer then starts the login
    // once the window is up.
    if (theConfig.m_bAutoLogin) {
        m_bRemember = 1;
        m_strUser = theConfig.m_strUserName;
        m_strPassMd5 = theConfig.m_strUserPassMd5;
        theConfig.GetRandomString(m_strPassHolder, 6);
        m_strPassword = m_strPassHolder;
        m_ws.EnableControl(m_window, IDC_BTN_LOGIN, false);
        m_ws.SetTimer(m_window, TIMER_AUTO_LOGIN, 300);
    } else {
        m_bRemember = 0;
        m_strUser = theConfig.m_strUserName;
        m_strPassword.clear();
        // An empty user name takes the focus first; otherwise the remembered name is kept and the
        // password is typed next.
        m_ws.SetFocus(m_window, m_strUser.empty() ? IDC_USER : IDC_PASSWORD);
    }
    m_ws.SetControlText(m_window, IDC_USER, m_strUser);
    m_ws.SetControlText(m_window, IDC_PASSWORD, m_strPassword);
    SetStatus(m_strStatus);
    m_ws.SetCheck(m_window, IDC_REMEMBER, m_bRemember);
}

// Creates the server object only once; later calls only add servers to it.
void CvornNotifyDlg::InitDetectServer()
{
    if (!m_pServer) {
        m_pServer = std::make_unique<CDetectServer>();
        m_pServer->m_pOwner = this;
        CDetectServer* pServer = m_pServer.get();
        if (pServer->GetSocket() >= 0)
            m_ws.WatchSocket(pServer->GetSocket(), [pServer] { pServer->OnReceive(0); });
        if (pServer->GetResolverFd() >= 0)
            m_ws.WatchSocket(pServer->GetResolverFd(), [pServer] { pServer->OnResolved(); });
    }
    // A configured URL and port replace the fallbacks: the early return skips both the last server
    // used and the default host on port 48110.
    if (!theConfig.m_strServerUrl.empty() && !theConfig.m_strServerPort.empty()) {
        m_pServer->AddServer(theConfig.m_strServerUrl, theConfig.m_strServerPort);
        return;
    }
    if (!theConfig.m_strLastServerIp.empty() && !theConfig.m_strLastServerPort.empty())
        m_pServer->AddServer(theConfig.m_strLastServerIp, theConfig.m_strLastServerPort);
    m_pServer->AddServer(GetDefaultServerHost(), "48110");
}

// Enter (IDOK) and the login button both log in; any other id is taken as a menu command.
void CvornNotifyDlg::OnCommand(int nId)
{
    if (nId == IDC_BTN_LOGIN || nId == IDOK)
        OnBtnLogin();
    else if (nId == IDC_BTN_MENU)
        TrackTrayMenu();
    else
        OnMenuCommand(nId);
}

void CvornNotifyDlg::OnBtnLogin()
{
    if (!m_pServer)
        return;
    // Pressing login cancels any automatic reconnect that is still pending, so only the user's
    // attempt runs.
    m_reconnect.CancelByUser("the login button");
    m_strUser = TrimBlanks(m_ws.GetControlText(m_window, IDC_USER));
    m_strPassword = m_ws.GetControlText(m_window, IDC_PASSWORD);
    m_bRemember = m_ws.GetCheck(m_window, IDC_REMEMBER) == 1 ? 1 : 0;
    // The server's limits are on the bytes of the service's code page, the form that goes on the wire.
    std::string strUserGbk = Utf8ToGbk(m_strUser);
    std::string strPasswordGbk = Utf8ToGbk(m_strPassword);
    // A name of 15 two-byte characters is 30 GBK bytes and passes; 16 such characters make 32
    // bytes and are refused.
    if (strUserGbk.empty() || strUserGbk.size() > USER_MAX_BYTES) {
        m_bStatusError = 1;
        SetStatus(IDS_INVALID_USER);
        return;
    }
    if (strPasswordGbk.empty() || strPasswordGbk.size() > PASSWORD_MAX_BYTES) {
        m_bStatusError = 1;
        SetStatus(IDS_INVALID_PASSWORD);
        return;
    }
    // The untouched auto-login form still holds the placeholder, so the remembered MD5 is kept.
    // Any other input is hashed from its GBK bytes, and auto login is switched off, so that later
    // presses hash the typed text too.
    if (theConfig.m_bAutoLogin && theConfig.m_strUserName == m_strUser && m_strPassHolder == m_strPassword) {
        WriteLog(__FILE__, __LINE__, LOG_DEBUG, "user auto login config");
    } else {
        uint8_t digest[16];
        Md5Digest(digest, strPasswordGbk.data(), strPasswordGbk.size());
        m_strPassMd5 = Md5HexLower(digest, sizeof(digest));
        theConfig.m_bAutoLogin = 0;
        WriteLog(__FILE__, __LINE__, LOG_DEBUG, "read user:%s, pass:%s", m_strUser.c_str(), DigestForLog(m_strPassMd5));
    }
    // The one-second main timer drives the countdown and the error checks in OnTimer.
    m_ws.SetTimer(m_window, TIMER_MAIN, 1000);
    m_ws.EnableControl(m_window, IDC_BTN_LOGIN, false);
    BeginLogin();
}

// Restarts the countdown at the configured timeout, clears the server's earlier state and sends
// the user name in GBK together with the MD5.
void CvornNotifyDlg::BeginLogin()
{
    m_bStatusError = 0;
    m_nLoginCountdown = theConfig.m_nLoginTimeoutSec;
    SetStatus(FormatInt(IDS_LOGIN_COUNTDOWN, theConfig.m_nLoginTimeoutSec));
    m_pServer->Reset();
    m_pServer->StartLogin(Utf8ToGbk(m_strUser), m_strPassMd5);
}

void CvornNotifyDlg::ShowLoginError(std::string_view strUtf8Text)
{
    m_bStatusError = 1;
    // The countdown stops here, so a later tick cannot replace the error with a timeout.
    m_ws.KillTimer(m_window, TIMER_MAIN);
    SetStatus(strUtf8Text);
    m_ws.EnableControl(m_window, IDC_BTN_LOGIN, true);
    // The disabled button gave the focus away to the user name: typing the password again there would
    // overwrite the name and show the password in clear.
    m_ws.SetFocus(m_window, IDC_PASSWORD);
    m_bStatusError = 0;
    // The error was drawn red as it was set; whatever redraws the line later draws it black.
    m_ws.SetControlColor(m_window, IDC_STATUS, RGB_BLACK);
}

void CvornNotifyDlg::OnLoginFailed(const CLoginFailure& failure) { m_reconnect.OnLoginFailed(failure); }

// The error is on screen before the reconnect policy decides what to do about the failure.
void CvornNotifyDlg::FailLogin(std::string_view strUtf8Text, ELoginFailure eKind)
{
    ShowLoginError(strUtf8Text);
    OnLoginFailed({eKind, 0});
}

void CvornNotifyDlg::SaveLoginInfo()
{
    WriteLog(__FILE__, __LINE__, LOG_TRACE, "remerber login:%d, user:%s, pass:%s", m_bRemember, m_strUser.c_str(),
             DigestForLog(m_strPassMd5));
    // A failed save shows a message box, and that box runs the event loop; OnLoginOk relies on
    // this order.
    if (theConfig.SaveLoginInfo(m_bRemember, m_strUser, m_strPassMd5)) {
        WriteLog(__FILE__, __LINE__, LOG_TRACE, "save login info to register ok");
    } else {
        WriteLog(__FILE__, __LINE__, LOG_WARN, "save login info to register failed");
        AppMessageBox(IDS_SAVE_LOGIN_FAILED);
    }
}

void CvornNotifyDlg::OnLoginOk()
{
    // An acceptance arriving while an earlier one waits in the message box of a failed save belongs to the
    // same login; the earlier call goes on with it. Handling it would nest a second box and, once the boxes
    // close, a second session.
    if (m_bLoginOkSaving) {
        WriteLog(__FILE__, __LINE__, LOG_INFO, "login ok again while the first one is handled, ignored");
        return;
    }
    // Acceptances that arrive after the exit began, or after a quit request, start nothing.
    if (m_bEnded || m_bQuitRequested)
        return;
    m_ws.KillTimer(m_window, TIMER_MAIN);
    m_reconnect.OnLoginOk(m_strUser, m_strPassMd5);
    std::string strTip = IsDefaultEnv() ? Format(IDS_TIP_ONLINE, m_strUser.c_str())
                                        : Format(IDS_TIP_ONLINE_ENV, theConfig.m_strRunEnv.c_str(), m_strUser.c_str());
    m_strTip = MakeTrayTip(strTip);
    ModifyTray(ETrayIcon::Online);
    // The flag stays set only while SaveLoginInfo runs. It is what makes a nested acceptance
    // return at the top of this method.
    m_bLoginOkSaving = true;
    SaveLoginInfo();
    m_bLoginOkSaving = false;
    // The message box of a failed save ran the event loop: the program may have been told to end meanwhile.
    if (m_bEnded || m_bQuitRequested)
        return;
    // The keepalive timer's period is given in seconds in the configuration and is converted to
    // milliseconds here.
    m_ws.SetTimer(m_window, TIMER_HELLO, theConfig.m_nHelloTimerSec * 1000);
    m_ws.SetTimer(m_window, TIMER_WAIT_STATUS, 1000);
    m_ws.ShowWindow(m_window, false);
    // A current-warnings window that is still running serves the new acceptance, so no second run
    // is started.
    if (m_pDialogWait && m_pDialogWait->m_bExit == 0)
        return;
    RetireWait();
    m_pDialogWait = std::make_unique<CDialogWait>(m_ws);
    m_pDialogWait->SetMainDlg(this);
    // The whole logged-in period runs inside this call, nested in the receive handler that accepted the
    // login. A later login may retire this window while its run is still on the stack (its acceptance came
    // inside the run); it is freed only once the run has returned here.
    CDialogWait* pWait = m_pDialogWait.get();
    m_waitsInRun.push_back(pWait);
    pWait->DoModal();
    std::erase(m_waitsInRun, pWait);
    // Once the run has returned, the retired windows are freed, this one too if a later login
    // retired it during the run.
    FreeRetiredWaits();
}

// The window is freed at once unless its run is still on the stack; in that case it waits in
// m_retiredWaits.
void CvornNotifyDlg::RetireWait()
{
    if (!m_pDialogWait)
        return;
    m_retiredWaits.push_back(std::move(m_pDialogWait));
    FreeRetiredWaits();
}

void CvornNotifyDlg::FreeRetiredWaits()
{
    // Keeps each retired window whose DoModal has not returned yet and frees all the others.
    std::erase_if(m_retiredWaits, [this](const std::unique_ptr<CDialogWait>& pWait) {
        if (std::find(m_waitsInRun.begin(), m_waitsInRun.end(), pWait.get()) != m_waitsInRun.end())
            return false;
        WriteLog(__FILE__, __LINE__, LOG_TRACE, "wait warning dlg of an ended session freed");
        return true;
    });
}

int CvornNotifyDlg::IsWarnDlgReady()
{
    // Returns 1 only when the window exists, has not timed out on keepalive and has not been told
    // to exit; otherwise 0.
    int nReady = m_pDialogWait && m_pDialogWait->m_bHelloTimeout == 0 && m_pDialogWait->m_bExit == 0 ? 1 : 0;
    WriteLog(__FILE__, __LINE__, LOG_TRACE, "wait warn dlg ok:%d", nReady);
    return nReady;
}

void CvornNotifyDlg::OnReceiveWarn(const char* pszText, uint32_t dwTime, uint32_t dwId)
{
    ReadWarnHistory();
    // A warning the history does not take is dropped before anything is shown or announced.
    if (!m_history.AddWarnHistory(dwTime, dwId, pszText))
        return;
    // Warnings are stored but not shown when no session window is running, or when it has timed
    // out.
    if (!m_pDialogWait || m_pDialogWait->m_bExit || m_pDialogWait->m_bHelloTimeout)
        return;
    bool bVisible = IsWaitShown();
    // Without a tray a blinking icon cannot be seen: the window pops up instead.
    if (theConfig.m_bReceWarnPopDlg || !m_ws.HasSystemTray()) {
        if (!bVisible) {
            m_ws.CenterWindow(EWindow::Wait);
            m_ws.ShowWindow(EWindow::Wait, true);
            m_ws.SetTimer(m_window, TIMER_WAIT_STATUS, 1000);
            WriteLog(__FILE__, __LINE__, LOG_TRACE, "receive warn info:%u, start wait status timer", dwTime);
        }
        m_pDialogWait->SetShowTime();
    } else {
        if (!bVisible)
            m_ws.SetTimer(m_window, TIMER_TRAY_BLINK, 450);
        m_pDialogWait->ClearShowTime();
    }
    CWarnCommandInput warning;
    warning.dwWarnId = dwId;
    warning.dwWarnTime = dwTime;
    warning.strRawTextGbk = pszText;
    warning.strUserUtf8 = m_strUser;
    if (m_pServer)
        warning.strServer = m_pServer->m_strServerIp + ":" + std::to_string(m_pServer->m_nServerPort);
    m_announcer.Announce(warning, m_ws.IsWindowActive(EWindow::Wait));
    std::string strDisplay = CWarnHistory::FormatWarnInfo(dwId, dwTime, pszText);
    m_ws.ShowControl(EWindow::Wait, IDC_NO_WARN, false);
    m_ws.ShowControl(EWindow::Wait, IDC_WARN_TEXT, true);
    m_ws.ShowControl(EWindow::Wait, IDC_WARN_HEADING, true);
    m_ws.SetControlText(EWindow::Wait, IDC_WARN_TEXT, GbkToUtf8(strDisplay));
    m_pDialogWait->UpdateWarnCount();
    // m_dwCurWarnTime starts the display period that OnWaitStatusTimer ends.
    m_dwCurWarnTime = dwTime;
    m_dwCurWarnId = dwId;
    WriteLog(__FILE__, __LINE__, LOG_TRACE, "receive warn info - warnid:%u, warntime:%u, warn:%s", dwId, dwTime,
             GbkForLog(LOG_TRACE, strDisplay).c_str());
}

void CvornNotifyDlg::OnTimer(int nId)
{
    switch (nId) {
    case TIMER_MAIN:
        WriteLog(__FILE__, __LINE__, LOG_TRACE, "get main timer event :%p", static_cast<void*>(m_pServer.get()));
        if (!m_pServer)
            break;
        // Only a program-started login with auto reconnect on is failed outright; a login the user
        // started just shows the network error on each tick.
        if (m_pServer->m_bError && m_reconnect.IsProgramLogin() && theConfig.m_bAutoReconnect) {
            // An automatic login with a send error would otherwise wait for the user for ever.
            FailLogin(IDS_LOGIN_NET_ERROR, ELoginFailure::NetworkError);
        } else if (m_pServer->m_bError) {
            SetStatus(IDS_LOGIN_NET_ERROR);
        } else if (m_pServer->m_bSent) {
            WriteLog(__FILE__, __LINE__, LOG_TRACE, "detect wait response, - info:%d", m_nLoginCountdown);
            // With a 10 s timeout, BeginLogin shows 10, ticks 1 to 10 show 9 down to 0, and the
            // eleventh tick fails with a timeout. This happens only once the request has been
            // sent.
            if (m_nLoginCountdown > 0) {
                --m_nLoginCountdown;
                m_bStatusError = 0;
                SetStatus(FormatInt(IDS_LOGIN_COUNTDOWN, m_nLoginCountdown));
            } else {
                FailLogin(IDS_LOGIN_TIMEOUT, ELoginFailure::Timeout);
            }
        }
        break;
    case TIMER_HELLO:
        WriteLog(__FILE__, __LINE__, LOG_TRACE, "get hello timer event");
        if (m_pServer)
            m_pServer->SendHello();
        // The reconnect policy is told of each keepalive, even when there is no server to send it.
        m_reconnect.OnHelloSent();
        break;
    case TIMER_WAIT_STATUS:
        OnWaitStatusTimer();
        break;
    case TIMER_AUTO_LOGIN:
        // Killed first so the timer acts as a one-shot; it then starts the countdown and lets the
        // reconnect policy register the start-up login.
        m_ws.KillTimer(m_window, TIMER_AUTO_LOGIN);
        m_ws.SetTimer(m_window, TIMER_MAIN, 1000);
        m_reconnect.OnStartupLogin(m_strUser, m_strPassMd5);
        if (m_pServer)
            BeginLogin();
        break;
    case TIMER_AUTO_MINI:
        // A one-shot as well: the session window goes to the tray once.
        m_ws.KillTimer(m_window, TIMER_AUTO_MINI);
        if (m_pDialogWait)
            m_pDialogWait->HideToTray();
        break;
    case TIMER_TRAY_BLINK:
        // m_bBlinkOn records which icon is on, so the next tick shows the other one.
        ModifyTray(m_bBlinkOn ? ETrayIcon::Online : ETrayIcon::Alert);
        m_bBlinkOn = !m_bBlinkOn;
        break;
    case TIMER_RECONNECT:
        m_reconnect.OnRetryTimer();
        break;
    case TIMER_SESSION_PROBE:
        m_reconnect.OnProbeTimer();
        break;
    case TIMER_HISTORY_FLUSH:
        m_historyWriter.OnTimer();
        break;
    case TIMER_REMIND:
        m_announcer.OnRemindTimer();
        break;
    case TIMER_WARN_COMMAND:
        m_announcer.OnCommandTimer();
        break;
    default:
        break;
    }
}

// Runs every second while a session window exists, and stops itself once that window is gone or
// exiting.
void CvornNotifyDlg::OnWaitStatusTimer()
{
    if (!m_pDialogWait || m_pDialogWait->m_bExit) {
        m_ws.KillTimer(m_window, TIMER_WAIT_STATUS);
        WriteLog(__FILE__, __LINE__, LOG_WARN, "wait dlg invalid or exit");
        return;
    }
    uint32_t tNow = CurrentTime();
    if (IsWaitShown()) {
        m_pDialogWait->ShowWaitStatus();
        // With a display time of 30 s, a warning received at time 1000 goes back to the no-warning
        // view on the first tick at 1030 or later.
        if (m_dwCurWarnTime != 0 && tNow >= m_dwCurWarnTime + static_cast<uint32_t>(theConfig.m_nShowWarnMsgTime)) {
            m_ws.ShowControl(EWindow::Wait, IDC_NO_WARN, true);
            m_ws.ShowControl(EWindow::Wait, IDC_WARN_TEXT, false);
            m_ws.ShowControl(EWindow::Wait, IDC_WARN_HEADING, false);
            m_ws.SetControlText(EWindow::Wait, IDC_WARN_TEXT, "");
            m_dwCurWarnTime = 0;
        }
    } else if (m_pServer &&
               static_cast<int64_t>(m_pServer->m_tLastActive) + theConfig.m_nSrvTimeoutSec <= static_cast<int64_t>(tNow)) {
        WriteLog(__FILE__, __LINE__, LOG_ERROR, "hello response timeout, last:%u, timeout:%d, cur:%u",
                 m_pServer->m_tLastActive, theConfig.m_nSrvTimeoutSec, tNow);
        m_pDialogWait->OnHelloTimeout();
    }
}

void CvornNotifyDlg::OnTrayNotify(int nIconId, ETrayMouse mouse)
{
    if (nIconId != static_cast<int>(ETrayIcon::Offline) && nIconId != static_cast<int>(ETrayIcon::Alert))
        return;
    // During a live session a left click shows or hides the session window; otherwise it only
    // brings up a hidden login window.
    if (mouse == ETrayMouse::LeftDown || mouse == ETrayMouse::LeftDoubleClick) {
        if (m_pServer && m_pServer->m_bLoginOk && m_pDialogWait && !m_pDialogWait->m_bExit &&
            !m_pDialogWait->m_bHelloTimeout) {
            if (IsWaitShown()) {
                m_ws.ShowWindow(EWindow::Wait, false);
                m_pDialogWait->ClearShowTime();
                // Hiding the window also stops its status timer; ShowWaitWindow starts the timer
                // again.
                m_ws.KillTimer(m_window, TIMER_WAIT_STATUS);
                WriteLog(__FILE__, __LINE__, LOG_TRACE, "kill wait status timer");
            } else {
                ShowWaitWindow("tray");
            }
        } else if (!m_ws.IsWindowVisible(m_window)) {
            m_ws.ShowWindow(m_window, true);
        }
    } else if (mouse == ETrayMouse::RightUp) {
        TrackTrayMenu();
    }
}

void CvornNotifyDlg::TrackTrayMenu()
{
    // The id 0 marks the separator and is also what a dismissed menu returns, so 0 never reaches
    // OnMenuCommand.
    int nCommand = m_ws.TrackPopupMenu({{ID_MENU_SETTING, "设 置"},
                                        {ID_MENU_ABOUT, "关 于"},
                                        {ID_MENU_CHANGE_USER, "切换账号"},
                                        {0, ""}, // a separator
                                        {ID_MENU_EXIT, "退 出"}});
    if (nCommand != 0)
        OnMenuCommand(nCommand);
}

// The tray menu's commands also from the keyboard (the Menu key, Shift+F10) and the window's background.
void CvornNotifyDlg::OnContextMenu() { TrackTrayMenu(); }

void CvornNotifyDlg::OnTrayAvailable(bool bHasTray)
{
    WriteLog(__FILE__, __LINE__, LOG_TRACE, "system tray available:%d", bHasTray ? 1 : 0);
    // The menu button takes over when the tray menu cannot be reached.
    m_ws.ShowControl(m_window, IDC_BTN_MENU, !bHasTray);
    if (m_pDialogWait && m_pDialogWait->m_bExit == 0)
        m_pDialogWait->OnTrayAvailable(bHasTray);
    if (bHasTray)
        return;
    // Whatever waited in the tray must stay reachable: a session hidden there goes to the taskbar with its
    // keepalive check running, and a logged-out program shows its login window.
    m_ws.KillTimer(m_window, TIMER_TRAY_BLINK);
    if (IsSessionLive() && !m_ws.IsWindowVisible(EWindow::Wait)) {
        m_ws.MinimizeWindow(EWindow::Wait);
        m_ws.SetTimer(m_window, TIMER_WAIT_STATUS, 1000);
        ModifyTray(ETrayIcon::Online); // a blink stopped halfway leaves no alert icon for a tray that returns
    } else if (!IsSessionLive() && !m_ws.IsWindowVisible(m_window)) {
        m_ws.ShowWindow(m_window, true);
    }
}

// Brings the session window up and ends any blink, leaving the Online icon. pszHow tells the
// announcer how the user reached the window.
void CvornNotifyDlg::ShowWaitWindow(const char* pszHow)
{
    // The announcer hears of it before the window is shown.
    m_announcer.OnSeen(pszHow);
    m_ws.CenterWindow(EWindow::Wait);
    m_ws.ShowWindow(EWindow::Wait, true);
    m_pDialogWait->SetShowTime();
    m_ws.KillTimer(m_window, TIMER_TRAY_BLINK);
    ModifyTray(ETrayIcon::Online);
    m_ws.SetTimer(m_window, TIMER_WAIT_STATUS, 1000);
    WriteLog(__FILE__, __LINE__, LOG_TRACE, "start wait status timer");
}

void CvornNotifyDlg::OnNotifyActivated()
{
    if (!IsSessionLive() || m_pDialogWait->m_bHelloTimeout) {
        // The session the notification told of has ended: the login window is where the user goes on.
        m_ws.ShowWindow(m_window, true);
        return;
    }
    if (IsWaitShown()) {
        m_ws.ShowWindow(EWindow::Wait, true); // brought to the front over whatever covers it
        m_announcer.OnSeen("notification");
    } else {
        ShowWaitWindow("notification"); // from the tray, or restored from the taskbar
    }
}

void CvornNotifyDlg::OnNotifyClosed() { m_announcer.OnNotifyClosed(); }

// Callers must set m_strTip before calling this, because every change of icon also sends the
// current tip.
void CvornNotifyDlg::ModifyTray(ETrayIcon icon) { m_ws.TrayModify(icon, m_strTip); }

void CvornNotifyDlg::OnMenuCommand(int nId)
{
    switch (nId) {
    case ID_MENU_EXIT:
        WriteLog(__FILE__, __LINE__, LOG_TRACE, "get exit menu event");
        // During a live session the exit goes through the session window's close first; otherwise
        // the login window is closed directly.
        if (IsSessionLive())
            m_ws.PostClose(EWindow::Wait);
        else
            m_ws.PostClose(m_window);
        break;
    case ID_MENU_ABOUT: {
        CDialogAbout about(m_ws);
        about.DoModal();
        break;
    }
    case ID_MENU_SETTING: {
        CDialogSetting setting(m_ws, theConfig);
        // Settings are saved only when the dialog ends with OK.
        if (setting.DoModal() == IDOK)
            theConfig.SaveDialogConfig(setting);
        break;
    }
    case ID_MENU_CHANGE_USER:
        if (IsSessionLive())
            m_pDialogWait->ChangeLoginUser();
        else if (m_reconnect.CancelByUser("change account"))
            m_ws.ShowWindow(m_window, true);
        break;
    default:
        break;
    }
}

void CvornNotifyDlg::OnChangeUser()
{
    // Stops all three session timers before the icon turns offline, so none of them can change it
    // back afterwards.
    m_ws.KillTimer(m_window, TIMER_HELLO);
    m_ws.KillTimer(m_window, TIMER_WAIT_STATUS);
    m_ws.KillTimer(m_window, TIMER_TRAY_BLINK);
    ModifyTray(ETrayIcon::Offline);
    m_ws.EnableControl(m_window, IDC_BTN_LOGIN, true);
    SetStatus("");
    // The login window comes up only when a session window exists but is not visible.
    if (m_pDialogWait && !m_ws.IsWindowVisible(EWindow::Wait))
        m_ws.ShowWindow(m_window, true);
    SetTrayOffline();
}

void CvornNotifyDlg::OnServerLost()
{
    m_ws.KillTimer(m_window, TIMER_HELLO);
    m_ws.KillTimer(m_window, TIMER_WAIT_STATUS);
    m_ws.EnableControl(m_window, IDC_BTN_LOGIN, true);
    m_bStatusError = 1;
    SetStatus(IDS_SERVER_LOST);
    SetTrayOffline();
    // Without a tray nothing else would be left on screen, and a restart is refused while this copy runs.
    if (theConfig.m_bHelloTimeoutPopDlg || !m_ws.HasSystemTray())
        m_ws.ShowWindow(m_window, true);
    // The reconnect policy hears of the loss only after the window has shown it.
    m_reconnect.OnSessionLost();
}

void CvornNotifyDlg::SetTrayOffline()
{
    std::string strTip = IsDefaultEnv() ? IDS_TIP_OFFLINE : Format(IDS_TIP_OFFLINE_ENV, theConfig.m_strRunEnv.c_str());
    m_strTip = MakeTrayTip(strTip);
    // The blink stops before the icon changes, so a pending blink tick cannot put the Alert icon
    // back over the offline one.
    m_ws.KillTimer(m_window, TIMER_TRAY_BLINK);
    ModifyTray(ETrayIcon::Offline);
}

void CvornNotifyDlg::OnClose()
{
    // The login window's run ends with IDCANCEL before the cleanup starts.
    m_ws.EndModal(m_window, IDCANCEL);
    ExitCleanup();
}

void CvornNotifyDlg::OnEscape() { m_ws.EndModal(m_window, IDCANCEL); }

void CvornNotifyDlg::OnDestroy() { ExitCleanup(); }

void CvornNotifyDlg::OnQuitRequest()
{
    WriteLog(__FILE__, __LINE__, LOG_INFO, "quit requested, ending the open windows");
    // Set first, so that an OnLoginOk waiting in the box of a failed save returns instead of
    // starting a session. EndSecondaryRuns then closes any open boxes and menus, and the rest
    // follows the same path as the Exit menu item.
    m_bQuitRequested = true;
    m_ws.EndSecondaryRuns();
    OnMenuCommand(ID_MENU_EXIT);
}

void CvornNotifyDlg::ExitCleanup()
{
    // Runs in two stages. Setting m_bExit makes IsSessionLive false, so the next call, after the
    // session window has closed, goes on to the steps below.
    if (IsSessionLive()) {
        WriteLog(__FILE__, __LINE__, LOG_INFO, "first exit sub window - wait status dialog");
        m_pDialogWait->m_bExit = 1;
        m_ws.PostClose(EWindow::Wait);
        return;
    }
    // Later runs of one exit (a further close request, the destruction) find nothing left to do.
    if (m_bEnded)
        return;
    m_bEnded = true;
    // Datagrams stop before the save: the message box of a failed save runs the event loop, which would
    // otherwise hand a late acceptance to OnLoginOk and start a session after the exit began.
    if (m_pServer && m_pServer->GetSocket() >= 0)
        m_ws.UnwatchSocket(m_pServer->GetSocket());
    if (m_pServer && m_pServer->GetResolverFd() >= 0)
        m_ws.UnwatchSocket(m_pServer->GetResolverFd());
    // Login info is saved on exit only while the login window is visible.
    if (m_ws.IsWindowVisible(m_window))
        SaveLoginInfo();
    m_historyWriter.WriteAtExit();
    WriteLog(__FILE__, __LINE__, LOG_TRACE, "vornNotify exit...");
    // This may run while the receive handler that accepted the login, and the current-warnings window's
    // run, are still on the stack: free the objects with this window.
    if (m_pServer)
        m_retiredServers.push_back(std::move(m_pServer));
    RetireWait();
    m_history.Clear();
    m_ws.TrayDelete();
}

void CvornNotifyDlg::OnEditChange(int nCtrl)
{
    // Typing in either field cancels a pending automatic reconnect.
    if (nCtrl == IDC_USER || nCtrl == IDC_PASSWORD)
        m_reconnect.CancelByUser("typing");
}

// A snapshot of the session for the reconnect policy. tLastContact is 0 when there is no server.
CSessionView CvornNotifyDlg::Session()
{
    CSessionView session;
    session.bHasServer = m_pServer != nullptr;
    session.bWindowRunning = m_pDialogWait && m_pDialogWait->m_bExit == 0;
    session.bLoggedIn = m_pServer && m_pServer->m_bLoginOk;
    session.bKeepaliveTimedOut = m_pDialogWait && m_pDialogWait->m_bHelloTimeout;
    session.tLastContact = m_pServer ? m_pServer->m_tLastActive : 0;
    return session;
}

// Works like the login button but with the given name and MD5: the form is not read, and no length
// checks are made.
void CvornNotifyDlg::StartAutomaticLogin(const std::string& strUser, const std::string& strPassMd5)
{
    m_strUser = strUser;
    m_strPassMd5 = strPassMd5;
    m_ws.SetTimer(m_window, TIMER_MAIN, 1000);
    m_ws.EnableControl(m_window, IDC_BTN_LOGIN, false);
    BeginLogin();
}

void CvornNotifyDlg::ShowRetryPending(const std::string& strAt, bool bClockRefused)
{
    m_bStatusError = 1;
    // The status line turns red and shows the retry time; bClockRefused picks the clock variant of
    // the text. The tray tip gives the same time, next to the offline icon.
    SetStatus(Format(bClockRefused ? IDS_RECONNECT_CLOCK : IDS_RECONNECT_WAIT, strAt.c_str()));
    std::string strTip = IsDefaultEnv() ? Format(IDS_TIP_RECONNECT, strAt.c_str())
                                        : Format(IDS_TIP_RECONNECT_ENV, theConfig.m_strRunEnv.c_str(), strAt.c_str());
    m_strTip = MakeTrayTip(strTip);
    ModifyTray(ETrayIcon::Offline);
}

void CvornNotifyDlg::ClearRetryPending()
{
    // Clears the status line and resets the tip and icon to offline.
    SetStatus("");
    SetTrayOffline();
}

void CvornNotifyDlg::SendProbe()
{
    // A keepalive doubles as the probe; without a server nothing is sent.
    if (m_pServer)
        m_pServer->SendHello();
}

void CvornNotifyDlg::EndUnansweredSession()
{
    // Ends the session the same way a keepalive timeout does.
    if (m_pDialogWait)
        m_pDialogWait->OnHelloTimeout();
}

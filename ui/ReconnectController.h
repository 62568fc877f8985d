#pragma once

#include "protocol/DetectServerOwner.h"
#include "ui/ReconnectPolicy.h"
#include "ui/SystemEvents.h"
#include "ui/WindowTimer.h"

#include <cstdint>
#include <string>

// The session as the reconnect controller needs to see it.
struct CSessionView {
    bool bHasServer = false;         // the server client exists (false once the exit sequence ran)
    bool bWindowRunning = false;     // a current-warnings window runs and has not ended
    bool bLoggedIn = false;          // the server client's login was accepted
    bool bKeepaliveTimedOut = false; // the running window ends because the keepalive timed out
    uint32_t tLastContact = 0;       // seconds since 1970 of the server's last answer (or our last request)
};

// What the reconnect controller asks of the login window, which owns the session, its texts and the tray.
class IReconnectHost {
public:
    virtual ~IReconnectHost() = default;
    virtual CSessionView Session() = 0;
    // Log in as the user pressing the button would, with a name (UTF-8) and digest the program kept.
    virtual void StartAutomaticLogin(const std::string& strUser, const std::string& strPassMd5) = 0;
    // A retry waits until strAt ("HH:MM:SS"): the status line and the tray tip say so.
    virtual void ShowRetryPending(const std::string& strAt, bool bClockRefused) = 0;
    // No retry waits any more: the status line and the tray tip go back to plain offline.
    virtual void ClearRetryPending() = 0;
    // Sends one keepalive now.
    virtual void SendProbe() = 0;
    // The keepalive after a resume went unanswered: the session ends as on a keepalive time-out.
    virtual void EndUnansweredSession() = 0;
};

// Automatic reconnection (AUTO_RECONNECT): logs in again by itself after a lost connection or a failed
// automatic login, at the pace of CReconnectPolicy; never after a refused password, never when the user
// takes over. After the machine wakes up or the network comes back, a waiting retry is made at once, and a
// session that seems alive must prove it with a keepalive answer within LOGIN_TIMEOUT_SEC. It also counts
// the keepalives sent since the server's last answer, for the record of a lost connection.
//
// Owned by the login window, which keeps the two timers and hands their events to OnRetryTimer and
// OnProbeTimer. Reads theConfig at each call.
class CReconnectController {
public:
    CReconnectController(IReconnectHost& host, CWindowTimer retryTimer, CWindowTimer probeTimer,
                         CReconnectPolicy::RandomSource fnRandom);

    // The remembered login is being made at start: it counts as the program's, and is the one retries use.
    void OnStartupLogin(const std::string& strUser, const std::string& strPassMd5);
    // A login was accepted: retries stop, and this login is the one later retries use.
    void OnLoginOk(const std::string& strUser, const std::string& strPassMd5);
    // A login failed. Only logins the program started are retried: the user who pressed the button sees the
    // answer and decides. A late answer to an attempt that has already failed changes nothing.
    void OnLoginFailed(const CLoginFailure& failure);
    // The logged-in session ended because the server stopped answering.
    void OnSessionLost();
    // The user took over (typed, pressed the login button, changed account): retries stop. False when none
    // were going on.
    bool CancelByUser(const char* pszWhy);
    // The login in progress was started by the program and will be retried when it fails.
    bool IsProgramLogin() const { return m_bProgramLogin; }

    void OnRetryTimer() { Reconnect("timer"); }
    void OnProbeTimer();
    void OnSystemEvent(ESystemEvent event);
    // A keepalive went out.
    void OnHelloSent();

private:
    void ScheduleReconnect(const char* pszReason, bool bClockRefused);
    void Reconnect(const char* pszReason);
    void ProbeSession(const char* pszReason);

    IReconnectHost& m_host;
    CWindowTimer m_retryTimer;
    CWindowTimer m_probeTimer;
    CReconnectPolicy m_policy;
    std::string m_strUser;          // the login that retries use: the last accepted one, or the remembered one
    std::string m_strPassMd5;
    bool m_bProgramLogin = false;   // the login in progress was started by the program, not by the user
    uint32_t m_tProbeSent = 0;      // when the keepalive after a resume went out; 0 = no probe running
    int m_nHelloUnanswered = 0;     // keepalives sent since the last contact with the server
    uint32_t m_tHelloSeenActive = 0; // the server's last contact as the keepalive count last saw it
};

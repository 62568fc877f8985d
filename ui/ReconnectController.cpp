/*
 * Drives automatic reconnection by turning login results, a lost session and system wake or
 * network events, all fed in by the login window, into calls on the host: show a pending retry,
 * start a login, send a keepalive probe or end a silent session. CReconnectPolicy decides the
 * delays, and its waiting flag gates every retry. m_bProgramLogin decides whether a failed login
 * is retried, and m_strUser with m_strPassMd5 are the credentials a retry uses. The user must
 * first be set through OnStartupLogin or OnLoginOk, since an empty user stops OnSessionLost from
 * scheduling anything.
 */
#include "ui/ReconnectController.h"

#include "app/vornConfig.h"
#include "log/WriteLog.h"
#include "platform/Clock.h"

#include <string>

CReconnectController::CReconnectController(IReconnectHost& host, CWindowTimer retryTimer, CWindowTimer probeTimer,
                                           CReconnectPolicy::RandomSource fnRandom)
    : m_host(host), m_retryTimer(retryTimer), m_probeTimer(probeTimer)
{
    // An empty function leaves the policy's own seeded generator in place.
    if (fnRandom)
        m_policy.SetRandomSource(std::move(fnRandom));
}

void CReconnectController::OnStartupLogin(const std::string& strUser, const std::string& strPassMd5)
{
    m_bProgramLogin = true;
    m_strUser = strUser;
    m_strPassMd5 = strPassMd5;
}

void CReconnectController::OnLoginOk(const std::string& strUser, const std::string& strPassMd5)
{
    m_retryTimer.Stop();
    // Attempts is above zero only when at least one automatic retry was made, so a login by hand
    // or at startup logs nothing here.
    if (m_policy.Attempts() > 0)
        WriteLog(__FILE__, __LINE__, LOG_INFO, "logged in again after %u s offline, %d automatic attempts",
                 m_policy.OfflineSeconds(CurrentTime()), m_policy.Attempts());
    m_policy.Reset();
    m_bProgramLogin = false;
    m_strUser = strUser;
    m_strPassMd5 = strPassMd5;
    m_nHelloUnanswered = 0;
    // Using the current last contact as the baseline makes the keepalive count start from this
    // login rather than from the previous session.
    m_tHelloSeenActive = m_host.Session().tLastContact;
}

void CReconnectController::OnLoginFailed(const CLoginFailure& failure)
{
    if (!m_bProgramLogin || !theConfig.m_bAutoReconnect)
        return;
    // Cleared before the switch so that only one failure per attempt can schedule a retry.
    m_bProgramLogin = false;
    switch (failure.eKind) {
    case ELoginFailure::Refused:
        // Trying a refused password again could lock the account.
        WriteLog(__FILE__, __LINE__, LOG_INFO, "automatic login refused: user name or password, no more retries");
        m_policy.Reset();
        return;
    case ELoginFailure::ClockRefused:
        // True holds the policy at the slowest pace until Reset.
        ScheduleReconnect("clock refused", true);
        return;
    case ELoginFailure::Timeout:
        ScheduleReconnect("login timeout", false);
        return;
    case ELoginFailure::NetworkError:
        ScheduleReconnect("network error", false);
        return;
    case ELoginFailure::ServerError:
        break;
    }
    std::string strReason = "server error";
    // For example, ret 7 gives "server error (ret 7)", and ret 0 leaves plain "server error".
    if (failure.nRet != 0)
        strReason += " (ret " + std::to_string(failure.nRet) + ")";
    ScheduleReconnect(strReason.c_str(), false);
}

void CReconnectController::OnSessionLost()
{
    m_probeTimer.Stop();
    // With this zeroed, a probe timer event that is still queued returns without ending the
    // session.
    m_tProbeSent = 0;
    CSessionView session = m_host.Session();
    // An empty user means no login was ever accepted or remembered, so there is nothing to retry
    // with.
    if (!theConfig.m_bAutoReconnect || m_strUser.empty() || !session.bHasServer)
        return;
    WriteLog(__FILE__, __LINE__, LOG_INFO, "connection lost: %d keepalives unanswered, last answer %u s ago",
             m_nHelloUnanswered, CurrentTime() - session.tLastContact);
    ScheduleReconnect("connection lost", false);
}

void CReconnectController::ScheduleReconnect(const char* pszReason, bool bClockRefused)
{
    // Schedule also sets the policy's waiting flag, which Reconnect requires before it logs in.
    int64_t nDelayMs = m_policy.Schedule(CurrentTime(), bClockRefused);
    m_retryTimer.Start(static_cast<int>(nDelayMs));
    // Rounds the delay up to whole seconds, so 4100 ms gives now + 5. The time shown is therefore
    // never earlier than the retry.
    uint32_t tNext = CurrentTime() + static_cast<uint32_t>((nDelayMs + 999) / 1000);
    std::string strAt = FormatLocalTime(tNext).substr(11); // "HH:MM:SS" of "%Y-%m-%d %H:%M:%S"
    WriteLog(__FILE__, __LINE__, LOG_TRACE, "next automatic login at %s (%lld ms) after %s", strAt.c_str(),
             static_cast<long long>(nDelayMs), pszReason);
    m_host.ShowRetryPending(strAt, bClockRefused);
}

void CReconnectController::Reconnect(const char* pszReason)
{
    m_retryTimer.Stop();
    CSessionView session = m_host.Session();
    // After a Reset by the user or by a successful login, IsWaiting is false, so a stale timer
    // event does nothing.
    if (!session.bHasServer || !m_policy.IsWaiting())
        return;
    // The lost session's window ends through a posted close request; a login now would find it still
    // running and open no new one.
    if (session.bWindowRunning) {
        // The policy stays waiting, so the recheck a second later passes the guard above, and no
        // attempt is counted yet.
        m_retryTimer.Start(1000);
        return;
    }
    m_policy.OnAttempt();
    WriteLog(__FILE__, __LINE__, LOG_INFO, "automatic login %d, reason:%s, offline %u s", m_policy.Attempts(),
             pszReason, m_policy.OfflineSeconds(CurrentTime()));
    // Marked as the program's login so that its failure comes back through OnLoginFailed into
    // another ScheduleReconnect.
    m_bProgramLogin = true;
    m_host.StartAutomaticLogin(m_strUser, m_strPassMd5);
}

bool CReconnectController::CancelByUser(const char* pszWhy)
{
    if (!theConfig.m_bAutoReconnect || (!m_policy.IsWaiting() && !m_bProgramLogin))
        return false;
    WriteLog(__FILE__, __LINE__, LOG_INFO, "automatic login stopped by the user: %s", pszWhy);
    m_retryTimer.Stop();
    bool bWasWaiting = m_policy.IsWaiting();
    m_policy.Reset();
    m_bProgramLogin = false;
    // The pending text is shown only while a retry waits, so stopping a login that is already
    // under way leaves nothing to clear.
    if (bWasWaiting)
        m_host.ClearRetryPending();
    return true;
}

void CReconnectController::OnSystemEvent(ESystemEvent event)
{
    if (!theConfig.m_bAutoReconnect)
        return;
    const char* pszReason = event == ESystemEvent::Resumed     ? "resume"
                            : event == ESystemEvent::NetworkUp ? "network up"
                                                               : "new default route";
    CSessionView session = m_host.Session();
    // A live logged-in session is checked rather than replaced. Otherwise TakeSystemHint restarts
    // the pace, and the waiting retry is made now instead of when its timer fires.
    if (session.bWindowRunning && session.bLoggedIn)
        ProbeSession(pszReason);
    else if (m_policy.TakeSystemHint())
        Reconnect(pszReason);
}

void CReconnectController::ProbeSession(const char* pszReason)
{
    // Only one probe runs at a time, and none is sent for a session that is already ending through
    // its keepalive time-out.
    if (m_tProbeSent != 0 || m_host.Session().bKeepaliveTimedOut)
        return;
    m_tProbeSent = CurrentTime();
    WriteLog(__FILE__, __LINE__, LOG_INFO, "%s while logged in: keepalive sent, answer expected within %d s",
             pszReason, theConfig.m_nLoginTimeoutSec);
    m_host.SendProbe();
    m_probeTimer.Start(theConfig.m_nLoginTimeoutSec * 1000);
}

void CReconnectController::OnProbeTimer()
{
    m_probeTimer.Stop();
    uint32_t tSent = m_tProbeSent;
    // Cleared before the checks, so the probe is over whatever they find.
    m_tProbeSent = 0;
    CSessionView session = m_host.Session();
    if (tSent == 0 || !session.bWindowRunning || !session.bLoggedIn || session.bKeepaliveTimedOut)
        return;
    // Any contact in or after the second the probe left proves the session alive. For example, a
    // probe sent at 1000 with a last contact of 1000 passes.
    if (static_cast<int64_t>(session.tLastContact) >= static_cast<int64_t>(tSent))
        return;
    WriteLog(__FILE__, __LINE__, LOG_ERROR, "no keepalive answer %d s after a resume, last:%u, cur:%u",
             theConfig.m_nLoginTimeoutSec, session.tLastContact, CurrentTime());
    m_host.EndUnansweredSession();
}

void CReconnectController::OnHelloSent()
{
    CSessionView session = m_host.Session();
    if (!session.bHasServer)
        return;
    // A changed last contact means the server answered since the last count, so the count
    // restarts. The keepalive just sent then makes it 1.
    if (session.tLastContact != m_tHelloSeenActive) {
        m_tHelloSeenActive = session.tLastContact;
        m_nHelloUnanswered = 0;
    }
    ++m_nHelloUnanswered;
}

/*
 * Runs the client's UDP exchange with the monitoring servers over one non-blocking socket. Login
 * requests, keepalives and warning acknowledgements go out through COutgoing, which builds header,
 * signature and body in that order. A login request goes to the redirect target, or else through a
 * CDetectRound over a copy of the server list, which pauses at a host name until OnResolved brings
 * the answer. OnReceive reads each datagram, filters it by the addresses asked, parses it and
 * dispatches it by command. Received bodies are unscrambled with the q of the latest magic string
 * and must echo the header's seq.
 */
#include "protocol/DetectServer.h"

#include "app/vornConfig.h"
#include "log/LogErrorInfo.h"
#include "log/LogText.h"
#include "log/WriteLog.h"
#include "platform/Clock.h"
#include "protocol/ByteOrder.h"
#include "protocol/Md5.h"
#include "protocol/PkgBody.h"
#include "res/StringTable.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#ifndef VORN_DEFAULT_SERVER
#error "VORN_DEFAULT_SERVER comes from the CMake cache setting of the same name"
#endif

namespace {
// Shown for a login response that is damaged or scrambled with another login's value.
constexpr const char* SYSTEM_ERROR_TEXT = "系统错误";
// Asked of the kernel in the constructor as the socket's receive buffer; 4 MiB is 4,194,304 bytes.
constexpr int RECV_BUFFER_BYTES = 4 * 1024 * 1024;

// A port that does not fit 16 bits would be cut into another server's port.
bool IsSendablePort(uint32_t nPort)
{
    // Port 0 is no destination, and a value above 65535 would be cut by the 16-bit sin_port: for
    // example, 113646 would become 48110.
    return nPort != 0 && nPort <= 0xFFFF;
}
// The sender's address as dotted text, without printf: every received datagram is named in a TRACE record,
// and its arguments are made whether or not the record is written.
void FormatIpv4(const in_addr& addr, char (&szOut)[INET_ADDRSTRLEN])
{
    const auto* pOctets = reinterpret_cast<const uint8_t*>(&addr.s_addr); // network order: first octet first
    char* p = szOut;
    for (int i = 0; i < 4; ++i) {
        unsigned nOctet = pOctets[i];
        if (nOctet >= 100)
            *p++ = static_cast<char>('0' + nOctet / 100);
        if (nOctet >= 10)
            *p++ = static_cast<char>('0' + nOctet / 10 % 10);
        *p++ = static_cast<char>('0' + nOctet % 10);
        *p++ = i < 3 ? '.' : '\0';
    }
}
} // namespace

const char* GetDefaultServerHost()
{
    // A string literal fixed at build time, so the pointer stays valid for the whole program.
    return VORN_DEFAULT_SERVER;
}

CDetectServer::CDetectServer()
{
    // SOCK_NONBLOCK keeps recvfrom and sendto from ever blocking the one thread that runs
    // everything. SOCK_CLOEXEC keeps the socket out of programs this process executes.
    m_hSocket = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_hSocket >= 0) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        // Port 0 lets the kernel pick a free local port at bind time.
        addr.sin_port = 0;
        // A server re-sending its backlog after an outage sends faster than one thread announces and stores
        // warnings; the kernel keeps what waits, up to this buffer, and drops the rest. Pushed warnings are
        // never sent again, so room for a few thousand datagrams is worth it. The kernel caps the value at
        // its rmem_max; a smaller buffer than asked for is no failure.
        int nRecvBuf = RECV_BUFFER_BYTES;
        setsockopt(m_hSocket, SOL_SOCKET, SO_RCVBUF, &nRecvBuf, sizeof(nRecvBuf));
        if (bind(m_hSocket, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
            // errno is saved across close, which may change it, so the log below reports bind's
            // error.
            int nErr = errno;
            close(m_hSocket);
            m_hSocket = -1;
            errno = nErr;
        }
    }
    // Reached both when socket failed and when bind failed. Either way m_hSocket is -1, so every
    // later sendto and recvfrom on it fails.
    if (m_hSocket < 0) {
        int nErr = errno;
        WriteLog(__FILE__, __LINE__, LOG_WARN, "Create socket failed");
        LogErrorInfo(static_cast<uint32_t>(nErr), "");
        m_bError = 1;
    }
}

CDetectServer::~CDetectServer()
{
    WriteLog(__FILE__, __LINE__, LOG_TRACE, "detect server over, server:%s:%d", m_strServerIp.c_str(),
             static_cast<int>(m_nServerPort));
    // Only a descriptor that was actually created is closed.
    if (m_hSocket >= 0)
        close(m_hSocket);
}

void CDetectServer::AddServer(const std::string& strHost, const std::string& strPort)
{
    // The leading digits only, as atoi would read "48110 " or "48110x"; a value past 32 bits stays too
    // large to be a port instead of wrapping into one.
    uint64_t nPort = 0;
    // For example, "48110x" gives 48110 and stops at 'x', while "" or "x1" gives 0, which
    // IsSendablePort refuses later. Clamping at UINT32_MAX on every step keeps nPort * 10 + 9 well
    // inside 64 bits, and the clamped value also fails IsSendablePort.
    for (char c : strPort) {
        if (c < '0' || c > '9')
            break;
        nPort = nPort * 10 + static_cast<uint64_t>(c - '0');
        if (nPort > UINT32_MAX)
            nPort = UINT32_MAX;
    }
    CServerEntry entry;
    entry.m_strHost = strHost;
    entry.m_nPort = static_cast<uint32_t>(nPort);
    // push_front puts the newest entry first, so it is also the first one sent a login request in
    // a round.
    m_listServer.push_front(std::move(entry));
    WriteLog(__FILE__, __LINE__, LOG_TRACE, "add server :%s :%s", strHost.c_str(), strPort.c_str());
}

void CDetectServer::Reset()
{
    // Ending the round first means a new attempt never resumes the old request's remaining
    // entries.
    EndDetectRound();
    // With SERVER_STRICT, this makes answers to requests sent before the Reset be dropped.
    m_vecAskedIps.clear();
    m_bError = 0;
    m_bLoginOk = 0;
    m_bSent = 0;
    m_nMagicFlag = 0;
    m_nRedirects = 0;
    m_strServerIp.clear();
    m_strRedirectIp.clear();
    m_nServerPort = 0;
    m_nRedirectPort = 0;
}

void CDetectServer::ReportLoginFailure(std::string_view strUtf8Text, ELoginFailure eKind, int nRet)
{
    // Without an owner the failure is not reported anywhere but the log.
    if (!m_pOwner)
        return;
    m_pOwner->ShowLoginError(strUtf8Text);
    m_pOwner->OnLoginFailed({eKind, nRet});
}

void CDetectServer::StartLogin(const std::string& strUserGbk, const std::string& strPassMd5)
{
    // Clearing m_nMagicFlag makes NextMagicTry start again at the first divisor, and clearing
    // m_nRedirects restores the full redirect allowance. m_strRedirectIp and m_nRedirectPort are
    // kept, so an earlier redirect still steers this request; only Reset clears them.
    m_nMagicFlag = 0;
    m_nRedirects = 0;
    m_bSent = 0;
    m_bLoginOk = 0;
    m_bError = 0;
    m_strUser = strUserGbk;
    m_strPassMd5 = strPassMd5;
    // This is the start of the login's timeout, which OnDetectResponse compares with
    // m_nLoginTimeoutSec.
    m_tLastActive = CurrentTime();
    SendDetect();
}

void CDetectServer::RetryDetect()
{
    // Unlike StartLogin, this keeps the magic flags, so the request uses the next unused divisor.
    m_tLastActive = CurrentTime();
    SendDetect();
}

int CDetectServer::SendTo(const uint8_t* pData, int nLen, const std::string& strHost, uint32_t nPort)
{
    in_addr addr{};
    // With an unusable port the address parse is skipped, and SendToAddress then fails with
    // EINVAL. Only host text that is not dotted IPv4 fails here, with EHOSTUNREACH, because this
    // path never looks a name up.
    if (IsSendablePort(nPort) && inet_pton(AF_INET, strHost.c_str(), &addr) != 1) {
        errno = EHOSTUNREACH;
        return -1;
    }
    return SendToAddress(pData, nLen, addr, nPort);
}

int CDetectServer::SendToAddress(const uint8_t* pData, int nLen, in_addr addr, uint32_t nPort)
{
    if (!IsSendablePort(nPort)) {
        errno = EINVAL;
        return -1;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(nPort));
    to.sin_addr = addr;
    ssize_t nSent =
        sendto(m_hSocket, pData, static_cast<size_t>(nLen), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    // sendto's -1 and errno pass through unchanged. Callers treat any result below nLen as
    // failure, so a short send counts as one too.
    return static_cast<int>(nSent);
}

void CDetectServer::RememberAsked(in_addr addr)
{
    // Duplicates are skipped, so each asked address appears once. Addresses are kept as
    // network-order s_addr, the same form as from.sin_addr in OnReceive.
    if (!WasAsked(addr))
        m_vecAskedIps.push_back(addr.s_addr);
}

bool CDetectServer::WasAsked(in_addr addr) const
{
    // A linear search that compares the address only, never the port.
    return std::find(m_vecAskedIps.begin(), m_vecAskedIps.end(), addr.s_addr) != m_vecAskedIps.end();
}

void CDetectServer::SendDetect()
{
    // A newer request replaces one that still waits for a lookup: its seq and magic string are stale.
    EndDetectRound();
    // This check comes first, so an empty list fails the request even when a redirect target is
    // set.
    if (m_listServer.empty()) {
        WriteLog(__FILE__, __LINE__, LOG_ERROR, "have no server");
        m_bError = 1;
        return;
    }
    COutgoing packet(CMD_DETECT_SERVER);
    CBasicPkg& pkg = packet.pkg;

    uint8_t body[DETECT_REQ_BODY_LEN] = {};
    // Once all three divisors are used, nothing is sent and neither m_bSent nor m_bError is set.
    // OnDetectResponse then sees m_nMagicTry <= 0 and reports the clock refusal.
    NextMagicTry();
    if (m_nMagicTry <= 0)
        return;
    uint32_t dwQ = 0;
    // MakeMagicStr also stores q in m_dwMagicXor, the key every later response body is unscrambled
    // with.
    MakeMagicStr(body + DETECT_REQ_OFF_MAGIC, m_nMagicTry, dwQ);
    CopyTextField(body + DETECT_REQ_OFF_USER, DETECT_REQ_USER_LEN, m_strUser);
    CopyTextField(body + DETECT_REQ_OFF_PASS, DETECT_REQ_PASS_LEN, m_strPassMd5);

    CDetectRound& round = m_round;
    // Built into round.out, a member, because a round waiting on a name lookup sends these same
    // bytes later from OnResolved.
    int nPkgLen = packet.Finish(body, sizeof(body), round.out, sizeof(round.out));
    if (nPkgLen == 0) {
        WriteLog(__FILE__, __LINE__, LOG_ERROR, "make detect server faile");
        m_bError = 1;
        return;
    }

    // A redirect target replaces the list, and only that target is asked. A redirect with port 0
    // or with empty address text falls through to the list.
    if (!m_strRedirectIp.empty() && m_nRedirectPort != 0) {
        in_addr addr{};
        inet_pton(AF_INET, m_strRedirectIp.c_str(), &addr);
        if (SendTo(round.out, nPkgLen, m_strRedirectIp, m_nRedirectPort) < nPkgLen) {
            LogErrorInfo(static_cast<uint32_t>(errno), "SendTo");
            WriteLog(__FILE__, __LINE__, LOG_ERROR, "sendto detect pkg to server %s:%d failed", m_strRedirectIp.c_str(),
                     static_cast<int>(m_nRedirectPort));
            m_bError = 1;
        } else {
            WriteLog(__FILE__, __LINE__, LOG_TRACE,
                     "Sendto detect pkg to server:%s:%u ok, pkg len:%d, cmd:%u, seq:%u, user:%s, pass:%s, magic "
                     "try:%d, magic flag:%d",
                     m_strRedirectIp.c_str(), m_nRedirectPort, nPkgLen, pkg.m_dwCmd, pkg.m_dwSeq,
                     GbkForLog(LOG_TRACE, m_strUser).c_str(), DigestForLog(m_strPassMd5), m_nMagicTry,
                     static_cast<int>(m_nMagicFlag));
            // The target is remembered only after a full send, so with SERVER_STRICT its answer
            // gets through OnReceive.
            RememberAsked(addr);
            m_bSent = 1;
        }
        // The redirect path never fills the round, so m_round stays as EndDetectRound left it.
        return;
    }

    round.nPkgLen = nPkgLen;
    round.dwCmd = pkg.m_dwCmd;
    round.dwSeq = pkg.m_dwSeq;
    // The entries are a copy, so AddServer calls made while a lookup waits do not change this
    // round. nNext is still 0 from EndDetectRound.
    round.entries.assign(m_listServer.begin(), m_listServer.end());
    ContinueDetectRound(nullptr);
}

void CDetectServer::ContinueDetectRound(const CNameResolver::CResult* pLookup)
{
    CDetectRound& round = m_round;
    // nNext lives in m_round, so the loop can stop at a lookup and later resume from that same
    // entry when OnResolved calls again.
    for (; round.nNext < round.entries.size(); ++round.nNext) {
        const CServerEntry& entry = round.entries[round.nNext];
        in_addr addr{};
        int nGai = 0;
        // The lookup answer applies only to the entry the loop stopped at. It is cleared so that
        // later entries are parsed or looked up on their own.
        if (pLookup != nullptr) {
            nGai = pLookup->nError;
            addr = pLookup->addr;
            pLookup = nullptr;
        } else if (inet_pton(AF_INET, entry.m_strHost.c_str(), &addr) != 1 && IsSendablePort(entry.m_nPort)) {
            if (entry.m_strHost.empty()) {
                // An empty host counts as a failed lookup, and the resolver is never asked.
                nGai = EAI_NONAME;
            } else {
                // The rest waits for the answer, so the order of sends stays the list's.
                round.nLookup = m_resolver.Start(entry.m_strHost);
                m_bSent = 1;
                // Without a descriptor to announce it, the answer is already there: go on with it now.
                if (m_resolver.HasUnannouncedResult())
                    OnResolved();
                // Returning leaves nNext on this entry and the round unfinished. The end-of-round
                // check below runs only once the loop has passed every entry.
                return;
            }
        }
        if (nGai != 0)
            WriteLog(__FILE__, __LINE__, LOG_WARN, "resolve server name failed, server:%s, %s", entry.m_strHost.c_str(),
                     gai_strerror(nGai));
        // A failed lookup or a short send skips this entry without counting it; the remaining
        // entries are still tried.
        if (nGai != 0 || SendToAddress(round.out, round.nPkgLen, addr, entry.m_nPort) < round.nPkgLen) {
            WriteLog(__FILE__, __LINE__, LOG_WARN, "sendto failed, pkglen:%d, server:%s:%u", round.nPkgLen,
                     entry.m_strHost.c_str(), entry.m_nPort);
            continue;
        }
        WriteLog(__FILE__, __LINE__, LOG_TRACE,
                 "Sendto detect pkg to server:%s:%u ok, pkg len:%d, cmd:%u, seq:%u, user:%s, pass:%s",
                 entry.m_strHost.c_str(), entry.m_nPort, round.nPkgLen, round.dwCmd, round.dwSeq,
                 GbkForLog(LOG_TRACE, m_strUser).c_str(), DigestForLog(m_strPassMd5));
        RememberAsked(addr);
        m_bSent = 1;
        // nSent adds up across every resume of the round, so a success before a lookup still
        // counts for the whole round.
        ++round.nSent;
    }
    // For example, with two entries where the first is a name whose lookup fails and the second's
    // sendto fails, nSent stays 0, m_bSent is cleared and m_bError is set.
    if (round.nSent == 0) {
        m_bSent = 0;
        WriteLog(__FILE__, __LINE__, LOG_WARN, "sendto packet all server failed");
        m_bError = 1;
    }
    EndDetectRound();
}

// Setting nLookup to 0 is what makes OnResolved ignore a lookup still running for the ended round.
void CDetectServer::EndDetectRound()
{
    m_round.entries.clear();
    m_round.nNext = 0;
    m_round.nLookup = 0;
    m_round.nSent = 0;
}

void CDetectServer::OnResolved()
{
    CNameResolver::CResult result;
    // The loop takes every waiting result in one call, not just the first.
    while (m_resolver.TakeResult(result)) {
        // Any other ticket belongs to a request that a newer one or a Reset replaced.
        if (m_round.nLookup != 0 && result.nTicket == m_round.nLookup) {
            // Cleared before resuming, so a lookup that ContinueDetectRound starts for a later
            // entry records its own ticket in its place.
            m_round.nLookup = 0;
            ContinueDetectRound(&result);
        }
    }
}

void CDetectServer::SendHello()
{
    COutgoing packet(CMD_HELLO);
    CBasicPkg& pkg = packet.pkg;

    uint8_t body[HELLO_REQ_BODY_LEN] = {};
    // Carries the previous keepalive's measured response time, or 0 before any answer has come.
    WriteBe16(body + HELLO_REQ_OFF_HELLO_MS, m_wHelloMs);
    WriteBe32(body + HELLO_REQ_OFF_RAND_CHECK, m_dwRandCheck);
    WriteBe32(body + HELLO_REQ_OFF_REQIDX, m_dwReqIdx);
    WriteBe32(body + HELLO_REQ_OFF_MASTER_UID, m_dwMasterUid);
    WriteBe32(body + HELLO_REQ_OFF_UID, m_dwUid);

    // A local buffer is enough here, since the keepalive is sent at once and never waits for a
    // lookup.
    uint8_t out[PKG_SEND_BUF_LEN];
    int nPkgLen = packet.Finish(body, sizeof(body), out, sizeof(out));
    if (nPkgLen == 0) {
        WriteLog(__FILE__, __LINE__, LOG_ERROR, "make hello packet failed");
        m_bError = 1;
        return;
    }
    if (SendTo(out, nPkgLen, m_strServerIp, m_nServerPort) < nPkgLen) {
        LogErrorInfo(static_cast<uint32_t>(errno), "SendTo");
        WriteLog(__FILE__, __LINE__, LOG_ERROR, "send hello pkg to server %s:%d failed", m_strServerIp.c_str(),
                 static_cast<int>(m_nServerPort));
        m_bError = 1;
        return;
    }
    // The tick is recorded only after a full send, and OnHelloResponse subtracts it to measure the
    // response time.
    m_dwHelloTick = GetClock().TickMs();
    WriteLog(__FILE__, __LINE__, LOG_TRACE,
             "Send hello pkg to server:%s:%u ok, pkg len:%d, cmd:%u, seq:%u, user:%s, pass:%s", m_strServerIp.c_str(),
             m_nServerPort, nPkgLen, pkg.m_dwCmd, pkg.m_dwSeq, GbkForLog(LOG_TRACE, m_strUser).c_str(),
             DigestForLog(m_strPassMd5));
}

void CDetectServer::SendWarnResponse(uint32_t dwTime, uint32_t dwId)
{
    COutgoing packet(CMD_WARN_INFO);
    CBasicPkg& pkg = packet.pkg;

    uint8_t body[WARN_ACK_BODY_LEN] = {};
    // The acknowledgement carries its own packet's seq in the body, the same copy-of-seq form that
    // received bodies are checked against.
    WriteBe32(body + WARN_ACK_OFF_SEQ, pkg.m_dwSeq);
    WriteBe32(body + WARN_ACK_OFF_TIME, dwTime);
    WriteBe32(body + WARN_ACK_OFF_ID, dwId);
    WriteBe32(body + WARN_ACK_OFF_MASTER_UID, m_dwMasterUid);
    WriteBe32(body + WARN_ACK_OFF_UID, m_dwUid);
    WriteBe32(body + WARN_ACK_OFF_REQIDX, m_dwReqIdx);

    uint8_t out[PKG_ACK_BUF_LEN];
    int nPkgLen = packet.Finish(body, sizeof(body), out, sizeof(out));
    if (nPkgLen == 0) {
        WriteLog(__FILE__, __LINE__, LOG_ERROR, "make warn response packet failed");
        m_bError = 1;
        return;
    }
    if (SendTo(out, nPkgLen, m_strServerIp, m_nServerPort) < nPkgLen) {
        LogErrorInfo(static_cast<uint32_t>(errno), "SendTo");
        WriteLog(__FILE__, __LINE__, LOG_ERROR, "sendto response push warn pkg to server %s:%d failed",
                 m_strServerIp.c_str(), static_cast<int>(m_nServerPort));
        m_bError = 1;
        return;
    }
    WriteLog(__FILE__, __LINE__, LOG_TRACE, "Sendto response push warn pkg to server:%s:%u ok, pkg len:%d, cmd:%u, seq:%u",
             m_strServerIp.c_str(), m_nServerPort, nPkgLen, pkg.m_dwCmd, pkg.m_dwSeq);
}

void CDetectServer::OnReceive(int /*nErrorCode*/)
{
    // Local to this call: OnLoginOk runs the whole session inside it, with further calls nested below.
    uint8_t buf[PKG_RECV_BUF_LEN];
    sockaddr_in from{};
    socklen_t nFromLen = sizeof(from);
    // Linux cuts a datagram longer than the buffer without a word; MSG_TRUNC makes the call return its
    // real length, so a cut datagram fails here instead of being parsed.
    ssize_t nLen = recvfrom(m_hSocket, buf, sizeof(buf), MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &nFromLen);
    // nLen is 0 for an empty datagram, logged with code 0. Above sizeof(buf) the datagram was cut
    // and is logged as EMSGSIZE. A negative value includes EAGAIN when nothing is waiting on the
    // non-blocking socket.
    if (nLen <= 0 || nLen > static_cast<ssize_t>(sizeof(buf))) {
        uint32_t dwCode = nLen < 0 ? static_cast<uint32_t>(errno) : (nLen > 0 ? EMSGSIZE : 0);
        LogErrorInfo(dwCode, "ReceiveFrom");
        return;
    }

    char szFromIp[INET_ADDRSTRLEN];
    // This text becomes m_strServerIp when a login response from this sender is accepted.
    FormatIpv4(from.sin_addr, szFromIp);
    uint32_t nFromPort = ntohs(from.sin_port);
    // Only the address is compared, so any port of an asked host passes.
    if (theConfig.m_bServerStrict && !WasAsked(from.sin_addr)) {
        // Read by no parser: a host that was not asked must not steer the login or deliver warnings.
        WriteLog(__FILE__, __LINE__, LOG_WARN, "drop datagram from %s:%d, not a server of this login, len:%d", szFromIp,
                 static_cast<int>(nFromPort), static_cast<int>(nLen));
        return;
    }

    CBasicPkg pkg;
    pkg.Clear();
    // A datagram that fails to parse is dropped without a record.
    if (pkg.ParsePkg(buf, static_cast<uint32_t>(nLen)) != PKG_PARSE_OK)
        return;

    WriteLog(__FILE__, __LINE__, LOG_TRACE, "recevie packet from:server:%s:%d, len:%d, cmd:%u, seq:%u", szFromIp,
             static_cast<int>(nFromPort), static_cast<int>(nLen), pkg.m_dwCmd, pkg.m_dwSeq);

    switch (pkg.m_dwCmd) {
    case CMD_DETECT_SERVER:
        OnDetectResponse(pkg, szFromIp, nFromPort);
        break;
    case CMD_HELLO:
        OnHelloResponse(pkg);
        break;
    case CMD_WARN_INFO:
        OnWarnInfo(pkg);
        break;
    case CMD_PUSH_WARN:
        OnPushWarn(pkg);
        break;
    default:
        WriteLog(__FILE__, __LINE__, LOG_WARN, "detect server failed - unknow cmd:%u, server:%s:%d", pkg.m_dwCmd,
                 m_strServerIp.c_str(), static_cast<int>(m_nServerPort));
        break;
    }
}

void CDetectServer::OnDetectResponse(CBasicPkg& pkg, const char* pszFromIp, uint32_t nFromPort)
{
    uint32_t tNow = CurrentTime();
    // The sum is formed in 64 bits, so a large timeout cannot wrap the 32-bit time.
    if (static_cast<int64_t>(m_tLastActive) + theConfig.m_nLoginTimeoutSec <= static_cast<int64_t>(tNow) ||
        m_bLoginOk) {
        WriteLog(__FILE__, __LINE__, LOG_INFO, "login timeout or already login ok- info:%u-%d-%u, ok:%d, server:%s",
                 m_tLastActive, theConfig.m_nLoginTimeoutSec, tNow, m_bLoginOk, pszFromIp);
    }
    // Any answer ends the wait for the request, whatever it says.
    m_bSent = 0;

    if (pkg.m_byRet != RET_OK) {
        if (m_pOwner)
            m_pOwner->m_bStatusError = 1;
        // A clock refusal sends the next divisor at once. For example, if the first, second and
        // third requests are each refused, the third RetryDetect finds all divisors used, sends
        // nothing and leaves m_nMagicTry at -1, and the failure is reported.
        if (pkg.m_byRet == RET_MAGIC_CHECK) {
            RetryDetect();
            if (m_nMagicTry <= 0)
                ReportLoginFailure(IDS_CLOCK_ERROR, ELoginFailure::ClockRefused, pkg.m_byRet);
        } else if (pkg.m_byRet == RET_USER_PASS) {
            ReportLoginFailure(IDS_USER_PASS_ERROR, ELoginFailure::Refused, pkg.m_byRet);
        } else {
            ReportLoginFailure(IDS_SERVER_ERROR, ELoginFailure::ServerError, pkg.m_byRet);
        }
        return;
    }

    // Checked before XorBody, which works in place over exactly DETECT_RSP_BODY_LEN bytes.
    if (pkg.m_wRecvBodyLen != DETECT_RSP_BODY_LEN) {
        WriteLog(__FILE__, __LINE__, LOG_WARN, "invalid content len:%d != %d", static_cast<int>(pkg.m_wRecvBodyLen),
                 static_cast<int>(DETECT_RSP_BODY_LEN));
        ReportLoginFailure(SYSTEM_ERROR_TEXT, ELoginFailure::ServerError, RET_OK);
        return;
    }
    uint8_t* pBody = pkg.m_pRecvBody;
    XorBody(pBody, DETECT_RSP_BODY_LEN);
    uint32_t dwSeqCopy = ReadBe32(pBody + DETECT_RSP_OFF_SEQ);
    // A body unscrambled with the wrong q yields a seq copy that does not match. That happens, for
    // example, with an answer to an older request after a newer magic string was built.
    if (dwSeqCopy != pkg.m_dwSeq) {
        WriteLog(__FILE__, __LINE__, LOG_WARN, "check req seq failed %u != %u", dwSeqCopy, pkg.m_dwSeq);
        ReportLoginFailure(SYSTEM_ERROR_TEXT, ELoginFailure::ServerError, RET_OK);
        return;
    }

    uint32_t dwUid = ReadBe32(pBody + DETECT_RSP_OFF_UID);
    uint32_t dwMasterUid = ReadBe32(pBody + DETECT_RSP_OFF_MASTER_UID);
    uint32_t dwSrvIp = ReadBe32(pBody + DETECT_RSP_OFF_SRVIP);
    uint16_t wPort = ReadBe16(pBody + DETECT_RSP_OFF_PORT);
    uint32_t dwReqIdx = ReadBe32(pBody + DETECT_RSP_OFF_REQIDX);
    uint8_t byFlag = pBody[DETECT_RSP_OFF_FLAG];
    uint32_t dwRandCheck = ReadBe32(pBody + DETECT_RSP_OFF_RAND_CHECK);
    WriteLog(__FILE__, __LINE__, LOG_DEBUG,
             "detect server response info, uid:%u, user master:%u, srvip:%u, port:%d, reqidx:%d, bFlag:%d", dwUid,
             dwMasterUid, dwSrvIp, static_cast<int>(wPort), static_cast<int>(dwReqIdx), static_cast<int>(byFlag));

    // Any flag other than 1 is treated as a redirect to the body's srvip and port.
    if (byFlag == 1) {
        m_bLoginOk = 1;
        m_dwRandCheck = dwRandCheck;
        m_dwReqIdx = dwReqIdx;
        m_dwUid = dwUid;
        m_dwMasterUid = dwMasterUid;
        // The sender is the current server; the body's srvip and port are for redirects only.
        m_strServerIp = pszFromIp;
        m_nServerPort = nFromPort;
        WriteLog(__FILE__, __LINE__, LOG_INFO,
                 "detect server ok - server:%s:%d, rand check:%u, reqidx:%d, uid:%u, master uid:%u",
                 m_strServerIp.c_str(), static_cast<int>(m_nServerPort), m_dwRandCheck, static_cast<int>(m_dwReqIdx),
                 m_dwUid, m_dwMasterUid);
        char szPort[16];
        // The port is saved as text, in the form AddServer parses.
        snprintf(szPort, sizeof(szPort), "%d", static_cast<int>(m_nServerPort));
        theConfig.SaveLastServer(m_strServerIp, szPort);
        // The whole logged-in period runs inside this call; nothing of this call's state is used after it.
        if (m_pOwner)
            m_pOwner->OnLoginOk();
        return;
    }

    char szRedirectIp[SRV_IP_TEXT_LEN];
    FormatSrvIp(dwSrvIp, szRedirectIp);
    // Every redirect costs a request with the password digest: a server that keeps redirecting (to itself,
    // or a stranger's answer where any sender is taken) would otherwise keep the client sending as fast as
    // answers come. Past the bound the attempt fails once; later redirects wait for the next attempt.
    if (m_nRedirects >= MAX_REDIRECTS) {
        // For example, with MAX_REDIRECTS 3 the first three redirects are followed, bringing the
        // count to 1, 2 and 3. The fourth finds 3, reports once and leaves 4, and a fifth finds 4
        // and returns silently. Only StartLogin and Reset clear the count.
        if (m_nRedirects++ == MAX_REDIRECTS) {
            WriteLog(__FILE__, __LINE__, LOG_WARN, "more than %d redirects in one login, not following %s:%d",
                     MAX_REDIRECTS, szRedirectIp, static_cast<int>(wPort));
            if (m_pOwner)
                m_pOwner->m_bStatusError = 1;
            ReportLoginFailure(IDS_SERVER_ERROR, ELoginFailure::ServerError, RET_OK);
        }
        return;
    }
    ++m_nRedirects;
    m_nRedirectPort = wPort;
    m_strRedirectIp = szRedirectIp;
    WriteLog(__FILE__, __LINE__, LOG_INFO, "try login to other server:%s:%d", m_strRedirectIp.c_str(),
             static_cast<int>(m_nRedirectPort));
    // Clearing the flags lets the new target be asked with the first divisor again. RetryDetect
    // then sends to it alone, because m_strRedirectIp is now set.
    m_nMagicFlag = 0;
    RetryDetect();
}

uint8_t* CDetectServer::SessionBody(CBasicPkg& pkg, size_t nBodyLen, size_t nSeqOffset) const
{
    if (pkg.m_wRecvBodyLen != nBodyLen) {
        WriteLog(__FILE__, __LINE__, LOG_WARN, "invalid hello content len:%d != %d",
                 static_cast<int>(pkg.m_wRecvBodyLen), static_cast<int>(nBodyLen));
        return nullptr;
    }
    // const covers the object only: the packet's receive body is changed in place, so it can be
    // unscrambled only once.
    uint8_t* pBody = pkg.m_pRecvBody;
    XorBody(pBody, nBodyLen);
    uint32_t dwSeqCopy = ReadBe32(pBody + nSeqOffset);
    if (dwSeqCopy != pkg.m_dwSeq) {
        WriteLog(__FILE__, __LINE__, LOG_WARN, "check req seq failed %u != %u", dwSeqCopy, pkg.m_dwSeq);
        return nullptr;
    }
    return pBody;
}

void CDetectServer::OnHelloResponse(CBasicPkg& pkg)
{
    uint8_t* pBody = SessionBody(pkg, HELLO_RSP_BODY_LEN, HELLO_RSP_OFF_SEQ);
    if (!pBody)
        return;
    // dwLastRecv and dwNotifyCount are only logged.
    uint32_t dwLastRecv = ReadBe32(pBody + HELLO_RSP_OFF_LAST_RECV);
    uint32_t dwNotifyCount = ReadBe32(pBody + HELLO_RSP_OFF_NOTIFY_COUNT);
    m_dwRandCheck = ReadBe32(pBody + HELLO_RSP_OFF_RAND);
    // Keepalive answers and warnings refresh the activity time that the owner reads.
    m_tLastActive = CurrentTime();
    // 16-bit arithmetic: the field carries the time modulo 65536 ms.
    m_wHelloMs = static_cast<uint16_t>(static_cast<uint16_t>(GetClock().TickMs()) - static_cast<uint16_t>(m_dwHelloTick));
    WriteLog(__FILE__, __LINE__, LOG_DEBUG,
             "reveive hello response, info - last recv:%u, rand:%u, notify count:%u, response time:%u ms", dwLastRecv,
             m_dwRandCheck, dwNotifyCount, static_cast<unsigned>(m_wHelloMs));
}

void CDetectServer::OnWarnInfo(CBasicPkg& pkg)
{
    uint8_t* pBody = SessionBody(pkg, WARN_INFO_BODY_LEN, WARN_INFO_OFF_SEQ);
    if (!pBody)
        return;
    uint32_t dwTime = ReadBe32(pBody + WARN_INFO_OFF_TIME);
    uint32_t dwId = ReadBe32(pBody + WARN_INFO_OFF_ID);
    // The try count is only logged.
    int nTryTimes = pBody[WARN_INFO_OFF_TRY_TIMES];
    char szText[WARN_TEXT_LEN + 1];
    CopyWarnText(pBody + WARN_INFO_OFF_TEXT, szText);
    m_tLastActive = CurrentTime();
    WriteLog(__FILE__, __LINE__, LOG_DEBUG, "receive warn info, time:%u, id:%u, try times:%d, warn:%s", dwTime, dwId,
             nTryTimes, GbkForLog(LOG_DEBUG, szText).c_str());
    // Acknowledged before it is handed over, and whether or not the owner can take it: the server stops
    // re-sending it either way.
    SendWarnResponse(dwTime, dwId);
    // Without a ready warning dialog, the already acknowledged warning is dropped.
    if (m_pOwner && m_pOwner->IsWarnDlgReady())
        m_pOwner->OnReceiveWarn(szText, dwTime, dwId);
}

void CDetectServer::OnPushWarn(CBasicPkg& pkg)
{
    uint8_t* pBody = SessionBody(pkg, PUSH_WARN_BODY_LEN, PUSH_WARN_OFF_SEQ);
    if (!pBody)
        return;
    uint32_t dwTime = ReadBe32(pBody + PUSH_WARN_OFF_TIME);
    uint32_t dwId = ReadBe32(pBody + PUSH_WARN_OFF_ID);
    char szText[WARN_TEXT_LEN + 1];
    CopyWarnText(pBody + PUSH_WARN_OFF_TEXT, szText);
    m_tLastActive = CurrentTime();
    WriteLog(__FILE__, __LINE__, LOG_DEBUG, "receive push warn info, time:%u, id:%u, warn:%s", dwTime, dwId,
             GbkForLog(LOG_DEBUG, szText).c_str());
    // Unlike OnWarnInfo, no acknowledgement is sent for a pushed warning. Without a ready dialog
    // the warning is dropped.
    if (m_pOwner && m_pOwner->IsWarnDlgReady())
        m_pOwner->OnReceiveWarn(szText, dwTime, dwId);
}

void CDetectServer::NextMagicTry()
{
    // The flags are tested in order, so each call advances one step: first, second, third divisor,
    // then exhausted on every later call until m_nMagicFlag is cleared.
    if ((m_nMagicFlag & MAGIC_FLAG_FIRST) == 0) {
        m_nMagicFlag |= MAGIC_FLAG_FIRST;
        m_nMagicTry = MAGIC_DIVISOR_FIRST;
    } else if ((m_nMagicFlag & MAGIC_FLAG_SECOND) == 0) {
        m_nMagicFlag |= MAGIC_FLAG_SECOND;
        m_nMagicTry = MAGIC_DIVISOR_SECOND;
    } else if ((m_nMagicFlag & MAGIC_FLAG_THIRD) == 0) {
        m_nMagicFlag |= MAGIC_FLAG_THIRD;
        m_nMagicTry = MAGIC_DIVISOR_THIRD;
    } else {
        m_nMagicTry = MAGIC_TRY_EXHAUSTED;
    }
}

int CDetectServer::MakeMagicStr(uint8_t* pOut, int nDivisor, uint32_t& dwQ)
{
    // This check also keeps the division below from dividing by 0.
    if (nDivisor <= 0 || pOut == nullptr) {
        WriteLog(__FILE__, __LINE__, LOG_ERROR, "invalid magic divisor:%d", nDivisor);
        return 0;
    }
    uint32_t tNow = CurrentTime();
    // For example, t = 123456789 gives q = 1234567 with divisor 100 and q = 123456 with 1000. A
    // larger divisor keeps q unchanged over a longer span of t.
    uint32_t dwValue = tNow / static_cast<uint32_t>(nDivisor);
    FillMagicStr(pOut, dwValue);
    // Overwriting the key means that responses to earlier requests no longer unscramble correctly.
    m_dwMagicXor = dwValue;
    dwQ = dwValue;
    WriteLog(__FILE__, __LINE__, LOG_TRACE, "MagicStr info|%u|%u|%u|%s", static_cast<unsigned>(nDivisor), tNow, dwValue,
             HexDumpUpper(pOut, 0, MAGIC_STR_LEN));
    return 1;
}

void CDetectServer::XorBody(uint8_t* pBody, size_t nLen) const
{
    // Uses the q of the most recently built request, not necessarily of the request this response
    // answers.
    XorBodyWith(pBody, nLen, m_dwMagicXor);
}

CDetectServer::COutgoing::COutgoing(uint32_t dwCmd)
{
    // The order matters: MakeHeader assigns the cmd and seq that MakeSignature reads.
    pkg.Clear();
    pkg.MakeHeader(header, dwCmd);
    MakeSignature(pkg, signature);
}

int CDetectServer::COutgoing::Finish(uint8_t* pBody, uint16_t wBodyLen, uint8_t* pOut, int nCapacity)
{
    pkg.SetBody(pBody, wBodyLen);
    // No packet built through Finish carries a TLV section.
    pkg.SetTlv(nullptr, 0);
    // nLen goes in as the capacity and comes back as the packet's length. MakePkg returning 0 is a
    // failure, reported as length 0.
    int nLen = nCapacity;
    return pkg.MakePkg(pOut, nLen, 0) == 0 ? 0 : nLen;
}

void CDetectServer::MakeSignature(CBasicPkg& pkg, uint8_t (&section)[SIGNATURE_SECTION_LEN])
{
    // The section is the caller's array, because pkg keeps using it until MakePkg.
    FillSignatureSection(section, pkg.m_dwCmd, pkg.m_dwSeq);
    pkg.SetSignature(section);
    // Read back after SetSignature's conversion: operators know this record with 16 shown as 4096.
    uint16_t wLenField = 0;
    // memcpy reads bytes 1 and 2 without needing alignment, in host order, as they stand after
    // SetSignature's conversion.
    memcpy(&wLenField, section + 1, sizeof(wLenField));
    WriteLog(__FILE__, __LINE__, LOG_TRACE, "signature info|%u|%u|%s", static_cast<unsigned>(section[0]),
             static_cast<unsigned>(wLenField), HexDumpUpper(section, 3, SIGNATURE_LEN));
}

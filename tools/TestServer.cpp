/*
 * Runs a loopback UDP server that speaks the client's protocol for tests. Poll waits on the socket
 * and HandleDatagrams drains it. HandleDatagram checks each request's signature and header,
 * records it, and dispatches by command to the login, keepalive or acknowledgement handler.
 * Per-client state lives in m_clients, keyed by address and port, created on the first valid
 * datagram and dropped by Tick after a silence. Login answers follow a scripted list of steps, and
 * a successful login starts warning delivery: PushWarnInfo queues a warning, FillWindow keeps at
 * most nWindow in flight, acknowledgements free slots, and Tick resends stale ones. Option knobs
 * corrupt the sequence number, length or scrambling key of session traffic.
 */
#include "tools/TestServer.h"

#include "platform/Clock.h"
#include "platform/TextCodec.h"
#include "protocol/ByteOrder.h"
#include "protocol/Md5.h"
#include "protocol/PacketAuth.h"
#include "protocol/PkgBody.h"
#include "protocol/plexa_basic_pkg.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// FitDivisor tries these in this order and takes the first whose window, widened by its tolerance,
// holds the server time.
constexpr int kDivisors[] = {MAGIC_DIVISOR_FIRST, MAGIC_DIVISOR_SECOND, MAGIC_DIVISOR_THIRD};
// How far the client's clock may be off, per divisor: the coarser the divisor, the more is forgiven, so a
// client whose clock is some minutes off gets in at its second or third try.
constexpr int64_t TOLERANCE_PER_DIVISOR = 3; // seconds per unit of divisor: 300, 3000, 30000 s
// Master uid given to every accepted client and expected back in its keepalives and
// acknowledgements.
constexpr uint32_t MASTER_UID = 1;
// Uid of the first configured user: the user at index i gets FIRST_UID + i, and a name not in the
// list gets FIRST_UID itself.
constexpr uint32_t FIRST_UID = 1001;
// A datagram longer than this is still counted by HandleDatagrams, but it is dropped.
constexpr size_t SERVER_RECV_BUF_LEN = PKG_MAX_RECV_LEN;

// The 32-bit address sits above the 16-bit port, so each address and port pair gets its own key
// with no overlap.
uint64_t ClientKey(uint32_t dwIp, uint16_t wPort)
{
    return (static_cast<uint64_t>(dwIp) << 16) | wPort;
}

// Takes the address in network byte order, as it sits in sockaddr_in, and returns dotted text.
std::string IpText(uint32_t dwIpNet)
{
    in_addr addr{};
    addr.s_addr = dwIpNet;
    char sz[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &addr, sz, sizeof(sz));
    return sz;
}

// Text of a zero-padded field: up to its first zero byte, at most the field.
std::string FieldText(const uint8_t* pField, size_t nFieldLen)
{
    const void* pZero = memchr(pField, 0, nFieldLen);
    // For a 4-byte field holding "ab" followed by zeros the length is 2; a field with no zero byte
    // is taken whole.
    size_t nLen = pZero ? static_cast<size_t>(static_cast<const uint8_t*>(pZero) - pField) : nFieldLen;
    return std::string(reinterpret_cast<const char*>(pField), nLen);
}

// Checks only the form of the password digest: exactly 32 characters, each a digit or a to f.
// Upper-case hex fails.
bool IsLowerHex32(const std::string& str)
{
    if (str.size() != 32)
        return false;
    for (char c : str)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// The divisor whose clock window the client's magic value fits, and the client's clock offset estimate.
int FitDivisor(uint32_t dwQ, uint32_t tServer, int64_t& nOffset)
{
    for (int nDivisor : kDivisors) {
        // The client's clock lay in [q * d, q * d + d) when it made the string.
        int64_t nLow = static_cast<int64_t>(dwQ) * nDivisor;
        int64_t nHigh = nLow + nDivisor - 1;
        int64_t nDistance = tServer < nLow ? nLow - tServer : (tServer > nHigh ? tServer - nHigh : 0);
        // Example with a divisor of 100 and q = 17000000: the window is [1700000000, 1700000099].
        // A server time of 1700000250 lies 151 s past its end, which is within the 300 s
        // tolerance. The offset is then 1700000050 - 1700000250 = -200, which means the client is
        // about 200 s behind.
        if (nDistance <= TOLERANCE_PER_DIVISOR * nDivisor) {
            nOffset = nLow + nDivisor / 2 - static_cast<int64_t>(tServer);
            return nDivisor;
        }
    }
    // Zero means that no divisor fits; the login handler treats it as a failed magic check.
    return 0;
}
} // namespace

CTestServer::CTestServer(CTestServerOptions options) : m_options(std::move(options))
{
    // The generator is seeded from the tick count, the wall clock and the process id, so servers
    // in different processes draw different values.
    m_qwRand = (static_cast<uint64_t>(GetClock().TickMs()) << 20) ^ static_cast<uint64_t>(getpid()) ^
               static_cast<uint64_t>(GetClock().NowMs());
    // The first sequence number stays below 0x8000, and NextSeq counts up from it.
    m_dwSeq = NextRand() & 0x7FFF;
    // The socket is non-blocking, so HandleDatagrams can read until recvfrom fails instead of
    // waiting.
    m_hSocket = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_hSocket < 0) {
        // On failure the error is kept in m_nOpenError and the socket stays at -1; Poll then only
        // runs Tick.
        m_nOpenError = errno;
        return;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(m_options.wPort);
    socklen_t nAddrLen = sizeof(addr);
    // Binding port 0 lets the system choose a free port. getsockname reads back the port actually
    // bound, which m_wPort keeps and accepted logins advertise.
    if (bind(m_hSocket, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 ||
        getsockname(m_hSocket, reinterpret_cast<sockaddr*>(&addr), &nAddrLen) != 0) {
        m_nOpenError = errno;
        close(m_hSocket);
        m_hSocket = -1;
        return;
    }
    m_wPort = ntohs(addr.sin_port);
    // The first periodic push comes one period after start.
    m_tNextPush = ServerTime() + static_cast<uint32_t>(m_options.nPushEverySec);
}

CTestServer::~CTestServer()
{
    if (m_hSocket >= 0)
        close(m_hSocket);
}

uint32_t CTestServer::ServerTime() const
{
    // The server clock is the current time shifted by nClockOffsetSec. Every timestamp the server
    // sends or compares comes from here, so a test can make the server's clock appear off.
    return static_cast<uint32_t>(static_cast<int64_t>(CurrentTime()) + m_options.nClockOffsetSec);
}

uint32_t CTestServer::NextRand()
{
    // splitmix64: values that differ from one answer to the next are all the protocol asks for.
    uint64_t x = (m_qwRand += 0x9E3779B97F4A7C15ULL);
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return static_cast<uint32_t>(x ^ (x >> 31));
}

uint32_t CTestServer::NextSeq()
{
    // Zero is skipped on wrap-around, so 0xFFFFFFFF is followed by 1.
    if (++m_dwSeq == 0)
        m_dwSeq = 1;
    return m_dwSeq;
}

void CTestServer::Log(const char* pszFormat, ...)
{
    // Without a log callback this does nothing. Lines longer than the buffer are cut by vsnprintf.
    // The caller still builds its arguments, which is why busy paths test m_fnLog before calling.
    if (!m_fnLog)
        return;
    char szLine[2048];
    va_list args;
    va_start(args, pszFormat);
    vsnprintf(szLine, sizeof(szLine), pszFormat, args);
    va_end(args);
    m_fnLog(szLine);
}

std::string CTestServer::Who(const CClient& client) const
{
    // The address and port, plus the user name converted from GBK once a login request has named
    // one.
    std::string str = IpText(client.dwIp) + ":" + std::to_string(client.wPort);
    if (!client.strUser.empty())
        str += " (" + GbkToUtf8(client.strUser) + ")";
    return str;
}

const CTestLoginStep& CTestServer::StepFor(int nRequest) const
{
    // The answer when the script is empty or holds only clock refusals.
    static const CTestLoginStep kAccept;
    const std::vector<CTestLoginStep>& script = m_options.script;
    // Request numbers count from 1; zero or a negative number is treated as the first. Example:
    // with [refuse, clock refusal], request 3 is past the script, the backward scan skips the
    // clock refusal, and the request is refused.
    size_t nIndex = static_cast<size_t>(nRequest > 0 ? nRequest - 1 : 0);
    if (nIndex < script.size())
        return script[nIndex];
    // Past the script the last step that is not a clock refusal answers, so "clock-refusals=3" alone
    // refuses three requests and accepts the fourth.
    for (size_t i = script.size(); i-- > 0;)
        if (script[i].eStep != ELoginStep::ClockRefuse)
            return script[i];
    return kAccept;
}

int CTestServer::Poll(int nTimeoutMs)
{
    int nHandled = 0;
    if (m_hSocket >= 0) {
        pollfd pfd{m_hSocket, POLLIN, 0};
        // Waits up to nTimeoutMs. If anything arrived, everything waiting is drained. Tick runs
        // after a timeout too, so resends, pushes and forgetting continue when nothing comes in.
        if (poll(&pfd, 1, nTimeoutMs) > 0)
            nHandled = HandleDatagrams();
    }
    Tick();
    return nHandled;
}

int CTestServer::HandleDatagrams(int nMax)
{
    int nHandled = 0;
    // A negative nMax means no limit; the count includes datagrams that are dropped.
    while (nMax < 0 || nHandled < nMax) {
        uint8_t buf[SERVER_RECV_BUF_LEN];
        sockaddr_in from{};
        socklen_t nFromLen = sizeof(from);
        // MSG_TRUNC makes recvfrom report the datagram's full length even when it did not fit,
        // which is how the size check below sees an oversize datagram.
        ssize_t nLen =
            recvfrom(m_hSocket, buf, sizeof(buf), MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &nFromLen);
        if (nLen < 0)
            break; // EAGAIN: nothing more waiting
        ++nHandled;
        if (nLen > static_cast<ssize_t>(sizeof(buf))) {
            Log("datagram of %zd bytes from %s:%u is longer than any request: dropped", nLen,
                IpText(from.sin_addr.s_addr).c_str(), ntohs(from.sin_port));
            continue;
        }
        HandleDatagram(buf, static_cast<size_t>(nLen), from.sin_addr.s_addr, ntohs(from.sin_port));
    }
    return nHandled;
}

void CTestServer::HandleDatagram(uint8_t* pData, size_t nLen, uint32_t dwIp, uint16_t wPort)
{
    // Made only for a log line: every datagram passes here.
    auto From = [&] { return IpText(dwIp) + ":" + std::to_string(wPort); };
    CBasicPkg pkg;
    // A packet that does not parse is dropped before any client state is touched.
    if (pkg.ParsePkg(pData, static_cast<uint32_t>(nLen)) != PKG_PARSE_OK) {
        Log("malformed datagram of %zu bytes from %s: dropped", nLen, From().c_str());
        return;
    }
    // Every request carries the digest of "<cmd>-<seq>-<key>"; a wrong one means a client without the key.
    uint8_t expected[SIGNATURE_SECTION_LEN];
    // The expected section is built from the request's own command and sequence number, with the
    // length field set to SIGNATURE_LEN. Any difference anywhere in the section, type and length
    // bytes included, drops the packet.
    FillSignatureSection(expected, pkg.m_dwCmd, pkg.m_dwSeq);
    WriteBe16(expected + 1, SIGNATURE_LEN);
    const uint8_t* pSig = pkg.m_pRecvSignature;
    if (memcmp(pSig, expected, SIGNATURE_SECTION_LEN) != 0) {
        Log("cmd %u seq %u from %s: signature is wrong (type %u, length %u): dropped", pkg.m_dwCmd, pkg.m_dwSeq,
            From().c_str(), static_cast<unsigned>(pSig[0]), static_cast<unsigned>(ReadBe16(pSig + 1)));
        return;
    }
    // Header oddities are only logged; the request is still handled.
    if (pkg.m_byRet != 0 || ReadBe16(pkg.m_pHeader + HDR_OFF_ONE) != 1)
        Log("cmd %u seq %u from %s: header has ret %u and %u at offset 14, expected 0 and 1", pkg.m_dwCmd,
            pkg.m_dwSeq, From().c_str(), static_cast<unsigned>(pkg.m_byRet),
            static_cast<unsigned>(ReadBe16(pkg.m_pHeader + HDR_OFF_ONE)));

    // operator[] creates the client on its first valid datagram. The previous receive time moves
    // to tPrevRecv before the new one is stored, and the keepalive answer reports it.
    CClient& client = m_clients[ClientKey(dwIp, wPort)];
    client.dwIp = dwIp;
    client.wPort = wPort;
    client.tPrevRecv = client.tLastRecv;
    client.tLastRecv = ServerTime();

    // Records are kept for tests to inspect. For a login request of the right size, the record
    // also notes which divisor fit on arrival, or 0 if none did.
    if (m_options.bKeepRecords) {
        CTestServerRecord record;
        record.dwCmd = pkg.m_dwCmd;
        record.dwSeq = pkg.m_dwSeq;
        record.wFromPort = wPort;
        if (pkg.m_wRecvBodyLen != 0)
            record.body.assign(pkg.m_pRecvBody, pkg.m_pRecvBody + pkg.m_wRecvBodyLen);
        if (pkg.m_dwCmd == CMD_DETECT_SERVER && pkg.m_wRecvBodyLen == DETECT_REQ_BODY_LEN) {
            int64_t nOffset = 0;
            record.nDivisor = FitDivisor(MagicStrValue(pkg.m_pRecvBody + DETECT_REQ_OFF_MAGIC), ServerTime(), nOffset);
        }
        m_received.push_back(std::move(record));
    }

    switch (pkg.m_dwCmd) {
    case CMD_DETECT_SERVER:
        OnLoginRequest(client, pkg.m_dwSeq, pkg.m_pRecvBody, pkg.m_wRecvBodyLen);
        break;
    case CMD_HELLO:
        OnHello(client, pkg.m_dwSeq, pkg.m_pRecvBody, pkg.m_wRecvBodyLen);
        break;
    case CMD_WARN_INFO:
        OnWarnAck(client, pkg.m_dwSeq, pkg.m_pRecvBody, pkg.m_wRecvBodyLen);
        break;
    default:
        Log("cmd %u seq %u from %s: unknown command: dropped", pkg.m_dwCmd, pkg.m_dwSeq, From().c_str());
        break;
    }
}

void CTestServer::OnLoginRequest(CClient& client, uint32_t dwSeq, const uint8_t* pBody, size_t nLen)
{
    if (nLen != DETECT_REQ_BODY_LEN) {
        Log("login request seq %u from %s: body of %zu bytes, expected %zu: dropped", dwSeq, Who(client).c_str(), nLen,
            DETECT_REQ_BODY_LEN);
        return;
    }
    std::string strUser = FieldText(pBody + DETECT_REQ_OFF_USER, DETECT_REQ_USER_LEN);
    std::string strPassMd5 = FieldText(pBody + DETECT_REQ_OFF_PASS, DETECT_REQ_PASS_LEN);
    const uint8_t* pMagic = pBody + DETECT_REQ_OFF_MAGIC;
    uint32_t dwQ = MagicStrValue(pMagic);
    // The magic counts as well made only if encoding its own q again gives the same bytes; a
    // mismatch means it was made without the magic key.
    uint8_t expectedMagic[MAGIC_STR_LEN];
    FillMagicStr(expectedMagic, dwQ);
    bool bMagicWellMade = memcmp(expectedMagic, pMagic, MAGIC_STR_LEN) == 0;

    // An unterminated user name and a badly formed digest are only logged, and the request goes
    // on.
    if (pBody[DETECT_REQ_OFF_USER + DETECT_REQ_USER_LEN - 1] != 0)
        Log("login request seq %u from %s: user name fills its field without a terminating zero", dwSeq,
            Who(client).c_str());
    if (!IsLowerHex32(strPassMd5))
        Log("login request seq %u from %s: password digest is not 32 lower-case hex digits", dwSeq,
            Who(client).c_str());

    // Bodies to this client are scrambled with the q of its latest login request from now on.
    if (client.bHaveQ)
        client.dwPrevQ = client.dwQ;
    client.dwQ = dwQ;
    client.bHaveQ = true;
    // nLoginRequests counts every login request of the right size, answered or not, and picks the
    // scripted step.
    ++client.nLoginRequests;
    client.strUser = strUser;

    int64_t nOffset = 0;
    uint32_t tServer = ServerTime();
    // A badly made magic skips FitDivisor, so nDivisor stays 0 and an Accept step becomes a
    // magic-check refusal.
    int nDivisor = bMagicWellMade ? FitDivisor(dwQ, tServer, nOffset) : 0;
    if (!bMagicWellMade)
        Log("login request seq %u from %s: magic string is not made with the magic key", dwSeq, Who(client).c_str());
    else if (nDivisor == 0)
        Log("login request seq %u from %s: q %u fits no divisor within its tolerance: client clock is off", dwSeq,
            Who(client).c_str(), dwQ);
    else
        Log("login request seq %u from %s: q %u, divisor %d, client clock about %lld s %s", dwSeq, Who(client).c_str(),
            dwQ, nDivisor, static_cast<long long>(nOffset < 0 ? -nOffset : nOffset), nOffset < 0 ? "behind" : "ahead");

    const CTestLoginStep& step = StepFor(client.nLoginRequests);
    uint8_t byRet = RET_OK;
    std::string strError;
    switch (step.eStep) {
    // No answer is sent, but the client's q, request count and name were already updated above.
    case ELoginStep::Silent:
        Log("login request seq %u from %s: not answered (scenario silent)", dwSeq, Who(client).c_str());
        return;
    case ELoginStep::Refuse:
        byRet = RET_USER_PASS;
        strError = "user name or password is wrong";
        break;
    case ELoginStep::Ret:
        byRet = step.byRet;
        strError = "server error " + std::to_string(step.byRet);
        break;
    case ELoginStep::ClockRefuse:
        byRet = RET_MAGIC_CHECK;
        strError = "magic check failed";
        break;
    case ELoginStep::Redirect:
        break;
    case ELoginStep::Accept:
        if (nDivisor == 0) {
            byRet = RET_MAGIC_CHECK;
            strError = "magic check failed";
            break;
        }
        // With no users configured, any name and password is accepted. Otherwise the name must
        // match, the last entry with that name wins, and its digest must equal the one sent.
        if (!m_options.users.empty()) {
            const CTestUser* pUser = nullptr;
            for (const CTestUser& user : m_options.users)
                if (user.strNameGbk == strUser)
                    pUser = &user;
            if (pUser == nullptr || pUser->strPassMd5 != strPassMd5) {
                byRet = RET_USER_PASS;
                strError = pUser == nullptr ? "unknown user" : "wrong password";
            }
        }
        break;
    }

    if (byRet != RET_OK) {
        // TLV: count 1, type 5, length, text with its terminating zero.
        uint8_t tlv[1 + TLV_ENTRY_HEAD_LEN + 64] = {};
        // The text and its zero are capped at 64 bytes: "magic check failed" takes 18 + 1 = 19.
        size_t nText = strError.size() + 1 < 64 ? strError.size() + 1 : 64;
        tlv[0] = 1;
        WriteBe16(tlv + 1, TLV_ERROR_MSG);
        WriteBe16(tlv + 3, static_cast<uint16_t>(nText));
        memcpy(tlv + 1 + TLV_ENTRY_HEAD_LEN, strError.c_str(), nText);
        // Any refusal leaves the client logged out, which stops keepalive answers and warning
        // delivery to it.
        client.bLoggedIn = false;
        Log("login request seq %u from %s: answered ret %u \"%s\"", dwSeq, Who(client).c_str(),
            static_cast<unsigned>(byRet), strError.c_str());
        SendPacket(client, CMD_DETECT_SERVER, dwSeq, byRet, nullptr, 0, tlv,
                   static_cast<uint16_t>(1 + TLV_ENTRY_HEAD_LEN + nText), false);
        return;
    }

    uint8_t body[DETECT_RSP_BODY_LEN] = {};
    WriteBe32(body + DETECT_RSP_OFF_SEQ, dwSeq);
    if (step.eStep == ELoginStep::Redirect) {
        // An empty target is this server itself: a redirect loop.
        std::string strTargetIp = step.strRedirectIp.empty() ? "127.0.0.1" : step.strRedirectIp;
        uint16_t wTargetPort = step.strRedirectIp.empty() ? m_wPort : step.wRedirectPort;
        in_addr target{};
        inet_pton(AF_INET, strTargetIp.c_str(), &target);
        // srvip travels in reverse: read big-endian, its least significant byte is the first octet.
        uint32_t dwHost = ntohl(target.s_addr);
        uint32_t dwSrvIp = ((dwHost >> 24) & 0xFF) | ((dwHost >> 8) & 0xFF00) | ((dwHost << 8) & 0xFF0000) |
                           ((dwHost & 0xFF) << 24);
        WriteBe32(body + DETECT_RSP_OFF_SRVIP, dwSrvIp);
        WriteBe16(body + DETECT_RSP_OFF_PORT, wTargetPort);
        body[DETECT_RSP_OFF_FLAG] = 0;
        // A redirect also logs the client out; it must be accepted again before warnings are sent
        // to it.
        client.bLoggedIn = false;
        Log("login request seq %u from %s: redirected to %s:%u", dwSeq, Who(client).c_str(), strTargetIp.c_str(),
            static_cast<unsigned>(wTargetPort));
    } else {
        // The uid comes from the last user entry whose name matches.
        uint32_t dwUid = FIRST_UID;
        for (size_t i = 0; i < m_options.users.size(); ++i)
            if (m_options.users[i].strNameGbk == strUser)
                dwUid = FIRST_UID + static_cast<uint32_t>(i);
        client.bLoggedIn = true;
        client.dwUid = dwUid;
        client.dwMasterUid = MASTER_UID;
        // Each accepted login gets a fresh reqidx and rand check. The client must echo them in
        // keepalives and acknowledgements, where any mismatch is logged.
        client.dwReqIdx = m_dwNextReqIdx++;
        client.dwRand = NextRand();
        WriteBe32(body + DETECT_RSP_OFF_UID, client.dwUid);
        WriteBe32(body + DETECT_RSP_OFF_MASTER_UID, client.dwMasterUid);
        WriteBe32(body + DETECT_RSP_OFF_SRVIP, 0x0100007F); // this server, 127.0.0.1, in the reverse order
        WriteBe16(body + DETECT_RSP_OFF_PORT, m_wPort);
        WriteBe32(body + DETECT_RSP_OFF_REQIDX, client.dwReqIdx);
        body[DETECT_RSP_OFF_FLAG] = 1;
        WriteBe32(body + DETECT_RSP_OFF_RAND_CHECK, client.dwRand);
        Log("login request seq %u from %s: accepted, uid %u, master uid %u, reqidx %u, rand check %u", dwSeq,
            Who(client).c_str(), client.dwUid, client.dwMasterUid, client.dwReqIdx, client.dwRand);
    }
    SendPacket(client, CMD_DETECT_SERVER, dwSeq, RET_OK, body, sizeof(body), nullptr, 0, false);
    // Warnings already waiting for this address and port go out as soon as the login is accepted.
    if (client.bLoggedIn)
        FillWindow(client);
}

void CTestServer::OnHello(CClient& client, uint32_t dwSeq, const uint8_t* pBody, size_t nLen)
{
    if (nLen != HELLO_REQ_BODY_LEN) {
        Log("keepalive seq %u from %s: body of %zu bytes, expected %zu: dropped", dwSeq, Who(client).c_str(), nLen,
            HELLO_REQ_BODY_LEN);
        return;
    }
    if (!client.bLoggedIn) {
        Log("keepalive seq %u from %s: client is not logged in: not answered", dwSeq, Who(client).c_str());
        return;
    }
    uint16_t wHelloMs = ReadBe16(pBody + HELLO_REQ_OFF_HELLO_MS);
    uint32_t dwRandCheck = ReadBe32(pBody + HELLO_REQ_OFF_RAND_CHECK);
    uint32_t dwReqIdx = ReadBe32(pBody + HELLO_REQ_OFF_REQIDX);
    uint32_t dwMasterUid = ReadBe32(pBody + HELLO_REQ_OFF_MASTER_UID);
    uint32_t dwUid = ReadBe32(pBody + HELLO_REQ_OFF_UID);
    Log("keepalive seq %u from %s: response time %u ms, rand check %u", dwSeq, Who(client).c_str(),
        static_cast<unsigned>(wHelloMs), dwRandCheck);
    // Mismatches here are only logged, and the keepalive is still answered.
    if (dwRandCheck != client.dwRand)
        Log("keepalive seq %u from %s: rand check %u, expected %u", dwSeq, Who(client).c_str(), dwRandCheck,
            client.dwRand);
    if (dwReqIdx != client.dwReqIdx || dwMasterUid != client.dwMasterUid || dwUid != client.dwUid)
        Log("keepalive seq %u from %s: reqidx/master uid/uid %u/%u/%u, expected %u/%u/%u", dwSeq, Who(client).c_str(),
            dwReqIdx, dwMasterUid, dwUid, client.dwReqIdx, client.dwMasterUid, client.dwUid);
    // drop-hello returns before the rand check is renewed, so the client's next keepalive can
    // still carry the same value.
    if (m_options.bDropHello) {
        Log("keepalive seq %u from %s: answer dropped (drop-hello)", dwSeq, Who(client).c_str());
        return;
    }
    // Each answer carries a fresh rand check, and the next keepalive must echo it.
    client.dwRand = NextRand();
    uint8_t body[HELLO_RSP_BODY_LEN] = {};
    // "last recv": when the datagram before this keepalive arrived.
    WriteBe32(body + HELLO_RSP_OFF_LAST_RECV, client.tPrevRecv);
    WriteBe32(body + HELLO_RSP_OFF_RAND, client.dwRand);
    WriteBe32(body + HELLO_RSP_OFF_SEQ, dwSeq);
    // The number of warning packets sent to this client so far, resends and pushes included.
    WriteBe32(body + HELLO_RSP_OFF_NOTIFY_COUNT, client.dwNotifyCount);
    SendPacket(client, CMD_HELLO, dwSeq, RET_OK, body, sizeof(body), nullptr, 0, true);
}

void CTestServer::OnWarnAck(CClient& client, uint32_t dwSeq, const uint8_t* pBody, size_t nLen)
{
    if (nLen != WARN_ACK_BODY_LEN) {
        Log("acknowledgement seq %u from %s: body of %zu bytes, expected %zu: dropped", dwSeq, Who(client).c_str(),
            nLen, WARN_ACK_BODY_LEN);
        return;
    }
    // m_nAcks counts every acknowledgement of the right size, including ones for unknown or
    // repeated ids.
    ++m_nAcks;
    uint32_t dwSeqCopy = ReadBe32(pBody + WARN_ACK_OFF_SEQ);
    uint32_t dwTime = ReadBe32(pBody + WARN_ACK_OFF_TIME);
    uint32_t dwId = ReadBe32(pBody + WARN_ACK_OFF_ID);
    if (dwSeqCopy != dwSeq)
        Log("acknowledgement seq %u from %s: body carries seq %u", dwSeq, Who(client).c_str(), dwSeqCopy);
    if (ReadBe32(pBody + WARN_ACK_OFF_MASTER_UID) != client.dwMasterUid ||
        ReadBe32(pBody + WARN_ACK_OFF_UID) != client.dwUid || ReadBe32(pBody + WARN_ACK_OFF_REQIDX) != client.dwReqIdx)
        Log("acknowledgement seq %u from %s: master uid/uid/reqidx %u/%u/%u, expected %u/%u/%u", dwSeq,
            Who(client).c_str(), ReadBe32(pBody + WARN_ACK_OFF_MASTER_UID), ReadBe32(pBody + WARN_ACK_OFF_UID),
            ReadBe32(pBody + WARN_ACK_OFF_REQIDX), client.dwMasterUid, client.dwUid, client.dwReqIdx);
    // Only an id still in flight frees a slot; a repeated acknowledgement finds nothing here and
    // changes no state.
    auto it = client.inFlight.find(dwId);
    if (it == client.inFlight.end()) {
        Log("acknowledgement seq %u from %s: warning %u is not awaiting one (acknowledged before?)", dwSeq,
            Who(client).c_str(), dwId);
        return;
    }
    if (it->second.dwTime != dwTime)
        Log("acknowledgement seq %u from %s: warning %u has time %u, acknowledged with %u", dwSeq,
            Who(client).c_str(), dwId, it->second.dwTime, dwTime);
    // The storm benchmark runs through here and the next function for every warning: no text is made
    // for a log that nobody reads.
    if (m_fnLog)
        Log("warning %u acknowledged by %s after %u tries", dwId, Who(client).c_str(),
            static_cast<unsigned>(it->second.byTries));
    // The extracted map node goes to FillWindow for reuse. If nothing is waiting, the node is
    // destroyed along with its handle.
    FillWindow(client, client.inFlight.extract(it));
}

void CTestServer::SendWarnInfo(CClient& client, CWarn& warn)
{
    // byTries stops at 255, so the one-byte field never wraps to 0.
    if (warn.byTries < 255)
        ++warn.byTries;
    warn.tLastSent = ServerTime();
    uint8_t body[WARN_INFO_BODY_LEN] = {};
    // Every send, resends included, takes a new sequence number; acknowledgements are matched by
    // warning id, not by seq.
    uint32_t dwSeq = NextSeq();
    WriteBe32(body + WARN_INFO_OFF_SEQ, dwSeq);
    WriteBe32(body + WARN_INFO_OFF_TIME, warn.dwTime);
    WriteBe32(body + WARN_INFO_OFF_ID, warn.dwId);
    body[WARN_INFO_OFF_TRY_TIMES] = warn.byTries;
    // The text is cut to WARN_TEXT_LEN bytes. The rest of the field stays zero, so a text that
    // fills the field has no terminator.
    memcpy(body + WARN_INFO_OFF_TEXT, warn.strText.data(),
           warn.strText.size() < WARN_TEXT_LEN ? warn.strText.size() : WARN_TEXT_LEN);
    ++client.dwNotifyCount;
    if (m_fnLog)
        Log("warning %u (try %u) to %s: %s", warn.dwId, static_cast<unsigned>(warn.byTries), Who(client).c_str(),
            GbkToUtf8(warn.strText).c_str());
    SendPacket(client, CMD_WARN_INFO, dwSeq, RET_OK, body, sizeof(body), nullptr, 0, true);
}

void CTestServer::FillWindow(CClient& client, std::map<uint32_t, CWarn>::node_type spare)
{
    // Moves warnings from waiting to inFlight, oldest first, and sends each one until the
    // in-flight count reaches nWindow; 0 or below means no limit. Example: with nWindow 2 and five
    // waiting, two are sent, and each acknowledgement lets one more go.
    size_t nWindow = m_options.nWindow > 0 ? static_cast<size_t>(m_options.nWindow) : SIZE_MAX;
    // Stops at once for a client that is not logged in, and its queue stays for a later login.
    while (client.bLoggedIn && !client.waiting.empty() && client.inFlight.size() < nWindow) {
        CWarn warn = std::move(client.waiting.front());
        client.waiting.pop_front();
        uint32_t dwId = warn.dwId;
        if (spare.empty()) {
            client.inFlight[dwId] = std::move(warn);
        } else {
            // The acknowledged warning's entry takes the next one: a storm allocates no entry per warning.
            spare.key() = dwId;
            spare.mapped() = std::move(warn);
            client.inFlight.insert(std::move(spare));
        }
        // The warning is sent after it is inserted, so SendWarnInfo updates the tries and send
        // time of the stored entry.
        SendWarnInfo(client, client.inFlight[dwId]);
    }
}

uint32_t CTestServer::PushWarnInfo(const std::string& strTextGbk, uint32_t dwTime)
{
    CWarn warn;
    // An id is taken even when no client is logged in, and PushWarn draws from the same counter,
    // so ids stay unique for each server. A time of 0 means the server's current time.
    warn.dwId = m_dwNextWarnId++;
    warn.dwTime = dwTime != 0 ? dwTime : ServerTime();
    // The text is cut once here, so every client's copy and every resend carry the same text.
    warn.strText = strTextGbk.substr(0, WARN_TEXT_LEN);
    int nClients = 0;
    for (auto& [key, client] : m_clients) {
        if (!client.bLoggedIn)
            continue;
        ++nClients;
        // Each client gets its own copy, with its own try count and send time.
        client.waiting.push_back(warn);
        FillWindow(client);
    }
    if (nClients == 0)
        Log("warning %u: no client is logged in, not sent", warn.dwId);
    return warn.dwId;
}

uint32_t CTestServer::PushWarn(const std::string& strTextGbk, uint32_t dwTime)
{
    // Fire and forget: one packet goes to each logged-in client, nothing is kept in flight, and
    // nothing is resent.
    uint32_t dwId = m_dwNextWarnId++;
    dwTime = dwTime != 0 ? dwTime : ServerTime();
    int nClients = 0;
    for (auto& [key, client] : m_clients) {
        if (!client.bLoggedIn)
            continue;
        ++nClients;
        uint8_t body[PUSH_WARN_BODY_LEN] = {};
        uint32_t dwSeq = NextSeq();
        WriteBe32(body + PUSH_WARN_OFF_SEQ, dwSeq);
        WriteBe32(body + PUSH_WARN_OFF_TIME, dwTime);
        WriteBe32(body + PUSH_WARN_OFF_ID, dwId);
        memcpy(body + PUSH_WARN_OFF_TEXT, strTextGbk.data(),
               strTextGbk.size() < WARN_TEXT_LEN ? strTextGbk.size() : WARN_TEXT_LEN);
        ++client.dwNotifyCount;
        Log("pushed warning %u to %s: %s", dwId, Who(client).c_str(), GbkToUtf8(strTextGbk).c_str());
        SendPacket(client, CMD_PUSH_WARN, dwSeq, RET_OK, body, sizeof(body), nullptr, 0, true);
    }
    if (nClients == 0)
        Log("pushed warning %u: no client is logged in, not sent", dwId);
    return dwId;
}

void CTestServer::Tick()
{
    uint32_t tNow = ServerTime();
    if (m_options.nPushEverySec > 0 && tNow >= m_tNextPush) {
        // The next push time moves on even when nobody is logged in, so skipped pushes are not
        // made up later.
        m_tNextPush = tNow + static_cast<uint32_t>(m_options.nPushEverySec);
        if (LoggedInCount() > 0) {
            ++m_nPushCount;
            std::string strText =
                "测试告警 " + std::to_string(m_nPushCount) + "：服务器时间 " + FormatLocalTime(tNow);
            // The text is built in UTF-8 and sent as GBK, like every warning text.
            PushWarnInfo(Utf8ToGbk(strText));
        }
    }
    for (auto it = m_clients.begin(); it != m_clients.end();) {
        CClient& client = it->second;
        // A client whose last datagram is more than nForgetAfterSec old is erased along with its
        // queues; 0 or below turns this off. erase returns the next iterator, which keeps the loop
        // valid.
        if (m_options.nForgetAfterSec > 0 &&
            static_cast<int64_t>(tNow) - client.tLastRecv > static_cast<int64_t>(m_options.nForgetAfterSec)) {
            // The log line is skipped for clients that never logged in and hold no warnings.
            if (client.bLoggedIn || !client.inFlight.empty() || !client.waiting.empty())
                Log("%s silent for more than %d s: forgotten with %zu warnings unacknowledged", Who(client).c_str(),
                    m_options.nForgetAfterSec, client.inFlight.size() + client.waiting.size());
            it = m_clients.erase(it);
            continue;
        }
        // Each in-flight warning is resent once nResendSec have passed since its last send.
        // Example: with nResendSec 2, a warning sent at 100 is resent at the first tick at 102 or
        // later.
        for (auto& [dwId, warn] : client.inFlight)
            if (static_cast<int64_t>(tNow) - warn.tLastSent >= m_options.nResendSec)
                SendWarnInfo(client, warn);
        ++it;
    }
}

int CTestServer::LoggedInCount() const
{
    int n = 0;
    for (const auto& [key, client] : m_clients)
        n += client.bLoggedIn ? 1 : 0;
    return n;
}

size_t CTestServer::UnacknowledgedCount() const
{
    size_t n = 0;
    // Counts the in-flight and queued warnings of clients still known; warnings of a forgotten
    // client no longer count.
    for (const auto& [key, client] : m_clients)
        n += client.inFlight.size() + client.waiting.size();
    return n;
}

void CTestServer::SendPacket(const CClient& client, uint32_t dwCmd, uint32_t dwSeq, uint8_t byRet, uint8_t* pBody,
                             size_t nBodyLen, const uint8_t* pTlv, uint16_t wTlvLen, bool bSessionTraffic)
{
    // The body as it goes out, with room for a knob that makes it longer.
    uint8_t body[WARN_INFO_BODY_LEN + 64] = {};
    size_t nOutLen = nBodyLen;
    if (nBodyLen != 0)
        memcpy(body, pBody, nBodyLen);
    // The knobs apply only to session traffic: keepalive answers, warnings and pushes, never login
    // answers.
    if (bSessionTraffic) {
        // bad-seq flips the lowest bit of the big-endian seq in the body, so seq 5 goes out as 4.
        if (m_options.bBadSeq)
            body[dwCmd == CMD_HELLO ? HELLO_RSP_OFF_SEQ + 3 : WARN_INFO_OFF_SEQ + 3] ^= 0x01;
        int64_t nLen = static_cast<int64_t>(nBodyLen) + m_options.nBadLengthDelta;
        // The length knob grows or shrinks the body that is sent, clamped to between 0 and the
        // buffer size. Example: a 20-byte body with delta -30 goes out empty.
        nOutLen = nLen < 0 ? 0 : (nLen > static_cast<int64_t>(sizeof(body)) ? sizeof(body) : static_cast<size_t>(nLen));
    }
    uint32_t dwXor = client.dwQ;
    if (bSessionTraffic && m_options.bStaleQ)
        dwXor = client.nLoginRequests > 1 ? client.dwPrevQ : client.dwQ - 1;
    // Scrambling comes after the length knob, so any added bytes are scrambled too.
    XorBodyWith(body, nOutLen, dwXor);

    // The header is written here rather than by CBasicPkg::MakeHeader: the server keeps its own sequence
    // numbers (answers echo the request's), and must not move the client's counter when both share a
    // process.
    uint8_t header[PKG_HEADER_LEN] = {};
    WriteBe32(header + HDR_OFF_CMD, dwCmd);
    WriteBe32(header + HDR_OFF_SEQ, dwSeq);
    WriteBe16(header + HDR_OFF_ONE, 1);
    CBasicPkg pkg;
    pkg.m_pHeader = header;
    pkg.m_dwCmd = dwCmd;
    pkg.m_dwSeq = dwSeq;
    uint8_t signature[SIGNATURE_SECTION_LEN];
    FillSignatureSection(signature, dwCmd, dwSeq);
    pkg.SetSignature(signature);
    // An empty body is passed as null.
    pkg.SetBody(nOutLen != 0 ? body : nullptr, static_cast<uint16_t>(nOutLen));
    pkg.SetTlv(pTlv, wTlvLen);
    uint8_t out[PKG_MAX_RECV_LEN];
    int nPkgLen = sizeof(out);
    // A zero result means no packet was built, and nothing is sent.
    if (pkg.MakePkg(out, nPkgLen, byRet) == 0) {
        Log("cmd %u seq %u to %s: packet could not be built", dwCmd, dwSeq, Who(client).c_str());
        return;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = client.dwIp;
    to.sin_port = htons(client.wPort);
    if (sendto(m_hSocket, out, static_cast<size_t>(nPkgLen), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) !=
        nPkgLen)
        Log("cmd %u seq %u to %s: sendto failed: %s", dwCmd, dwSeq, Who(client).c_str(), strerror(errno));
}

bool ParseScenario(const std::string& strValue, std::vector<CTestLoginStep>& script)
{
    // Digits only, at most 10 of them, and no more than nMax; there is no sign, so a negative
    // number is refused.
    auto Number = [](const std::string& str, long nMax, long& nOut) {
        if (str.empty() || str.size() > 10)
            return false;
        nOut = 0;
        for (char c : str) {
            if (c < '0' || c > '9')
                return false;
            nOut = nOut * 10 + (c - '0');
        }
        return nOut <= nMax;
    };
    // Parses one scenario word and appends its steps to script; an unknown word or a bad argument
    // returns false and appends nothing. The accepted forms are accept, refuse, silent, ret=N with
    // N from 1 to 255, clock-refusals=N with N from 0 to 1000, redirect=self, and
    // redirect=IP:PORT.
    size_t nEq = strValue.find('=');
    std::string strName = strValue.substr(0, nEq);
    std::string strArg = nEq == std::string::npos ? "" : strValue.substr(nEq + 1);
    CTestLoginStep step;
    long n = 0;
    if (strName == "accept" && nEq == std::string::npos) {
        step.eStep = ELoginStep::Accept;
    } else if (strName == "refuse" && nEq == std::string::npos) {
        step.eStep = ELoginStep::Refuse;
    } else if (strName == "silent" && nEq == std::string::npos) {
        step.eStep = ELoginStep::Silent;
    } else if (strName == "ret" && Number(strArg, 255, n) && n != 0) {
        step.eStep = ELoginStep::Ret;
        step.byRet = static_cast<uint8_t>(n);
    } else if (strName == "clock-refusals" && Number(strArg, 1000, n)) {
        step.eStep = ELoginStep::ClockRefuse;
        // clock-refusals=3 appends three refusal steps; clock-refusals=0 appends none and still
        // succeeds.
        script.insert(script.end(), static_cast<size_t>(n), step);
        return true;
    } else if (strName == "redirect" && strArg == "self") {
        step.eStep = ELoginStep::Redirect;
    } else if (strName == "redirect") {
        // The port follows the last colon, and the part before it must be a dotted IPv4 address.
        size_t nColon = strArg.rfind(':');
        in_addr addr{};
        if (nColon == std::string::npos || !Number(strArg.substr(nColon + 1), 65535, n) ||
            inet_pton(AF_INET, strArg.substr(0, nColon).c_str(), &addr) != 1)
            return false;
        step.eStep = ELoginStep::Redirect;
        step.strRedirectIp = strArg.substr(0, nColon);
        step.wRedirectPort = static_cast<uint16_t>(n);
    } else {
        return false;
    }
    script.push_back(step);
    return true;
}

std::string PasswordDigest(const std::string& strPasswordUtf8)
{
    // The password is converted to GBK, hashed with MD5 and written as lower-case hex, the form
    // IsLowerHex32 expects of the digest field.
    std::string strGbk = Utf8ToGbk(strPasswordUtf8);
    uint8_t digest[MD5_DIGEST_LEN];
    Md5Digest(digest, strGbk.data(), strGbk.size());
    return Md5HexLower(digest, sizeof(digest));
}

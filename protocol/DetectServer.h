#pragma once

#include "platform/NameResolver.h"
#include "protocol/DetectServerOwner.h"
#include "protocol/PacketAuth.h"
#include "protocol/plexa_basic_pkg.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <netinet/in.h>
#include <string>
#include <vector>

// The service's default server host name, fixed when the program is built (CMake cache setting
// VORN_DEFAULT_SERVER). Used with port "48110" when vornnotify.conf names no server.
const char* GetDefaultServerHost();

// One candidate server of the list: a DNS name or a dotted IPv4 address, and a UDP port.
class CServerEntry {
public:
    std::string m_strHost;
    uint32_t m_nPort = 0;
};

// The client's one link to the monitoring servers: a non-blocking UDP socket that logs in (following
// redirects and clock refusals), sends keepalives, takes delivery of warnings and acknowledges them.
//
// It does no waiting of its own: the owner watches GetSocket() for readiness and calls OnReceive, which
// reads one datagram per call, and watches GetResolverFd() and calls OnResolved, which goes on with a login
// request that waited for a host name to be looked up. Everything runs on one thread. OnReceive may run
// nested: the owner's OnLoginOk, called from inside OnReceive, runs the whole logged-in period, and every
// later datagram is handled by an OnReceive call inside it. Each call keeps its datagram and packet to
// itself; all shared state is in the members below, which the owner reads directly (m_bLoginOk, m_bError,
// m_bSent, m_tLastActive).
class CDetectServer {
public:
    // Creates the socket (any local address, a port the system chooses). When that fails, logs it and sets
    // m_bError; the object still works as far as it can, every send failing.
    CDetectServer();
    // Logs "detect server over" and closes the socket.
    ~CDetectServer();
    CDetectServer(const CDetectServer&) = delete;
    CDetectServer& operator=(const CDetectServer&) = delete;

    uint32_t m_nRedirectPort = 0;          // port named by the latest redirect
    std::string m_strRedirectIp;           // address named by the latest redirect, dotted IPv4
    std::list<CServerEntry> m_listServer;  // candidate servers, newest first
    uint32_t m_dwHelloTick = 0;            // tick (ms) when the last keepalive went out
    uint32_t m_dwUid = 0;                  // from the accepted login response
    uint32_t m_dwMasterUid = 0;            // from the accepted login response
    uint32_t m_dwRandCheck = 0;            // from the login response, then from each keepalive response
    uint32_t m_dwReqIdx = 0;               // from the accepted login response
    int m_bLoginOk = 0;                    // 1 once a login response accepted the user
    int m_bError = 0;                      // 1 after a failed socket creation, an empty list, a failed build or send
    int m_bSent = 0;                       // 1 while a login request is out and unanswered
    uint32_t m_nServerPort = 0;            // current server: the sender of the accepted login response
    std::string m_strServerIp;             // its dotted IPv4 address
    std::string m_strUser;                 // user name of the login, GBK bytes as they go on the wire
    std::string m_strPassMd5;              // password digest, 32 lower-case hex digits
    uint32_t m_tLastActive = 0;            // seconds since 1970: last login request, keepalive answer or warning
    uint32_t m_dwMagicXor = 0;             // q of the latest MagicStr; 0 until one is built
    int m_nMagicTry = MAGIC_TRY_EXHAUSTED; // divisor in use: 100, 1000, 10000, or -1 when all are used
    uint32_t m_nMagicFlag = 0;             // MAGIC_FLAG_* bits of the divisors used; 0 starts again at 100
    IDetectServerOwner* m_pOwner = nullptr; // the login window; not owned
    uint16_t m_wHelloMs = 0;               // response time (ms, modulo 65536) of the last answered keepalive

    // Adds a server at the front of the list. The port is the value of the leading decimal digits of
    // strPort (0 when there are none).
    void AddServer(const std::string& strHost, const std::string& strPort);
    // Clears the flags, the current server, the redirect and its count before a new login, and forgets the
    // addresses asked and a request still waiting for a name lookup. Uid, master uid, rand check, reqidx,
    // m_wHelloMs and m_dwMagicXor keep their values.
    void Reset();
    // Redirects followed in one login attempt; a longer chain fails the attempt as a server error.
    static constexpr int MAX_REDIRECTS = 3;

    // Starts a login: strUserGbk is the name in GBK (cut at 31 bytes in the request), strPassMd5 the
    // password digest. Sends the first login request (divisor 100).
    void StartLogin(const std::string& strUserGbk, const std::string& strPassMd5);
    // Sends the next login request (next divisor) and restarts the login's clock.
    void RetryDetect();
    // Builds one login request and sends it to the redirect target, or else to every server of the list,
    // front to back. Sends nothing once the three divisors are used up. A host name of the list is looked up
    // off the thread: the entries from it on wait for its answer (OnResolved), m_bSent is 1 meanwhile so that
    // the owner's countdown runs, and a newer request or Reset drops the rest of this one.
    void SendDetect();
    // Sends one keepalive to the current server.
    void SendHello();
    // Acknowledges the CMD_WARN_INFO warning of time dwTime and id dwId to the current server.
    void SendWarnResponse(uint32_t dwTime, uint32_t dwId);
    // User name of the login (GBK).
    const std::string& GetUser() const { return m_strUser; }
    // The socket's descriptor for readiness watching; -1 when it could not be created.
    int GetSocket() const { return m_hSocket; }
    // Reads one datagram and handles it. Call it when the socket is readable; nErrorCode is not examined.
    // With SERVER_STRICT set, a datagram whose sender's address was not sent a login request since the last
    // Reset is dropped unread, with a WARN record.
    void OnReceive(int nErrorCode);
    // The name resolver's descriptor for readiness watching.
    int GetResolverFd() { return m_resolver.GetFd(); }
    // Takes finished name lookups; the login request that waited for one goes on to the next entries.
    void OnResolved();

    // Picks the next unused divisor (100, then 1000, then 10000), marks it in m_nMagicFlag and stores it in
    // m_nMagicTry; -1 when all three are used (the login request is then not sent).
    void NextMagicTry();

    // Builds the 20-byte login magic string into pOut from the current time t (CurrentTime()) and
    // q = t / nDivisor, stores q in m_dwMagicXor and in dwQ, and logs "MagicStr info" at TRACE. Returns 1;
    // returns 0 and changes nothing when nDivisor is not positive.
    int MakeMagicStr(uint8_t* pOut, int nDivisor, uint32_t& dwQ);

    // Unscrambles a received body of nLen bytes in place with m_dwMagicXor; its last nLen % 4 bytes are
    // not scrambled and stay as they are. Call it after the body's length check, before reading it.
    void XorBody(uint8_t* pBody, size_t nLen) const;

    // Signs an outgoing packet right after pkg.MakeHeader: fills the caller's 19-byte section from the
    // packet's cmd and seq, hands it to pkg.SetSignature (so the section must outlive pkg's MakePkg) and
    // logs "signature info" at TRACE.
    static void MakeSignature(CBasicPkg& pkg, uint8_t (&section)[SIGNATURE_SECTION_LEN]);

private:
    // One outgoing packet in the making: header and signature section live as long as the packet, as
    // MakePkg needs them. Construction takes the next seq and signs; Finish sets the body (no TLV) and
    // serialises into pOut, returning the packet's length, 0 when it cannot be built.
    struct COutgoing {
        explicit COutgoing(uint32_t dwCmd);
        int Finish(uint8_t* pBody, uint16_t wBodyLen, uint8_t* pOut, int nCapacity);
        CBasicPkg pkg;
        uint8_t header[PKG_HEADER_LEN];
        uint8_t signature[SIGNATURE_SECTION_LEN];
    };

    // Sends nLen bytes to strHost:nPort; strHost must be dotted IPv4 text (the current server, a redirect
    // target), since nothing is looked up on this thread. Returns the bytes sent, or -1 with errno set.
    int SendTo(const uint8_t* pData, int nLen, const std::string& strHost, uint32_t nPort);
    int SendToAddress(const uint8_t* pData, int nLen, in_addr addr, uint32_t nPort);

    // A login request on its way through the list, as SendDetect describes.
    struct CDetectRound {
        uint8_t out[PKG_SEND_BUF_LEN];
        int nPkgLen = 0;
        uint32_t dwCmd = 0;
        uint32_t dwSeq = 0;
        std::vector<CServerEntry> entries; // the list when the request was built
        size_t nNext = 0;                  // the entry to send to next
        uint64_t nLookup = 0;              // ticket of the lookup entries[nNext] waits for; 0 when none
        int nSent = 0;
    };
    // Sends the round's request to its entries from nNext on until one needs a lookup; pLookup is the answer
    // for entries[nNext] when one came.
    void ContinueDetectRound(const CNameResolver::CResult* pLookup);
    void EndDetectRound();
    // Addresses that were sent a login request since the last Reset (SERVER_STRICT).
    void RememberAsked(in_addr addr);
    bool WasAsked(in_addr addr) const;

    void OnDetectResponse(CBasicPkg& pkg, const char* pszFromIp, uint32_t nFromPort);
    // Tells the owner that the attempt failed: the text for the user, then the failure as a value.
    void ReportLoginFailure(std::string_view strUtf8Text, ELoginFailure eKind, int nRet);
    // The body of a keepalive answer or a warning, checked and unscrambled in place: its length must be
    // nBodyLen and its copy of the header's seq (at nSeqOffset) must match. nullptr (logged) otherwise.
    uint8_t* SessionBody(CBasicPkg& pkg, size_t nBodyLen, size_t nSeqOffset) const;
    void OnHelloResponse(CBasicPkg& pkg);
    void OnWarnInfo(CBasicPkg& pkg);
    void OnPushWarn(CBasicPkg& pkg);

    int m_hSocket = -1;
    CNameResolver m_resolver;
    CDetectRound m_round;
    std::vector<in_addr_t> m_vecAskedIps;
    int m_nRedirects = 0; // redirects followed since StartLogin
};

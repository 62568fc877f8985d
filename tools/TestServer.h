#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

// A stand-in for the monitoring service's server, on loopback, for tests, demonstrations and people who
// integrate the client. It speaks the client's protocol from the server's side: it checks every request's
// signature, recovers the clock value q from the login magic string (it knows the magic key) and judges the
// client's clock with it, answers logins from a small script of answers, answers keepalives with fresh rand
// values, and delivers warnings: CMD_WARN_INFO re-sent with a growing "try times" until acknowledged,
// CMD_PUSH_WARN once. Every body it sends is scrambled with the q of that client's latest login request.
//
// One thread, no waiting of its own beyond Poll's timeout: tests run it in-process next to the client and
// drive both sockets with poll(); the program vornTestServer runs it in a loop. Time comes from the
// process's clock (platform/Clock.h), so a test's fake clock drives clock checks, pushes and re-sends.

// One step of the login script: the answer to a client's Nth login request.
enum class ELoginStep {
    Accept,      // accept a known user with the right password and a sound clock; else ret 18 or ret 29
    Refuse,      // ret 18 (RET_USER_PASS) with an error-text TLV
    Ret,         // any other ret (CTestLoginStep::byRet) with an error-text TLV
    ClockRefuse, // ret 29 (RET_MAGIC_CHECK)
    Redirect,    // bFlag 0: log in at strRedirectIp:wRedirectPort instead; at this server again when the IP is empty
    Silent,      // no answer at all
};

struct CTestLoginStep {
    ELoginStep eStep = ELoginStep::Accept;
    uint8_t byRet = 0;         // for Ret
    std::string strRedirectIp; // for Redirect: dotted IPv4; empty: this server
    uint16_t wRedirectPort = 0;
};

struct CTestUser {
    std::string strNameGbk; // as the client sends it
    std::string strPassMd5; // 32 lower-case hex digits: MD5 of the password's GBK bytes
};

struct CTestServerOptions {
    uint16_t wPort = 0; // 0: the system chooses (tests read GetPort())
    // Users that may log in. Empty: any name and password are accepted.
    std::vector<CTestUser> users;
    // The answer to each client's 1st, 2nd, ... login request. Past its end, the last step that is not a
    // clock refusal answers every later request (Accept when there is none).
    std::vector<CTestLoginStep> script;
    // Push a CMD_WARN_INFO to every logged-in client every this many seconds (0: never).
    int nPushEverySec = 0;
    // Re-send an unacknowledged CMD_WARN_INFO after this many seconds, with "try times" one higher.
    int nResendSec = 5;
    // At most this many CMD_WARN_INFO warnings unacknowledged at a time per client; later ones wait their
    // turn, so a burst never overruns the client's socket buffer.
    int nWindow = 64;
    // The server's clock runs this many seconds ahead of the process's clock: a client whose clock is off.
    int64_t nClockOffsetSec = 0;
    // A client forgotten after this long without a datagram from it: no more re-sends to it.
    int nForgetAfterSec = 300;

    // Fault knobs, applied to the session's traffic (keepalive answers and warnings); login answers stay
    // sound, so that a client logs in and then meets the fault.
    bool bDropHello = false; // never answer a keepalive
    int nBadLengthDelta = 0; // bodies this many bytes longer (negative: shorter) than their command's length
    bool bBadSeq = false;    // the body's copy of the header's seq is wrong
    bool bStaleQ = false;    // bodies scrambled with the q of the login request before the accepted one

    // Keep every received request in Received() (tests); the program keeps none.
    bool bKeepRecords = false;
};

// A request as the server received it, for tests.
struct CTestServerRecord {
    uint32_t dwCmd = 0;
    uint32_t dwSeq = 0;
    uint16_t wFromPort = 0;
    int nDivisor = 0; // login requests: the clock divisor that the magic string fits, 0 when none
    std::vector<uint8_t> body;
};

class CTestServer {
public:
    // Opens the socket on 127.0.0.1 and the options' port. IsOpen() tells whether that worked.
    explicit CTestServer(CTestServerOptions options);
    ~CTestServer();
    CTestServer(const CTestServer&) = delete;
    CTestServer& operator=(const CTestServer&) = delete;

    bool IsOpen() const { return m_hSocket >= 0; }
    // errno of a failed open, 0 otherwise.
    int OpenError() const { return m_nOpenError; }
    int GetSocket() const { return m_hSocket; }
    uint16_t GetPort() const { return m_wPort; }

    // Waits up to nTimeoutMs for a datagram, handles every datagram waiting, then runs Tick. Returns the
    // number of datagrams handled.
    int Poll(int nTimeoutMs);
    // Handles the datagrams waiting, at most nMax of them (all when nMax is negative), without waiting.
    // Returns their number. A caller that polls the socket anyway passes 1 and saves the read that finds
    // the socket empty.
    int HandleDatagrams(int nMax = -1);
    // Time-driven work: periodic pushes, re-sends of unacknowledged warnings, forgetting silent clients.
    void Tick();

    // Queues a CMD_WARN_INFO warning for every logged-in client (sent as the window allows) and returns its
    // id. dwTime 0 means the server's current time. The text is GBK bytes; more than 512 bytes are cut, and
    // a text of 512 bytes fills its field without a terminating zero.
    uint32_t PushWarnInfo(const std::string& strTextGbk, uint32_t dwTime = 0);
    // Sends a CMD_PUSH_WARN warning once to every logged-in client and returns its id.
    uint32_t PushWarn(const std::string& strTextGbk, uint32_t dwTime = 0);

    // Clients logged in now.
    int LoggedInCount() const;
    // CMD_WARN_INFO warnings sent and not acknowledged yet, or waiting for their turn, over all clients.
    size_t UnacknowledgedCount() const;
    // Acknowledgements received (of any warning, also repeated ones).
    uint64_t AckCount() const { return m_nAcks; }

    const std::vector<CTestServerRecord>& Received() const { return m_received; }
    void ClearReceived() { m_received.clear(); }

    // Where the log lines go (UTF-8, no line break); none: the server is silent.
    std::function<void(const std::string&)> m_fnLog;
    // Changeable between steps of a test.
    CTestServerOptions m_options;

private:
    struct CWarn {
        uint32_t dwId = 0;
        uint32_t dwTime = 0;
        std::string strText;
        uint8_t byTries = 0;
        uint32_t tLastSent = 0;
    };
    struct CClient {
        uint32_t dwIp = 0; // network order
        uint16_t wPort = 0; // host order
        std::string strUser;
        uint32_t dwQ = 0;
        uint32_t dwPrevQ = 0;
        bool bHaveQ = false;
        int nLoginRequests = 0;
        bool bLoggedIn = false;
        uint32_t dwUid = 0;
        uint32_t dwMasterUid = 0;
        uint32_t dwReqIdx = 0;
        uint32_t dwRand = 0;
        uint32_t tLastRecv = 0; // server time of the latest datagram from this client
        uint32_t tPrevRecv = 0; // and of the one before it
        uint32_t dwNotifyCount = 0;
        std::deque<CWarn> waiting;         // CMD_WARN_INFO not sent yet
        std::map<uint32_t, CWarn> inFlight; // sent, awaiting acknowledgement, by id
    };

    void HandleDatagram(uint8_t* pData, size_t nLen, uint32_t dwIp, uint16_t wPort);
    void OnLoginRequest(CClient& client, uint32_t dwSeq, const uint8_t* pBody, size_t nLen);
    void OnHello(CClient& client, uint32_t dwSeq, const uint8_t* pBody, size_t nLen);
    void OnWarnAck(CClient& client, uint32_t dwSeq, const uint8_t* pBody, size_t nLen);
    void SendWarnInfo(CClient& client, CWarn& warn);
    // Sends waiting warnings while the client's window has room; spare, an entry of inFlight taken out,
    // is used for the first of them.
    void FillWindow(CClient& client, std::map<uint32_t, CWarn>::node_type spare = {});
    // Builds a signed packet with the given header seq around the body and sends it to the client. Bodies
    // are scrambled here with the client's q (or the stale one, when asked).
    void SendPacket(const CClient& client, uint32_t dwCmd, uint32_t dwSeq, uint8_t byRet, uint8_t* pBody,
                    size_t nBodyLen, const uint8_t* pTlv, uint16_t wTlvLen, bool bSessionTraffic);
    uint32_t ServerTime() const;
    uint32_t NextRand();
    uint32_t NextSeq();
    const CTestLoginStep& StepFor(int nRequest) const;
    std::string Who(const CClient& client) const;
    void Log(const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));

    int m_hSocket = -1;
    int m_nOpenError = 0;
    uint16_t m_wPort = 0;
    std::map<uint64_t, CClient> m_clients; // by address and port
    uint32_t m_dwNextWarnId = 1;
    uint32_t m_dwNextReqIdx = 1;
    uint32_t m_dwSeq = 0;
    uint64_t m_qwRand = 0;
    uint32_t m_tNextPush = 0;
    uint32_t m_nPushCount = 0;
    uint64_t m_nAcks = 0;
    std::vector<CTestServerRecord> m_received;
};

// Parses one --scenario value: "accept", "refuse", "ret=N", "clock-refusals=K" (K clock refusals),
// "redirect=IP:PORT", "redirect=self" or "silent". Appends its steps to script; false (script unchanged) when the value is
// not understood.
bool ParseScenario(const std::string& strValue, std::vector<CTestLoginStep>& script);

// The password digest that a client sends for strPasswordUtf8: MD5 of its GBK bytes, lower-case hex.
std::string PasswordDigest(const std::string& strPasswordUtf8);

#pragma once

#include "app/vornConfig.h"
#include "fakes/FakeClock.h"
#include "platform/SettingsStore.h"
#include "platform/TextCodec.h"
#include "protocol/DetectServer.h"
#include "protocol/DetectServerOwner.h"
#include "protocol/ProtocolTestUtil.h"
#include "support/ConfigGuard.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "tools/TestServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

// Whether a datagram waits in the socket, or arrives within nMaxMs.
inline bool WaitReadable(int hSocket, int nMaxMs = 3000)
{
    pollfd pfd{hSocket, POLLIN, 0};
    return poll(&pfd, 1, nMaxMs) == 1;
}

// The login window as the server client sees it: every call recorded, with what the client looked like at
// that moment. Hooks let a test act inside a call, as the real window does (OnLoginOk runs the session).
class CRecordingOwner : public IDetectServerOwner {
public:
    struct CWarning {
        std::string strText; // GBK bytes
        uint32_t dwTime = 0;
        uint32_t dwId = 0;
        int nDepth = 0; // OnLoginOk calls running when it arrived
    };

    void ShowLoginError(std::string_view strUtf8Text) override
    {
        events.push_back("ShowLoginError:" + std::string(strUtf8Text));
        nStatusErrorAtShow = m_bStatusError;
    }
    void OnLoginFailed(const CLoginFailure& failure) override { failures.push_back(failure); }
    void OnLoginOk() override
    {
        events.push_back("OnLoginOk");
        if (pClient != nullptr)
            loginServerPorts.push_back(pClient->m_nServerPort);
        ++nDepth;
        if (fnOnLoginOk)
            fnOnLoginOk(static_cast<int>(loginServerPorts.size()));
        --nDepth;
    }
    int IsWarnDlgReady() override
    {
        events.push_back("IsWarnDlgReady");
        return nReady;
    }
    void OnReceiveWarn(const char* pszText, uint32_t dwTime, uint32_t dwId) override
    {
        events.push_back("OnReceiveWarn:" + std::to_string(dwId));
        warnings.push_back({pszText, dwTime, dwId, nDepth});
        if (fnOnReceiveWarn)
            fnOnReceiveWarn();
    }

    size_t Count(const std::string& strEvent) const
    {
        return static_cast<size_t>(std::count(events.begin(), events.end(), strEvent));
    }

    const CDetectServer* pClient = nullptr;
    std::vector<std::string> events;
    std::vector<CLoginFailure> failures; // OnLoginFailed calls, in order
    std::vector<uint32_t> loginServerPorts; // the client's current server port at each OnLoginOk
    std::vector<CWarning> warnings;
    int nReady = 1;
    int nDepth = 0;
    int nStatusErrorAtShow = -1;
    std::function<void(int nLogin)> fnOnLoginOk; // nLogin: 1 for the first OnLoginOk call, ...
    std::function<void()> fnOnReceiveWarn;
};

// One client on its real socket, test servers in-process on 127.0.0.1, a fake clock, the log captured, and
// a private settings store (the client saves the last server). Nothing waits longer than a pump's bound.
class ClientTest : public ::testing::Test {
protected:
    ClientTest()
    {
        if (const char* psz = std::getenv("XDG_CONFIG_HOME"))
            m_oldConfigHome = psz;
        setenv("XDG_CONFIG_HOME", m_configHome.Str().c_str(), 1);
        theConfig.m_nLoginTimeoutSec = 5;
        client = std::make_unique<CDetectServer>();
        client->m_pOwner = &owner;
        owner.pClient = client.get();
    }
    ~ClientTest() override
    {
        client.reset();
        servers.clear();
        if (m_oldConfigHome)
            setenv("XDG_CONFIG_HOME", m_oldConfigHome->c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }

    CTestServer& AddTestServer(CTestServerOptions options = {})
    {
        options.bKeepRecords = true;
        servers.push_back(std::make_unique<CTestServer>(std::move(options)));
        CTestServer& server = *servers.back();
        EXPECT_TRUE(server.IsOpen()) << "errno " << server.OpenError();
        server.m_fnLog = [this](const std::string& strLine) { serverLog.push_back(strLine); };
        return server;
    }
    static CTestServerOptions Scenario(std::initializer_list<const char*> steps)
    {
        CTestServerOptions options;
        for (const char* psz : steps)
            EXPECT_TRUE(ParseScenario(psz, options.script)) << psz;
        return options;
    }
    void AddToList(const CTestServer& server) { client->AddServer("127.0.0.1", std::to_string(server.GetPort())); }

    // Hands each datagram to its socket's owner (client or test server) until pred() holds or nMaxMs of real
    // time have passed. Nests: a hook running inside OnReceive may pump again.
    bool PumpUntil(const std::function<bool()>& pred, int nMaxMs = 3000)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMaxMs);
        while (!pred()) {
            auto nLeft = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                               std::chrono::steady_clock::now())
                             .count();
            if (nLeft <= 0)
                return false;
            PumpOnce(static_cast<int>(std::min<long long>(nLeft, 100)));
        }
        return true;
    }
    // Pumps until nothing arrives for nQuietMs: for checks that something does not happen.
    void PumpQuiet(int nQuietMs = 150)
    {
        for (int n = 0; n < 1000 && PumpOnce(nQuietMs); ++n) {
        }
    }
    // One poll over every socket and the client's name resolver; returns whether anything was handled.
    bool PumpOnce(int nTimeoutMs)
    {
        std::vector<pollfd> fds{{client->GetSocket(), POLLIN, 0}, {client->GetResolverFd(), POLLIN, 0}};
        for (const auto& pServer : servers)
            fds.push_back({pServer->GetSocket(), POLLIN, 0});
        if (poll(fds.data(), fds.size(), nTimeoutMs) <= 0)
            return false;
        for (size_t i = 2; i < fds.size(); ++i)
            if (fds[i].revents & POLLIN)
                servers[i - 2]->HandleDatagrams();
        if (fds[1].revents & POLLIN)
            client->OnResolved();
        if (fds[0].revents & POLLIN)
            client->OnReceive(0);
        return true;
    }

    // Logs in at one accepting server; returns it.
    CTestServer& LogIn(CTestServerOptions options = {})
    {
        CTestServer& server = AddTestServer(std::move(options));
        AddToList(server);
        client->StartLogin("alice", kPassMd5);
        EXPECT_TRUE(PumpUntil([&] { return client->m_bLoginOk == 1; }));
        return server;
    }

    // Polls only the server until it has handled a datagram: its answer then waits in the client's socket.
    bool PumpUntilServerAnswered(CTestServer& server, int nMaxMs = 3000)
    {
        for (int nWaited = 0; nWaited < nMaxMs; nWaited += 100)
            if (server.Poll(100) > 0)
                return WaitReadable(client->GetSocket(), nMaxMs);
        return false;
    }

    std::vector<std::string> Records() const { return LogRecords(CapturedLog(log)); }
    bool HasDigestInLog() const { return CapturedLog(log).find(kPassMd5) != std::string::npos; }
    bool Logged(const std::string& strRecord) const
    {
        std::vector<std::string> records = Records();
        return std::find(records.begin(), records.end(), strRecord) != records.end();
    }
    bool ServerLogged(const std::string& strPart) const
    {
        return std::any_of(serverLog.begin(), serverLog.end(),
                           [&](const std::string& str) { return str.find(strPart) != std::string::npos; });
    }
    // Requests of one command that a server received.
    static std::vector<CTestServerRecord> Requests(const CTestServer& server, uint32_t dwCmd)
    {
        std::vector<CTestServerRecord> out;
        for (const CTestServerRecord& record : server.Received())
            if (record.dwCmd == dwCmd)
                out.push_back(record);
        return out;
    }
    std::string StoredText(const char* pszName) const
    {
        CSettingsStore store;
        std::string strValue;
        if (store.Open(theConfig.m_strRunEnv) != 0 || store.QueryText(pszName, strValue, 256) != 0)
            return "<none>";
        return strValue;
    }

    static std::string FieldText(const std::vector<uint8_t>& body, size_t nOffset, size_t nLen)
    {
        std::string str(reinterpret_cast<const char*>(body.data() + nOffset), nLen);
        return str.substr(0, str.find('\0'));
    }

    static constexpr const char* kPassMd5 = "5ebe2294ecd0e0f08eab7690d2a6ee69"; // md5("secret")

    CConfigGuard configGuard;
    CFakeClock clock;
    CLogCapture log{-1};
    CRecordingOwner owner;
    std::unique_ptr<CDetectServer> client;
    std::vector<std::unique_ptr<CTestServer>> servers;
    std::vector<std::string> serverLog;

private:
    CTempDir m_configHome;
    std::optional<std::string> m_oldConfigHome;
};

// A socket of the test's own, to speak to either side with hand-written bytes.
class CRawClient {
public:
    CRawClient() { m_hSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }
    ~CRawClient() { close(m_hSocket); }
    void SendTo(uint16_t wPort, const std::vector<uint8_t>& bytes) const
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(wPort);
        ASSERT_EQ(sendto(m_hSocket, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)),
                  static_cast<ssize_t>(bytes.size()));
    }
    // The next datagram within nMaxMs, or nothing.
    std::vector<uint8_t> Receive(int nMaxMs) const
    {
        pollfd pfd{m_hSocket, POLLIN, 0};
        if (poll(&pfd, 1, nMaxMs) != 1)
            return {};
        std::vector<uint8_t> buf(PKG_MAX_RECV_LEN);
        ssize_t n = recv(m_hSocket, buf.data(), buf.size(), 0);
        buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return buf;
    }

private:
    int m_hSocket = -1;
};

// The alert storm: the test server pushes 10,000 CMD_WARN_INFO warnings to one logged-in client over
// loopback as fast as the client takes them (at most its window unacknowledged at a time), and the
// client's owner keeps every warning in memory. Beside it, in the same run, a bare recvfrom/sendto echo
// loop moves the same number of warning-sized datagrams and acknowledgement-sized answers over loopback.
// bench/storm.py prints the ratio of the two rates and the warnings lost.
//
// Both run on one thread, as the program does, and are timed on the wall clock: the storm spends part of
// its time in poll(), which CPU time would not count. The log is left at the configuration's default mask,
// so the client's TRACE and DEBUG records cost their mask test, as in the field.
#include "bench/PrivateConfigHome.h"
#include "platform/Clock.h"
#include "protocol/DetectServer.h"
#include "protocol/DetectServerOwner.h"
#include "protocol/Md5.h"
#include "tools/TestServer.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
constexpr int kWarnings = 10000;
constexpr size_t kWarnDatagramLen = 615; // 88 + 525 + 1 + 1
constexpr size_t kAckDatagramLen = 146;
constexpr int kStormBoundMs = 60000; // a storm that stalls ends here and counts its missing warnings as lost

// The login window's part, reduced to keeping what arrives.
class CKeepingOwner : public IDetectServerOwner {
public:
    struct CWarning {
        std::string strText;
        uint32_t dwTime;
        uint32_t dwId;
    };
    void ShowLoginError(std::string_view) override { ++nLoginErrors; }
    void OnLoginFailed(const CLoginFailure&) override {}
    void OnLoginOk() override {}
    int IsWarnDlgReady() override { return 1; }
    void OnReceiveWarn(const char* pszText, uint32_t dwTime, uint32_t dwId) override
    {
        warnings.push_back({pszText, dwTime, dwId});
    }
    std::vector<CWarning> warnings;
    int nLoginErrors = 0;
};

// Hands each readable socket one datagram per readiness, as the program's socket notifier does, until
// done() or the bound; false when the bound ran out.
template <typename Done>
bool Pump(CDetectServer& client, CTestServer& server, Done done, int nBoundMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nBoundMs);
    pollfd fds[2] = {{client.GetSocket(), POLLIN, 0}, {server.GetSocket(), POLLIN, 0}};
    for (unsigned nLoop = 0; !done(); ++nLoop) {
        if (nLoop % 1024 == 0 && std::chrono::steady_clock::now() > deadline)
            return false;
        int nReady = poll(fds, 2, 100);
        if (nReady <= 0) {
            server.Tick(); // idle: re-send what is still unacknowledged
            continue;
        }
        if (fds[1].revents & POLLIN)
            server.HandleDatagrams(1);
        if (fds[0].revents & POLLIN)
            client.OnReceive(0);
    }
    return true;
}

void BM_AlertStorm(benchmark::State& state)
{
    CPrivateConfigHome home;
    double dSeconds = 0;
    uint64_t nAcks = 0;
    int64_t nLostMax = 0;
    int64_t nDelivered = 0;
    for (auto _ : state) {
        CTestServerOptions options;
        options.nWindow = 64;
        CTestServer server(options);
        CDetectServer client;
        CKeepingOwner owner;
        owner.warnings.reserve(kWarnings * 2);
        client.m_pOwner = &owner;
        client.AddServer("127.0.0.1", std::to_string(server.GetPort()));
        client.StartLogin("storm", "5ebe2294ecd0e0f08eab7690d2a6ee69");
        if (!Pump(client, server, [&] { return client.m_bLoginOk == 1; }, 5000)) {
            state.SkipWithError("login failed");
            return;
        }

        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kWarnings; ++i)
            server.PushWarnInfo("storm warning: disk usage above threshold on host db-01");
        Pump(client, server, [&] { return server.UnacknowledgedCount() == 0; }, kStormBoundMs);
        double dStorm = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        dSeconds += dStorm;
        nAcks += server.AckCount();

        std::set<uint32_t> ids;
        for (const CKeepingOwner::CWarning& warning : owner.warnings)
            ids.insert(warning.dwId);
        nLostMax = std::max<int64_t>(nLostMax, kWarnings - static_cast<int64_t>(ids.size()));
        nDelivered += static_cast<int64_t>(owner.warnings.size());
        state.SetIterationTime(dStorm);
    }
    state.counters["acked_per_s"] = static_cast<double>(nAcks) / dSeconds;
    state.counters["lost"] = static_cast<double>(nLostMax);
    state.counters["delivered_per_storm"] = static_cast<double>(nDelivered) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_AlertStorm)->UseManualTime()->Unit(benchmark::kMillisecond);

int LoopbackSocket()
{
    int hSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{1, 0}; // a lost datagram ends the loop instead of blocking it
    if (hSocket >= 0 && (bind(hSocket, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 ||
                         setsockopt(hSocket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)) != 0)) {
        close(hSocket);
        return -1;
    }
    return hSocket;
}

sockaddr_in AddressOf(int hSocket)
{
    sockaddr_in addr{};
    socklen_t nLen = sizeof(addr);
    getsockname(hSocket, reinterpret_cast<sockaddr*>(&addr), &nLen);
    return addr;
}

// The baseline: per warning, one datagram of a warning's size there and one of an acknowledgement's size
// back, with nothing else done.
void BM_EchoLoop(benchmark::State& state)
{
    int hClient = LoopbackSocket();
    int hEcho = LoopbackSocket();
    if (hClient < 0 || hEcho < 0) {
        state.SkipWithError("no loopback socket");
        return;
    }
    sockaddr_in echoAddr = AddressOf(hEcho);
    uint8_t warn[kWarnDatagramLen] = {'['}, ack[kAckDatagramLen] = {'['}, buf[PKG_RECV_BUF_LEN];
    double dSeconds = 0;
    uint64_t nRoundTrips = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kWarnings; ++i) {
            sendto(hClient, warn, sizeof(warn), 0, reinterpret_cast<const sockaddr*>(&echoAddr),
                   sizeof(echoAddr));
            sockaddr_in from{};
            socklen_t nFromLen = sizeof(from);
            if (recvfrom(hEcho, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &nFromLen) <= 0)
                break;
            sendto(hEcho, ack, sizeof(ack), 0, reinterpret_cast<const sockaddr*>(&from), nFromLen);
            if (recvfrom(hClient, buf, sizeof(buf), 0, nullptr, nullptr) <= 0)
                break;
            ++nRoundTrips;
        }
        double dStorm = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        dSeconds += dStorm;
        state.SetIterationTime(dStorm);
    }
    state.counters["round_trips_per_s"] = static_cast<double>(nRoundTrips) / dSeconds;
    close(hClient);
    close(hEcho);
}
BENCHMARK(BM_EchoLoop)->UseManualTime()->Unit(benchmark::kMillisecond);
} // namespace

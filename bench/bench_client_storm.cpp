// The alert storm through the whole client: the test server sends 10,000 distinct warnings, half of them
// CMD_WARN_INFO (acknowledged, re-sent until they are) and half CMD_PUSH_WARN (sent once, never again), to
// the login window and its current-warnings window on the recording window system. Every warning goes the
// program's whole way: checks, acknowledgement, history store with its file in a temporary directory,
// announcement, display text and count line, with the log at the configuration's default mask. The same
// binary holds the server-client-only storm and the echo loop of bench_storm.cpp, so bench/client_storm.py
// compares rates measured in one run.
//
// Timers are real here: the loop below fires each running window timer when its period has passed on the
// wall clock, as the program's event loop would between datagrams. Each call into the program (one
// datagram, one timer event) is timed; the longest is reported, since that is how long the windows stall.
#include "app/vornConfig.h"
#include "res/StringTable.h"
#include "bench/PrivateConfigHome.h"
#include "fakes/FakeWindowSystem.h"
#include "protocol/DetectServer.h"
#include "support/ConfigGuard.h"
#include "tools/TestServer.h"
#include "ui/DialogWait.h"
#include "ui/vornNotifyDlg.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <map>
#include <poll.h>
#include <string>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

constexpr int kWarnings = 10000;  // half acknowledged, half pushed
constexpr size_t kPushWindow = 256; // pushed warnings sent but not yet handled: a burst the socket must hold
constexpr int kStormBoundMs = 120000;
constexpr int kLoginTimers[] = {TIMER_MAIN,      TIMER_HELLO,      TIMER_WAIT_STATUS,
                                TIMER_AUTO_MINI, TIMER_TRAY_BLINK, TIMER_HISTORY_FLUSH};

// The login window, counting the distinct warnings that the server client hands over.
class CCountingDlg : public CvornNotifyDlg {
public:
    using CvornNotifyDlg::CvornNotifyDlg;
    void OnReceiveWarn(const char* pszText, uint32_t dwTime, uint32_t dwId) override
    {
        if (dwId >= m_seen.size())
            m_seen.resize(dwId + 1024, false);
        if (!m_seen[dwId]) {
            m_seen[dwId] = true;
            ++m_nDistinct;
        }
        CvornNotifyDlg::OnReceiveWarn(pszText, dwTime, dwId);
    }
    int HistoryWrites() const { return GetWarnHistory().GetWriteCount(); }
    int m_nDistinct = 0;

private:
    std::vector<bool> m_seen;
};

// What one storm measured.
struct CStormResult {
    double dSeconds = 0;
    int nDistinct = 0;
    double dLongestCallMs = 0;
    const char* pszLongestCall = "";
    int nHistoryWrites = 0;
    int nMaxWritesInASecond = 0;
    int nMaxSoundsInASecond = 0;
    int nPopUps = 0;
    bool bCountLineExact = false;
    bool bLoggedIn = false;
};

// Fires the login window's running timers whose period has passed, as an event loop would; a timer that
// was started again since its last event counts from its new start.
class CTimerPump {
public:
    explicit CTimerPump(CFakeWindowSystem& ws) : m_ws(ws) {}
    template <typename Timed>
    void Run(Timed timed)
    {
        Clock::time_point now = Clock::now();
        for (int nId : kLoginTimers) {
            int nPeriod = m_ws.TimerPeriod(nId);
            if (nPeriod == 0) {
                m_due.erase(nId);
                continue;
            }
            CDue& due = m_due[nId];
            if (due.nStarts != m_ws.TimerStarts(nId)) {
                due.nStarts = m_ws.TimerStarts(nId);
                due.at = now + std::chrono::milliseconds(nPeriod);
            } else if (now >= due.at) {
                due.at = now + std::chrono::milliseconds(nPeriod);
                timed("a timer event", [&] { m_ws.Fire(nId); });
            }
        }
    }

private:
    struct CDue {
        int nStarts = -1;
        Clock::time_point at;
    };
    CFakeWindowSystem& m_ws;
    std::map<int, CDue> m_due;
};

// The most events that fall into any one second [t, t + 1 s).
int MostInASecond(const std::vector<Clock::time_point>& times)
{
    int nMost = 0;
    for (size_t nFirst = 0, nEnd = 0; nFirst < times.size(); ++nFirst) {
        while (nEnd < times.size() && times[nEnd] - times[nFirst] < std::chrono::seconds(1))
            ++nEnd;
        nMost = std::max(nMost, static_cast<int>(nEnd - nFirst));
    }
    return nMost;
}

CStormResult RunStorm(const std::filesystem::path& dir)
{
    // The next run starts from the program's own configuration, and nothing logs into a removed directory.
    CConfigGuard configGuard;
    theConfig.m_strExeDir = dir.string();
    theConfig.m_strModulePath = (dir / "vornNotify").string();
    theConfig.m_strWarnHistoryFile = ".\\WarnHistoryInfo";
    theConfig.m_strLogPath = dir.string() + "/";
    theConfig.m_nLogLevel = 44;
    theConfig.m_bReceWarnPopDlg = 1;
    theConfig.m_bReceWarnPopMiniMsg = 1;

    CTestServerOptions options;
    options.nWindow = 64;
    CTestServer server(options);
    theConfig.m_strServerUrl = "127.0.0.1";
    theConfig.m_strServerPort = std::to_string(server.GetPort());

    CFakeWindowSystem ws;
    CCountingDlg dlg(ws);
    CTimerPump timers(ws);
    CStormResult result;
    std::vector<Clock::time_point> writeTimes, soundTimes;
    auto timed = [&](const char* pszWhat, auto call) {
        int nWritesBefore = dlg.HistoryWrites();
        int nSoundsBefore = ws.SoundCount();
        Clock::time_point start = Clock::now();
        call();
        Clock::time_point end = Clock::now();
        double dMs = std::chrono::duration<double, std::milli>(end - start).count();
        if (dMs > result.dLongestCallMs) {
            result.dLongestCallMs = dMs;
            result.pszLongestCall = pszWhat;
        }
        if (dlg.HistoryWrites() != nWritesBefore)
            writeTimes.push_back(end);
        if (ws.SoundCount() != nSoundsBefore)
            soundTimes.push_back(end);
    };

    ws.OnModal(EWindow::Wait, [&] {
        result.bLoggedIn = true;
        // Hidden to the tray, so that the storm's first warning pops the window up.
        ws.Tray(ETrayMouse::LeftDown);
        size_t nEventsBefore = ws.Events().size();
        int nWritesAtStart = dlg.HistoryWrites();
        // The server's socket, then what the client watches: its socket and its name resolver's descriptor.
        std::vector<pollfd> fds = {{server.GetSocket(), POLLIN, 0}};
        for (int fd : ws.WatchedFds())
            fds.push_back({fd, POLLIN, 0});
        int nPushInfo = 0, nPushed = 0;
        Clock::time_point start = Clock::now();
        Clock::time_point bound = start + std::chrono::milliseconds(kStormBoundMs);
        while (dlg.m_nDistinct < kWarnings && Clock::now() < bound) {
            // The server keeps a burst of pushed warnings in flight and queues the acknowledged ones, which it
            // sends as its window allows.
            while (nPushed < kWarnings / 2 &&
                   static_cast<size_t>(nPushed + nPushInfo - dlg.m_nDistinct) < kPushWindow) {
                std::string strText = "storm warning " + std::to_string(nPushed + nPushInfo) +
                                      ": disk usage above threshold on host db-01";
                if (nPushInfo < kWarnings / 2) {
                    server.PushWarnInfo(strText);
                    ++nPushInfo;
                }
                server.PushWarn(strText);
                ++nPushed;
            }
            if (poll(fds.data(), fds.size(), 10) <= 0)
                server.Tick();
            if (fds[0].revents & POLLIN)
                server.HandleDatagrams(16);
            if (std::any_of(fds.begin() + 1, fds.end(), [](const pollfd& p) { return p.revents & POLLIN; }))
                timed("a datagram", [&] { ws.PumpSocket(0); });
            timers.Run(timed);
        }
        result.dSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        // Whatever the last burst left for the history is written by the timer that is already running.
        while (ws.IsTimerRunning(TIMER_HISTORY_FLUSH) && Clock::now() < bound + std::chrono::seconds(1))
            timers.Run(timed);
        result.nDistinct = dlg.m_nDistinct;
        result.nHistoryWrites = dlg.HistoryWrites() - nWritesAtStart;
        result.nMaxWritesInASecond = MostInASecond(writeTimes);
        result.nMaxSoundsInASecond = MostInASecond(soundTimes);
        int nTotal = 0, nUnread = 0;
        dlg.GetWarnHistoryCount(nTotal, nUnread);
        char szCounts[128];
        snprintf(szCounts, sizeof(szCounts), IDS_WARN_COUNT, nTotal, nUnread);
        result.bCountLineExact = ws.Text(EWindow::Wait, 1015) == szCounts;
        for (size_t i = nEventsBefore; i < ws.Events().size(); ++i)
            result.nPopUps += ws.Events()[i] == "show 132" ? 1 : 0;
        ws.ChooseMenu(ID_MENU_EXIT);
        ws.Tray(ETrayMouse::RightUp);
    });
    ws.OnModal(EWindow::Login, [&] {
        ws.Type(EWindow::Login, 1002, "storm");
        ws.Type(EWindow::Login, 1003, "storm-password");
        ws.Click(EWindow::Login, 1005);
        for (int i = 0; i < 50 && !result.bLoggedIn; ++i) {
            server.Poll(100);
            ws.PumpSocket(100);
        }
    });
    dlg.DoModal();
    return result;
}

void BM_ClientStorm(benchmark::State& state)
{
    CPrivateConfigHome home;
    CStormResult total;
    int nLostMax = 0;
    double dLongestMs = 0;
    int nWritesInASecondMax = 0, nSoundsInASecondMax = 0, nPopUpsMax = 0;
    bool bCountsExact = true;
    for (auto _ : state) {
        std::filesystem::path dir = home.Path() / ("storm" + std::to_string(state.iterations()));
        std::filesystem::create_directories(dir);
        CStormResult r = RunStorm(dir);
        if (!r.bLoggedIn) {
            state.SkipWithError("login failed");
            return;
        }
        state.SetIterationTime(r.dSeconds);
        total.dSeconds += r.dSeconds;
        total.nDistinct += r.nDistinct;
        nLostMax = std::max(nLostMax, kWarnings - r.nDistinct);
        if (r.dLongestCallMs > dLongestMs) {
            dLongestMs = r.dLongestCallMs;
            state.SetLabel(std::string("longest call: ") + r.pszLongestCall);
        }
        nWritesInASecondMax = std::max(nWritesInASecondMax, r.nMaxWritesInASecond);
        nSoundsInASecondMax = std::max(nSoundsInASecondMax, r.nMaxSoundsInASecond);
        nPopUpsMax = std::max(nPopUpsMax, r.nPopUps);
        bCountsExact = bCountsExact && r.bCountLineExact;
        total.nHistoryWrites += r.nHistoryWrites;
    }
    state.counters["handled_per_s"] = total.nDistinct / total.dSeconds;
    state.counters["lost"] = nLostMax;
    state.counters["longest_call_ms"] = dLongestMs;
    state.counters["history_writes"] = static_cast<double>(total.nHistoryWrites) / static_cast<double>(state.iterations());
    state.counters["history_writes_in_a_second"] = nWritesInASecondMax;
    state.counters["sounds_in_a_second"] = nSoundsInASecondMax;
    state.counters["pop_ups"] = nPopUpsMax;
    state.counters["count_line_exact"] = bCountsExact ? 1 : 0;
}
BENCHMARK(BM_ClientStorm)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
} // namespace

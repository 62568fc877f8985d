// The resume and network listeners against a private system bus: a dbus-daemon started by this binary with
// a system-like configuration, DBUS_SYSTEM_BUS_ADDRESS pointing at it, and a small fake of logind and
// NetworkManager that owns their names and emits their signals.
#include "session/SessionFixture.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "ui/qt/QtSystemEvents.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QTest>
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {
std::string g_strBusAddress;

// A bus client that owns (or, as an impostor, does not own) the services' names and emits their signals.
class CFakeServices {
public:
    CFakeServices(const char* pszName, bool bOwnNames)
        : m_bus(QDBusConnection::connectToBus(QString::fromStdString(g_strBusAddress), QString::fromUtf8(pszName)))
    {
        if (bOwnNames) {
            m_bOwns = m_bus.registerService(QStringLiteral("org.freedesktop.login1")) &&
                      m_bus.registerService(QStringLiteral("org.freedesktop.NetworkManager"));
        }
    }
    ~CFakeServices()
    {
        QString strName = m_bus.name();
        m_bus = QDBusConnection(QString());
        QDBusConnection::disconnectFromBus(strName);
    }
    bool IsConnected() const { return m_bus.isConnected(); }
    // A call to the bus and its answer: the bus has routed every signal this client sent before.
    void Sync() { m_bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus")); }
    bool OwnsNames() const { return m_bOwns; }
    void PrepareForSleep(bool bStart)
    {
        QDBusMessage msg = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                      QStringLiteral("org.freedesktop.login1.Manager"),
                                                      QStringLiteral("PrepareForSleep"));
        msg << bStart;
        m_bus.send(msg);
    }
    void StateChanged(uint nState)
    {
        QDBusMessage msg = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/NetworkManager"),
                                                      QStringLiteral("org.freedesktop.NetworkManager"),
                                                      QStringLiteral("StateChanged"));
        msg << nState;
        m_bus.send(msg);
    }

private:
    QDBusConnection m_bus;
    bool m_bOwns = false;
};

// A watch that records every event.
struct CRecorder {
    CFakeWindowSystem ws;
    std::vector<ESystemEvent> events;
    CQtSystemEvents watch{ws, [this](ESystemEvent e) { events.push_back(e); }};
};

struct CSignalCase {
    const char* pszName;
    std::function<void(CFakeServices&)> signal;
    std::vector<ESystemEvent> expected;
};

class SystemBusSignals : public ::testing::TestWithParam<CSignalCase> {};

TEST_P(SystemBusSignals, BecomeEventsOnlyWhenTheyMeanBack)
{
    // The services run before the program starts, as on a desktop.
    CFakeServices services("services", true);
    ASSERT_TRUE(services.OwnsNames());
    CRecorder recorder;
    ASSERT_GE(recorder.watch.Start(), 2) << "both bus subscriptions";
    GetParam().signal(services);
    // A wake-up last, as a sign that the bus has passed the signals on. The two subscriptions are matched
    // apart, so their signals may reach the program in either order: compare them sorted.
    services.PrepareForSleep(false);
    std::vector<ESystemEvent> expected = GetParam().expected;
    expected.push_back(ESystemEvent::Resumed);
    std::sort(expected.begin(), expected.end());
    auto Sorted = [&] {
        std::vector<ESystemEvent> events = recorder.events;
        std::sort(events.begin(), events.end());
        return events;
    };
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return recorder.events.size() >= expected.size() &&
                   std::count(recorder.events.begin(), recorder.events.end(), ESystemEvent::Resumed) > 0;
        },
        5000));
    EXPECT_EQ(Sorted(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SystemBusSignals,
    ::testing::Values(
        CSignalCase{"GoingToSleep", [](CFakeServices& s) { s.PrepareForSleep(true); }, {}},
        CSignalCase{"ConnectedGlobal", [](CFakeServices& s) { s.StateChanged(70); }, {ESystemEvent::NetworkUp}},
        CSignalCase{"ConnectedSite", [](CFakeServices& s) { s.StateChanged(60); }, {ESystemEvent::NetworkUp}},
        CSignalCase{"ConnectedLocalOnly", [](CFakeServices& s) { s.StateChanged(50); }, {}},
        CSignalCase{"Disconnected", [](CFakeServices& s) { s.StateChanged(20); }, {}},
        CSignalCase{"Connecting", [](CFakeServices& s) { s.StateChanged(40); }, {}}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST(SystemBus, SignalsFromAnotherSenderThanTheServicesAreIgnored)
{
    CFakeServices services("owner", true);
    CFakeServices impostor("impostor", false);
    ASSERT_TRUE(services.OwnsNames());
    CRecorder recorder;
    ASSERT_GE(recorder.watch.Start(), 2);
    ASSERT_TRUE(impostor.IsConnected());
    impostor.PrepareForSleep(false);
    impostor.StateChanged(70);
    impostor.Sync(); // had the bus passed them on, they would arrive before the owner's signal
    services.StateChanged(70);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !recorder.events.empty(); }, 5000));
    EXPECT_EQ(recorder.events, std::vector<ESystemEvent>{ESystemEvent::NetworkUp});
}

// The login window against the test server, its retries waiting, and the bus says the machine woke up.
class ResumeOnTheBus : public SessionFixture {};

TEST_F(ResumeOnTheBus, WaitingRetryGoesAtOnce)
{
    ASSERT_EQ(theConfig.SaveLoginInfo(1, "demo", PasswordDigest("demo123")), 1);
    CTestLoginStep silent;
    silent.eStep = ELoginStep::Silent;
    CTestLoginStep accept;
    m_server.m_options.script = {silent, accept};
    CFakeServices services("services", true);
    ASSERT_TRUE(services.OwnsNames());
    CQtSystemEvents watch(m_ws, [this](ESystemEvent e) { m_dlg.OnSystemEvent(e); });
    ASSERT_GE(watch.Start(), 2);
    bool bLoggedIn = false;
    WhileLoggedIn([&] {
        bLoggedIn = true;
        ExitFromTray();
    });
    RunLogin([&] {
        m_ws.Fire(TIMER_AUTO_LOGIN);
        m_server.Poll(1000);
        for (int i = 0; i < 6; ++i) {
            m_clock.Advance(1000);
            m_ws.Fire(TIMER_MAIN);
        }
        ASSERT_EQ(m_ws.TimerPeriod(TIMER_RECONNECT), 5000);
        services.PrepareForSleep(false);
        EXPECT_TRUE(QTest::qWaitFor([&] { return m_ws.IsTimerRunning(TIMER_MAIN); }, 5000))
            << "a login started without the retry's timer";
        EXPECT_FALSE(m_ws.IsTimerRunning(TIMER_RECONNECT));
        Exchange();
    });
    EXPECT_TRUE(bLoggedIn);
    EXPECT_NE(Log().find("automatic login 1, reason:resume"), std::string::npos);
}
} // namespace

// Starts the private bus before anything asks for the system bus, and stops it at the end.
int main(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i)
        if (strcmp(argv[i], "--gtest_list_tests") == 0) { // ctest's discovery needs no bus
            ::testing::InitGoogleTest(&argc, argv);
            return RUN_ALL_TESTS();
        }
    CTempDir dir;
    dir.Write("system.conf", "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n"
                             "  <type>system</type>\n"
                             "  <listen>unix:path=" +
                                 (dir.Path() / "bus").string() +
                                 "</listen>\n"
                                 "  <auth>EXTERNAL</auth>\n"
                                 "  <policy context=\"default\">\n"
                                 "    <allow user=\"*\"/>\n"
                                 "    <allow own=\"*\"/>\n"
                                 "    <allow send_type=\"method_call\"/>\n"
                                 "    <allow send_type=\"signal\"/>\n"
                                 "    <allow send_type=\"method_return\"/>\n"
                                 "    <allow send_type=\"error\"/>\n"
                                 "    <allow receive_type=\"method_call\"/>\n"
                                 "    <allow receive_type=\"signal\"/>\n"
                                 "    <allow receive_type=\"method_return\"/>\n"
                                 "    <allow receive_type=\"error\"/>\n"
                                 "  </policy>\n"
                                 "</busconfig>\n");
    CChildProcess daemon("/usr/bin/dbus-daemon", {"--config-file=" + (dir.Path() / "system.conf").string(),
                                                  "--print-address", "--nofork", "--nopidfile"});
    std::string strOut = daemon.ReadUntil("\n", 10000);
    size_t nEnd = strOut.find('\n');
    if (nEnd == std::string::npos) {
        fprintf(stderr, "dbus-daemon did not start: %s\n", strOut.c_str());
        return 1;
    }
    g_strBusAddress = strOut.substr(0, nEnd);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", g_strBusAddress.c_str(), 1);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    int nResult = RUN_ALL_TESTS();
    kill(daemon.Pid(), SIGTERM);
    daemon.Wait(5000);
    return nResult;
}

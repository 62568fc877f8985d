// The logged-in session over the real socket: keepalives, warnings and their acknowledgements, and the
// session running nested inside the receive call that accepted the login.
#include "client/ClientTestEnv.h"
#include "protocol/ByteOrder.h"

#include <cstdio>
#include <gmock/gmock.h>
#include <sys/socket.h>

using ::testing::ElementsAre;

namespace {
constexpr uint32_t kT = 1700000000; // the fake clock's default time

// Matches by prefix through compare(0, size), because the ends of some records carry values the
// test cannot predict, such as the times after "last recv:".
bool HasRecordStartingWith(const std::vector<std::string>& records, const std::string& strStart)
{
    return std::any_of(records.begin(), records.end(),
                       [&](const std::string& str) { return str.compare(0, strStart.size(), strStart) == 0; });
}

TEST_F(ClientTest, KeepalivesGoToTheCurrentServerWithTheLatestRandCheckAndResponseTime)
{
    // The silent server is listed next to the one LogIn answers on; at the end the test checks
    // that no keepalive ever reaches it.
    CTestServer& other = AddTestServer(Scenario({"silent"}));
    AddToList(other);
    CTestServer& server = LogIn();
    // The first keepalive must carry the rand check that the login answer set.
    uint32_t dwLoginRand = client->m_dwRandCheck;

    client->SendHello();
    ASSERT_TRUE(PumpUntilServerAnswered(server));
    // The 16-bit field keeps only the low bits, so 70000 % 65536 = 4464 ms. The response-time log
    // line is expected to show that value too.
    clock.Advance(70000); // answered 70,000 ms later: past what 16 bits hold
    // Reading the answer updates three things: the last-contact time, in whole seconds (kT + 70),
    // the response time, and the rand check. The second keepalive must then carry the new values.
    client->OnReceive(0);
    EXPECT_EQ(client->m_tLastActive, kT + 70);
    EXPECT_EQ(client->m_wHelloMs, 70000 % 65536);
    EXPECT_NE(client->m_dwRandCheck, dwLoginRand);
    client->SendHello();
    ASSERT_TRUE(PumpUntilServerAnswered(server));

    std::vector<CTestServerRecord> hellos = Requests(server, CMD_HELLO);
    ASSERT_EQ(hellos.size(), 2u);
    struct CExpected {
        uint16_t wMs;
        uint32_t dwRand;
    } expected[] = {{0, dwLoginRand}, {70000 % 65536, client->m_dwRandCheck}};
    for (size_t i = 0; i < 2; ++i) {
        const std::vector<uint8_t>& body = hellos[i].body;
        ASSERT_EQ(body.size(), HELLO_REQ_BODY_LEN);
        EXPECT_EQ(ReadBe16(body.data() + HELLO_REQ_OFF_HELLO_MS), expected[i].wMs) << i;
        EXPECT_EQ(ReadBe32(body.data() + HELLO_REQ_OFF_RAND_CHECK), expected[i].dwRand) << i;
        EXPECT_EQ(ReadBe32(body.data() + HELLO_REQ_OFF_REQIDX), client->m_dwReqIdx);
        EXPECT_EQ(ReadBe32(body.data() + HELLO_REQ_OFF_MASTER_UID), client->m_dwMasterUid);
        EXPECT_EQ(ReadBe32(body.data() + HELLO_REQ_OFF_UID), client->m_dwUid);
        // The vector comparison expects the 16 bytes after the first 18 to all be zero, so the
        // body is 34 bytes long.
        EXPECT_EQ(std::vector<uint8_t>(body.begin() + 18, body.end()), std::vector<uint8_t>(16, 0));
    }
    EXPECT_FALSE(ServerLogged("expected")) << "the server found every keepalive's fields right";
    EXPECT_EQ(Requests(other, CMD_HELLO).size(), 0u) << "the session talks to the current server alone";

    std::vector<std::string> records = Records();
    // The password appears masked in the trace. The seq is taken from what the server received, so
    // the log and the wire must agree.
    EXPECT_TRUE(HasRecordStartingWith(records, "DetectServer.cpp|TRACE|Send hello pkg to server:127.0.0.1:" +
                                                   std::to_string(server.GetPort()) + " ok, pkg len:124, cmd:401, seq:" +
                                                   std::to_string(hellos[0].dwSeq) + ", user:alice, pass:********"));
    EXPECT_TRUE(HasRecordStartingWith(records, "DetectServer.cpp|DEBUG|reveive hello response, info - last recv:"));
    EXPECT_THAT(records, ::testing::Contains(::testing::EndsWith(", notify count:0, response time:4464 ms")));
}

TEST_F(ClientTest, WarnInfoIsAcknowledgedBeforeItIsHandedOver)
{
    CTestServer& server = LogIn();
    uint64_t nAcksAtDelivery = 0;
    // The owner callback drains the server's socket before it counts acknowledgements. A count of
    // 1 at this point shows the acknowledgement was sent before OnReceiveWarn was called.
    owner.fnOnReceiveWarn = [&] {
        WaitReadable(server.GetSocket(), 1000);
        server.HandleDatagrams();
        nAcksAtDelivery = server.AckCount();
    };
    clock.Advance(30000);
    // The text is sent in GBK, while the log record below expects it back in UTF-8.
    std::string strText = Utf8ToGbk("磁盘空间不足");
    // The warning's own time differs from the fake clock. This shows that the delivered dwTime
    // comes from the packet, while m_tLastActive comes from the clock (kT + 30).
    uint32_t dwId = server.PushWarnInfo(strText, 1690000000);
    ASSERT_TRUE(PumpUntil([&] { return owner.warnings.size() == 1; }));

    EXPECT_EQ(nAcksAtDelivery, 1u);
    EXPECT_EQ(owner.warnings[0].strText, strText);
    EXPECT_EQ(owner.warnings[0].dwTime, 1690000000u);
    EXPECT_EQ(owner.warnings[0].dwId, dwId);
    // IsWarnDlgReady is asked before each hand-over, and only then is OnReceiveWarn called.
    EXPECT_THAT(owner.events, ElementsAre("OnLoginOk", "IsWarnDlgReady", "OnReceiveWarn:" + std::to_string(dwId)));
    EXPECT_EQ(client->m_tLastActive, kT + 30);
    EXPECT_EQ(server.UnacknowledgedCount(), 0u);

    // The acknowledgement: its own seq, then the warning's time and id, then the login's ids.
    std::vector<CTestServerRecord> acks = Requests(server, CMD_WARN_INFO);
    ASSERT_EQ(acks.size(), 1u);
    const std::vector<uint8_t>& body = acks[0].body;
    ASSERT_EQ(body.size(), WARN_ACK_BODY_LEN);
    EXPECT_EQ(ReadBe32(body.data() + WARN_ACK_OFF_SEQ), acks[0].dwSeq);
    EXPECT_EQ(ReadBe32(body.data() + WARN_ACK_OFF_TIME), 1690000000u);
    EXPECT_EQ(ReadBe32(body.data() + WARN_ACK_OFF_ID), dwId);
    EXPECT_EQ(ReadBe32(body.data() + WARN_ACK_OFF_MASTER_UID), client->m_dwMasterUid);
    EXPECT_EQ(ReadBe32(body.data() + WARN_ACK_OFF_UID), client->m_dwUid);
    EXPECT_EQ(ReadBe32(body.data() + WARN_ACK_OFF_REQIDX), client->m_dwReqIdx);
    // After the 24 bytes of fields come 32 zero bytes, so the acknowledgement body is 56 bytes.
    EXPECT_EQ(std::vector<uint8_t>(body.begin() + 24, body.end()), std::vector<uint8_t>(32, 0));
    EXPECT_TRUE(Logged("DetectServer.cpp|DEBUG|receive warn info, time:1690000000, id:" + std::to_string(dwId) +
                       ", try times:1, warn:磁盘空间不足"))
        << "the log is UTF-8";
    EXPECT_TRUE(Logged("DetectServer.cpp|TRACE|Sendto response push warn pkg to server:127.0.0.1:" +
                       std::to_string(server.GetPort()) + " ok, pkg len:146, cmd:402, seq:" +
                       std::to_string(acks[0].dwSeq)));
}

TEST_F(ClientTest, WarnInfoIsAcknowledgedAlsoWhenTheOwnerCannotTakeIt)
{
    CTestServer& server = LogIn();
    // With the owner reporting not ready, the warning must still be acknowledged, but
    // OnReceiveWarn must never be called.
    owner.nReady = 0;
    server.PushWarnInfo("disk full");
    ASSERT_TRUE(PumpUntil([&] { return server.AckCount() == 1; }));
    PumpQuiet();
    EXPECT_THAT(owner.events, ElementsAre("OnLoginOk", "IsWarnDlgReady"));
    EXPECT_EQ(server.UnacknowledgedCount(), 0u);
}

TEST_F(ClientTest, PushedWarningIsHandedOverAndNeverAcknowledged)
{
    CTestServer& server = LogIn();
    // A pushed warning counts as contact: m_tLastActive moves to kT + 12 even though nothing is
    // sent back.
    clock.Advance(12000);
    uint32_t dwId = server.PushWarn("cpu load", 1690000001);
    ASSERT_TRUE(PumpUntil([&] { return owner.warnings.size() == 1; }));
    PumpQuiet();
    EXPECT_EQ(owner.warnings[0].strText, "cpu load");
    EXPECT_EQ(owner.warnings[0].dwTime, 1690000001u);
    EXPECT_EQ(owner.warnings[0].dwId, dwId);
    EXPECT_EQ(client->m_tLastActive, kT + 12);
    // Acknowledgements travel as CMD_WARN_INFO; a count of zero means the push got no answer.
    EXPECT_EQ(Requests(server, CMD_WARN_INFO).size(), 0u);
    EXPECT_TRUE(Logged("DetectServer.cpp|DEBUG|receive push warn info, time:1690000001, id:" + std::to_string(dwId) +
                       ", warn:cpu load"));
}

TEST_F(ClientTest, ReSentWarningIsAcknowledgedAndHandedOverAgain)
{
    CTestServer& server = LogIn();
    uint32_t dwId = server.PushWarnInfo("link down");
    // The first copy waits unread while the server's re-send time passes: the server sends it again.
    clock.Advance(5000);
    server.Tick();
    ASSERT_TRUE(PumpUntil([&] { return owner.warnings.size() == 2 && server.AckCount() == 2; }));
    EXPECT_EQ(owner.warnings[0].dwId, dwId);
    EXPECT_EQ(owner.warnings[1].dwId, dwId);
    std::vector<std::string> records = Records();
    EXPECT_TRUE(HasRecordStartingWith(records, "DetectServer.cpp|DEBUG|receive warn info, time:1700000000, id:" +
                                                   std::to_string(dwId) + ", try times:2"));
    // The server logs this when the second acknowledgement arrives for a warning that the first
    // one already cleared.
    EXPECT_TRUE(ServerLogged("is not awaiting one"));
}

TEST_F(ClientTest, WarningTextFillingItsFieldIsCutAtTheField)
{
    CTestServer& server = LogIn();
    // The text exactly fills the field with no room for a terminator. The extra "beyond" must be
    // cut off, and neither kind of packet may read past the field.
    std::string strText(WARN_TEXT_LEN, 'x');
    server.PushWarnInfo(strText + "beyond");
    server.PushWarn(strText);
    ASSERT_TRUE(PumpUntil([&] { return owner.warnings.size() == 2; }));
    EXPECT_EQ(owner.warnings[0].strText, strText);
    EXPECT_EQ(owner.warnings[1].strText, strText);
}

// ---- Packets that do not count ----

struct BadBodyCase {
    const char* pszName;
    uint32_t dwCmd;
    // Added to the body length of the server's datagrams, so -1 and +1 give bodies one byte short
    // or one byte long.
    int nDelta;
    // The log record that the test waits for, to know the bad datagram has been read.
    const char* pszRecord;
};

class BadBodyLength : public ClientTest, public ::testing::WithParamInterface<BadBodyCase> {};

TEST_P(BadBodyLength, IsDroppedWithoutAcknowledgementOrDelivery)
{
    const BadBodyCase& c = GetParam();
    CTestServer& server = LogIn();
    // Changes the length of the next datagram the server sends, whether a keepalive answer or a
    // warning.
    server.m_options.nBadLengthDelta = c.nDelta;
    clock.Advance(20000);
    if (c.dwCmd == CMD_HELLO)
        client->SendHello();
    else if (c.dwCmd == CMD_WARN_INFO)
        server.PushWarnInfo("disk full");
    else
        server.PushWarn("disk full");
    ASSERT_TRUE(PumpUntil([&] { return Logged(c.pszRecord); }));
    PumpQuiet();
    EXPECT_EQ(Requests(server, CMD_WARN_INFO).size(), 0u) << "not acknowledged";
    EXPECT_THAT(owner.events, ElementsAre("OnLoginOk")) << "not handed over";
    // Even though the clock moved 20 s, a rejected datagram leaves the time of last contact at kT.
    EXPECT_EQ(client->m_tLastActive, kT);
}

// The expected lengths are 525 for a warning that wants an acknowledgement, 524 for a pushed
// warning and 48 for a keepalive answer. All three are rejected with the same "invalid hello
// content len" record.
INSTANTIATE_TEST_SUITE_P(
    Lengths, BadBodyLength,
    ::testing::Values(
        BadBodyCase{"WarnInfo524", CMD_WARN_INFO, -1, "DetectServer.cpp|WARN|invalid hello content len:524 != 525"},
        BadBodyCase{"WarnInfo526", CMD_WARN_INFO, 1, "DetectServer.cpp|WARN|invalid hello content len:526 != 525"},
        BadBodyCase{"PushWarn525", CMD_PUSH_WARN, 1, "DetectServer.cpp|WARN|invalid hello content len:525 != 524"},
        BadBodyCase{"HelloAnswer47", CMD_HELLO, -1, "DetectServer.cpp|WARN|invalid hello content len:47 != 48"}),
    [](const ::testing::TestParamInfo<BadBodyCase>& info) { return std::string(info.param.pszName); });

struct FaultCase {
    const char* pszName;
    // Sets one fault on the server's options before the datagram is sent.
    void (*setFault)(CTestServerOptions&);
    uint32_t dwCmd; // what the server sends: a keepalive answer or a warning
    // Whether the client must log a failed seq check. A dropped answer never arrives, so nothing
    // is checked.
    bool bSeqWarning;
};

class ServerFault : public ClientTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ServerFault, LeavesTheTimeOfLastContactAlone)
{
    const FaultCase& c = GetParam();
    CTestServer& server = LogIn();
    // A rejected answer must not replace the rand check that the next keepalive would carry.
    uint32_t dwRand = client->m_dwRandCheck;
    c.setFault(server.m_options);
    clock.Advance(20000);
    if (c.dwCmd == CMD_HELLO)
        client->SendHello();
    else
        server.PushWarnInfo("disk full");
    PumpQuiet();
    if (c.dwCmd == CMD_HELLO) {
        // The keepalive itself went out; only the answer is faulty or missing.
        EXPECT_EQ(Requests(server, CMD_HELLO).size(), 1u);
    }

    EXPECT_EQ(client->m_tLastActive, kT) << "the owner will declare the connection lost after its limit";
    EXPECT_EQ(client->m_dwRandCheck, dwRand);
    EXPECT_THAT(owner.events, ElementsAre("OnLoginOk"));
    EXPECT_EQ(HasRecordStartingWith(Records(), "DetectServer.cpp|WARN|check req seq failed"), c.bSeqWarning);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ServerFault,
    ::testing::Values(
        FaultCase{"HelloWrongSeqCopy", [](CTestServerOptions& o) { o.bBadSeq = true; }, CMD_HELLO, true},
        FaultCase{"HelloStaleQ", [](CTestServerOptions& o) { o.bStaleQ = true; }, CMD_HELLO, true},
        FaultCase{"HelloDropped", [](CTestServerOptions& o) { o.bDropHello = true; }, CMD_HELLO, false},
        FaultCase{"WarnWrongSeqCopy", [](CTestServerOptions& o) { o.bBadSeq = true; }, CMD_WARN_INFO, true}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.pszName); });

TEST_F(ClientTest, SessionSendsWithoutACurrentServerFailAndSetTheErrorFlag)
{
    // With no current server, the address is empty and the port is 0, so sendto fails with errno
    // 22. The error flag is set and m_dwHelloTick stays 0.
    client->SendHello();
    EXPECT_EQ(client->m_bError, 1);
    EXPECT_EQ(client->m_dwHelloTick, 0u);
    // The flag is cleared so that the second send's failure shows on its own.
    client->m_bError = 0;
    client->SendWarnResponse(1, 2);
    EXPECT_EQ(client->m_bError, 1);
    EXPECT_THAT(Records(), ::testing::IsSupersetOf({
                               "LogErrorInfo.cpp|ERROR|error info:SendTo|22|Invalid argument",
                               "DetectServer.cpp|ERROR|send hello pkg to server :0 failed",
                               "DetectServer.cpp|ERROR|sendto response push warn pkg to server :0 failed",
                           }));
}

// ---- The session nested inside the login's receive call ----

TEST_F(ClientTest, SessionDatagramsAreHandledInsideTheReceiveCallThatAcceptedTheLogin)
{
    CTestServer& server = AddTestServer();
    AddToList(server);
    uint32_t dwInfoId = 0, dwPushId = 0;
    bool bSessionDone = false;
    // Only the first login runs the nested session. The second login inside it also calls back,
    // with 2, and must return at once rather than recurse.
    owner.fnOnLoginOk = [&](int nLogin) {
        if (nLogin != 1)
            return;
        // What the current-warnings window's modal run does: every datagram of the session is handled in
        // here, by receive calls nested in the one that accepted the login.
        clock.Advance(5000);
        client->SendHello();
        dwInfoId = server.PushWarnInfo("disk full");
        dwPushId = server.PushWarn("cpu load");
        EXPECT_TRUE(PumpUntil([&] {
            // All three must hold: both warnings were handed over, the keepalive answer moved last
            // contact to kT + 5, and only the warning that wants an acknowledgement got one.
            return owner.warnings.size() == 2 && client->m_tLastActive == kT + 5 && server.AckCount() == 1;
        }));
        // The connection is given up and a new login runs, still inside.
        client->Reset();
        client->StartLogin("alice", kPassMd5);
        EXPECT_TRUE(PumpUntil([&] { return owner.Count("OnLoginOk") == 2; }));
        bSessionDone = true;
    };
    client->StartLogin("alice", kPassMd5);
    ASSERT_TRUE(PumpUntil([&] { return bSessionDone; }));

    ASSERT_EQ(owner.warnings.size(), 2u);
    // A depth of 1 means the owner got each warning while inside the one outer receive call.
    EXPECT_EQ(owner.warnings[0].nDepth, 1);
    EXPECT_EQ(owner.warnings[1].nDepth, 1);
    EXPECT_THAT(owner.events, ElementsAre("OnLoginOk", "IsWarnDlgReady", "OnReceiveWarn:" + std::to_string(dwInfoId),
                                          "IsWarnDlgReady", "OnReceiveWarn:" + std::to_string(dwPushId), "OnLoginOk"));
    // Once everything is done, the depth is back to 0, so every nested call has returned.
    EXPECT_EQ(owner.nDepth, 0);
    EXPECT_EQ(client->m_bLoginOk, 1);
    EXPECT_EQ(client->m_nServerPort, server.GetPort());
    // Each of the two logins sent its own detect request to the one listed server.
    EXPECT_EQ(Requests(server, CMD_DETECT_SERVER).size(), 2u);
}

// A server re-sending its backlog outruns the one thread for a while: the socket keeps more than the
// system's default buffer of datagrams waiting, or pushed warnings, never sent again, are lost.
TEST(DetectServerSocket, ReceiveBufferIsLargerThanTheSystemDefault)
{
    CDetectServer server;
    ASSERT_GE(server.GetSocket(), 0);
    int nDefault = 0;
    // Reads the Linux default receive buffer size, which is what an untouched socket reports.
    FILE* pFile = fopen("/proc/sys/net/core/rmem_default", "r");
    ASSERT_NE(pFile, nullptr);
    ASSERT_EQ(fscanf(pFile, "%d", &nDefault), 1);
    fclose(pFile);
    int nBuffer = 0;
    socklen_t nLen = sizeof(nBuffer);
    ASSERT_EQ(getsockopt(server.GetSocket(), SOL_SOCKET, SO_RCVBUF, &nBuffer, &nLen), 0);
    // Only a receive buffer that the socket set for itself can report more than the default.
    EXPECT_GT(nBuffer, nDefault);
}
} // namespace
